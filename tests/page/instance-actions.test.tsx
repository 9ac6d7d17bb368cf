// The actions menu of the instance cards, its dialogs, and deletion with Undo.
import { fireEvent } from "../../page/test-support";
import { describe, expect, it, vi } from "vitest";
import { menuPosition } from "../../page/src/components/Menu";
import { DELETE_DELAY_MS } from "../../page/src/stores/launcher";
import { refusalText, type LaunchOptionsRefusal } from "../../page/src/instances/launchOptions";
import { byText, click, mountPage, names, q, savedSettings, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings } from "./fakeBridge";

let page: MountedPage | undefined;
usePageSandbox();

const card = (name: string) => byText(document, ".instance-name", name)!.closest<HTMLElement>(".instance-card")!;
const menuLabels = () => [...document.querySelectorAll("#instanceMenu [role=menuitem]")].map((item) => item.textContent);
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((element) => element.textContent);
const focusedItem = () => (document.activeElement as HTMLElement | null)?.textContent;
const key = (target: Element, init: KeyboardEventInit) => fireEvent.keyDown(target, init);

async function mountWith(names: string[], lastPlayed: string | null = null) {
  page = await mountPage("/instances", wireSettings({ instances: names.map((name) => wireInstance(name)), last_played: lastPlayed }));
  return page;
}

/** Opens a card's menu with its control and picks an item by its label. */
async function choose(name: string, label: string) {
  await click(card(name).parentElement!.querySelector(".instance-menu-button")!);
  await click(byText(document, "#instanceMenu [role=menuitem]", label)!);
}

describe("the card menu", () => {
  it("opens on right-click, the control, the Menu key and Shift+F10, with its items in order", async () => {
    await mountWith(["a", "b"]);
    const opened: string[][] = [];
    const closeWithEscape = async () => {
      key(document.activeElement!, { key: "Escape" });
      await settle();
      expect(q("#instanceMenu")).toBeNull();
    };

    fireEvent.contextMenu(card("a"), { clientX: 30, clientY: 40 });
    await settle();
    opened.push(menuLabels());
    await closeWithEscape();

    await click(card("b").parentElement!.querySelector(".instance-menu-button")!);
    opened.push(menuLabels());
    await closeWithEscape();

    for (const init of [{ key: "ContextMenu" }, { key: "F10", shiftKey: true }]) {
      card("a").focus();
      key(card("a"), init);
      await settle();
      opened.push(menuLabels());
      expect(focusedItem()).toBe("Play");
      await closeWithEscape();
      // Escape gives the focus back to the card.
      expect(document.activeElement).toBe(card("a"));
    }
    // The size on disk is an item that only informs: disabled, and still counting here.
    const items = ["Play", "Open folder", "Rename…", "Launch options…", "Create shortcut", "Show log", "Verify files…", "Size on disk: counting…", "Remove from list", "Delete…"];
    expect(opened).toEqual([items, items, items, items]);
    // F10 alone is not the menu key.
    key(card("a"), { key: "F10" });
    await settle();
    expect(q("#instanceMenu")).toBeNull();
  });

  it("the control lies over the card and leaves it out of the Tab order", async () => {
    await mountWith(["a"]);
    const control = q<HTMLButtonElement>(".instance-menu-button")!;
    expect(control.parentElement).toBe(card("a").parentElement);
    expect(card("a").contains(control)).toBe(false);
    expect(control.tabIndex).toBe(-1);
    expect(control.getAttribute("aria-label")).toBe("Actions for a");
  });

  it("arrows move round the items, Enter runs the focused one, a press outside closes", async () => {
    const { bridge } = await mountWith(["a", "b"]);
    card("b").focus();
    key(card("b"), { key: "ContextMenu" });
    await settle();
    const menu = q("#instanceMenu")!;
    const seen = [focusedItem()];
    for (const name of ["ArrowDown", "ArrowDown", "ArrowUp", "ArrowUp", "ArrowUp", "Home", "End"]) {
      key(menu, { key: name });
      seen.push(focusedItem());
    }
    expect(seen).toEqual(["Play", "Open folder", "Rename…", "Open folder", "Play", "Delete…", "Play", "Delete…"]);

    fireEvent.mouseDown(menu.querySelector("[role=menuitem]")!);
    await settle();
    expect(q("#instanceMenu")).not.toBeNull();
    fireEvent.mouseDown(document.body);
    await settle();
    expect(q("#instanceMenu")).toBeNull();

    card("b").focus();
    key(card("b"), { key: "ContextMenu" });
    await settle();
    // A button runs on Enter by the browser's own click; the menu item is a button.
    (document.activeElement as HTMLButtonElement).click();
    await settle();
    expect(q("#instanceMenu")).toBeNull();
    expect(bridge.calls.find((call) => call.command === "open_instance_command")?.args).toEqual({ instance: wireInstance("b") });
    expect(savedSettings(bridge)!.last_played).toBe("b");
  });

  it("the card and its control show no tooltip while their menu is open", async () => {
    await mountWith(["a", "b"]);
    const control = (name: string) => card(name).parentElement!.querySelector(".instance-menu-button")!;
    expect(control("a").getAttribute("title")).toBe("Actions");
    await click(control("a"));
    expect(control("a").hasAttribute("title")).toBe(false);
    expect(control("b").getAttribute("title")).toBe("Actions");
    key(q("#instanceMenu")!, { key: "Escape" });
    await settle();
    expect(control("a").getAttribute("title")).toBe("Actions");
  });

  it("keeps a menu inside the window", () => {
    const viewport = { width: 800, height: 600 };
    const size = { width: 200, height: 150 };
    expect(menuPosition({ x: 10, y: 20 }, size, viewport)).toEqual({ left: 10, top: 20 });
    expect(menuPosition({ x: 790, y: 590 }, size, viewport)).toEqual({ left: 600, top: 440 });
    expect(menuPosition({ box: { left: 100, top: 500, bottom: 540 } }, size, viewport)).toEqual({ left: 100, top: 350 });
    expect(menuPosition({ box: { left: 100, top: 100, bottom: 140 } }, size, viewport)).toEqual({ left: 100, top: 140 });
    expect(menuPosition({ x: 5, y: 5 }, { width: 900, height: 700 }, viewport)).toEqual({ left: 0, top: 0 });
  });
});

describe("open folder and rename", () => {
  it("Open folder hands the instance's path to the opener; a failure is shown", async () => {
    const { bridge } = await mountWith(["a"]);
    bridge.answer("open_path_command", () => {
      throw "Error when getting information for file “/games/a”: No such file or directory";
    });
    await choose("a", "Open folder");
    expect(bridge.calls.at(-1)).toMatchObject({ command: "open_path_command", args: { path: "/games/a" } });
    expect(q(".notice-title")!.textContent).toBe(
      "Could not open the folder: Error when getting information for file “/games/a”: No such file or directory",
    );
  });

  it("Rename checks the name like the create dialog, keeps the path, and last played follows", async () => {
    const { bridge } = await mountWith(["a", "b"], "a");
    await choose("a", "Rename…");
    const dialog = q<HTMLDialogElement>("#instanceRenameDialog")!;
    const input = q<HTMLInputElement>("#instanceRenameInput")!;
    expect(dialog.open).toBe(true);
    expect(input.value).toBe("a");
    expect(input.maxLength).toBe(32);
    const submit = async (name: string) => {
      input.value = name;
      await click(q("#renameInstanceButton")!);
      return dialog.open ? q("#instanceRenameError")!.textContent : null;
    };
    const saves = () => bridge.commands().filter((command) => command === "save_settings_command").length;
    const before = saves();
    expect(await submit("b")).toBe("Instance already exists!");
    expect(await submit("")).toBe("Instance name cannot be empty!");
    expect(await submit("x/y")).toBe('Instance name cannot contain "/"!');
    expect(saves()).toBe(before);
    expect(await submit("Alpha Prime")).toBeNull();
    expect(names()).toEqual(["Alpha Prime", "b"]);
    expect(savedSettings(bridge)).toEqual(
      wireSettings({ instances: [wireInstance("Alpha Prime", 38, "/games/a"), wireInstance("b")], last_played: "Alpha Prime" }),
    );
    expect(bridge.commands()).not.toContain("delete_instance_command");
  });

  it("a renamed instance keeps its running game and its time played, once the new name is saved", async () => {
    // The core's records, which the rename moves.
    let stored: Record<string, unknown> = { a: { total_seconds: 7200, last_start: null } };
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("a")] }), (bridge) => {
      bridge.answer("get_time_played_command", () => ({ instances: stored }));
      bridge.answer("rename_instance_records_command", ({ from, to }) => {
        stored = { [String(to)]: stored[String(from)] };
        return null;
      });
    });
    const { bridge } = page;
    bridge.emit("game_running", { id: 1, instance: "a", started_at: 0 });
    await settle();
    expect(card("a").title).toBe("Played 2 h");
    await choose("a", "Rename…");
    q<HTMLInputElement>("#instanceRenameInput")!.value = "Alpha Prime";
    await click(q("#renameInstanceButton")!);

    const commands = bridge.commands();
    const renamed = commands.indexOf("rename_instance_records_command");
    expect(renamed).toBeGreaterThan(commands.lastIndexOf("save_settings_command"));
    expect(bridge.calls[renamed].args).toEqual({ from: "a", to: "Alpha Prime" });
    expect(card("Alpha Prime").textContent).toContain("Running");
    expect(card("Alpha Prime").title).toBe("Played 2 h");
  });
});

describe("deleting with Undo", () => {
  const advance = async (ms: number) => {
    vi.advanceTimersByTime(ms);
  };

  it("Delete… asks first, naming the folder; Cancel keeps everything", async () => {
    const { bridge } = await mountWith(["a", "b"]);
    await choose("b", "Delete…");
    expect(q<HTMLDialogElement>("#instanceDeleteDialog")!.open).toBe(true);
    expect(q("#instanceDeletePath")!.textContent).toBe("/games/b");
    expect(document.activeElement!.textContent).toBe("Cancel");
    await click(document.activeElement!);
    expect(names()).toEqual(["a", "b"]);
    expect(bridge.commands()).not.toContain("save_settings_command");
  });

  it("Delete… of an imported instance says so and offers Remove from list first, which keeps the folder", async () => {
    const { bridge } = await mountWith(["a", "b"]);
    bridge.answer("verify_status_command", (args) =>
      (args as { instance: { name: string } }).instance.name === "b"
        ? { verifiable: false, reason: "no_manifest" }
        : { verifiable: true, reason: null },
    );
    await choose("a", "Delete…");
    await settle();
    expect(texts("#instanceDeleteDialog button")).toEqual(["Cancel", "Delete"]);
    await click(document.activeElement!);

    await choose("b", "Delete…");
    await settle();
    expect(texts("#instanceDeleteDialog .confirm-line")[0]).toBe(
      "This instance was imported: the launcher did not create its folder. To keep the folder, remove the instance from the list instead.",
    );
    expect(texts("#instanceDeleteDialog button")).toEqual(["Remove from list", "Cancel", "Delete"]);
    expect(document.activeElement!.textContent).toBe("Remove from list");
    await click(document.activeElement!);
    expect(names()).toEqual(["a"]);
    expect(texts(".notice-title")).toEqual(["Removed b from the list; its folder stays"]);
    expect(bridge.commands()).not.toContain("delete_instance_command");
  });

  it("Remove from list takes it off with Undo, then forgets its records and never deletes the folder", async () => {
    const { bridge } = await mountWith(["a", "b", "c"], "b");
    // The menu opens with real timers; the delay for Undo runs on fake ones.
    const remove = async (name: string) => {
      vi.useRealTimers();
      await click(card(name).parentElement!.querySelector(".instance-menu-button")!);
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      fireEvent.click(byText(document, "#instanceMenu [role=menuitem]", "Remove from list")!);
    };
    await remove("b");
    expect(names()).toEqual(["a", "c"]);
    expect(savedSettings(bridge)).toMatchObject({ last_played: null, instances: [wireInstance("a"), wireInstance("c")] });
    expect(texts(".notice-title")).toEqual(["Removed b from the list; its folder stays"]);
    // Undo brings it back as it was, and nothing is forgotten.
    fireEvent.click(byText(document, ".notice-action", "Undo")!);
    expect(names()).toEqual(["a", "b", "c"]);
    await advance(DELETE_DELAY_MS * 2);
    expect(bridge.commands()).not.toContain("forget_instance_command");

    await remove("c");
    await advance(DELETE_DELAY_MS - 1);
    expect(bridge.commands()).not.toContain("forget_instance_command");
    await advance(1);
    expect(bridge.calls.filter((call) => call.command === "forget_instance_command").map((call) => call.args)).toEqual([
      { instance: wireInstance("c") },
    ]);
    expect(bridge.commands()).not.toContain("delete_instance_command");
    expect(names()).toEqual(["a", "b"]);
    vi.useRealTimers();
  });

  it("Undo within the delay puts the instance back in its place and deletes nothing", async () => {
    const { bridge } = await mountWith(["a", "b", "c"], "b");
    await choose("b", "Delete…");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(q("#confirmDeleteButton")!);
    expect(names()).toEqual(["a", "c"]);
    expect(savedSettings(bridge)).toMatchObject({ last_played: null, instances: [wireInstance("a"), wireInstance("c")] });
    expect(texts(".notice-title")).toEqual(["Deleted b"]);
    await advance(DELETE_DELAY_MS - 1);
    fireEvent.click(byText(document, ".notice-action", "Undo")!);
    expect(names()).toEqual(["a", "b", "c"]);
    expect(savedSettings(bridge)).toEqual(
      wireSettings({ instances: [wireInstance("a"), wireInstance("b"), wireInstance("c")], last_played: "b" }),
    );
    expect(q(".notice")).toBeNull();
    await advance(DELETE_DELAY_MS * 2);
    expect(bridge.commands()).not.toContain("delete_instance_command");
  });

  it("several deletions each keep their own Undo, and each folder goes when its own delay ends", async () => {
    const { bridge } = await mountWith(["a", "b", "c"]);
    await click(q("#deleteInstanceButton")!);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(card("a"));
    await advance(1000);
    fireEvent.click(card("b"));
    await advance(1000);
    fireEvent.click(card("c"));
    const notices = () => texts(".notice-title");
    expect(notices()).toEqual(["Deleted a", "Deleted b", "Deleted c"]);
    expect(names()).toEqual([]);

    // Undo the middle one; the others keep theirs.
    fireEvent.click(document.querySelectorAll(".notice-action")[1]);
    expect(names()).toEqual(["b"]);
    expect(notices()).toEqual(["Deleted a", "Deleted c"]);
    const deleted = () =>
      bridge.calls.filter((call) => call.command === "delete_instance_command").map((call) => (call.args.instance as { name: string }).name);
    await advance(DELETE_DELAY_MS - 2000);
    expect(deleted()).toEqual(["a"]);
    expect(notices()).toEqual(["Deleted c"]);
    await advance(2000);
    expect(deleted()).toEqual(["a", "c"]);
    expect(notices()).toEqual([]);
    expect(savedSettings(bridge)!.instances).toEqual([wireInstance("b")]);
  });

  it("Undo after another instance took the name says so in the window and keeps the folder", async () => {
    const { bridge, launcher } = await mountWith(["a", "b"]);
    await choose("a", "Delete…");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(q("#confirmDeleteButton")!);
    launcher.importInstance({ name: "a", version: 37, isFreeWeekend: false, path: "/elsewhere/a" });
    const saved = savedSettings(bridge);
    fireEvent.click(byText(document, ".notice-action", "Undo")!);
    await advance(DELETE_DELAY_MS);
    expect(names()).toEqual(["a", "b"]);
    expect(savedSettings(bridge)).toBe(saved);
    expect(savedSettings(bridge)!.instances).toEqual([wireInstance("a", 37, "/elsewhere/a", false), wireInstance("b")]);
    expect(texts(".notice-title")).toEqual([
      "a could not be restored: another instance has that name now. Its folder is kept at /games/a.",
    ]);
    expect(bridge.commands()).not.toContain("delete_instance_command");
  });

  it("a folder that a listed instance uses again by the end of the delay is kept", async () => {
    const { bridge, launcher } = await mountWith(["a"]);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    launcher.deleteInstance(launcher.instances()[0]);
    launcher.importInstance({ name: "again", version: 38, isFreeWeekend: true, path: "/games/a/" });
    await advance(DELETE_DELAY_MS);
    expect(bridge.commands()).not.toContain("delete_instance_command");
    expect(vi.mocked(console.error)).toHaveBeenCalledWith("Not deleting /games/a: a listed instance uses it");
  });
});

describe("launch options", () => {
  const field = (id: string) => q<HTMLInputElement | HTMLTextAreaElement>(id)!;
  const stored = { arguments: "-windowed", environment: "A=1", wrapper: "gamemoderun" };

  it("shows the stored options, saves what is typed, and keeps the dialog open on a refusal", async () => {
    const { bridge } = await mountWith(["a"]);
    bridge.answer("get_launch_options_command", () => stored);
    const refusal: LaunchOptionsRefusal = { field: "environment", problem: "bad-name", line: 2, position: 0, name: "1X" };
    let answer: LaunchOptionsRefusal | null = refusal;
    bridge.answer("save_launch_options_command", () => answer);
    await choose("a", "Launch options…");
    expect(bridge.calls.at(-1)).toEqual({ command: "get_launch_options_command", args: { path: "/games/a" }, argumentCount: 2 });
    expect(q<HTMLDialogElement>("#launchOptionsDialog")!.open).toBe(true);
    expect([field("#launchArgumentsInput").value, field("#launchEnvironmentInput").value, field("#launchWrapperInput").value]).toEqual([
      "-windowed",
      "A=1",
      "gamemoderun",
    ]);
    expect(document.activeElement).toBe(field("#launchArgumentsInput"));

    field("#launchEnvironmentInput").value = "A=1\n1X=2";
    await click(q("#saveLaunchOptionsButton")!);
    expect(bridge.calls.at(-1)!.args).toEqual({ path: "/games/a", options: { arguments: "-windowed", environment: "A=1\n1X=2", wrapper: "gamemoderun" } });
    expect(q("#launchOptionsError")!.textContent).toBe(
      'Environment, line 2: "1X" is not a variable name (letters, digits and _, not starting with a digit).',
    );
    expect(q<HTMLDialogElement>("#launchOptionsDialog")!.open).toBe(true);
    expect(document.activeElement).toBe(field("#launchEnvironmentInput"));
    expect(field("#launchEnvironmentInput").classList.contains("input-error")).toBe(true);

    answer = null;
    field("#launchEnvironmentInput").value = "A=1";
    await click(q("#saveLaunchOptionsButton")!);
    expect(q<HTMLDialogElement>("#launchOptionsDialog")!.open).toBe(false);
  });

  it("a wrapper that no launch would find is saved only once the player saves again after the warning", async () => {
    const { bridge } = await mountWith(["a"]);
    bridge.answer("get_launch_options_command", () => ({ arguments: "", environment: "", wrapper: "" }));
    bridge.answer("check_wrapper_command", (args) =>
      (args as { wrapper: string }).wrapper.startsWith("gamemoderun") ? { program: "gamemoderun", found: true } : { program: "nosuch", found: false },
    );
    bridge.answer("save_launch_options_command", () => null);
    await choose("a", "Launch options…");
    const saves = () => bridge.calls.filter((call) => call.command === "save_launch_options_command").length;

    field("#launchWrapperInput").value = "nosuch --flag";
    fireEvent.input(field("#launchWrapperInput"));
    await click(q("#saveLaunchOptionsButton")!);
    expect(saves()).toBe(0);
    expect(q("#launchOptionsError")!.textContent).toBe('"nosuch" was not found on PATH, so the game would not start. Save anyway?');
    expect(q("#saveLaunchOptionsButton")!.textContent).toBe("Save anyway");
    expect(q<HTMLDialogElement>("#launchOptionsDialog")!.open).toBe(true);

    await click(q("#saveLaunchOptionsButton")!);
    expect(saves()).toBe(1);
    expect(q<HTMLDialogElement>("#launchOptionsDialog")!.open).toBe(false);

    // A wrapper that is found saves at once.
    await choose("a", "Launch options…");
    field("#launchWrapperInput").value = "gamemoderun";
    fireEvent.input(field("#launchWrapperInput"));
    await click(q("#saveLaunchOptionsButton")!);
    expect(saves()).toBe(2);
  });

  it("says when the options cannot be read or saved", async () => {
    const { bridge } = await mountWith(["a"]);
    bridge.answer("get_launch_options_command", () => {
      throw "launch_options.json: duplicate key";
    });
    await choose("a", "Launch options…");
    expect(q("#launchOptionsError")!.textContent).toBe("Could not read the launch options: launch_options.json: duplicate key");
    bridge.answer("save_launch_options_command", () => {
      throw "No space left on device (os error 28)";
    });
    await click(q("#saveLaunchOptionsButton")!);
    expect(q("#launchOptionsError")!.textContent).toBe("Could not save the launch options: No space left on device (os error 28)");
    expect(q<HTMLDialogElement>("#launchOptionsDialog")!.open).toBe(true);
  });

  it("words every refusal with its field and place", () => {
    const base = { line: 0, position: 0, name: "" };
    const cases: [LaunchOptionsRefusal, string][] = [
      [{ ...base, field: "arguments", problem: "unclosed-single-quote", position: 7 }, "Arguments: the ' quote at character 7 is never closed."],
      [{ ...base, field: "wrapper", problem: "unclosed-double-quote", position: 3 }, 'Wrapper: the " quote at character 3 is never closed.'],
      [{ ...base, field: "arguments", problem: "trailing-backslash", position: 9 }, "Arguments: the \\ at character 9 escapes nothing."],
      [{ ...base, field: "environment", problem: "missing-equals", line: 4 }, "Environment, line 4: expected NAME=value."],
      [{ ...base, field: "environment", problem: "nul-character", line: 1 }, "Environment, line 1: a NUL character cannot be passed to a program."],
    ];
    for (const [refusal, text] of cases) expect(refusalText(refusal)).toBe(text);
  });
});
