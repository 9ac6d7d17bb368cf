import { createStore } from "solid-js/store";
import * as core from "../core/commands";
import type { Preferences } from "../core/commands";
import { t } from "../i18n";
import { isInstanceSort, type InstanceSort } from "../instances/instanceOrder";
import { errorText } from "../lib/text";
import type { NoticeStore } from "./notices";

interface PreferencesState {
  /** The record as the core keeps it; absent until it has answered. */
  stored: Preferences | undefined;
  instanceSort: InstanceSort;
}

export type PreferencesStore = ReturnType<typeof createPreferencesStore>;

/**
 * The launcher's preferences file, of which the page changes the instances' order. The whole
 * record goes back on each save, with only that key changed. Until the file has been read (or
 * when it cannot be), a new order holds for this window without being stored.
 */
export function createPreferencesStore(notices: NoticeStore) {
  const [state, setState] = createStore<PreferencesState>({ stored: undefined, instanceSort: "name" });

  core.getPreferences().then(
    (preferences) => {
      setState("stored", preferences);
      if (isInstanceSort(preferences?.instance_sort)) setState("instanceSort", preferences.instance_sort);
    },
    (error: unknown) => console.error("get_preferences_command failed:", error),
  );

  return {
    instanceSort: () => state.instanceSort,

    /** Orders the instances another way and stores the choice. */
    setInstanceSort(sort: InstanceSort): void {
      if (sort === state.instanceSort) return;
      setState("instanceSort", sort);
      const stored = state.stored;
      if (!stored) return;
      const next = { ...stored, instance_sort: sort };
      setState("stored", next);
      core.savePreferences(next).catch((error: unknown) => {
        console.error("save_preferences_command failed:", error);
        notices.notify({ title: t("sort.notSaved"), detail: errorText(error) });
      });
    },
  };
}
