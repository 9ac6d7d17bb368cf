// The records as the core's commands carry them, and their page form. Only the command module
// converts between the two; the rest of the page sees the page form alone.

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
