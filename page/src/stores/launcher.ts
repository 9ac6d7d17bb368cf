import { createStore, produce, unwrap } from "solid-js/store";
import * as core from "../core/commands";
import type { Instance, Settings } from "../core/wire";
import { t } from "../i18n";
import { instanceNameProblem } from "../lib/format";
import { errorText } from "../lib/text";
import { createDeletions } from "./deletions";
import type { NoticeStore } from "./notices";

export type { Instance, Settings } from "../core/wire";
export { DELETE_DELAY_MS } from "./deletions";

interface LauncherState {
  /** Absent until the first fetch has answered. */
  settings: Settings | undefined;
  /** An install location chosen in the Settings view; the next save stores it. */
  movingTo: string | null;
  /** Downloads (with their extraction) asked for and not yet heard the end of. */
  downloads: number;
}

const NO_INSTANCES: readonly Instance[] = Object.freeze([]);

export type LauncherStore = ReturnType<typeof createLauncherStore>;

/**
 * The settings and the instance list inside them, with every action on them. The settings are
 * fetched once at start and stored whole by `saveSettings`, which the actions call exactly where
 * a change must reach the settings file.
 */
export function createLauncherStore(notices: NoticeStore, hooks: { started?: (instance: Instance) => void } = {}) {
  const [state, setState] = createStore<LauncherState>({ settings: undefined, movingTo: null, downloads: 0 });
  /** How often settings arrived or were stored; a failed download compares it. */
  let publications = 0;
  /** The record launched last in this page, so a name alone cannot stand for another instance. */
  let launched: Instance | undefined;
  /** Settles once every save asked for so far has been answered. */
  let saved: Promise<unknown> = Promise.resolve();

  // A failed fetch leaves the settings absent; the views show their empty states.
  core.getSettings().then(
    (settings) => {
      publications += 1;
      setState("settings", settings);
    },
    (error: unknown) => console.error("get_settings_command failed:", error),
  );

  const instances = (): readonly Instance[] => state.settings?.instances ?? NO_INSTANCES;
  const indexOf = (instance: Instance) => unwrap(instances()).indexOf(unwrap(instance));

  /** Stores the settings as they are now, a location chosen in Settings included. */
  const saveSettings = () => {
    // Nothing arrived yet: there is nothing that could be stored.
    if (!state.settings) return;
    const movingTo = state.movingTo;
    // Old instance folders stay on disk; the list starts over in the new place.
    if (movingTo !== null) {
      setState(
        produce((draft) => {
          draft.settings!.installLocation = movingTo;
          draft.settings!.instances = [];
          draft.movingTo = null;
        }),
      );
    }
    publications += 1;
    const saving = core.saveSettings(unwrap(state.settings)).catch((error: unknown) => {
      console.error("save_settings_command failed:", error);
      notices.notify({ title: t("settings.notSaved"), detail: errorText(error) });
    });
    saved = Promise.all([saved, saving]);
  };

  const insert = (instance: Instance) =>
    setState("settings", "instances", (list) => [instance, ...(list ?? [])]);

  // Takes a failed download's instance back out. If the settings were stored while it ran (a
  // launch, a delete, leaving Settings), they held the instance, so they are stored again
  // without it.
  const forget = (instance: Instance, publishedBefore: number) => {
    const index = indexOf(instance);
    if (index < 0) return;
    setState(
      produce((draft) => {
        draft.settings!.instances.splice(index, 1);
        // Only a launch of this very record made it the last played; an older instance of the
        // same name keeps its place on Home.
        if (launched === instance && draft.settings!.lastPlayed === instance.name) draft.settings!.lastPlayed = null;
      }),
    );
    if (publications !== publishedBefore) saveSettings();
  };

  const download = (run: (instance: Instance) => Promise<unknown>, instance: Instance): Promise<unknown> => {
    const publishedBefore = publications;
    setState("downloads", (count) => count + 1);
    return run(instance)
      // Counted as running until the caller has acted on the answer (a success stores the new
      // list), so the window cannot close between the answer and that save.
      .finally(() => setTimeout(() => setState("downloads", (count) => count - 1), 0))
      .catch((error: unknown) => {
        forget(instance, publishedBefore);
        throw error;
      });
  };

  const deletions = createDeletions(notices, {
    delayOver(deletion) {
      if (deletion.keepFolder) {
        core.forgetInstance(deletion.instance);
        return;
      }
      const path = withoutTrailingSlashes(deletion.instance.path);
      // A listed instance uses the same folder again (made anew under the same name): it stays.
      if (instances().some((candidate) => withoutTrailingSlashes(candidate.path) === path)) {
        console.error(`Not deleting ${deletion.instance.path}: a listed instance uses it`);
        return;
      }
      // The install location holds every other instance too: it leaves the list, its folder stays.
      if (state.settings && path === withoutTrailingSlashes(state.settings.installLocation)) {
        console.error(`Not deleting ${deletion.instance.path}: it is the install location`);
        return;
      }
      core.deleteInstanceFolder(deletion.instance);
    },
    // Puts the instance back where it was and stores the list; its folder was never touched.
    undo({ instance, index, wasLastPlayed }) {
      if (!state.settings) return;
      // Another instance took the name meanwhile: two of one name would make both unreachable.
      if (instances().some((candidate) => candidate.name === instance.name)) {
        notices.notify({ title: t("deleted.notRestored", { name: instance.name, path: instance.path ?? "" }) });
        return;
      }
      setState(
        produce((draft) => {
          const settings = draft.settings!;
          settings.instances.splice(Math.min(index, settings.instances.length), 0, instance);
          if (wasLastPlayed && settings.lastPlayed === null) settings.lastPlayed = instance.name;
        }),
      );
      saveSettings();
    },
  });

  const takeOut = (instance: Instance, keepFolder: boolean) => {
    const settings = state.settings;
    if (!settings) return;
    const wasLastPlayed = instance.name === settings.lastPlayed;
    const index = settings.instances.findIndex((candidate) => candidate.name === instance.name);
    const removed = unwrap(index >= 0 ? settings.instances[index] : instance);
    setState(
      produce((draft) => {
        if (wasLastPlayed) draft.settings!.lastPlayed = null;
        if (index >= 0) draft.settings!.instances.splice(index, 1);
      }),
    );
    deletions.start(removed, Math.max(index, 0), wasLastPlayed, keepFolder);
    saveSettings();
  };

  return {
    settings: () => state.settings,
    instances,
    lastPlayed: () => state.settings?.lastPlayed ?? null,
    /** The install location as the Settings view shows it: a new choice there counts already. */
    installLocation: () => state.movingTo ?? state.settings?.installLocation,
    /** How many instances a move of the install location would take off the list. */
    instancesLeavingOnMove: () => (state.movingTo !== null ? 0 : instances().length),
    /** Whether a download or an extraction runs; closing the window would stop it. */
    busy: () => state.downloads > 0,
    saveSettings,
    /** Resolves once the saves asked for so far have been answered, stored or not. */
    whenSaved: (): Promise<void> => saved.then(() => undefined),

    /**
     * Puts a new instance at the head of the list and asks the core to download and install it.
     * Nothing is stored here: the caller saves once the download has succeeded. On failure the
     * instance is taken back out, so no later save registers a folder that was never installed.
     * Without settings nothing is sent. The record handed back carries the path it got.
     */
    addInstance(request: Instance): { instance: Instance; done: Promise<unknown> } | undefined {
      const settings = state.settings;
      if (!settings) {
        console.error("Settings not loaded");
        return undefined;
      }
      const instance = request.path === undefined ? { ...request, path: `${settings.installLocation}/${request.name}` } : request;
      insert(instance);
      return { instance, done: download(core.downloadInstance, instance) };
    },

    /**
     * Puts the instance of a failed download back at the head of the list and asks the core to
     * go on with it; as with addInstance, the caller saves once it has succeeded.
     */
    retryInstance(instance: Instance): Promise<unknown> | undefined {
      if (!state.settings) {
        console.error("Settings not loaded");
        return undefined;
      }
      if (indexOf(instance) < 0) insert(instance);
      return download(core.retryDownload, instance);
    },

    /** Adds a folder that already holds the game: no download, then stores the list. */
    importInstance(instance: Instance): boolean {
      if (!state.settings) {
        console.error("Settings not loaded");
        return false;
      }
      insert(instance);
      saveSettings();
      return true;
    },

    /** Launches the game of an instance and stores it as last played. */
    openInstance(instance: Instance): void {
      if (!state.settings) return;
      core.openInstance(instance);
      hooks.started?.(instance);
      launched = unwrap(instance);
      setState("settings", "lastPlayed", instance.name);
      saveSettings();
    },

    /**
     * Takes an instance out of the list and stores the list; its folder is deleted only once
     * the time for Undo is over (see createDeletions).
     */
    deleteInstance(instance: Instance): void {
      takeOut(instance, false);
    },

    /** As deleteInstance, but the folder stays: only what the launcher kept about it goes. */
    removeFromList(instance: Instance): void {
      takeOut(instance, true);
    },

    /** Puts a deleted instance back, unless its delay is over; false then. */
    undoDelete: deletions.undo,

    /**
     * Gives an instance another name and stores the list. The folder and path stay; the
     * last-played choice follows the new name. Returns the refusal, if any.
     */
    renameInstance(instance: Instance, name: string): string | null {
      if (!state.settings) return t("progress.settingsNotLoaded");
      const from = instance.name;
      if (name === from) return null;
      const record = unwrap(instance);
      const problem = instanceNameProblem(
        name,
        instances().filter((candidate) => unwrap(candidate) !== record),
      );
      if (problem) return problem;
      const index = indexOf(record);
      // Gone from the list meanwhile: nothing is left to rename.
      if (index < 0) return null;
      setState(
        produce((draft) => {
          if (draft.settings!.lastPlayed === from) draft.settings!.lastPlayed = name;
          draft.settings!.instances[index] = { ...record, name };
        }),
      );
      saveSettings();
      return null;
    },

    /** Chooses a new install location; the instance list starts over there once it is stored. */
    changeInstallLocation(path: string): void {
      if (state.settings) setState("movingTo", path);
    },

    /** Leaving the Settings view stores the settings, changed there or not. */
    leaveSettings(): void {
      // The page has always written what leaving Settings stores to the console as well.
      console.log(unwrap(state.settings));
      saveSettings();
    },
  };
}

function withoutTrailingSlashes(path: string | undefined): string | undefined {
  return path === undefined ? undefined : path.replace(/(?<=.)\/+$/, "");
}
