// Work is not lost without a yes: closing the window while a download runs, and a new install
// location while instances are listed, both ask first.
import { describe, expect, it } from "vitest";
import { byText, click, createInstance, mountPage, names, q, savedSettings, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings } from "./fakeBridge";

let page: MountedPage | undefined;
usePageSandbox();

const dialogTexts = (id: string) =>
  [...document.querySelectorAll(`#${id} h2, #${id} p, #${id} button`)].map((node) => node.textContent);
const guards = (mounted: MountedPage) =>
  mounted.bridge.calls.filter((call) => call.command === "plugin:window|set_close_guard").map((call) => call.args.guard);
const closes = (mounted: MountedPage) =>
  mounted.bridge.commands().filter((name) => name === "plugin:window|confirm_close").length;

describe("closing the window while a download runs", () => {
  it("the shell is told to guard the close only while a download or its extraction runs", async () => {
    page = await mountPage("/instances", wireSettings());
    expect(guards(page)).toEqual([]);
    const download = page.bridge.hold("download_instance_command");
    await createInstance("alpha");
    expect(guards(page)).toEqual([true]);
    expect(page.bridge.commands()).toContain("plugin:event|listen");
    download.resolve(null);
    await settle();
    expect(guards(page)).toEqual([true, false]);
    // The new list is stored before the window may close unasked.
    const commands = page.bridge.commands();
    expect(commands.lastIndexOf("save_settings_command")).toBeLessThan(commands.lastIndexOf("plugin:window|set_close_guard"));
  });

  it.each([
    { answer: "Keep Launcher Open", closed: 0 },
    { answer: "Quit Anyway", closed: 1 },
  ])("a close asks first; $answer", async ({ answer, closed }) => {
    page = await mountPage("/instances", wireSettings());
    page.bridge.hold("download_instance_command");
    await createInstance("alpha");
    page.bridge.emit("shell://close-requested", {});
    await settle();
    const dialog = q<HTMLDialogElement>("#quitWhileBusyDialog")!;
    expect(dialog.open).toBe(true);
    expect(dialogTexts("quitWhileBusyDialog")).toEqual([
      "A download is still running",
      "Quitting now stops it. What has been downloaded so far stays on disk, but the new instance is not added to the list.",
      "Keep Launcher Open",
      "Quit Anyway",
    ]);
    expect(closes(page)).toBe(0);
    await click(byText(dialog, "button", answer)!);
    expect(dialog.open).toBe(false);
    expect(closes(page)).toBe(closed);
    // Keeping the launcher open leaves the download running, its dialog still up.
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(true);
  });

  it("Escape keeps the launcher open", async () => {
    page = await mountPage("/instances", wireSettings());
    page.bridge.hold("download_instance_command");
    await createInstance("alpha");
    page.bridge.emit("shell://close-requested", {});
    await settle();
    q<HTMLDialogElement>("#quitWhileBusyDialog")!.close(); // what Escape does to a modal dialog
    await settle();
    expect(closes(page)).toBe(0);
  });

  it("a close asked for after the download ended closes at once", async () => {
    page = await mountPage("/instances", wireSettings());
    const download = page.bridge.hold("download_instance_command");
    await createInstance("alpha");
    download.resolve(null);
    await settle();
    page.bridge.emit("shell://close-requested", {});
    await settle();
    expect(q<HTMLDialogElement>("#quitWhileBusyDialog")!.open).toBe(false);
    expect(closes(page)).toBe(1);
  });

  it("a failed download ends the guard too", async () => {
    page = await mountPage("/instances", wireSettings());
    const download = page.bridge.hold("download_instance_command");
    await createInstance("alpha");
    download.reject("error decoding response body");
    await settle();
    expect(guards(page)).toEqual([true, false]);
  });
});

describe("a new install location while instances are listed", () => {
  const settings = () => wireSettings({ instances: [wireInstance("a"), wireInstance("b"), wireInstance("c")], last_played: "a" });

  async function pickNewLocation() {
    page = await mountPage("/", settings(), (bridge) => bridge.answer("plugin:dialog|open", () => "/new/place"));
    await click(q("a.nav-settings")!);
    await click(q("#installLocationButton")!);
    return page;
  }

  it("asks first, naming how many leave the list and that their folders stay", async () => {
    const mounted = await pickNewLocation();
    const dialog = q<HTMLDialogElement>("#installLocationConfirmDialog")!;
    expect(dialog.open).toBe(true);
    expect(dialogTexts("installLocationConfirmDialog")).toEqual([
      "Change the install location?",
      "3 instances will leave the list.",
      "Their folders stay on disk where they are; new instances go to:",
      "/new/place",
      "Cancel",
      "Change Location",
    ]);
    // Nothing has changed while the question is open.
    expect(q("#installLocationPath")!.textContent).toBe("/games");
    expect(mounted.launcher.settings()!.instances).toHaveLength(3);
  });

  it("Cancel keeps the location and the list, also after leaving the view", async () => {
    const mounted = await pickNewLocation();
    await click(byText(q("#installLocationConfirmDialog")!, "button", "Cancel")!);
    expect(q("#installLocationPath")!.textContent).toBe("/games");
    await click(byText(document, "a.nav-link", "Instances")!);
    expect(names()).toEqual(["a", "b", "c"]);
    expect(savedSettings(mounted.bridge)).toEqual(settings());
  });

  it("a yes does what a change always did: the list empties when the view is left", async () => {
    const mounted = await pickNewLocation();
    await click(byText(q("#installLocationConfirmDialog")!, "button", "Change Location")!);
    expect(q("#installLocationPath")!.textContent).toBe("/new/place");
    expect(mounted.bridge.commands()).not.toContain("save_settings_command");
    await click(byText(document, "a.nav-link", "Instances")!);
    expect(names()).toEqual([]);
    expect(savedSettings(mounted.bridge)).toEqual(wireSettings({ install_location: "/new/place", last_played: "a" }));
  });

  it("one instance is named as one; with none listed nothing is asked", async () => {
    page = await mountPage("/", wireSettings({ instances: [wireInstance("a")] }), (bridge) =>
      bridge.answer("plugin:dialog|open", () => "/new/place"),
    );
    await click(q("a.nav-settings")!);
    await click(q("#installLocationButton")!);
    expect(q<HTMLDialogElement>("#installLocationConfirmDialog")!.open).toBe(true);
    expect(dialogTexts("installLocationConfirmDialog")[1]).toBe("1 instance will leave the list.");
    page.unmount();
    page = await mountPage("/", wireSettings(), (bridge) => bridge.answer("plugin:dialog|open", () => "/new/place"));
    await click(q("a.nav-settings")!);
    await click(q("#installLocationButton")!);
    expect(q<HTMLDialogElement>("#installLocationConfirmDialog")!.open).toBe(false);
    expect(q("#installLocationPath")!.textContent).toBe("/new/place");
  });
});
