import { createSignal, type Accessor, type Setter } from "solid-js";
import { invoke, send } from "../lib/bridge";
import { instanceToWire, subscribe, type Instance, type Settings, type SettingsStore } from "./settings";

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

  constructor(private readonly settingsStore: SettingsStore) {
    this.settings = settingsStore.getSettings();
    this.list = this.settings?.instances ?? [];
    [this.instances, this.published] = createSignal(this.list, { equals: false });
    [this.running, this.setRunning] = createSignal(0);
    this.busy = () => this.running() > 0;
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

  /** Removes an instance from the list and asks the core to delete its folder. The caller saves. */
  deleteInstance(instance: Instance): void {
    const settings = this.settings;
    if (!settings) return;
    if (instance.name === settings.lastPlayed) settings.lastPlayed = null;
    const index = this.list.findIndex((candidate) => candidate.name === instance.name);
    if (index >= 0) this.list.splice(index, 1);
    settings.instances = this.list;
    this.notify();
    // The install location holds every other instance too: it leaves the list, its folder stays.
    if (withoutTrailingSlashes(instance.path) === withoutTrailingSlashes(settings.installLocation)) {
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
