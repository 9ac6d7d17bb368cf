import { createSignal } from "solid-js";
import * as core from "../core/commands";
import { languages, pickLanguage, setLanguage, startLanguage, t, type Language } from "../i18n";
import { errorText } from "../lib/text";
import type { NoticeStore } from "../stores/notices";

/** A language in its own words: "Deutsch", "Português (Brasil)". */
export function languageName(language: Language): string {
  const name = new Intl.DisplayNames([language], { type: "language" }).of(language) ?? language;
  return name.charAt(0).toLocaleUpperCase(language) + name.slice(1);
}

export { languages };

// "" follows the desktop; otherwise a tag kept in the preferences file.
const [chosen, setChosen] = createSignal("");

function apply(tag: string): void {
  if (tag === "") startLanguage();
  else setLanguage(pickLanguage([tag]));
}

/** The language the player chose: "" when the desktop's is followed. */
export const chosenLanguage = chosen;

/** Reads the preferences once at start and applies a chosen language. */
export function loadLanguageChoice(): Promise<void> {
  return core.getPreferences().then(
    (preferences) => {
      const tag = typeof preferences?.language === "string" ? preferences.language : "";
      setChosen(tag);
      apply(tag);
    },
    (error: unknown) => console.error("get_preferences_command failed:", error),
  );
}

/** Applies a choice at once and keeps it. The preferences are read just before, so that every
 *  other key goes back as it is now, whoever changed it last. */
export function chooseLanguage(tag: string, notices: NoticeStore): Promise<void> {
  setChosen(tag);
  apply(tag);
  return core
    .getPreferences()
    .then((preferences) => core.savePreferences({ ...preferences, language: tag }))
    .then(
      () => undefined,
      (error: unknown) => {
        console.error("save_preferences_command failed:", error);
        notices.notify({ title: t("settings.languageNotSaved"), detail: errorText(error) });
      },
    );
}
