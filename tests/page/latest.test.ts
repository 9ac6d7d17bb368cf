import { describe, expect, it } from "vitest";
import { createLatest } from "../../page/src/lib/latest";

describe("only the newest attempt counts", () => {
  it("a new attempt makes the older one stale and aborts it while it runs", () => {
    const latest = createLatest();
    const first = latest.begin();
    expect(first.isCurrent()).toBe(true);
    const second = latest.begin();
    expect([first.isCurrent(), first.signal.aborted]).toEqual([false, true]);
    expect([second.isCurrent(), second.signal.aborted]).toEqual([true, false]);
  });

  it("a finished attempt is not aborted later, but still goes stale", () => {
    const latest = createLatest();
    const done = latest.begin();
    done.finish();
    latest.begin();
    expect([done.isCurrent(), done.signal.aborted]).toEqual([false, false]);
  });

  it("drop gives up the attempt under way, and a check taken before it turns false", () => {
    const latest = createLatest();
    const attempt = latest.begin();
    const stillShown = latest.current();
    expect(stillShown()).toBe(true);
    latest.drop();
    expect([attempt.isCurrent(), attempt.signal.aborted, stillShown()]).toEqual([false, true, false]);
    // A check taken now holds until the next attempt or drop.
    const later = latest.current();
    expect(later()).toBe(true);
    latest.begin();
    expect(later()).toBe(false);
  });
});
