import { describe, expect, it, vi } from "vitest";
import { send } from "../../page/src/lib/bridge";
import { byText, click, createInstance, mountPage, names, q, savedSettings, type MountedPage, usePageSandbox } from "./appHarness";
import { installFakeBridge, settle, wireInstance, wireSettings, type FakeBridge } from "./fakeBridge";
import { startLauncher } from "./storeHarness";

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

/** The page's markup without its notices. */
function markupBesideNotices(): string {
  const copy = document.body.cloneNode(true) as HTMLElement;
  copy.querySelectorAll(".notice").forEach((notice) => notice.remove());
  return copy.innerHTML;
}

const noticeTexts = () =>
  [...document.querySelectorAll(".notice")].map((notice) => [
    notice.querySelector(".notice-title")?.textContent,
    notice.querySelector(".notice-detail")?.textContent,
  ]);

describe("failed commands go to the script console and change nothing on the page", () => {
  const nothing = async () => {};
  it.each([
    { what: "the settings fetch", command: "get_settings_command", path: "/", reach: nothing, act: nothing },
    { what: "the progress subscription", command: "plugin:event|listen", path: "/instances", reach: nothing, act: nothing },
  ])("$what", async ({ command, path, reach, act }) => {
    const reason = "Permission denied (os error 13)";
    page = await mountPage(path, wireSettings({ instances: [wireInstance("alpha")] }), (bridge) =>
      failCommand(bridge, command, reason),
    );
    await reach();
    const before = document.body.innerHTML;
    await act();
    expect(page.bridge.commands()).toContain(command);
    expect(vi.mocked(console.error)).toHaveBeenCalledWith(`${command} failed:`, reason);
    expect(q(".page-error")).toBeNull();
    expect(document.body.innerHTML).toBe(before);
  });
});

describe("failures the player should know of reach the console and a notice, and change nothing else", () => {
  const nothing = async () => {};
  const reason = "Permission denied (os error 13)";
  it.each([
    {
      what: "a save",
      command: "save_settings_command",
      path: "/instances",
      reach: nothing,
      act: async (mounted: MountedPage) => {
        mounted.launcher.saveSettings();
        await settle();
      },
      notice: ["Your settings could not be saved", reason],
    },
    {
      what: "the folder picker of the import dialog",
      command: "plugin:dialog|open",
      path: "/instances",
      reach: () => click(q("#importInstanceOpenButton")!),
      act: () => click(q(".path-button")!),
      notice: ["Could not open the folder picker", reason],
    },
    {
      what: "the folder picker of the Settings view",
      command: "plugin:dialog|open",
      path: "/",
      reach: () => click(q("a.nav-settings")!),
      act: () => click(q("#installLocationButton")!),
      notice: ["Could not open the folder picker", reason],
    },
    {
      what: "Open Instances Folder",
      command: "open_path_command",
      path: "/settings",
      reach: nothing,
      act: () => click(q("#openInstancesFolderButton")!),
      notice: [`Could not open the folder: ${reason}`, undefined],
    },
    {
      what: "Open Settings Folder",
      command: "open_settings_command",
      path: "/settings",
      reach: nothing,
      act: () => click(q("#openSettingsFolderButton")!),
      notice: [`Could not open the folder: ${reason}`, undefined],
    },
    {
      what: "Stop",
      command: "stop_game_command",
      path: "/instances",
      reach: async () => {
        page!.bridge.emit("game_running", { id: 1, instance: "alpha", started_at: 0 });
        await settle();
      },
      act: () => click(q(".instance-stop")!),
      notice: ["Could not stop alpha", reason],
    },
  ])("$what", async ({ command, path, reach, act, notice }) => {
    page = await mountPage(path, wireSettings({ instances: [wireInstance("alpha")] }), (bridge) =>
      failCommand(bridge, command, reason),
    );
    await reach();
    const before = markupBesideNotices();
    expect(q(".notice")).toBeNull();
    await act(page);
    expect(page.bridge.commands()).toContain(command);
    expect(vi.mocked(console.error)).toHaveBeenCalledWith(`${command} failed:`, reason);
    expect(q(".page-error")).toBeNull();
    expect(noticeTexts()).toEqual([notice]);
    expect(markupBesideNotices()).toBe(before);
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
      expect(page.launcher.instances().map((instance) => instance.name)).toEqual(["old"]);

      await click(byText(document, "a.nav-link", "Instances")!);
      expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(false);
      expect(names()).toEqual(["old"]);
    } finally {
      process.off("unhandledRejection", record);
    }
  });
});

describe("taking a failed download back out of the list", () => {
  it("keeps the last played of an older instance of the same name", async () => {
    const { bridge, launcher } = await startLauncher(
      wireSettings({ instances: [wireInstance("alpha", 37, "/old/alpha")], last_played: "alpha" }),
    );
    const download = bridge.hold("download_instance_command");
    const added = launcher.addInstance({ name: "alpha", version: 38, isFreeWeekend: true, path: "/new/alpha" })!;
    // A save while it runs (e.g. leaving Settings) makes the failure store the list again.
    launcher.saveSettings();
    download.reject("HTTP status 404");
    await expect(added.done).rejects.toBe("HTTP status 404");
    expect(launcher.settings()!.lastPlayed).toBe("alpha");
    expect(savedSettings(bridge)).toEqual(
      wireSettings({ instances: [wireInstance("alpha", 37, "/old/alpha")], last_played: "alpha" }),
    );
  });

  it("clears the last played when it was the failed instance that was launched", async () => {
    const { bridge, launcher } = await startLauncher(wireSettings({ instances: [wireInstance("beta")], last_played: "beta" }));
    const download = bridge.hold("download_instance_command");
    const added = launcher.addInstance({ name: "alpha", version: 38, isFreeWeekend: true })!;
    launcher.openInstance(launcher.instances()[0]);
    expect(savedSettings(bridge)!.last_played).toBe("alpha");
    download.reject("HTTP status 404");
    await expect(added.done).rejects.toBe("HTTP status 404");
    expect(launcher.settings()!.lastPlayed).toBeNull();
    expect(savedSettings(bridge)).toEqual(wireSettings({ instances: [wireInstance("beta")], last_played: null }));
  });
});
