import { createEffect, createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DELETE_DELAY_MS, InstanceStore } from "../../page/src/stores/instances";
import { instanceToWire, SettingsStore, settingsToWire, type Instance } from "../../page/src/stores/settings";
import { installFakeBridge, settle, wireInstance, wireSettings, type FakeBridge } from "./fakeBridge";

let bridge: FakeBridge;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  errors.mockRestore();
  delete window.__BRIDGE_INTERNALS__;
});

/** Stores as the page creates them at start, with the fetch answered. */
async function startStores(settings = wireSettings()) {
  bridge = installFakeBridge(settings);
  const settingsStore = new SettingsStore();
  const instanceStore = new InstanceStore(settingsStore);
  const events: string[] = [];
  instanceStore.onInstanceChange((list) => events.push(`instances:${list.map((i) => i.name).join(",")}`));
  const sent = bridge.invoke.bind(bridge);
  bridge.invoke = (command, args, ...rest) => {
    events.push(`command:${command}`);
    return sent(command, args, ...rest);
  };
  await settle();
  events.length = 0;
  return { settingsStore, instanceStore, events };
}

function lastSaved() {
  const saves = bridge.calls.filter((call) => call.command === "save_settings_command");
  return saves[saves.length - 1]?.args.settings as ReturnType<typeof wireSettings> | undefined;
}

describe("SettingsStore", () => {
  it("fetches once at start with an empty argument object and no options, then publishes the page form", async () => {
    bridge = installFakeBridge(wireSettings({ last_played: "alpha", instances: [wireInstance("alpha", 37, "/g/alpha", false)] }));
    const store = new SettingsStore();
    const seen: unknown[] = [];
    store.onSettingsChange((settings) => seen.push(settings));
    expect(store.getSettings()).toBeUndefined();
    await settle();
    expect(bridge.calls).toEqual([{ command: "get_settings_command", args: {}, argumentCount: 2 }]);
    const expected = {
      installLocation: "/games",
      instances: [{ name: "alpha", version: 37, isFreeWeekend: false, path: "/g/alpha" }],
      lastPlayed: "alpha",
      settingsVersion: 1,
    };
    expect(store.getSettings()).toEqual(expected);
    expect(seen).toEqual([expected]);
  });

  it("a failed fetch leaves the settings absent and later saves send nothing", async () => {
    bridge = installFakeBridge();
    bridge.answer("get_settings_command", () => {
      throw "No such file or directory (os error 2)";
    });
    const store = new SettingsStore();
    await settle();
    expect(store.getSettings()).toBeUndefined();
    store.saveSettings();
    expect(bridge.commands()).toEqual(["get_settings_command"]);
  });

  it("saveSettings replaces, notifies, then sends the wire form without waiting; a failure is ignored", async () => {
    const { settingsStore } = await startStores();
    const order: string[] = [];
    settingsStore.onSettingsChange(() => order.push("listener"));
    bridge.answer("save_settings_command", () => {
      order.push("save");
      throw "Permission denied (os error 13)";
    });
    const replacement = { installLocation: "/other", instances: [], lastPlayed: null, settingsVersion: 7 };
    settingsStore.saveSettings(replacement);
    expect(order).toEqual(["listener", "save"]);
    expect(settingsStore.getSettings()).toBe(replacement);
    expect(lastSaved()).toEqual({ install_location: "/other", instances: [], last_played: null, settings_version: 7 });
    await settle();
  });
});

describe("wire form", () => {
  it("maps the keys one to one, drops undefined, keeps null", () => {
    expect(
      settingsToWire({
        installLocation: "/g",
        instances: [{ name: "a", version: 99, isFreeWeekend: true, path: "/g/a" }],
        lastPlayed: null,
        settingsVersion: 1,
      }),
    ).toEqual({
      install_location: "/g",
      instances: [{ name: "a", version: 99, is_free_weekend: true, path: "/g/a" }],
      last_played: null,
      settings_version: 1,
    });
    const wire = instanceToWire({ name: "a", version: 25, isFreeWeekend: false });
    expect(Object.keys(wire)).toEqual(["name", "version", "is_free_weekend"]);
    expect(errors).toHaveBeenCalledWith("No instance path. Things will go wrong :D");
  });
});

describe("InstanceStore", () => {
  it("starts empty and takes the list from the first fetch", async () => {
    bridge = installFakeBridge(wireSettings({ instances: [wireInstance("alpha")] }));
    const settingsStore = new SettingsStore();
    const instanceStore = new InstanceStore(settingsStore);
    expect(instanceStore.getInstances()).toEqual([]);
    const seen: string[][] = [];
    instanceStore.onInstanceChange((list) => seen.push(list.map((i) => i.name)));
    await settle();
    expect(seen).toEqual([["alpha"]]);
    expect(instanceStore.getInstances()).toBe(settingsStore.getSettings()!.instances);
  });

  it("refuses to add before the settings arrive", () => {
    bridge = installFakeBridge();
    bridge.hold("get_settings_command");
    const instanceStore = new InstanceStore(new SettingsStore());
    expect(instanceStore.addInstance({ name: "alpha", version: 38, isFreeWeekend: true })).toBeUndefined();
    expect(errors).toHaveBeenCalledWith("Settings not loaded");
    expect(bridge.commands()).toEqual(["get_settings_command"]);
  });

  it("adds at the front with the install location path, notifies before downloading and saves nothing", async () => {
    const { instanceStore, events } = await startStores(wireSettings({ instances: [wireInstance("old")] }));
    const download = bridge.hold("download_instance_command");
    const pending = instanceStore.addInstance({ name: "alpha", version: 99, isFreeWeekend: true });
    expect(events).toEqual(["instances:alpha,old", "command:download_instance_command"]);
    expect(bridge.calls.at(-1)!.args).toEqual({ instance: { name: "alpha", version: 99, is_free_weekend: true, path: "/games/alpha" } });
    download.resolve(null);
    await expect(pending).resolves.toBeNull();
    expect(bridge.commands()).not.toContain("save_settings_command");
  });

  it("keeps a path that is already set", async () => {
    const { instanceStore } = await startStores();
    bridge.answer("download_instance_command", () => null);
    await instanceStore.addInstance({ name: "alpha", version: 38, isFreeWeekend: true, path: "/elsewhere/x" });
    expect(bridge.calls.at(-1)!.args).toMatchObject({ instance: { path: "/elsewhere/x" } });
  });

  it("takes a failed download back out of the list and saves nothing for it", async () => {
    const { instanceStore, settingsStore } = await startStores(wireSettings({ instances: [wireInstance("old")] }));
    bridge.answer("download_instance_command", () => {
      throw "error sending request";
    });
    await expect(instanceStore.addInstance({ name: "alpha", version: 38, isFreeWeekend: true })).rejects.toBe("error sending request");
    expect(instanceStore.getInstances().map((i) => i.name)).toEqual(["old"]);
    expect(settingsStore.getSettings()!.instances.map((i) => i.name)).toEqual(["old"]);
    expect(bridge.commands()).not.toContain("save_settings_command");
  });

  it("stores the list again without it when a save happened while the failed download ran", async () => {
    const { instanceStore } = await startStores(wireSettings({ instances: [wireInstance("old")] }));
    const download = bridge.hold("download_instance_command");
    const pending = instanceStore.addInstance({ name: "alpha", version: 38, isFreeWeekend: true });
    instanceStore.openInstance(instanceStore.getInstances()[1]);
    expect(lastSaved()!.instances.map((i) => (i as { name: string }).name)).toEqual(["alpha", "old"]);
    download.reject("invalid Zip archive: bad header");
    await expect(pending).rejects.toBe("invalid Zip archive: bad header");
    expect(lastSaved()).toEqual(wireSettings({ instances: [wireInstance("old")], last_played: "old" }));
  });

  it("launching sends the launch first, then saves the new last played", async () => {
    const { instanceStore, events } = await startStores(wireSettings({ instances: [wireInstance("alpha"), wireInstance("beta")] }));
    instanceStore.openInstance(instanceStore.getInstances()[1]);
    expect(events).toEqual([
      "command:open_instance_command",
      "instances:alpha,beta", // the save notifies the settings listeners
      "command:save_settings_command",
      "instances:alpha,beta",
    ]);
    expect(bridge.calls.find((c) => c.command === "open_instance_command")!.args).toEqual({ instance: wireInstance("beta") });
    expect(lastSaved()!.last_played).toBe("beta");
  });

  it("launching without settings only notifies", () => {
    bridge = installFakeBridge();
    bridge.hold("get_settings_command");
    const instanceStore = new InstanceStore(new SettingsStore());
    const seen: number[] = [];
    instanceStore.onInstanceChange((list) => seen.push(list.length));
    instanceStore.openInstance({ name: "alpha", version: 38, isFreeWeekend: true, path: "/g/alpha" });
    expect(seen).toEqual([0]);
    expect(bridge.commands()).toEqual(["get_settings_command"]);
  });

  it("deleting the last played removes it first, then the save carries a null last played", async () => {
    const { instanceStore, settingsStore, events } = await startStores(
      wireSettings({ instances: [wireInstance("alpha"), wireInstance("beta"), wireInstance("alpha", 25, "/x/alpha")], last_played: "alpha" }),
    );
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const target: Instance = instanceStore.getInstances()[0];
    instanceStore.deleteInstance(target);
    settingsStore.saveSettings();
    expect(events[0]).toBe("instances:beta,alpha");
    expect(events.filter((event) => event.startsWith("command:"))).toEqual(["command:save_settings_command"]);
    expect(lastSaved()).toEqual(wireSettings({ instances: [wireInstance("beta"), wireInstance("alpha", 25, "/x/alpha")], last_played: null }));
    // The folder is deleted once the time for Undo is over, not before.
    vi.advanceTimersByTime(DELETE_DELAY_MS - 1);
    expect(bridge.commands()).not.toContain("delete_instance_command");
    vi.advanceTimersByTime(1);
    expect(bridge.calls.at(-1)).toMatchObject({ command: "delete_instance_command", args: { instance: wireInstance("alpha") } });
  });

  it("deleting another instance keeps the last played", async () => {
    const { instanceStore, settingsStore } = await startStores(
      wireSettings({ instances: [wireInstance("alpha"), wireInstance("beta")], last_played: "alpha" }),
    );
    instanceStore.deleteInstance(instanceStore.getInstances()[1]);
    settingsStore.saveSettings();
    expect(lastSaved()).toEqual(wireSettings({ instances: [wireInstance("alpha")], last_played: "alpha" }));
  });

  it("an instance whose folder is the install location itself leaves the list but its folder is not deleted", async () => {
    for (const path of ["/games", "/games/", "/games//"]) {
      const { instanceStore, settingsStore } = await startStores(
        wireSettings({ instances: [wireInstance("whole", 38, path), wireInstance("alpha")] }),
      );
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      instanceStore.deleteInstance(instanceStore.getInstances()[0]);
      settingsStore.saveSettings();
      vi.advanceTimersByTime(DELETE_DELAY_MS);
      vi.useRealTimers();
      expect(bridge.commands(), path).toEqual(["get_settings_command", "save_settings_command"]);
      expect(lastSaved()).toEqual(wireSettings({ instances: [wireInstance("alpha")] }));
      expect(errors).toHaveBeenCalled();
    }
  });

  it("importing puts the folder at the front and saves, without a download", async () => {
    const { instanceStore } = await startStores(wireSettings({ instances: [wireInstance("old")] }));
    instanceStore.importInstance({ name: "alpha", path: "/games/alpha", version: 36, isFreeWeekend: false });
    expect(bridge.commands()).toEqual(["get_settings_command", "save_settings_command"]);
    expect(lastSaved()!.instances).toEqual([wireInstance("alpha", 36, "/games/alpha", false), wireInstance("old")]);
  });
});

describe("reading the stores from a view", () => {
  it("every publication reaches a reader of the signals, though the objects change in place", async () => {
    bridge = installFakeBridge(wireSettings({ instances: [wireInstance("old")] }));
    const settingsStore = new SettingsStore();
    const instanceStore = new InstanceStore(settingsStore);
    const seen: string[] = [];
    const dispose = createRoot((dispose) => {
      createEffect(() => seen.push(`settings:${settingsStore.settings()?.lastPlayed ?? "-"}`));
      createEffect(() => seen.push(`instances:${instanceStore.instances().map((i) => i.name).join(",")}`));
      return dispose;
    });
    expect(seen).toEqual(["settings:-", "instances:"]);
    await settle();
    seen.length = 0;
    bridge.answer("download_instance_command", () => null);
    void instanceStore.addInstance({ name: "alpha", version: 38, isFreeWeekend: true });
    instanceStore.openInstance(instanceStore.getInstances()[1]);
    instanceStore.deleteInstance(instanceStore.getInstances()[0]);
    expect(seen).toEqual([
      "instances:alpha,old",
      "settings:old", // the launch's save
      "instances:alpha,old",
      "instances:alpha,old",
      "instances:old",
    ]);
    expect(settingsStore.settings()).toBe(settingsStore.getSettings());
    expect(instanceStore.instances()).toBe(settingsStore.getSettings()!.instances);
    dispose();
    await settle();
  });
});
