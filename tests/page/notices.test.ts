import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createNoticeStore } from "../../page/src/stores/notices";

afterEach(() => vi.useRealTimers());

function startNotices() {
  return createRoot((dispose) => ({ store: createNoticeStore(), dispose }));
}

const titles = (store: ReturnType<typeof createNoticeStore>) => store.notices.map((notice) => notice.title);

describe("the notice service", () => {
  it("keeps notices in order until dismissed, or until their own timeout", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { store, dispose } = startNotices();
    const stays = store.notify({ title: "stays", detail: "until dismissed" });
    store.notify({ title: "short", timeout: 1000 });
    store.notify({ title: "long", timeout: 5000 });
    expect(titles(store)).toEqual(["stays", "short", "long"]);
    expect(store.notices[0]).toEqual({ id: stays, title: "stays", detail: "until dismissed" });
    vi.advanceTimersByTime(999);
    expect(titles(store)).toEqual(["stays", "short", "long"]);
    vi.advanceTimersByTime(1);
    expect(titles(store)).toEqual(["stays", "long"]);
    store.dismiss(stays);
    expect(titles(store)).toEqual(["long"]);
    vi.advanceTimersByTime(60_000);
    expect(titles(store)).toEqual([]);
    dispose();
  });

  it("an action runs as often as it is chosen and leaves the notice to its owner", () => {
    const { store, dispose } = startNotices();
    const run = vi.fn();
    const id = store.notify({ title: "Deleted a", action: { label: "Undo", run } });
    store.notices[0].action!.run();
    store.notices[0].action!.run();
    expect(run).toHaveBeenCalledTimes(2);
    expect(titles(store)).toEqual(["Deleted a"]);
    store.dismiss(id);
    // Dismissing again, or an id never given, changes nothing.
    store.dismiss(id);
    store.dismiss(id + 100);
    expect(titles(store)).toEqual([]);
    dispose();
  });

  it("a dismissed notice's timer, and every timer once the page is gone, end with it", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { store, dispose } = startNotices();
    const first = store.notify({ title: "first", timeout: 1000 });
    store.dismiss(first);
    store.notify({ title: "second", timeout: 1000 });
    expect(vi.getTimerCount()).toBe(1);
    dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("notices keep out of the way", () => {
  it("information goes after 8 s unless held by the pointer or focus; failures stay", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { store, dispose } = startNotices();
    store.notify({ title: "failure" });
    store.notify({ title: "also failure", kind: "failure" });
    const held = store.notify({ title: "held", kind: "information" });
    store.notify({ title: "info", kind: "information" });
    vi.advanceTimersByTime(4000);
    store.hold(held, true);
    vi.advanceTimersByTime(3999);
    expect(titles(store)).toEqual(["failure", "also failure", "held", "info"]);
    vi.advanceTimersByTime(1);
    expect(titles(store)).toEqual(["failure", "also failure", "held"]);
    // Held far past its time, it stays; released, it has its whole time again.
    vi.advanceTimersByTime(60_000);
    store.hold(held, false);
    vi.advanceTimersByTime(7999);
    expect(titles(store)).toContain("held");
    vi.advanceTimersByTime(1);
    expect(titles(store)).toEqual(["failure", "also failure"]);
    // Holding a failure gives it no timer; it stays until dismissed.
    store.hold(store.notices[0].id, true);
    store.hold(store.notices[0].id, false);
    vi.advanceTimersByTime(600_000);
    expect(titles(store)).toEqual(["failure", "also failure"]);
    dispose();
  });

  it("shows the newest three and counts the rest; a dismissal brings the next back", () => {
    const { store, dispose } = startNotices();
    const shown = () => store.shown().map((notice) => notice.title);
    const cases: [number, string[], number][] = [
      [1, ["n1"], 0],
      [3, ["n1", "n2", "n3"], 0],
      [4, ["n2", "n3", "n4"], 1],
      [6, ["n4", "n5", "n6"], 3],
    ];
    let count = 0;
    for (const [total, expected, more] of cases) {
      while (count < total) store.notify({ title: `n${++count}` });
      expect([shown(), store.more()]).toEqual([expected, more]);
    }
    store.dismiss(store.shown()[2].id);
    expect([shown(), store.more()]).toEqual([["n3", "n4", "n5"], 2]);
    dispose();
  });
});
