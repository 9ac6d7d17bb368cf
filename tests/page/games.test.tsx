import { fireEvent } from "../../page/test-support";
import { describe, expect, it, vi } from "vitest";
import { playedText, runningText } from "../../page/src/lib/played";
import { byText, click, mountPage, q, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings, type FakeBridge } from "./fakeBridge";

let page: MountedPage | undefined;
usePageSandbox();

const texts = (selector: string) => [...document.querySelectorAll(selector)].map((element) => element.textContent);
const card = (name: string) =>
  [...document.querySelectorAll<HTMLElement>(".instance-card")].find(
    (element) => element.querySelector(".instance-name")!.textContent === name,
  )!;

function ended(id: number, instance: string, fields: Record<string, unknown> = {}) {
  return {
    id,
    instance,
    exit_code: 0,
    signal: null,
    signal_name: null,
    run_seconds: 1.5,
    stopped: false,
    output_tail: [],
    ...fields,
  };
}

async function emit(bridge: FakeBridge, event: string, payload: unknown) {
  bridge.emit(event, payload);
  await settle();
}

const settings = wireSettings({ instances: [wireInstance("a"), wireInstance("b")], last_played: "a" });

describe("a game that ends at once with status 0", () => {
  it("gives an information notice with its last lines, which goes by itself", async () => {
    page = await mountPage("/instances", settings);
    const cases: [Record<string, unknown>, string[], string][] = [
      [{ output_tail: ["cannot find libGL", "bye"] }, ["cannot find libGL\nbye"], "Last lines of its output:"],
      [{ run_seconds: 9.9 }, [], "It wrote no output."],
    ];
    let id = 20;
    for (const [fields, lines, detail] of cases) {
      await emit(page.bridge, "game_ended", ended(++id, "b", fields));
      expect(texts(".notice-title")).toEqual(["b ended right after it started, with exit status 0."]);
      expect(texts(".notice-detail")).toEqual([detail]);
      expect(texts(".notice-lines")).toEqual(lines);
      expect(q(".notice")!.classList.contains("notice-information")).toBe(true);
      expect(texts(".notice-action")).toEqual(["Show log"]);
      await click(q(".notice-dismiss")!);
    }
  });
});

describe("time played while a game runs", () => {
  it("is read again every 30 s while any game runs, and no longer once none does", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      let seconds = 30;
      page = await mountPage("/", settings, (bridge) =>
        bridge.answer("get_time_played_command", () => ({ instances: { a: { total_seconds: seconds, last_start: 1 } } })),
      );
      const reads = () => page!.bridge.commands().filter((command) => command === "get_time_played_command").length;
      const played = () => texts(".home-played-text")[0];
      expect(played()).toBe("Played less than a minute");
      await emit(page.bridge, "game_running", { id: 1, instance: "a", started_at: 0 });
      await emit(page.bridge, "game_running", { id: 2, instance: "b", started_at: 0 });
      const before = reads();
      const steps: [number, number][] = [
        [90, 1],
        [150, 2],
        [20 * 60, 20],
      ];
      for (const [stored, minutes] of steps) {
        seconds = stored;
        vi.advanceTimersByTime(30_000);
        await settle();
        expect(played()).toBe(`Played ${minutes} min`);
        expect(card("a").title).toBe(`Played ${minutes} min`);
      }
      expect(reads()).toBe(before + steps.length);
      // One game still runs: the reading goes on; once both ended it stops.
      await emit(page.bridge, "game_ended", ended(1, "a", { run_seconds: 60 }));
      const afterFirst = reads();
      vi.advanceTimersByTime(30_000);
      await settle();
      expect(reads()).toBe(afterFirst + 1);
      await emit(page.bridge, "game_ended", ended(2, "b", { run_seconds: 60 }));
      const afterBoth = reads();
      vi.advanceTimersByTime(5 * 60_000);
      await settle();
      expect(reads()).toBe(afterBoth);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a start the core refused", () => {
  it.each([
    ["nosuchwrapper: No such file or directory (os error 2)", "The wrapper set in Launch options was not found."],
    ["gamemoderun: No such file or directory (os error 2)", "The wrapper set in Launch options was not found."],
    // The game itself is named by its path: not the wrapper's fault.
    ["/games/a/subrosa.x64: No such file or directory (os error 2)", undefined],
    ["No such file or directory (os error 2)", undefined],
    ["Permission denied (os error 13)", "The game's file is not marked as executable. Make it executable, and the game starts."],
    ["gamemoderun: Permission denied (os error 13)", undefined],
  ])("%s", async (reason, hint) => {
    page = await mountPage("/instances", settings);
    await emit(page.bridge, "game_start_failed", { instance: "a", reason });
    // The raw reason stays as it is; the plain line comes under it.
    expect(texts(".notice-detail")).toEqual([reason]);
    expect(texts(".notice-hint")).toEqual(hint === undefined ? [] : [hint]);
  });

  it("Make executable gives the game its bit back and starts it; a refusal says why", async () => {
    page = await mountPage("/instances", settings);
    let refuse = false;
    page.bridge.answer("make_game_executable_command", () => {
      if (refuse) throw "/games/a/subrosa.x64 is executable already: its disk may not allow running programs";
      return null;
    });
    await emit(page.bridge, "game_start_failed", { instance: "a", reason: "Permission denied (os error 13)" });
    await click(byText(document, ".notice-action", "Make executable")!);
    expect(page.bridge.calls.filter((c) => c.command === "make_game_executable_command").map((c) => c.args)).toEqual([
      { instance: wireInstance("a") },
    ]);
    expect(page.bridge.calls.filter((c) => c.command === "open_instance_command").map((c) => c.args)).toEqual([
      { instance: wireInstance("a") },
    ]);
    expect(texts(".notice-title")).toEqual([]);

    refuse = true;
    await emit(page.bridge, "game_start_failed", { instance: "a", reason: "Permission denied (os error 13)" });
    await click(byText(document, ".notice-action", "Make executable")!);
    expect(texts(".notice-title")).toEqual(["Could not make the game of a executable"]);
    expect(page.bridge.calls.filter((c) => c.command === "open_instance_command")).toHaveLength(1);
  });
});

describe("texts", () => {
  it("time played", () => {
    const cases: [number, string][] = [
      [0, "Played less than a minute"],
      [59, "Played less than a minute"],
      [60, "Played 1 min"],
      [45 * 60 + 59, "Played 45 min"],
      [3 * 3600, "Played 3 h"],
      [3 * 3600 + 20 * 60 + 5, "Played 3 h 20 min"],
      [100 * 3600 + 60, "Played 100 h 1 min"],
    ];
    for (const [seconds, text] of cases) expect(playedText(seconds)).toBe(text);
    expect([1, 2, 3].map(runningText)).toEqual(["Running", "Running (2)", "Running (3)"]);
  });
});

describe("games in the page", () => {
  it("a card shows its running games and stops them; the time played follows the end", async () => {
    page = await mountPage("/instances", settings);
    expect(page.bridge.commands()).toContain("running_games_command");
    expect(q(".instance-running")).toBeNull();
    await emit(page.bridge, "game_running", { id: 1, instance: "a", started_at: 0 });
    expect(texts(".instance-running")).toEqual(["Running"]);
    await emit(page.bridge, "game_running", { id: 2, instance: "a", started_at: 0 });
    expect(card("a").textContent).toContain("Running (2)");
    expect(card("b").textContent).not.toContain("Running");

    const stop = q<HTMLButtonElement>(".instance-stop")!;
    expect(stop.getAttribute("aria-label")).toBe("Stop a");
    await click(stop);
    const call = page.bridge.calls.find((c) => c.command === "stop_game_command")!;
    expect(call.args).toEqual({ instance: wireInstance("a") });
    expect(page.bridge.commands()).not.toContain("open_instance_command");

    page.bridge.answer("get_time_played_command", () => ({
      instances: { a: { total_seconds: 3 * 3600 + 20 * 60, last_start: 1700000000 } },
    }));
    await emit(page.bridge, "game_ended", ended(1, "a", { signal: 15, exit_code: null, stopped: true }));
    await emit(page.bridge, "game_ended", ended(2, "a", { signal: 15, exit_code: null, stopped: true }));
    expect(q(".instance-running")).toBeNull();
    expect(q(".instance-stop")).toBeNull();
    expect(q(".notice")).toBeNull();
    expect(card("a").title).toBe("Played 3 h 20 min");
    expect(card("b").title).toBe("");

    await click(byText(document, "a.nav-link", "Home")!);
    expect(texts(".home-played-text")).toEqual(["Played 3 h 20 min"]);

    // Show log opens the log view; when there is no log, the view says why.
    page.bridge.answer("read_game_log_command", () => {
      throw "There is no log of a yet";
    });
    await click(q(".home-show-log")!);
    const shown = page.bridge.calls.filter((c) => c.command === "read_game_log_command");
    expect(shown.map((c) => c.args)).toEqual([{ instance: wireInstance("a"), after: null }]);
    expect((q("#logDialog") as HTMLDialogElement).open).toBe(true);
    expect(texts("#logError")).toEqual(["There is no log of a yet"]);
  });

  it("games that ran before the page was loaded are shown, unless they ended meanwhile", async () => {
    let answer!: (value: unknown) => void;
    page = await mountPage("/", settings, (bridge) => {
      bridge.answer("running_games_command", () => new Promise((resolve) => (answer = resolve)));
    });
    await emit(page.bridge, "game_ended", ended(7, "a"));
    answer([
      { id: 7, instance: "a", started_at: 0 },
      { id: 8, instance: "a", started_at: 0 },
    ]);
    await settle();
    expect(texts(".home-content .instance-running")).toEqual(["Running"]);
  });

  it("notices: a failed start, and an early bad end with the last lines; nothing for a late or stopped end", async () => {
    page = await mountPage("/instances", settings);
    await emit(page.bridge, "game_start_failed", { instance: "a", reason: "Permission denied (os error 13)" });
    expect(texts(".notice-title")).toEqual(["Could not start a"]);
    expect(texts(".notice-detail")).toEqual(["Permission denied (os error 13)"]);

    const quiet = [
      ended(1, "a", { run_seconds: 10 }),
      ended(7, "a", { stopped: true }),
      ended(2, "a", { exit_code: 1, run_seconds: 10 }),
      ended(3, "a", { exit_code: null, signal: 15, signal_name: "SIGTERM", stopped: true }),
      ended(4, "a", { exit_code: null, signal: null }),
    ];
    for (const payload of quiet) await emit(page.bridge, "game_ended", payload);
    expect(document.querySelectorAll(".notice")).toHaveLength(1);

    await emit(page.bridge, "game_ended", ended(5, "b", { exit_code: 3, run_seconds: 0.2, output_tail: ["x", "y"] }));
    await emit(page.bridge, "game_ended", ended(6, "a", { exit_code: null, signal: 11, signal_name: "SIGSEGV" }));
    expect(texts(".notice-title")).toEqual([
      "Could not start a",
      "b ended with exit status 3",
      "a ended with signal SIGSEGV (11)",
    ]);
    expect(texts(".notice-lines")).toEqual(["x\ny"]);
    // An early end offers its log.
    expect(texts(".notice-action")).toEqual(["Make executable", "Show log", "Show log"]);
    await click(document.querySelectorAll<HTMLElement>(".notice-action")[1]);
    expect(page.bridge.calls.filter((c) => c.command === "read_game_log_command").map((c) => c.args)).toEqual([
      { instance: wireInstance("b"), after: null },
    ]);
    expect(texts(".notice-detail").slice(1)).toEqual(["Last lines of its output:", "It wrote no output."]);

    // Dismissed with the keyboard: Escape inside a notice, or its button.
    const first = q(".notice")!;
    fireEvent.keyDown(first.querySelector(".notice-dismiss")!, { key: "Escape" });
    await settle();
    expect(texts(".notice-title")).toEqual(["b ended with exit status 3", "a ended with signal SIGSEGV (11)"]);
    await click(q(".notice-dismiss")!);
    expect(texts(".notice-title")).toEqual(["a ended with signal SIGSEGV (11)"]);
  });

  it("a notice takes no focus from an open dialog", async () => {
    page = await mountPage("/instances", settings);
    await click(q("#addInstanceButton")!);
    const input = q<HTMLInputElement>("#instanceNameInput")!;
    input.focus();
    await emit(page.bridge, "game_start_failed", { instance: "a", reason: "No such file or directory (os error 2)" });
    expect(q(".notice")).not.toBeNull();
    expect(document.activeElement).toBe(input);
  });

  it("a damaged time played file shows no time and breaks nothing", async () => {
    page = await mountPage("/", settings, (bridge) =>
      bridge.answer("get_time_played_command", () => {
        throw "time played: expected an object";
      }),
    );
    expect(q(".home-played")).toBeNull();
    expect(q(".home-content .instance-card")).not.toBeNull();
  });
});

describe("time played set aside by the core", () => {
  const setAside = [
    { entry: "b", kept_as: "/home/player/.local/share/vorn/time_played.b.damaged" },
    { entry: "gone", kept_as: "/home/player/.local/share/vorn/time_played.gone.damaged" },
  ];
  it.each([
    { what: "absent", answer: {}, notices: [] },
    { what: "empty", answer: { set_aside: [] }, notices: [] },
    {
      what: "two entries",
      answer: { set_aside: setAside },
      notices: [
        "The time played of b was damaged and has been set aside in /home/player/.local/share/vorn/time_played.b.damaged.",
        "The time played of gone was damaged and has been set aside in /home/player/.local/share/vorn/time_played.gone.damaged.",
      ],
    },
  ])("$what: one failure notice per entry, and the rest of the answer still counts", async ({ answer, notices }) => {
    page = await mountPage("/", settings, (bridge) =>
      bridge.answer("get_time_played_command", () => ({ instances: { a: { total_seconds: 120, last_start: null } }, ...answer })),
    );
    expect(texts(".notice-title")).toEqual(notices);
    expect(texts(".home-played-text")).toEqual(["Played 2 min"]);
  });
});

describe("the card menu", () => {
  it("offers Stop while a game of the instance runs, and Show log always", async () => {
    page = await mountPage("/instances", settings);
    const labels = () => texts("#instanceMenu [role=menuitem]");
    const openMenu = async (name: string) => {
      card(name).focus();
      fireEvent.keyDown(card(name), { key: "ContextMenu" });
      await settle();
    };
    await openMenu("a");
    expect(labels()).toEqual(["Play", "Open folder", "Rename…", "Launch options…", "Create shortcut", "Show log", "Verify files…", "Size on disk: counting…", "Remove from list", "Delete…"]);
    fireEvent.keyDown(q("#instanceMenu")!, { key: "Escape" });
    await settle();

    await emit(page.bridge, "game_running", { id: 1, instance: "a", started_at: 0 });
    await openMenu("a");
    expect(labels()).toEqual(["Play", "Stop", "Open folder", "Rename…", "Launch options…", "Create shortcut", "Show log", "Verify files…", "Size on disk: counting…", "Remove from list", "Delete…"]);
    await click([...document.querySelectorAll("#instanceMenu [role=menuitem]")].find((e) => e.textContent === "Stop")!);
    expect(page.bridge.calls.filter((c) => c.command === "stop_game_command").map((c) => c.args)).toEqual([
      { instance: wireInstance("a") },
    ]);
    await openMenu("b");
    await click([...document.querySelectorAll("#instanceMenu [role=menuitem]")].find((e) => e.textContent === "Show log")!);
    expect(page.bridge.calls.filter((c) => c.command === "read_game_log_command").map((c) => c.args)).toEqual([
      { instance: wireInstance("b"), after: null },
    ]);
  });
});
