import { createStore } from "solid-js/store";
import * as core from "../core/commands";
import type { Preferences, WhenGameStarts } from "../core/commands";
import { t } from "../i18n";
import { isInstanceSort, type InstanceSort } from "../instances/instanceOrder";
import { errorText } from "../lib/text";
import type { NoticeStore } from "./notices";

export type { Preferences, WhenGameStarts } from "../core/commands";

/** What the launcher does before the core has answered, or when its file could not be read. */
export const DEFAULT_PREFERENCES: Preferences = { when_game_starts: "keep", language: "", instance_sort: "listed" };

export type PreferenceStore = ReturnType<typeof createPreferences>;

/**
 * The launcher's own preferences, fetched once at start. A change is stored at once. The file is
 * read again just before, and only the changed key is replaced, so that a key another part of the
 * page changed meanwhile (the language) survives the save.
 */
export function createPreferences(notices: NoticeStore) {
  const [state, setState] = createStore<{ preferences: Preferences }>({ preferences: { ...DEFAULT_PREFERENCES } });

  // Changes made before the stored preferences arrived win over them.
  let changedEarly: Partial<Preferences> | undefined = {};

  core.getPreferences().then(
    (stored) => {
      const read = { ...DEFAULT_PREFERENCES, ...stored, ...changedEarly };
      if (!isInstanceSort(read.instance_sort)) read.instance_sort = DEFAULT_PREFERENCES.instance_sort;
      setState("preferences", read);
      changedEarly = undefined;
    },
    // The defaults apply; the next change writes a readable file again.
    (error: unknown) => {
      changedEarly = undefined;
      notices.notify({ title: t("play.preferencesNotRead"), detail: errorText(error) });
    },
  );

  const update = (change: Partial<Preferences>, notSaved: string) => {
    setState("preferences", change);
    if (changedEarly) Object.assign(changedEarly, change);
    const failed = (reason: unknown) => notices.notify({ title: notSaved, detail: errorText(reason) });
    core
      .getPreferences()
      .catch(() => ({}))
      .then((stored) => core.savePreferences({ ...DEFAULT_PREFERENCES, ...state.preferences, ...stored, ...change }))
      .then((refusal) => {
        if (refusal !== null && refusal !== undefined) failed(refusal);
      }, failed);
  };

  return {
    whenGameStarts: (): WhenGameStarts => state.preferences.when_game_starts as WhenGameStarts,
    /** Chooses what the window does once a game it started runs, and stores the choice. */
    setWhenGameStarts(choice: WhenGameStarts): void {
      if (choice !== state.preferences.when_game_starts) {
        update({ when_game_starts: choice }, t("play.preferencesNotSaved"));
      }
    },
    instanceSort: (): InstanceSort => state.preferences.instance_sort as InstanceSort,
    /** Orders the instances another way and stores the choice. */
    setInstanceSort(sort: InstanceSort): void {
      if (sort !== state.preferences.instance_sort) update({ instance_sort: sort }, t("sort.notSaved"));
    },
  };
}
