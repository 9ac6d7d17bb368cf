import { invoke, send } from "../lib/bridge";
import { instanceToWire, type Instance, type Settings, type SettingsStore } from "./settings";

export type InstanceListener = (instances: Instance[]) => void;

/** The instance list (the very list inside the shared settings) and the actions on it. */
export class InstanceStore {
  private settings: Settings | undefined;
  private instances: Instance[];
  private readonly listeners: InstanceListener[] = [];
  /** The record launched last in this page, so a name alone cannot stand for another instance. */
  private launched: Instance | undefined;

  constructor(private readonly settingsStore: SettingsStore) {
    this.settings = settingsStore.getSettings();
    this.instances = this.settings?.instances ?? [];
    settingsStore.onSettingsChange((settings) => {
      this.settings = settings;
      this.instances = settings.instances;
      this.notify();
    });
  }

  getInstances(): Instance[] {
    return this.instances;
  }

  onInstanceChange(listener: InstanceListener): () => void {
    this.listeners.push(listener);
    return () => {
      const index = this.listeners.indexOf(listener);
      if (index >= 0) this.listeners.splice(index, 1);
    };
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
    if (!this.instances.includes(instance)) this.insert(settings, instance);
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
    const index = this.instances.findIndex((candidate) => candidate.name === instance.name);
    if (index >= 0) this.instances.splice(index, 1);
    settings.instances = this.instances;
    this.notify();
    // The install location holds every other instance too: it leaves the list, its folder stays.
    if (withoutTrailingSlashes(instance.path) === withoutTrailingSlashes(settings.installLocation)) {
      console.error(`Not deleting ${instance.path}: it is the install location`);
      return;
    }
    send("delete_instance_command", { instance: instanceToWire(instance) });
  }

  private download(command: string, instance: Instance): Promise<unknown> {
    const savesBefore = this.settingsStore.saveCount();
    return invoke(command, { instance: instanceToWire(instance) }).catch((error: unknown) => {
      this.forget(instance, savesBefore);
      throw error;
    });
  }

  private insert(settings: Settings, instance: Instance): void {
    this.instances.unshift(instance);
    settings.instances = this.instances;
    this.notify();
  }

  // Takes a failed download's instance back out. If the settings were saved
  // while it ran (a launch, a delete, leaving Settings), they held the instance,
  // so they are stored again without it.
  private forget(instance: Instance, savesBefore: number): void {
    const index = this.instances.indexOf(instance);
    if (index < 0) return;
    this.instances.splice(index, 1);
    if (this.settings) {
      this.settings.instances = this.instances;
      // Only a launch of this very record made it the last played; an older
      // instance of the same name keeps its place on Home.
      if (this.launched === instance && this.settings.lastPlayed === instance.name) this.settings.lastPlayed = null;
    }
    if (this.settingsStore.saveCount() !== savesBefore) this.settingsStore.saveSettings();
    else this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener(this.instances);
  }
}

function withoutTrailingSlashes(path: string | undefined): string | undefined {
  return path === undefined ? undefined : path.replace(/(?<=.)\/+$/, "");
}
