import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render } from "../../page/test-support";
import Notices from "../../page/src/components/Notices";
import { createNoticeStore, type NoticeStore } from "../../page/src/stores/notices";

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

function mount() {
  let store!: NoticeStore;
  const view = render(() => {
    store = createNoticeStore();
    return <Notices store={store} />;
  });
  return { store, view };
}

const shownTitles = () => [...document.querySelectorAll(".notice-title")].map((element) => element.textContent);
const more = () => document.querySelector(".notices-more")?.textContent ?? null;

describe("the notices in the window", () => {
  it("shows three, says how many more, and keeps one the pointer or focus is on", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { store, view } = mount();
    store.notify({ title: "kept failure" });
    for (const title of ["a", "b", "c"]) store.notify({ title, kind: "information" });
    expect(shownTitles()).toEqual(["a", "b", "c"]);
    expect(more()).toBe("1 more");

    const groups = () => [...document.querySelectorAll<HTMLElement>(".notice")];
    fireEvent.pointerEnter(groups()[0]);
    fireEvent.focusIn(groups()[1]);
    vi.advanceTimersByTime(8000);
    // "c" went by itself; the pointer holds "a" and the focus "b", and the failure comes back into view.
    expect(shownTitles()).toEqual(["kept failure", "a", "b"]);
    expect(more()).toBeNull();

    fireEvent.pointerLeave(groups()[1]);
    fireEvent.focusOut(groups()[2]);
    vi.advanceTimersByTime(8000);
    expect(shownTitles()).toEqual(["kept failure"]);
    view.unmount();
  });
});
