import { fireEvent, render, Route, Router } from "../../page/test-support";
import { describe, expect, it, vi } from "vitest";
import { Layout } from "../../page/src/App";
import { DELETE_DELAY_MS } from "../../page/src/stores/launcher";
import { byText, click, mountPage, q, savedSettings, viewCalls, viewCommands, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings } from "./fakeBridge";

let page: MountedPage | undefined;
usePageSandbox();

const texts = (selector: string) => [...document.querySelectorAll(selector)].map((element) => element.textContent);
const nav = (label: string) => byText(document, "a.nav-link", label)!;

async function typeName(name: string) {
  const input = q<HTMLInputElement>("#instanceNameInput")!;
  input.value = name;
  fireEvent.input(input);
  await click(q("#createInstanceButton")!);
}

describe("shell", () => {
  it("an unknown path shows the not-found view with the sidebar, and Go Back Home leads home", async () => {
    page = await mountPage("/no/such/view", wireSettings());
    expect(q(".not-found-heading")!.textContent).toBe("Error");
    expect(q(".not-found-text")!.textContent).toBe("We couldn't find what you were looking for!");
    expect(q(".sidebar-title")!.textContent).toBe("VORN Launcher");
    await click(byText(document, "a", "Go Back Home")!);
    expect(window.location.pathname).toBe("/");
    expect(q(".view-heading")!.textContent).toBe("Welcome");
  });

  it("a query does not stop the link from being active; only one link is", async () => {
    page = await mountPage("/instances?createInstance=true", wireSettings());
    expect(nav("Instances").classList.contains("nav-link-active")).toBe(true);
    expect(document.querySelectorAll(".nav-link-active")).toHaveLength(1);
    expect(q<HTMLDialogElement>("#instanceCreationDialog")!.open).toBe(true);
  });

  it("the active link ignores letter case", async () => {
    page = await mountPage("/SETTINGS", wireSettings());
    expect(q('a.nav-settings')!.classList.contains("nav-link-active")).toBe(true);
  });

  it("an error while a view builds replaces the view by one line beside the sidebar; a click builds the view again", async () => {
    window.history.replaceState(null, "", "/");
    let failing = true;
    const Fragile = () => {
      if (failing) throw new Error("boom");
      return <p class="fragile">fine</p>;
    };
    const result = render(() => (
      <Router root={Layout}>
        <Route path="/" component={Fragile} />
        <Route path="/instances" component={() => <p class="sturdy">sturdy</p>} />
      </Router>
    ));
    try {
      await settle();
      expect(q(".sidebar")).not.toBeNull();
      expect(q(".page-error")!.textContent).toBe("Error: Error: boom");
      await click(q(".page-error")!);
      expect(q(".page-error")!.textContent).toBe("Error: Error: boom");
      // Another view is one click away, and coming back tries the failed one again.
      await click(nav("Instances"));
      expect(q(".page-error")).toBeNull();
      expect(q(".sturdy")!.textContent).toBe("sturdy");
      await click(nav("Home"));
      expect(q(".page-error")!.textContent).toBe("Error: Error: boom");
      failing = false;
      await click(q(".page-error")!);
      expect(q(".fragile")!.textContent).toBe("fine");
      expect(q(".sidebar")).not.toBeNull();
    } finally {
      result.unmount();
    }
  });
});

describe("home", () => {
  const lines = () => texts(".home-content > p");

  it("first start: the no-instances block with its link and the players line", async () => {
    page = await mountPage("/", wireSettings());
    expect(q(".view-heading")!.textContent).toBe("Welcome");
    // No list has been asked for here: no count is claimed (see offline.test.tsx).
    expect(lines()).toEqual(["It looks like you have no Instances...", "Counting the players online..."]);
    const link = q<HTMLAnchorElement>(".home-add")!;
    expect(link.textContent).toBe(" Add Instance");
    expect(link.getAttribute("href")).toBe("/instances?createInstance=true");
  });

  it("before the settings arrive it shows the no-instances block", async () => {
    page = await mountPage("/", null);
    expect(lines()[0]).toBe("It looks like you have no Instances...");
  });

  it("instances but nothing played: looking lonely", async () => {
    page = await mountPage("/", wireSettings({ instances: [wireInstance("alpha")] }));
    expect(lines()).toEqual(["It's looking a little lonely here...", "Why not play some more?", "Counting the players online..."]);
  });

  it("last played shows its card, and a click on it launches again", async () => {
    page = await mountPage("/", wireSettings({ instances: [wireInstance("alpha"), wireInstance("beta", 25)], last_played: "beta" }));
    expect(lines()).toEqual(["You last played...", "Why not play some more?", "Counting the players online..."]);
    expect(texts(".instance-name")).toEqual(["beta"]);
    await click(q(".instance-card")!);
    expect(page.bridge.commands().slice(-2)).toEqual(["open_instance_command", "save_settings_command"]);
  });

  it("a last played that is no longer listed shows no card, and the no-instances block follows", async () => {
    page = await mountPage("/", wireSettings({ last_played: "gone" }));
    expect(lines()).toEqual([
      "You last played...",
      "Why not play some more?",
      "It looks like you have no Instances...",
      "Counting the players online...",
    ]);
    expect(q(".instance-card")).toBeNull();
  });
});

describe("instances", () => {
  it("shows cards newest first with image, name and coloured version line", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("new", 99), wireInstance("old", 25, "/g/old", false)] }));
    expect(texts(".instance-name")).toEqual(["new", "old"]);
    expect(texts(".instance-version")).toEqual(["38f (No Custom Maps)", "25"]);
    const versions = [...document.querySelectorAll<HTMLElement>(".instance-version")];
    // hsl(4455, 100%, 60%) is hue 135 (green), hsl(1125, 100%, 60%) hue 45 (amber).
    expect(versions[0].style.color).toBe("rgb(51, 255, 102)");
    expect(versions[1].style.color).toBe("rgb(255, 204, 51)");
    const images = [...document.querySelectorAll<HTMLImageElement>(".instance-image")].map((img) => img.getAttribute("src"));
    expect(images[0]).toMatch(/freeweekend/);
    expect(images[1]).toMatch(/subrosa/);
    expect(texts(".action-button")).toEqual([" Add Instance", " Delete Instance", " Import Instance"]);
  });

  it("create: progress from waiting to figures to extracting, then the card and one save", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("old")] }));
    const download = page.bridge.hold("download_instance_command");
    await click(q("#addInstanceButton")!);
    expect(q<HTMLDialogElement>("#instanceCreationDialog")!.open).toBe(true);
    const select = q<HTMLSelectElement>("#instanceVersionDropdown")!;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["38", "38 (Recommended)"],
      ["99", "38 (No Custom Maps)"],
      ["37", "37"],
      ["36", "36"],
      ["34", "34"],
      ["25", "25"],
    ]);
    select.value = "99";
    await typeName("alpha");
    expect(q<HTMLDialogElement>("#instanceCreationDialog")!.open).toBe(false);
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(true);
    expect(q("#downloadPhase")!.textContent).toBe("Downloading...");
    expect(q("#loadingBar")!.style.width).toBe("0px");
    const sent = page.bridge.calls.find((call) => call.command === "download_instance_command")!;
    expect(sent.args).toEqual({ instance: { name: "alpha", version: 99, is_free_weekend: true, path: "/games/alpha" } });
    expect(texts(".instance-name")).toEqual(["alpha", "old"]);

    page.bridge.emit("download_progress", { totalSize: 50_000_000, packets: 16_384 });
    await settle();
    expect(q("#downloadPhase")!.textContent).toBe("Downloading...");
    expect(q("#downloadFigures")!.textContent).toBe("0.02/50.00MB");
    expect(parseFloat(q("#loadingBar")!.style.width)).toBeCloseTo(0.06291456, 10);

    page.bridge.emit("download_progress", { totalSize: 50_000_000, packets: 50_000_000 });
    await settle();
    expect(q("#downloadPhase")!.textContent).toBe("Extracting...");
    expect(q("#loadingBar")!.style.width).toBe("192px");
    expect(page.bridge.commands()).not.toContain("save_settings_command");

    download.resolve(null);
    await settle();
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(false);
    expect(savedSettings(page.bridge)!.instances).toEqual([
      { name: "alpha", version: 99, is_free_weekend: true, path: "/games/alpha" },
      wireInstance("old"),
    ]);
  });

  it("create: a failed download shows the core's text, takes the card away and saves nothing", async () => {
    page = await mountPage("/instances", wireSettings());
    const download = page.bridge.hold("download_instance_command");
    await click(q("#addInstanceButton")!);
    await typeName("alpha");
    page.bridge.emit("download_progress", { totalSize: 1000, packets: 10 });
    download.reject("HTTP status 404");
    await settle();
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(true);
    expect(q("#downloadError")!.textContent).toBe("HTTP status 404");
    expect(q(".instance-card")).toBeNull();
    expect(q(".instances-empty")).not.toBeNull();
    expect(page.bridge.commands()).not.toContain("save_settings_command");
    await click(byText(document, "#instanceDownloadingDialog button", "Close")!);
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(false);
    // A later download starts from the waiting state again.
    page.bridge.answer("download_instance_command", () => new Promise(() => {}));
    await click(q("#addInstanceButton")!);
    await typeName("beta");
    expect(q("#downloadPhase")!.textContent).toBe("Downloading...");
  });

  it.each([
    ["alpha", "Instance already exists!"],
    ["", "Instance name cannot be empty!"],
    [".", 'Instance name cannot be "." or ".."!'],
    ["..", 'Instance name cannot be "." or ".."!'],
    ["a/b", 'Instance name cannot contain "/"!'],
  ])("create refuses %j with a red line and sends nothing", async (name, message) => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("alpha")] }));
    await click(q("#addInstanceButton")!);
    expect(q("#instanceNameError")!.hidden).toBe(true);
    await typeName(name);
    expect(q("#instanceNameError")!.hidden).toBe(false);
    expect(q("#instanceNameError")!.textContent).toBe(message);
    expect(q("#instanceNameInput")!.classList.contains("input-error")).toBe(true);
    expect(q<HTMLDialogElement>("#instanceCreationDialog")!.open).toBe(true);
    expect(page.bridge.commands()).not.toContain("download_instance_command");
    // Another letter case is a different name.
    page.bridge.answer("download_instance_command", () => new Promise(() => {}));
    await typeName("Alpha");
    expect(q("#instanceNameError")!.hidden).toBe(true);
    expect(page.bridge.commands()).toContain("download_instance_command");
  });

  it("the name field takes at most 32 characters", async () => {
    page = await mountPage("/instances", wireSettings());
    expect(q<HTMLInputElement>("#instanceNameInput")!.maxLength).toBe(32);
  });

  it("create before the settings arrive says so in the progress dialog", async () => {
    page = await mountPage("/instances", null);
    await click(q("#addInstanceButton")!);
    await typeName("alpha");
    expect(vi.mocked(console.error)).toHaveBeenCalledWith("Settings not loaded");
    expect(q("#downloadError")!.textContent).toBe("Settings not loaded");
    expect(viewCommands(page.bridge)).toEqual(["get_settings_command", "plugin:event|listen"]);
  });

  it("subscribes to progress events once per visit with a kept callback", async () => {
    page = await mountPage("/instances", wireSettings());
    const listen = viewCalls(page.bridge).filter((call) => call.command === "plugin:event|listen");
    expect(listen).toHaveLength(1);
    expect(listen[0].args).toMatchObject({ event: "download_progress", target: { kind: "Any" } });
    expect(typeof listen[0].args.handler).toBe("number");
  });

  it("delete mode: each click deletes and saves; the mode stays until toggled or Add is pressed", async () => {
    page = await mountPage(
      "/instances",
      wireSettings({ instances: [wireInstance("a"), wireInstance("b"), wireInstance("c")], last_played: "b" }),
    );
    await click(q("#deleteInstanceButton")!);
    expect(q(".instance-card")!.classList.contains("instance-card-delete")).toBe(true);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(byText(document, ".instance-card", "b38f")!);
    expect(texts(".instance-name")).toEqual(["a", "c"]);
    // The list is stored at once; the folder goes only when the time for Undo has passed.
    expect(page.bridge.commands().at(-1)).toBe("save_settings_command");
    expect(page.bridge.commands()).not.toContain("delete_instance_command");
    vi.advanceTimersByTime(DELETE_DELAY_MS);
    vi.useRealTimers();
    expect(page.bridge.calls.at(-1)).toMatchObject({ command: "delete_instance_command", args: { instance: wireInstance("b") } });
    expect(savedSettings(page.bridge)).toMatchObject({ last_played: null, instances: [wireInstance("a"), wireInstance("c")] });
    await click(byText(document, ".instance-card", "c38f")!);
    expect(texts(".instance-name")).toEqual(["a"]);
    await click(q("#addInstanceButton")!);
    expect(q(".instance-card")!.classList.contains("instance-card-delete")).toBe(false);
    q<HTMLDialogElement>("#instanceCreationDialog")!.close();
    await click(q(".instance-card")!);
    expect(page.bridge.commands().slice(-2)).toEqual(["open_instance_command", "save_settings_command"]);
  });

  it("delete mode says what a click does, and Done leaves it with the focus on its button", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("a")] }));
    expect(q(".delete-mode-bar")).toBeNull();
    await click(q("#deleteInstanceButton")!);
    expect(q(".delete-mode-text")!.textContent).toBe("Click an instance to delete it. Each deletion can be undone for a few seconds.");
    expect(q("#deleteModeDoneButton")!.textContent).toBe("Done");
    await click(q("#deleteModeDoneButton")!);
    expect(q(".delete-mode-bar")).toBeNull();
    expect(q("#deleteInstanceButton")!.getAttribute("aria-pressed")).toBe("false");
    expect(document.activeElement).toBe(q("#deleteInstanceButton"));
    // Out of delete mode a click plays again.
    await click(q(".instance-card")!);
    expect(texts(".instance-name")).toEqual(["a"]);
    expect(page.bridge.commands()).toContain("open_instance_command");
  });

  it("Escape leaves delete mode, as the button does; with a dialog open it is the dialog's", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("a"), wireInstance("b")] }));
    const inDeleteMode = () => q(".instance-card")!.classList.contains("instance-card-delete");
    await click(q("#deleteInstanceButton")!);
    expect(inDeleteMode()).toBe(true);
    // From wherever the focus is: a card, or nowhere in particular.
    q<HTMLElement>(".instance-card")!.focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(inDeleteMode()).toBe(false);
    await click(q(".instance-card")!);
    expect(texts(".instance-name")).toEqual(["a", "b"]);
    expect(page.bridge.commands()).not.toContain("delete_instance_command");

    await click(q("#deleteInstanceButton")!);
    await click(q("#importInstanceOpenButton")!);
    fireEvent.keyDown(q("#instanceImportDialog")!, { key: "Escape" });
    await settle();
    expect(inDeleteMode()).toBe(true);
    q<HTMLDialogElement>("dialog[open]")!.close();
    fireEvent.keyDown(document.body, { key: "Escape" });
    await settle();
    expect(inDeleteMode()).toBe(false);
  });

  it("dialogs close on a click outside their box but not on one inside or on its edge", async () => {
    page = await mountPage("/instances", wireSettings());
    await click(q("#addInstanceButton")!);
    const dialog = q<HTMLDialogElement>("#instanceCreationDialog")!;
    dialog.getBoundingClientRect = () => ({ left: 100, right: 400, top: 50, bottom: 300, x: 100, y: 50, width: 300, height: 250, toJSON() {} });
    fireEvent.click(q("#instanceNameInput")!, { clientX: 5, clientY: 5 });
    expect(dialog.open).toBe(true);
    fireEvent.click(dialog, { clientX: 400, clientY: 300 });
    expect(dialog.open).toBe(true);
    fireEvent.click(dialog, { clientX: 401, clientY: 200 });
    expect(dialog.open).toBe(false);
  });

  it("import: refuses a folder without the game, then adds one with the game and keeps the dialog open", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("old")] }), (bridge) => {
      bridge.answer("is_instance_command", (args) => {
        if (args.path !== "/games/alpha") throw "This is not a valid game instance";
        return null;
      });
    });
    await click(q("#importInstanceOpenButton")!);
    const dialog = q<HTMLDialogElement>("#instanceImportDialog")!;
    expect(dialog.open).toBe(true);
    expect([...q<HTMLSelectElement>("#importVersionDropdown")!.options].map((o) => o.value)).toEqual(["38", "37", "36", "34", "25"]);

    page.bridge.answer("plugin:dialog|open", () => "/tmp/<b>empty</b>");
    await click(q(".path-button")!);
    expect(q("#instanceFolderPath")!.textContent).toBe("/tmp/<b>empty</b>");
    expect(q("#instanceFolderPath b")).toBeNull();
    expect(page.bridge.calls.at(-1)!.args).toEqual({ options: { directory: true, canCreateDirectories: true } });
    await click(q("#importInstanceButton")!);
    expect(q("#instancePathError")!.textContent).toBe("Invalid Instance Path");
    expect(q(".path-button")!.classList.contains("input-error")).toBe(true);
    expect(texts(".instance-name")).toEqual(["old"]);

    page.bridge.answer("plugin:dialog|open", () => null);
    await click(q(".path-button")!);
    expect(q("#instanceFolderPath")!.textContent).toBe("/tmp/<b>empty</b>");

    page.bridge.answer("plugin:dialog|open", () => "/games/alpha");
    await click(q(".path-button")!);
    q<HTMLSelectElement>("#importVersionDropdown")!.value = "36";
    q<HTMLInputElement>("#freeWeekendCheckbox")!.checked = true;
    await click(q("#importInstanceButton")!);
    expect(q("#instancePathError")).toBeNull();
    expect(dialog.open).toBe(true);
    expect(texts(".instance-name")).toEqual(["alpha", "old"]);
    const commands = viewCommands(page.bridge);
    expect(commands.slice(-2)).toEqual(["is_instance_command", "save_settings_command"]);
    expect(commands).not.toContain("download_instance_command");
    expect(savedSettings(page.bridge)!.instances).toEqual([wireInstance("alpha", 36, "/games/alpha", true), wireInstance("old")]);
  });

  it("import: refuses a folder whose name is already listed", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("alpha")] }), (bridge) => {
      bridge.answer("plugin:dialog|open", () => "/elsewhere/alpha");
    });
    await click(q("#importInstanceOpenButton")!);
    await click(q(".path-button")!);
    await click(q("#importInstanceButton")!);
    expect(q("#instancePathError")!.textContent).toBe("An instance with this name already exists!");
    expect(texts(".instance-name")).toEqual(["alpha"]);
    expect(page.bridge.commands()).not.toContain("save_settings_command");
  });

  it("import: the path button shows a hint until a folder is chosen, and the path sent stays empty", async () => {
    page = await mountPage("/instances", wireSettings(), (bridge) => {
      bridge.answer("is_instance_command", () => {
        throw "This is not a valid game instance";
      });
      bridge.answer("plugin:dialog|open", () => "/games/alpha");
    });
    await click(q("#importInstanceOpenButton")!);
    expect(q(".path-button .path-placeholder")!.textContent).toBe("Choose a folder…");
    expect(q("#instanceFolderPath")!.textContent).toBe("");
    await click(q("#importInstanceButton")!);
    expect(page.bridge.calls.find((call) => call.command === "is_instance_command")!.args).toEqual({ path: "" });
    await click(q(".path-button")!);
    expect(q("#instanceFolderPath")!.textContent).toBe("/games/alpha");
    expect(q(".path-placeholder")).toBeNull();
  });
});

describe("instances from the keyboard", () => {
  it("each opening of the create dialog starts with an empty name, the first version, no error, and the name focused", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("alpha")] }));
    const dialog = q<HTMLDialogElement>("#instanceCreationDialog")!;
    const input = q<HTMLInputElement>("#instanceNameInput")!;
    const select = q<HTMLSelectElement>("#instanceVersionDropdown")!;
    await click(q("#addInstanceButton")!);
    expect(document.activeElement).toBe(input);
    select.value = "34";
    await typeName("alpha");
    expect(q("#instanceNameError")!.hidden).toBe(false);
    dialog.close();

    await click(q("#addInstanceButton")!);
    expect(dialog.open).toBe(true);
    expect(input.value).toBe("");
    expect(select.value).toBe("38");
    expect(q("#instanceNameError")!.hidden).toBe(true);
    expect(input.classList.contains("input-error")).toBe(false);
    expect(document.activeElement).toBe(input);

    // After a create that went through, the next opening starts clean too.
    page.bridge.answer("download_instance_command", () => null);
    await typeName("Weekend Practice");
    expect(dialog.open).toBe(false);
    await click(q("#addInstanceButton")!);
    expect(input.value).toBe("");
    expect(document.activeElement).toBe(input);
  });

  it("a failure in the progress dialog puts the focus on its first action", async () => {
    page = await mountPage("/instances", wireSettings());
    const download = page.bridge.hold("download_instance_command");
    await click(q("#addInstanceButton")!);
    await typeName("alpha");
    expect(document.activeElement?.closest("#instanceDownloadingDialog .progress-failure")).toBeNull();
    download.reject("HTTP status 404");
    await settle();
    const actions = [...document.querySelectorAll("#instanceDownloadingDialog button")];
    expect(actions.map((button) => button.textContent)).toContain("Close");
    expect(document.activeElement).toBe(actions[0]);
  });

  it("a card deleted from the keyboard hands the focus to the next card, else the previous, else Delete Instance", async () => {
    page = await mountPage(
      "/instances",
      wireSettings({ instances: [wireInstance("a"), wireInstance("b"), wireInstance("c"), wireInstance("d")] }),
    );
    await click(q("#deleteInstanceButton")!);
    const card = (name: string) => byText(document, ".instance-card", `${name}38f`)!;
    const name = () => document.activeElement?.querySelector(".instance-name")?.textContent ?? document.activeElement?.id;
    const pressOnFocused = async () => click(document.activeElement!);

    card("b").focus();
    await pressOnFocused();
    expect(texts(".instance-name")).toEqual(["a", "c", "d"]);
    expect(name()).toBe("c");
    card("d").focus();
    await pressOnFocused();
    expect(name()).toBe("c");
    await pressOnFocused();
    expect(name()).toBe("a");
    await pressOnFocused();
    expect(texts(".instance-name")).toEqual([]);
    expect(name()).toBe("deleteInstanceButton");
    expect(savedSettings(page.bridge)!.instances).toEqual([]);
  });

  it("a card deleted by a click elsewhere leaves the focus where it was", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("a"), wireInstance("b")] }));
    await click(q("#deleteInstanceButton")!);
    q<HTMLElement>("#importInstanceOpenButton")!.focus();
    await click(byText(document, ".instance-card", "a38f")!);
    expect(texts(".instance-name")).toEqual(["b"]);
    expect(document.activeElement!.id).toBe("importInstanceOpenButton");
  });
});

describe("settings", () => {
  it("a new install location empties the list, but only reaches the store on leaving", async () => {
    page = await mountPage("/", wireSettings({ instances: [wireInstance("alpha")], last_played: "alpha" }), (bridge) => {
      bridge.answer("plugin:dialog|open", () => "/new/place");
    });
    await click(q("a.nav-settings")!);
    expect(q("#installLocationPath")!.textContent).toBe("/games");
    await click(q("#installLocationButton")!);
    expect(page.bridge.calls.at(-1)!.args).toEqual({ options: { directory: true, canCreateDirectories: true, defaultPath: "/games" } });
    // The listed instance would leave the list: asked first (see ask-first.test.tsx).
    await click(byText(q("#installLocationConfirmDialog")!, "button", "Change Location")!);
    expect(q("#installLocationPath")!.textContent).toBe("/new/place");
    expect(page.bridge.commands()).not.toContain("save_settings_command");
    expect(page.launcher.instances().map((i) => i.name)).toEqual(["alpha"]);

    await click(q("#openInstancesFolderButton")!);
    expect(page.bridge.calls.at(-1)).toMatchObject({ command: "open_path_command", args: { path: "/new/place" } });
    await click(q("#openSettingsFolderButton")!);
    expect(page.bridge.calls.at(-1)).toMatchObject({ command: "open_settings_command", args: {} });

    await click(nav("Home"));
    expect(vi.mocked(console.log)).toHaveBeenCalledWith(page.launcher.settings());
    expect(savedSettings(page.bridge)).toEqual(wireSettings({ install_location: "/new/place", instances: [], last_played: "alpha" }));
    expect(page.launcher.instances()).toEqual([]);
    expect(texts(".home-content > p").slice(0, 3)).toEqual([
      "You last played...",
      "Why not play some more?",
      "It looks like you have no Instances...",
    ]);
  });

  it("leaving without a change still saves; a cancelled picker changes nothing", async () => {
    page = await mountPage("/", wireSettings({ instances: [wireInstance("alpha")] }), (bridge) => {
      bridge.answer("plugin:dialog|open", () => null);
    });
    await click(q("a.nav-settings")!);
    await click(q("#installLocationButton")!);
    await click(nav("Instances"));
    expect(savedSettings(page.bridge)).toEqual(wireSettings({ instances: [wireInstance("alpha")] }));
    expect(texts(".instance-name")).toEqual(["alpha"]);
  });

  it("before the settings arrive the location button shows nothing and does nothing", async () => {
    page = await mountPage("/settings", null);
    await click(q("#installLocationButton")!);
    expect(q("#installLocationPath")!.textContent).toBe("");
    expect(viewCommands(page.bridge)).toEqual(["get_settings_command"]);
  });
});
