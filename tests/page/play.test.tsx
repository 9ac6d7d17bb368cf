// Stepping aside while a game runs: the "When a game starts" choice, starts handed over from a
// shortcut or a terminal, and the card menu's shortcut item.
import { fireEvent } from "../../page/test-support";
import { describe, expect, it } from "vitest";
import { byText, click, mountPage, q, savedSettings, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings, type FakeBridge } from "./fakeBridge";

let page: MountedPage | undefined;
usePageSandbox();

const settings = wireSettings({ instances: [wireInstance("a"), wireInstance("b")], last_played: null });
const stored = { when_game_starts: "keep", language: "pl", instance_sort: "time_played" };
const card = (name: string) => byText(document, ".instance-name", name)!.closest<HTMLElement>(".instance-card")!;
const noticeTitles = () => [...document.querySelectorAll(".notice-title")].map((element) => element.textContent);
/** What the page asked of the window itself, less the close guard's bookkeeping. */
const windowCommands = (bridge: FakeBridge) =>
  bridge.commands().filter((command) => command.startsWith("plugin:window|") && command !== "plugin:window|set_close_guard");

async function emit(bridge: FakeBridge, event: string, payload: unknown) {
  bridge.emit(event, payload);
  await settle();
}

async function mountWith(path: string, preferences: unknown = stored, prepare?: (bridge: FakeBridge) => void) {
  page = await mountPage(path, settings, (bridge) => {
    bridge.answer("get_preferences_command", () => preferences);
    prepare?.(bridge);
  });
  return page;
}

describe("the choice of what the window does when a game starts", () => {
  it("shows the stored choice and stores a new one with the other preferences as they were", async () => {
    const { bridge } = await mountWith("/settings");
    const group = q("#whenGameStarts")!;
    expect(group.querySelector("legend")!.textContent).toBe("When a game starts");
    const options = [...group.querySelectorAll("label")].map((label) => [
      label.textContent,
      label.querySelector<HTMLInputElement>("input")!.checked,
    ]);
    expect(options).toEqual([
      ["Keep the launcher open", true],
      ["Minimise the launcher", false],
      ["Close the launcher", false],
    ]);

    for (const choice of ["minimise", "close", "keep"]) {
      fireEvent.click(q(`#whenGameStarts-${choice}`)!);
      await settle();
    }
    const saves = bridge.calls.filter((call) => call.command === "save_preferences_command").map((call) => call.args);
    expect(saves).toEqual(
      ["minimise", "close", "keep"].map((choice) => ({ preferences: { ...stored, when_game_starts: choice } })),
    );
    expect(bridge.commands()).not.toContain("save_settings_command");
  });

  it("keeps the launcher open by default, and says when the choice cannot be read or stored", async () => {
    const { bridge } = await mountWith("/settings", undefined, (fake) =>
      fake.answer("get_preferences_command", () => {
        throw "expected a value at line 1 column 1";
      }),
    );
    expect(q<HTMLInputElement>("#whenGameStarts-keep")!.checked).toBe(true);
    bridge.answer("save_preferences_command", () => "Permission denied (os error 13)");
    fireEvent.click(q("#whenGameStarts-close")!);
    await settle();
    expect(bridge.calls.at(-1)!.args).toEqual({ preferences: { when_game_starts: "close", language: "", instance_sort: "listed" } });
    expect(noticeTitles()).toEqual([
      "Could not read the launcher's preferences; the defaults apply",
      "Could not save the launcher's preferences",
    ]);
    expect(document.querySelectorAll(".notice-detail")[1]?.textContent).toBe("Permission denied (os error 13)");
  });
});

describe("once a game the window started runs", () => {
  const cases: [string, string[]][] = [
    ["keep", []],
    ["minimise", ["plugin:window|minimize"]],
    ["close", ["plugin:window|confirm_close"]],
  ];
  for (const [choice, expected] of cases) {
    it(`${choice}: the window does that only for its own start, and only once it runs`, async () => {
      const { bridge } = await mountWith("/instances", { ...stored, when_game_starts: choice }, (fake) =>
        fake.answer("running_games_command", () => [{ id: 7, instance: "b", started_at: 0 }]),
      );
      // A game found running at start, and a game started elsewhere, change nothing.
      await emit(bridge, "game_running", { id: 8, instance: "b", started_at: 0 });
      await click(card("a"));
      expect(windowCommands(bridge)).toEqual([]);
      await emit(bridge, "game_running", { id: 9, instance: "a", started_at: 0 });
      expect(windowCommands(bridge)).toEqual(expected);
      // Heard once per start: a second game of the same instance was not started from here.
      await emit(bridge, "game_running", { id: 10, instance: "a", started_at: 0 });
      expect(windowCommands(bridge)).toEqual(expected);
      // The close waits for the last-played save, which was asked for before it.
      if (choice === "close") {
        const close = bridge.commands().indexOf("plugin:window|confirm_close");
        expect(bridge.commands().lastIndexOf("save_settings_command")).toBeLessThan(close);
      }
    });
  }

  it("a start that failed leaves the window as it is", async () => {
    const { bridge } = await mountWith("/instances", { ...stored, when_game_starts: "close" });
    await click(card("a"));
    await emit(bridge, "game_start_failed", { instance: "a", reason: "Permission denied (os error 13)" });
    await emit(bridge, "game_running", { id: 1, instance: "a", started_at: 0 });
    expect(windowCommands(bridge)).toEqual([]);
    expect(noticeTitles()).toEqual(["Could not start a"]);
  });

  it("close leaves the window open while a download runs", async () => {
    const { bridge, launcher } = await mountWith("/instances", { ...stored, when_game_starts: "close" }, (fake) =>
      fake.hold("download_instance_command"),
    );
    launcher.addInstance({ name: "new", version: 38, isFreeWeekend: true });
    await settle();
    await click(card("a"));
    await emit(bridge, "game_running", { id: 1, instance: "a", started_at: 0 });
    expect(windowCommands(bridge)).toEqual([]);
  });
});

describe("a start handed over from a shortcut or a terminal", () => {
  it("starts the listed instance as a click on its card does, and the window steps aside", async () => {
    const { bridge } = await mountWith("/", { ...stored, when_game_starts: "minimise" });
    await emit(bridge, "launch_requested", { instance: "b", path: "/games/b/" });
    expect(bridge.calls.filter((call) => call.command === "open_instance_command").map((call) => call.args)).toEqual([
      { instance: wireInstance("b") },
    ]);
    expect(savedSettings(bridge)?.last_played).toBe("b");
    await emit(bridge, "game_running", { id: 1, instance: "b", started_at: 0 });
    expect(windowCommands(bridge)).toEqual(["plugin:window|minimize"]);
  });

  it("waits for the settings, and says so when the instance is not in the list", async () => {
    let held!: ReturnType<FakeBridge["hold"]>;
    page = await mountPage("/", null, (fake) => (held = fake.hold("get_settings_command")));
    const { bridge } = page;
    await emit(bridge, "launch_requested", { instance: "a", path: "/games/a" });
    await emit(bridge, "launch_requested", { instance: "gone", path: "/elsewhere/gone" });
    expect(bridge.commands()).not.toContain("open_instance_command");

    held.resolve(settings);
    await settle();
    expect(bridge.calls.filter((call) => call.command === "open_instance_command").map((call) => call.args)).toEqual([
      { instance: wireInstance("a") },
    ]);
    expect(noticeTitles()).toEqual(["Could not start gone"]);
    expect(q(".notice-detail")!.textContent).toBe("It is not in the instance list.");
  });
});

describe("the shortcut item of the card menu", () => {
  const menuItem = () => q<HTMLButtonElement>("#instanceMenu-shortcut");
  const openMenu = (name: string) => click(card(name).parentElement!.querySelector(".instance-menu-button")!);

  it("offers to create a shortcut, or to remove the one there is once the core has said so", async () => {
    const { bridge } = await mountWith("/instances");
    const asked = bridge.hold("has_shortcut_command");
    card("a").focus();
    fireEvent.keyDown(card("a"), { key: "F10", shiftKey: true });
    await settle();
    asked.resolve(false);
    await settle();
    // The answer changes the item in place: the focus stays on the first one.
    expect(document.activeElement?.textContent).toBe("Play");
    expect(menuItem()!.textContent).toBe("Create shortcut");
    await click(menuItem()!);
    expect(bridge.calls.at(-1)).toMatchObject({ command: "create_shortcut_command", args: { instance: wireInstance("a") } });
    expect(noticeTitles()).toEqual(["Created a shortcut to a in the applications menu"]);

    bridge.answer("has_shortcut_command", (args) => (args.instance as { name: string }).name === "a");
    await openMenu("a");
    expect(menuItem()!.textContent).toBe("Remove shortcut");
    await click(menuItem()!);
    expect(bridge.calls.at(-1)).toMatchObject({ command: "remove_shortcut_command", args: { instance: wireInstance("a") } });
    await openMenu("b");
    expect(menuItem()!.textContent).toBe("Create shortcut");
  });

  it("tells why a shortcut could not be made or removed", async () => {
    const { bridge } = await mountWith("/instances");
    bridge.answer("create_shortcut_command", () => "No such file or directory (os error 2)");
    bridge.answer("remove_shortcut_command", () => {
      throw "Permission denied (os error 13)";
    });
    bridge.answer("has_shortcut_command", () => false);
    await openMenu("a");
    await click(menuItem()!);
    bridge.answer("has_shortcut_command", () => true);
    await openMenu("b");
    await click(menuItem()!);
    expect(noticeTitles()).toEqual(["Could not create a shortcut to a", "Could not remove the shortcut to b"]);
    expect([...document.querySelectorAll(".notice-detail")].map((element) => element.textContent)).toEqual([
      "No such file or directory (os error 2)",
      "Permission denied (os error 13)",
    ]);
  });
});
