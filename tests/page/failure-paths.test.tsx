import { describe, expect, it, vi } from "vitest";
import { send } from "../../page/src/lib/bridge";
import { InstanceStore } from "../../page/src/stores/instances";
import { SettingsStore } from "../../page/src/stores/settings";
import { byText, click, createInstance, mountPage, names, q, savedSettings, type MountedPage, usePageSandbox } from "./appHarness";
import { installFakeBridge, settle, wireInstance, wireSettings, type FakeBridge } from "./fakeBridge";

let page: MountedPage | undefined;
usePageSandbox();

/** Makes one command fail with `reason`, whatever the fake bridge would answer. */
function failCommand(bridge: FakeBridge, command: string, reason: string) {
  const original = bridge.invoke.bind(bridge);
  bridge.invoke = (name, args, ...rest) => {
    if (name !== command) return original(name, args, ...rest);
    bridge.calls.push({ command: name, args: args ?? {}, argumentCount: 2 + rest.length });
    return Promise.reject(reason);
  };
}

describe("commands whose answer the page does not use", () => {
  it("a failure reaches the script console with the command and the core's text", async () => {
    const bridge = installFakeBridge();
    bridge.answer("open_settings_command", () => {
      throw "No such file or directory (os error 2)";
    });
    send("open_settings_command", {});
    await settle();
    expect(vi.mocked(console.error)).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.error)).toHaveBeenCalledWith("open_settings_command failed:", "No such file or directory (os error 2)");
  });

  it("a success writes nothing to the console", async () => {
    installFakeBridge();
    send("open_settings_command", {});
    await settle();
    expect(vi.mocked(console.error)).not.toHaveBeenCalled();
  });
});

describe("failed commands go to the script console and change nothing on the page", () => {
  const nothing = async () => {};
  it.each([
    { what: "the settings fetch", command: "get_settings_command", path: "/", reach: nothing, act: nothing },
    {
      what: "a save",
      command: "save_settings_command",
      path: "/instances",
      reach: nothing,
      act: async (mounted: MountedPage) => {
        mounted.settingsStore.saveSettings();
        await settle();
      },
    },
    { what: "the progress subscription", command: "plugin:event|listen", path: "/instances", reach: nothing, act: nothing },
    {
      what: "the folder picker of the import dialog",
      command: "plugin:dialog|open",
      path: "/instances",
      reach: () => click(q("#importInstanceOpenButton")!),
      act: () => click(q(".path-button")!),
    },
    {
      what: "the folder picker of the Settings view",
      command: "plugin:dialog|open",
      path: "/",
      reach: () => click(q("a.nav-settings")!),
      act: () => click(q("#installLocationButton")!),
    },
  ])("$what", async ({ command, path, reach, act }) => {
    const reason = "Permission denied (os error 13)";
    page = await mountPage(path, wireSettings({ instances: [wireInstance("alpha")] }), (bridge) =>
      failCommand(bridge, command, reason),
    );
    await reach();
    const before = document.body.innerHTML;
    await act(page);
    expect(page.bridge.commands()).toContain(command);
    expect(vi.mocked(console.error)).toHaveBeenCalledWith(`${command} failed:`, reason);
    expect(q(".page-error")).toBeNull();
    expect(document.body.innerHTML).toBe(before);
  });
});

describe("create and download failures", () => {
  it.each([
    ["before the settings arrive", null, "Instance not created", "Settings not loaded"],
    ["when the download fails", wireSettings(), "Download failed", "HTTP status 404"],
  ])("%s the progress dialog says what happened", async (_when, settings, heading, text) => {
    page = await mountPage("/instances", settings, (bridge) =>
      bridge.answer("download_instance_command", () => {
        throw "HTTP status 404";
      }),
    );
    await createInstance("alpha");
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(true);
    expect(q(".progress-heading-error")!.textContent).toBe(heading);
    expect(q("#downloadError")!.textContent).toBe(text);
  });

  it("a download that fails after the Instances view was left shows nothing and throws nothing", async () => {
    const unhandled: unknown[] = [];
    const record = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", record);
    try {
      page = await mountPage("/instances", wireSettings({ instances: [wireInstance("old")] }));
      const download = page.bridge.hold("download_instance_command");
      await createInstance("alpha");
      expect(names()).toEqual(["alpha", "old"]);
      // Escape closes the modal dialog; then the user goes Home.
      q<HTMLDialogElement>("#instanceDownloadingDialog")!.close();
      await click(byText(document, "a.nav-link", "Home")!);
      download.reject("HTTP status 404");
      await settle();
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(unhandled).toEqual([]);
      expect(q(".page-error")).toBeNull();
      expect(q("#instanceDownloadingDialog")).toBeNull();
      expect(page.instanceStore.getInstances().map((instance) => instance.name)).toEqual(["old"]);

      await click(byText(document, "a.nav-link", "Instances")!);
      expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(false);
      expect(names()).toEqual(["old"]);
    } finally {
      process.off("unhandledRejection", record);
    }
  });
});

describe("taking a failed download back out of the list", () => {
  async function startStores(settings: ReturnType<typeof wireSettings>) {
    const bridge = installFakeBridge(settings);
    const settingsStore = new SettingsStore();
    const instanceStore = new InstanceStore(settingsStore);
    await settle();
    return { bridge, settingsStore, instanceStore };
  }

  it("keeps the last played of an older instance of the same name", async () => {
    const { bridge, settingsStore, instanceStore } = await startStores(
      wireSettings({ instances: [wireInstance("alpha", 37, "/old/alpha")], last_played: "alpha" }),
    );
    const download = bridge.hold("download_instance_command");
    const pending = instanceStore.addInstance({ name: "alpha", version: 38, isFreeWeekend: true, path: "/new/alpha" });
    // A save while it runs (e.g. leaving Settings) makes the failure store the list again.
    settingsStore.saveSettings();
    download.reject("HTTP status 404");
    await expect(pending).rejects.toBe("HTTP status 404");
    expect(settingsStore.getSettings()!.lastPlayed).toBe("alpha");
    expect(savedSettings(bridge)).toEqual(
      wireSettings({ instances: [wireInstance("alpha", 37, "/old/alpha")], last_played: "alpha" }),
    );
  });

  it("clears the last played when it was the failed instance that was launched", async () => {
    const { bridge, settingsStore, instanceStore } = await startStores(
      wireSettings({ instances: [wireInstance("beta")], last_played: "beta" }),
    );
    const download = bridge.hold("download_instance_command");
    const pending = instanceStore.addInstance({ name: "alpha", version: 38, isFreeWeekend: true });
    instanceStore.openInstance(instanceStore.getInstances()[0]);
    expect(savedSettings(bridge)!.last_played).toBe("alpha");
    download.reject("HTTP status 404");
    await expect(pending).rejects.toBe("HTTP status 404");
    expect(settingsStore.getSettings()!.lastPlayed).toBeNull();
    expect(savedSettings(bridge)).toEqual(wireSettings({ instances: [wireInstance("beta")], last_played: null }));
  });
});
