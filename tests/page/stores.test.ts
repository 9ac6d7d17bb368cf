import { createEffect, createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { instanceToWire, settingsToWire, type Instance } from "../../page/src/core/wire";
import { DELETE_DELAY_MS } from "../../page/src/stores/launcher";
import { installFakeBridge, settle, wireInstance, wireSettings, type FakeBridge } from "./fakeBridge";
import { createLauncher, startLauncher } from "./storeHarness";

let bridge: FakeBridge;
let errors: ReturnType<typeof vi.spyOn>;
const disposals: (() => void)[] = [];

beforeEach(() => {
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  disposals.splice(0).forEach((dispose) => dispose());
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__BRIDGE_INTERNALS__;
});

/**
 * The store as the page creates it at start, with the fetch answered. `events` records, in
 * order, every command sent and what a reader of the list and of the last played sees change.
 */
async function startStores(settings = wireSettings()) {
  const started = await startLauncher(settings);
  bridge = started.bridge;
  disposals.push(started.dispose);
  const { launcher } = started;
  const events: string[] = [];
  disposals.push(
    createRoot((dispose) => {
      createEffect(() => events.push(`instances:${launcher.instances().map((i) => i.name).join(",")}`));
      createEffect(() => events.push(`lastPlayed:${launcher.lastPlayed() ?? "-"}`));
      return dispose;
    }),
  );
  const sent = bridge.invoke.bind(bridge);
  bridge.invoke = (command, args, ...rest) => {
    events.push(`command:${command}`);
    return sent(command, args, ...rest);
  };
  await settle();
  events.length = 0;
  return { ...started, events };
}

function lastSaved() {
  const saves = bridge.calls.filter((call) => call.command === "save_settings_command");
  return saves[saves.length - 1]?.args.settings as ReturnType<typeof wireSettings> | undefined;
}

describe("the settings", () => {
  it("are fetched once at start with an empty argument object and no options, then held in the page form", async () => {
    bridge = installFakeBridge(wireSettings({ last_played: "alpha", instances: [wireInstance("alpha", 37, "/g/alpha", false)] }));
    const { launcher, dispose } = createLauncher();
    disposals.push(dispose);
    const seen: unknown[] = [];
    disposals.push(
      createRoot((dispose) => {
        createEffect(() => {
          const settings = launcher.settings();
          if (settings) seen.push(JSON.parse(JSON.stringify(settings)));
        });
        return dispose;
      }),
    );
    expect(launcher.settings()).toBeUndefined();
    await settle();
    expect(bridge.calls).toEqual([{ command: "get_settings_command", args: {}, argumentCount: 2 }]);
    const expected = {
      installLocation: "/games",
      instances: [{ name: "alpha", version: 37, isFreeWeekend: false, path: "/g/alpha" }],
      lastPlayed: "alpha",
      settingsVersion: 1,
    };
    expect(launcher.settings()).toEqual(expected);
    expect(seen).toEqual([expected]);
  });

  it("a failed fetch leaves the settings absent and later saves send nothing", async () => {
    bridge = installFakeBridge();
    bridge.answer("get_settings_command", () => {
      throw "No such file or directory (os error 2)";
    });
    const { launcher, notices, dispose } = createLauncher();
    disposals.push(dispose);
    await settle();
    expect(launcher.settings()).toBeUndefined();
    launcher.saveSettings();
    launcher.changeInstallLocation("/other");
    launcher.leaveSettings();
    expect(bridge.commands()).toEqual(["get_settings_command"]);
    expect(notices.notices).toEqual([]);
  });

  it("a save shows the change to readers, then sends the wire form without waiting; a failure becomes a notice", async () => {
    const { launcher, notices } = await startStores(wireSettings({ settings_version: 7 }));
    const order: string[] = [];
    disposals.push(
      createRoot((dispose) => {
        createEffect(() => order.push(`location:${launcher.settings()!.installLocation}`));
        return dispose;
      }),
    );
    bridge.answer("save_settings_command", () => {
      order.push("save");
      throw "Permission denied (os error 13)";
    });
    launcher.changeInstallLocation("/other");
    expect(launcher.installLocation()).toBe("/other");
    expect(launcher.settings()!.installLocation).toBe("/games");
    launcher.saveSettings();
    expect(order).toEqual(["location:/games", "location:/other", "save"]);
    expect(lastSaved()).toEqual({ install_location: "/other", instances: [], last_played: null, settings_version: 7 });
    await settle();
    expect(notices.notices.map(({ title, detail }) => [title, detail])).toEqual([
      ["Your settings could not be saved", "Permission denied (os error 13)"],
    ]);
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

describe("the instance list", () => {
  it("starts empty and takes the list from the first fetch", async () => {
    bridge = installFakeBridge(wireSettings({ instances: [wireInstance("alpha")] }));
    const { launcher, dispose } = createLauncher();
    disposals.push(dispose);
    expect(launcher.instances()).toEqual([]);
    const seen: string[][] = [];
    disposals.push(
      createRoot((dispose) => {
        createEffect(() => seen.push(launcher.instances().map((i) => i.name)));
        return dispose;
      }),
    );
    await settle();
    expect(seen).toEqual([[], ["alpha"]]);
    expect(launcher.instances()).toBe(launcher.settings()!.instances);
  });

  it("refuses to add before the settings arrive", async () => {
    const { launcher, bridge: held, dispose } = await startLauncher();
    disposals.push(dispose);
    expect(launcher.addInstance({ name: "alpha", version: 38, isFreeWeekend: true })).toBeUndefined();
    expect(errors).toHaveBeenCalledWith("Settings not loaded");
    expect(held.commands()).toEqual(["get_settings_command"]);
  });

  it("adds at the front with the install location path, shows it before downloading and saves nothing", async () => {
    const { launcher, events } = await startStores(wireSettings({ instances: [wireInstance("old")] }));
    const download = bridge.hold("download_instance_command");
    const request: Instance = { name: "alpha", version: 99, isFreeWeekend: true };
    const added = launcher.addInstance(request)!;
    expect(events).toEqual(["instances:alpha,old", "command:download_instance_command"]);
    expect(bridge.calls.at(-1)!.args).toEqual({ instance: { name: "alpha", version: 99, is_free_weekend: true, path: "/games/alpha" } });
    // The record handed back carries the path; the one asked for is left as it was.
    expect(added.instance).toEqual({ ...request, path: "/games/alpha" });
    expect(request.path).toBeUndefined();
    download.resolve(null);
    await expect(added.done).resolves.toBeNull();
    expect(bridge.commands()).not.toContain("save_settings_command");
  });

  it("keeps a path that is already set", async () => {
    const { launcher } = await startStores();
    bridge.answer("download_instance_command", () => null);
    await launcher.addInstance({ name: "alpha", version: 38, isFreeWeekend: true, path: "/elsewhere/x" })!.done;
    expect(bridge.calls.at(-1)!.args).toMatchObject({ instance: { path: "/elsewhere/x" } });
  });

  it("takes a failed download back out of the list and saves nothing for it", async () => {
    const { launcher } = await startStores(wireSettings({ instances: [wireInstance("old")] }));
    bridge.answer("download_instance_command", () => {
      throw "error sending request";
    });
    await expect(launcher.addInstance({ name: "alpha", version: 38, isFreeWeekend: true })!.done).rejects.toBe("error sending request");
    expect(launcher.instances().map((i) => i.name)).toEqual(["old"]);
    expect(launcher.settings()!.instances.map((i) => i.name)).toEqual(["old"]);
    expect(bridge.commands()).not.toContain("save_settings_command");
  });

  it("stores the list again without it when a save happened while the failed download ran", async () => {
    const { launcher } = await startStores(wireSettings({ instances: [wireInstance("old")] }));
    const download = bridge.hold("download_instance_command");
    const added = launcher.addInstance({ name: "alpha", version: 38, isFreeWeekend: true })!;
    launcher.openInstance(launcher.instances()[1]);
    expect(lastSaved()!.instances.map((i) => (i as { name: string }).name)).toEqual(["alpha", "old"]);
    download.reject("invalid Zip archive: bad header");
    await expect(added.done).rejects.toBe("invalid Zip archive: bad header");
    expect(lastSaved()).toEqual(wireSettings({ instances: [wireInstance("old")], last_played: "old" }));
  });

  it("launching sends the launch first, then saves the new last played", async () => {
    const { launcher, events } = await startStores(wireSettings({ instances: [wireInstance("alpha"), wireInstance("beta")] }));
    launcher.openInstance(launcher.instances()[1]);
    expect(events).toEqual(["command:open_instance_command", "lastPlayed:beta", "command:save_settings_command"]);
    expect(bridge.calls.find((c) => c.command === "open_instance_command")!.args).toEqual({ instance: wireInstance("beta") });
    expect(lastSaved()!.last_played).toBe("beta");
  });

  it("launching without settings does nothing", async () => {
    const { launcher, bridge: held, dispose } = await startLauncher();
    disposals.push(dispose);
    launcher.openInstance({ name: "alpha", version: 38, isFreeWeekend: true, path: "/g/alpha" });
    expect(launcher.instances()).toEqual([]);
    expect(launcher.lastPlayed()).toBeNull();
    expect(held.commands()).toEqual(["get_settings_command"]);
  });

  it("deleting the last played removes it first, then the save carries a null last played", async () => {
    const { launcher, events } = await startStores(
      wireSettings({ instances: [wireInstance("alpha"), wireInstance("beta"), wireInstance("alpha", 25, "/x/alpha")], last_played: "alpha" }),
    );
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const target: Instance = launcher.instances()[0];
    launcher.deleteInstance(target);
    // Both changes are seen before anything is sent.
    expect(events).toEqual(["lastPlayed:-", "instances:beta,alpha", "command:save_settings_command"]);
    expect(lastSaved()).toEqual(wireSettings({ instances: [wireInstance("beta"), wireInstance("alpha", 25, "/x/alpha")], last_played: null }));
    // The folder is deleted once the time for Undo is over, not before.
    vi.advanceTimersByTime(DELETE_DELAY_MS - 1);
    expect(bridge.commands()).not.toContain("delete_instance_command");
    vi.advanceTimersByTime(1);
    expect(bridge.calls.at(-1)).toMatchObject({ command: "delete_instance_command", args: { instance: wireInstance("alpha") } });
  });

  it("deleting another instance keeps the last played", async () => {
    const { launcher } = await startStores(wireSettings({ instances: [wireInstance("alpha"), wireInstance("beta")], last_played: "alpha" }));
    launcher.deleteInstance(launcher.instances()[1]);
    expect(lastSaved()).toEqual(wireSettings({ instances: [wireInstance("alpha")], last_played: "alpha" }));
  });

  it("an instance whose folder is the install location itself leaves the list but its folder is not deleted", async () => {
    for (const path of ["/games", "/games/", "/games//"]) {
      const { launcher } = await startStores(wireSettings({ instances: [wireInstance("whole", 38, path), wireInstance("alpha")] }));
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      launcher.deleteInstance(launcher.instances()[0]);
      vi.advanceTimersByTime(DELETE_DELAY_MS);
      vi.useRealTimers();
      expect(bridge.commands(), path).toEqual(["get_settings_command", "save_settings_command"]);
      expect(lastSaved()).toEqual(wireSettings({ instances: [wireInstance("alpha")] }));
      expect(errors).toHaveBeenCalled();
    }
  });

  it("importing puts the folder at the front and saves, without a download", async () => {
    const { launcher } = await startStores(wireSettings({ instances: [wireInstance("old")] }));
    launcher.importInstance({ name: "alpha", path: "/games/alpha", version: 36, isFreeWeekend: false });
    expect(bridge.commands()).toEqual(["get_settings_command", "save_settings_command"]);
    expect(lastSaved()!.instances).toEqual([wireInstance("alpha", 36, "/games/alpha", false), wireInstance("old")]);
  });

  it("Undo of a deletion whose name was taken meanwhile keeps the new one and says where the folder is", async () => {
    const { launcher, notices } = await startStores(wireSettings({ instances: [wireInstance("alpha"), wireInstance("beta")] }));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    launcher.deleteInstance(launcher.instances()[0]);
    const undo = notices.notices[0].action!;
    expect(undo.label).toBe("Undo");
    launcher.importInstance({ name: "alpha", path: "/elsewhere/alpha", version: 37, isFreeWeekend: false });
    const saves = bridge.commands().filter((command) => command === "save_settings_command").length;
    undo.run();
    expect(launcher.instances().map((i) => i.path)).toEqual(["/elsewhere/alpha", "/games/beta"]);
    expect(bridge.commands().filter((command) => command === "save_settings_command")).toHaveLength(saves);
    expect(notices.notices.map((notice) => notice.title)).toEqual([
      "alpha could not be restored: another instance has that name now. Its folder is kept at /games/alpha.",
    ]);
    // Its folder is kept, not deleted when the delay ends.
    vi.advanceTimersByTime(DELETE_DELAY_MS);
    expect(bridge.commands()).not.toContain("delete_instance_command");
  });
});

describe("reading the store from a view", () => {
  it("every change reaches a reader, and the list read is the one inside the settings", async () => {
    bridge = installFakeBridge(wireSettings({ instances: [wireInstance("old")] }));
    const { launcher, dispose: disposeStores } = createLauncher();
    disposals.push(disposeStores);
    const seen: string[] = [];
    const dispose = createRoot((dispose) => {
      createEffect(() => seen.push(`settings:${launcher.lastPlayed() ?? "-"}`));
      createEffect(() => seen.push(`instances:${launcher.instances().map((i) => i.name).join(",")}`));
      return dispose;
    });
    expect(seen).toEqual(["settings:-", "instances:"]);
    await settle();
    seen.length = 0;
    bridge.answer("download_instance_command", () => null);
    void launcher.addInstance({ name: "alpha", version: 38, isFreeWeekend: true });
    launcher.openInstance(launcher.instances()[1]);
    launcher.deleteInstance(launcher.instances()[0]);
    expect(seen).toEqual(["instances:alpha,old", "settings:old", "instances:old"]);
    expect(launcher.instances()).toBe(launcher.settings()!.instances);
    dispose();
    await settle();
  });
});
