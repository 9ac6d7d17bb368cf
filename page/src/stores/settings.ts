import { createSignal, type Accessor, type Setter } from "solid-js";
import { invoke } from "../lib/bridge";

/** One game instance, in the page's own key style. */
export interface Instance {
  name: string;
  version: number;
  isFreeWeekend: boolean;
  path?: string;
}

/** The launcher settings, in the page's own key style. */
export interface Settings {
  installLocation: string;
  instances: Instance[];
  lastPlayed: string | null;
  settingsVersion: number;
}

export interface WireInstance {
  name: string;
  version: number;
  is_free_weekend: boolean;
  path?: string;
}

export interface WireSettings {
  install_location: string;
  instances: WireInstance[];
  last_played?: string | null;
  settings_version: number;
}

// Undefined values are dropped (JSON would drop them anyway); null stays null.
function withoutUndefined<T extends object>(record: T): T {
  for (const key of Object.keys(record) as (keyof T)[]) {
    if (record[key] === undefined) delete record[key];
  }
  return record;
}

export function instanceToWire(instance: Instance): WireInstance {
  if (instance.path === undefined) console.error("No instance path. Things will go wrong :D");
  return withoutUndefined({
    name: instance.name,
    version: instance.version,
    is_free_weekend: instance.isFreeWeekend,
    path: instance.path,
  });
}

export function instanceFromWire(wire: WireInstance): Instance {
  return withoutUndefined({
    name: wire.name,
    version: wire.version,
    isFreeWeekend: wire.is_free_weekend,
    path: wire.path,
  });
}

export function settingsToWire(settings: Settings): WireSettings {
  return withoutUndefined({
    install_location: settings.installLocation,
    instances: settings.instances.map(instanceToWire),
    last_played: settings.lastPlayed,
    settings_version: settings.settingsVersion,
  });
}

export function settingsFromWire(wire: WireSettings): Settings {
  return withoutUndefined({
    installLocation: wire.install_location,
    instances: (wire.instances ?? []).map(instanceFromWire),
    lastPlayed: wire.last_played === undefined ? null : wire.last_played,
    settingsVersion: wire.settings_version,
  });
}

export type SettingsListener = (settings: Settings) => void;

/**
 * Fetches, holds, publishes and saves the one shared settings object. The held
 * object is changed in place by the views, so its signal counts every
 * publication as a change; views read `settings()` and follow it.
 */
export class SettingsStore {
  private held: Settings | undefined;
  private readonly published: Setter<Settings | undefined>;
  private readonly listeners: SettingsListener[] = [];
  /** The held settings, tracked by whatever reads them inside a reactive scope. */
  readonly settings: Accessor<Settings | undefined>;

  constructor() {
    [this.settings, this.published] = createSignal<Settings | undefined>(undefined, { equals: false });
    // A failed fetch leaves the settings absent; the views show their empty states.
    this.forceFetchSettings().catch((error: unknown) => console.error("get_settings_command failed:", error));
  }

  getSettings(): Settings | undefined {
    return this.held;
  }

  async forceFetchSettings(): Promise<Settings> {
    const wire = await invoke<WireSettings>("get_settings_command", {});
    const settings = settingsFromWire(wire);
    this.publish(settings);
    return settings;
  }

  /** Replaces the held settings when given some, tells every listener, then stores them. */
  saveSettings(settings?: Settings): void {
    const held = settings ?? this.held;
    // Nothing arrived yet: there is nothing that could be stored.
    if (!held) return;
    this.publish(held);
    invoke("save_settings_command", { settings: settingsToWire(held) }).catch((error: unknown) =>
      console.error("save_settings_command failed:", error),
    );
  }

  /** Registers a listener; the returned function unregisters it. */
  onSettingsChange(listener: SettingsListener): () => void {
    return subscribe(this.listeners, listener);
  }

  private publish(settings: Settings): void {
    this.held = settings;
    this.published(() => settings);
    for (const listener of [...this.listeners]) listener(settings);
  }
}

/** Appends a listener to a list; the returned function takes it out again. */
export function subscribe<T>(listeners: T[], listener: T): () => void {
  listeners.push(listener);
  return () => {
    const index = listeners.indexOf(listener);
    if (index >= 0) listeners.splice(index, 1);
  };
}
