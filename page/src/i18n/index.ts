// The page's one message catalogue: t() gives the text of a key in the language in use.
//
// The language comes from the desktop's settings (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), which
// the shell reads and hands to the page as `__SHELL_LANGUAGES__`, most wanted first. English is
// the source and the fallback. To add a language, see the README ("Languages").
import { createSignal } from "solid-js";
import de from "./de";
import en, { type MessageKey } from "./en";
import type { Catalogue, Message, PluralForms } from "./types";
import es from "./es";
import fr from "./fr";
import pl from "./pl";
import ptBR from "./pt-BR";
import ru from "./ru";

export type { MessageKey };

export type { Catalogue, Message, PluralForms } from "./types";

export const catalogues = {
  en,
  de,
  fr,
  es,
  "pt-BR": ptBR,
  ru,
  pl,
} as const satisfies Record<string, Catalogue>;

export type Language = keyof typeof catalogues;
export const languages = Object.keys(catalogues) as Language[];

declare global {
  interface Window {
    /** The user's languages as language tags, most wanted first; set by the shell. */
    __SHELL_LANGUAGES__?: readonly string[];
  }
}

/**
 * The first wanted language that has a catalogue: the whole tag first ("pt-BR"), then its
 * language alone ("de-AT" finds "de", "pt-PT" the one Portuguese there is). English otherwise.
 */
export function pickLanguage(wanted: readonly unknown[]): Language {
  const byLower = new Map(languages.map((language) => [language.toLowerCase(), language]));
  for (const entry of wanted) {
    if (typeof entry !== "string" || entry.length === 0) continue;
    const tag = entry.toLowerCase();
    const exact = byLower.get(tag);
    if (exact) return exact;
    const primary = tag.split("-")[0];
    const sameLanguage = languages.find((language) => language.toLowerCase().split("-")[0] === primary);
    if (sameLanguage) return sameLanguage;
  }
  return "en";
}

const [current, setCurrent] = createSignal<Language>("en");

/** The language in use. */
export const language = current;

/** Switches the language and says so in the document's `lang`. */
export function setLanguage(next: Language): void {
  setCurrent(() => next);
  if (typeof document !== "undefined") document.documentElement.lang = next;
}

/** Takes the language the shell handed over; called once, before the interface is built. */
export function startLanguage(): Language {
  const wanted = typeof window !== "undefined" ? window.__SHELL_LANGUAGES__ : undefined;
  const chosen = pickLanguage(Array.isArray(wanted) ? wanted : []);
  setLanguage(chosen);
  return chosen;
}

export type Params = Record<string, string | number>;

/** The {name} placeholders of a text, in order of first appearance. */
export function placeholders(text: string): string[] {
  const names: string[] = [];
  for (const match of text.matchAll(/\{(\w+)\}/g)) {
    if (!names.includes(match[1])) names.push(match[1]);
  }
  return names;
}

const pluralRules = new Map<Language, Intl.PluralRules>();

function pluralForm(message: PluralForms, count: number, lang: Language): string {
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(lang);
    pluralRules.set(lang, rules);
  }
  return message[rules.select(count)] ?? message.other;
}

/**
 * The text of `key` in the language in use, its placeholders filled from `params`. A number is
 * written the way the language writes numbers (formatNumber); a text goes in as it is, so a form
 * that must not change with the language is passed as text. A {count} number also picks the
 * plural form, as does a whole {count} given as text. A placeholder without a value stays as it is.
 */
export function t(key: MessageKey, params?: Params): string {
  const lang = current();
  const message: Message = catalogues[lang][key] ?? en[key];
  const count = params?.count;
  // A count handed over already written (grouped: "2,516") picks its form by its digits.
  const amount = typeof count === "number" ? count : typeof count === "string" ? Number(count.replace(/\D/g, "") || Number.NaN) : Number.NaN;
  const text = typeof message === "string" ? message : pluralForm(message, amount, lang);
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    const value = params[name];
    if (value === undefined) return whole;
    return typeof value === "number" ? formatNumber(value) : value;
  });
}

/**
 * A number written the way the language in use writes it. English keeps the script's own form
 * (no grouping, a point), which is the form the launcher's English texts use.
 */
export function formatNumber(value: number, fractionDigits?: number): string {
  const lang = current();
  if (lang === "en") return fractionDigits === undefined ? String(value) : value.toFixed(fractionDigits);
  return new Intl.NumberFormat(lang, {
    minimumFractionDigits: fractionDigits,
    maximumFractionDigits: fractionDigits,
  }).format(value);
}
