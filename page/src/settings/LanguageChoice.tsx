import { For } from "solid-js";
import { t } from "../i18n";
import { useStores } from "../stores/context";
import { chooseLanguage, chosenLanguage, languageName, languages } from "./languageChoice";

/** The language of the launcher: the desktop's, or one chosen here; it applies at once. */
export default function LanguageChoice() {
  const { notices } = useStores();
  return (
    <label class="settings-language">
      <span class="settings-language-label">{t("settings.language")}</span>
      <select
        id="languageSelect"
        class="choice-list choice-list-surface settings-select"
        onChange={(event) => void chooseLanguage(event.currentTarget.value, notices)}
      >
        <option value="" selected={chosenLanguage() === ""}>
          {t("settings.languageDesktop")}
        </option>
        <For each={languages}>
          {(language) => (
            <option value={language} selected={chosenLanguage() === language}>
              {languageName(language)}
            </option>
          )}
        </For>
      </select>
    </label>
  );
}
