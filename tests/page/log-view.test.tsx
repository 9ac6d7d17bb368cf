import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRoot } from "solid-js";
import { createLogFollow, keepEnd, LOG_POLL_MS } from "../../page/src/logs/logFollow";
import type { LogPiece } from "../../page/src/core/commands";
import { click, mountPage, q, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings } from "./fakeBridge";

const instance = { name: "a", version: 38, isFreeWeekend: true, path: "/games/a" };

function piece(text: string, fields: Partial<LogPiece> = {}): LogPiece {
  return { path: "/base/logs/a/latest.log", file: "1:1", size: 0, from: 0, to: 0, text, restarted: false, ...fields };
}

describe("keepEnd", () => {
  it.each([
    ["short", 10, "short", false],
    ["one\ntwo\nthree\n", 9, "three\n", true],
    // No line end to cut at: the last characters.
    ["abcdefghij", 4, "ghij", true],
  ])("%j within %d", (text, most, kept, cut) => {
    expect(keepEnd(text, most)).toEqual({ text: kept, cut });
  });
});

describe("following a log", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("opens at the end, appends what follows, starts again on a new file, and stops when closed", async () => {
    const answers: LogPiece[] = [
      piece("old end\n", { from: 100, to: 108, size: 108, restarted: true }),
      piece("more\n", { from: 108, to: 113, size: 113 }),
      piece("new run\n", { file: "1:2", from: 0, to: 8, size: 8, restarted: true }),
    ];
    const asked: unknown[] = [];
    const read = vi.fn(async (_instance: unknown, after?: unknown) => {
      asked.push(after);
      return answers.shift() ?? piece("", { file: "1:2", from: 8, to: 8, size: 8 });
    });
    await createRoot(async (dispose) => {
      const follow = createLogFollow(read);
      follow.open(instance);
      await vi.advanceTimersByTimeAsync(0);
      expect(follow.text()).toBe("old end\n");
      expect(follow.cut()).toBe(true);
      await vi.advanceTimersByTimeAsync(LOG_POLL_MS);
      expect(follow.text()).toBe("old end\nmore\n");
      await vi.advanceTimersByTimeAsync(LOG_POLL_MS);
      expect(follow.text()).toBe("new run\n");
      expect(follow.cut()).toBe(false);
      expect(asked.slice(0, 3)).toEqual([undefined, { file: "1:1", to: 108 }, { file: "1:1", to: 113 }]);

      follow.close();
      const calls = read.mock.calls.length;
      await vi.advanceTimersByTimeAsync(5 * LOG_POLL_MS);
      expect(read.mock.calls.length).toBe(calls);
      dispose();
    });
  });

  it("drops an answer for an instance it no longer shows", async () => {
    let answerFirst!: (value: LogPiece) => void;
    const read = vi.fn((shown: { name: string }) =>
      shown.name === "a"
        ? new Promise<LogPiece>((resolve) => (answerFirst = resolve))
        : Promise.resolve(piece("b's log\n", { restarted: true })),
    );
    await createRoot(async (dispose) => {
      const follow = createLogFollow(read);
      follow.open(instance);
      follow.open({ ...instance, name: "b", path: "/games/b" });
      await vi.advanceTimersByTimeAsync(0);
      answerFirst(piece("a's log\n", { restarted: true }));
      await vi.advanceTimersByTimeAsync(0);
      expect(follow.text()).toBe("b's log\n");
      follow.close();
      dispose();
    });
  });
});

describe("the log view in the page", () => {
  let page: MountedPage | undefined;
  usePageSandbox(() => page);

  it("shows the path and output, copies both, and says when the folder cannot be opened", async () => {
    page = await mountPage("/", wireSettings({ instances: [wireInstance("a")], last_played: "a" }), (bridge) => {
      bridge.answer("get_time_played_command", () => ({ instances: { a: { total_seconds: 600, last_start: null } } }));
      bridge.answer("read_game_log_command", () => piece("line one\nline two\n", { to: 18, size: 18, restarted: true }));
      bridge.answer("open_path_command", () => {
        throw "No application is registered as handling this file";
      });
    });
    await click(q(".home-show-log")!);
    await settle();
    expect((q("#logDialog") as HTMLDialogElement).open).toBe(true);
    expect(q("#logHeading")!.textContent).toBe("Log of a");
    expect(q("#logPath")!.textContent).toBe("/base/logs/a/latest.log");
    expect(q("#logOutput")!.textContent).toBe("line one\nline two\n");

    await click(q("#logCopy")!);
    await click(q("#logCopyPath")!);
    expect(page.bridge.calls.filter((c) => c.command === "plugin:clipboard|write_text").map((c) => c.args)).toEqual([
      { text: "line one\nline two\n" },
      { text: "/base/logs/a/latest.log" },
    ]);
    expect(q("#logStatus")!.textContent).toBe("The path was copied.");

    await click(q("#logOpenFolder")!);
    expect(page.bridge.calls.filter((c) => c.command === "open_path_command").map((c) => c.args)).toEqual([
      { path: "/base/logs/a" },
    ]);
    expect(q("#logOpenFailure")!.textContent).toBe(
      "Could not open the folder: No application is registered as handling this file",
    );
    // The path stays beside it, to copy.
    expect(q("#logPath")!.textContent).toBe("/base/logs/a/latest.log");

    await click(q("#logClose")!);
    expect((q("#logDialog") as HTMLDialogElement).open).toBe(false);
  });
});
