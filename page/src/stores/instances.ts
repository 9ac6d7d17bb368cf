import { createSignal, type Accessor, type Setter } from "solid-js";
import { invoke, send } from "../lib/bridge";
import { t } from "../i18n";
import { instanceNameProblem } from "../lib/format";
import { instanceToWire, subscribe, type Instance, type Settings, type SettingsStore } from "./settings";

/** How long a deleted instance can be brought back before its folder is deleted. */
export const DELETE_DELAY_MS = 8000;

/** A deleted instance whose folder is still on disk. */
export interface PendingDeletion {
  id: number;
  instance: Instance;
  /** Its place in the list when it was deleted. */
  index: number;
  wasLastPlayed: boolean;
  timer: ReturnType<typeof setTimeout>;
}

export type InstanceListener = (instances: Instance[]) => void;

/**
 * The instance list (the very list inside the shared settings) and the actions
 * on it. The list is changed in place, so its signal counts every notification
 * as a change; views read `instances()` and follow it.
 */
export class InstanceStore {
  private settings: Settings | undefined;
  private list: Instance[];
  private readonly published: Setter<Instance[]>;
  private readonly listeners: InstanceListener[] = [];
  /** The record launched last in this page, so a name alone cannot stand for another instance. */
  private launched: Instance | undefined;
  /** How often the settings were published (fetched or saved); a failed download compares it. */
  private publications = 0;
  /** The list, tracked by whatever reads it inside a reactive scope. */
  readonly instances: Accessor<Instance[]>;
  /** Downloads (with their extraction) this page has asked for and not yet heard the end of. */
  private readonly running: Accessor<number>;
  private readonly setRunning: Setter<number>;
  /** Whether a download or an extraction is running; tracked. Closing the window would stop it. */
  readonly busy: Accessor<boolean>;
  private readonly pending: Accessor<PendingDeletion[]>;
  private readonly setPending: Setter<PendingDeletion[]>;
  private deletionCount = 0;

  constructor(private readonly settingsStore: SettingsStore) {
    this.settings = settingsStore.getSettings();
    this.list = this.settings?.instances ?? [];
    [this.instances, this.published] = createSignal(this.list, { equals: false });
    [this.running, this.setRunning] = createSignal(0);
    this.busy = () => this.running() > 0;
    [this.pending, this.setPending] = createSignal<PendingDeletion[]>([]);
    settingsStore.onSettingsChange((settings) => {
      this.publications += 1;
      this.settings = settings;
      this.list = settings.instances;
      this.notify();
    });
  }

  getInstances(): Instance[] {
    return this.list;
  }

  onInstanceChange(listener: InstanceListener): () => void {
    return subscribe(this.listeners, listener);
  }

  /**
   * Puts a new instance at the head of the list and asks the core to download
   * and install it. The settings are not saved here: the caller saves once the
   * download has succeeded. On failure the instance is taken back out of the
   * list, so no later save registers a folder that was never installed.
   */
  addInstance(instance: Instance): Promise<unknown> | undefined {
    const settings = this.settings;
    if (!settings) {
      console.error("Settings not loaded");
      return undefined;
    }
    if (instance.path === undefined) instance.path = settings.installLocation + "/" + instance.name;
    this.insert(settings, instance);
    return this.download("download_instance_command", instance);
  }

  /** Whether the core holds a failed download of this instance that a retry can take up. */
  canRetry(instance: Instance): Promise<boolean> {
    return invoke("can_retry_download_command", { instance: instanceToWire(instance) }).then(
      (answer) => answer === true,
      (error: unknown) => {
        console.error("can_retry_download_command failed:", error);
        return false;
      },
    );
  }

  /**
   * Puts the instance of a failed download back at the head of the list and asks
   * the core to go on with its download; like addInstance, the caller saves once
   * it has succeeded, and a failure takes the instance out again.
   */
  retryInstance(instance: Instance): Promise<unknown> | undefined {
    const settings = this.settings;
    if (!settings) {
      console.error("Settings not loaded");
      return undefined;
    }
    if (!this.list.includes(instance)) this.insert(settings, instance);
    return this.download("retry_download_command", instance);
  }

  /** Adds a folder that already holds the game: no download, then stores the list. */
  importInstance(instance: Instance): boolean {
    const settings = this.settings;
    if (!settings) {
      console.error("Settings not loaded");
      return false;
    }
    this.insert(settings, instance);
    this.settingsStore.saveSettings();
    return true;
  }

  /** Launches the game of an instance and remembers it as last played. */
  openInstance(instance: Instance): void {
    const settings = this.settings;
    if (settings) {
      send("open_instance_command", { instance: instanceToWire(instance) });
      settings.lastPlayed = instance.name;
      this.launched = instance;
      this.settingsStore.saveSettings();
    }
    this.notify();
  }

  /**
   * Takes an instance out of the list at once; its folder is deleted only when
   * DELETE_DELAY_MS have passed without an undo. The caller saves the list.
   * Closing the launcher before then deletes nothing.
   */
  deleteInstance(instance: Instance): PendingDeletion | undefined {
    const settings = this.settings;
    if (!settings) return undefined;
    const wasLastPlayed = instance.name === settings.lastPlayed;
    if (wasLastPlayed) settings.lastPlayed = null;
    const index = this.list.findIndex((candidate) => candidate.name === instance.name);
    const removed = index >= 0 ? this.list[index] : instance;
    if (index >= 0) this.list.splice(index, 1);
    settings.instances = this.list;
    const pending: PendingDeletion = {
      id: ++this.deletionCount,
      instance: removed,
      index: Math.max(index, 0),
      wasLastPlayed,
      timer: setTimeout(() => this.deleteFolder(pending), DELETE_DELAY_MS),
    };
    this.setPending((list) => [...list, pending]);
    this.notify();
    return pending;
  }

  /** Deletions whose folders are still on disk and can be undone, oldest first. */
  pendingDeletions(): PendingDeletion[] {
    return this.pending();
  }

  /**
   * Puts a deleted instance back where it was and stores the list; its folder
   * was never touched. False when the delay had already ended.
   */
  undoDelete(id: number): boolean {
    const pending = this.pending().find((entry) => entry.id === id);
    if (!pending) return false;
    clearTimeout(pending.timer);
    this.setPending((list) => list.filter((entry) => entry !== pending));
    const settings = this.settings;
    if (!settings) return true;
    // Another instance took the name meanwhile: two of one name would make both unreachable.
    if (this.list.some((candidate) => candidate.name === pending.instance.name)) {
      console.error(`Not restoring ${pending.instance.name}: the name is taken; its folder is kept`);
      return true;
    }
    this.list.splice(Math.min(pending.index, this.list.length), 0, pending.instance);
    settings.instances = this.list;
    if (pending.wasLastPlayed && settings.lastPlayed === null) settings.lastPlayed = pending.instance.name;
    this.settingsStore.saveSettings();
    return true;
  }

  /**
   * Gives an instance another name and stores the list. The folder and path stay;
   * the last-played choice follows the new name. Returns the refusal, if any.
   */
  renameInstance(instance: Instance, name: string): string | null {
    const settings = this.settings;
    if (!settings) return t("progress.settingsNotLoaded");
    if (name === instance.name) return null;
    const problem = instanceNameProblem(
      name,
      this.list.filter((candidate) => candidate !== instance),
    );
    if (problem) return problem;
    const index = this.list.indexOf(instance);
    // Gone from the list meanwhile: nothing is left to rename.
    if (index < 0) return null;
    if (settings.lastPlayed === instance.name) settings.lastPlayed = name;
    // A new record, so that every view showing the old one draws it again.
    this.list[index] = { ...instance, name };
    settings.instances = this.list;
    this.settingsStore.saveSettings();
    return null;
  }

  private deleteFolder(pending: PendingDeletion): void {
    this.setPending((list) => list.filter((entry) => entry !== pending));
    const instance = pending.instance;
    const settings = this.settings;
    // A listed instance uses the same folder again (made anew under the same name): it stays.
    const inUse = (path: string | undefined) =>
      this.list.some((candidate) => withoutTrailingSlashes(candidate.path) === withoutTrailingSlashes(path));
    if (inUse(instance.path)) {
      console.error(`Not deleting ${instance.path}: a listed instance uses it`);
      return;
    }
    // The install location holds every other instance too: it leaves the list, its folder stays.
    if (settings && withoutTrailingSlashes(instance.path) === withoutTrailingSlashes(settings.installLocation)) {
      console.error(`Not deleting ${instance.path}: it is the install location`);
      return;
    }
    send("delete_instance_command", { instance: instanceToWire(instance) });
  }

  private download(command: string, instance: Instance): Promise<unknown> {
    const publishedBefore = this.publications;
    this.setRunning((count) => count + 1);
    return invoke(command, { instance: instanceToWire(instance) })
      // Counted as running until the caller has acted on the answer (a success stores the new
      // list), so the window cannot close between the answer and that save.
      .finally(() => setTimeout(() => this.setRunning((count) => count - 1), 0))
      .catch((error: unknown) => {
        this.forget(instance, publishedBefore);
        throw error;
      });
  }

  private insert(settings: Settings, instance: Instance): void {
    this.list.unshift(instance);
    settings.instances = this.list;
    this.notify();
  }

  // Takes a failed download's instance back out. If the settings were saved
  // while it ran (a launch, a delete, leaving Settings), they held the instance,
  // so they are stored again without it. A fetch meanwhile replaced the list
  // with one that never held it.
  private forget(instance: Instance, publishedBefore: number): void {
    const index = this.list.indexOf(instance);
    if (index < 0) return;
    this.list.splice(index, 1);
    if (this.settings) {
      this.settings.instances = this.list;
      // Only a launch of this very record made it the last played; an older
      // instance of the same name keeps its place on Home.
      if (this.launched === instance && this.settings.lastPlayed === instance.name) this.settings.lastPlayed = null;
    }
    if (this.publications !== publishedBefore) this.settingsStore.saveSettings();
    else this.notify();
  }

  private notify(): void {
    const instances = this.list;
    this.published(() => instances);
    for (const listener of [...this.listeners]) listener(instances);
  }
}

function withoutTrailingSlashes(path: string | undefined): string | undefined {
  return path === undefined ? undefined : path.replace(/(?<=.)\/+$/, "");
}
