import { createStore, unwrap } from "solid-js/store";
import * as core from "../core/commands";
import type { Preferences, WhenGameStarts } from "../core/commands";
import { t } from "../i18n";
import { errorText } from "../lib/text";
import type { NoticeStore } from "./notices";

export type { Preferences, WhenGameStarts } from "../core/commands";

/** What the launcher does before the core has answered, or when its file could not be read. */
export const DEFAULT_PREFERENCES: Preferences = { when_game_starts: "keep", language: "", instance_sort: "name" };

export type PreferenceStore = ReturnType<typeof createPreferences>;

/**
 * The launcher's own preferences, fetched once at start. A change is stored at once, with every
 * key as it stands, so that a key this page does not change survives the save.
 */
export function createPreferences(notices: NoticeStore) {
  const [state, setState] = createStore<{ preferences: Preferences }>({ preferences: { ...DEFAULT_PREFERENCES } });

  // Changes made before the stored preferences arrived win over them.
  let changedEarly: Partial<Preferences> | undefined = {};

  core.getPreferences().then(
    (stored) => {
      setState("preferences", { ...DEFAULT_PREFERENCES, ...stored, ...changedEarly });
      changedEarly = undefined;
    },
    // The defaults apply; the next change writes a readable file again.
    (error: unknown) => {
      changedEarly = undefined;
      notices.notify({ title: t("play.preferencesNotRead"), detail: errorText(error) });
    },
  );

  const update = (change: Partial<Preferences>) => {
    setState("preferences", change);
    if (changedEarly) Object.assign(changedEarly, change);
    const failed = (reason: unknown) => notices.notify({ title: t("play.preferencesNotSaved"), detail: errorText(reason) });
    core.savePreferences({ ...unwrap(state.preferences) }).then((refusal) => {
      if (refusal !== null && refusal !== undefined) failed(refusal);
    }, failed);
  };

  return {
    whenGameStarts: (): WhenGameStarts => state.preferences.when_game_starts,
    /** Chooses what the window does once a game it started runs, and stores the choice. */
    setWhenGameStarts(choice: WhenGameStarts): void {
      if (choice !== state.preferences.when_game_starts) update({ when_game_starts: choice });
    },
  };
}
