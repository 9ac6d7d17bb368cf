import { For } from "solid-js";
import { t, type MessageKey } from "../i18n";
import type { PreferenceStore, WhenGameStarts as Choice } from "../stores/preferences";

const CHOICES: { value: Choice; label: MessageKey }[] = [
  { value: "keep", label: "play.keepOpen" },
  { value: "minimise", label: "play.minimise" },
  { value: "close", label: "play.close" },
];

/** What the window does once a game started from it runs; stored as soon as it is chosen. */
export default function WhenGameStarts(props: { preferences: PreferenceStore }) {
  return (
    <fieldset class="settings-choice" id="whenGameStarts">
      <legend class="settings-subheading settings-subheading-padded">{t("play.whenGameStarts")}</legend>
      <For each={CHOICES}>
        {(choice) => (
          <label class="settings-choice-option">
            <span>{t(choice.label)}</span>
            <input
              type="radio"
              name="whenGameStarts"
              id={`whenGameStarts-${choice.value}`}
              value={choice.value}
              checked={props.preferences.whenGameStarts() === choice.value}
              onChange={() => props.preferences.setWhenGameStarts(choice.value)}
            />
          </label>
        )}
      </For>
    </fieldset>
  );
}
