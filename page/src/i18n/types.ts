import type { MessageKey } from "./en";

/**
 * One text. A text with a {count} placeholder may instead give one form per plural category of
 * its language (Intl.PluralRules); `other` is always there and serves any category left out.
 */
export type PluralForms = { other: string } & Partial<Record<"zero" | "one" | "two" | "few" | "many", string>>;
export type Message = string | PluralForms;
/** A translation: every key of the English source, each with the source's placeholders. */
export type Catalogue = Record<MessageKey, Message>;
