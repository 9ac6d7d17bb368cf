import { onCleanup } from "solid-js";
import { createStore, produce } from "solid-js/store";

/** What a notice offers besides dismissing it. */
export interface NoticeAction {
  label: string;
  run: () => void;
}

/** Information goes by itself; a failure stays until the player dismisses it. */
export type NoticeKind = "information" | "failure";

export interface Notice {
  id: number;
  kind?: NoticeKind;
  title: string;
  detail?: string;
  /** A short line in plain words under a raw `detail`: what happened, what to do. */
  hint?: string;
  /** Lines shown as they are, e.g. the last output of a game. */
  lines?: string[];
  action?: NoticeAction;
}

export interface NoticeRequest extends Omit<Notice, "id"> {
  /** Milliseconds until the notice goes by itself; absent: information goes after
   *  `INFORMATION_MS`, anything else stays until dismissed. */
  timeout?: number;
}

export const INFORMATION_MS = 8000;
/** How many notices show at once; the rest wait behind "N more". */
export const NOTICES_SHOWN = 3;

export interface NoticeStore {
  /** Every notice, oldest first. */
  readonly notices: readonly Notice[];
  /** The newest `NOTICES_SHOWN` of them, oldest first. */
  shown(): readonly Notice[];
  /** How many more wait behind those shown. */
  more(): number;
  /** While the pointer or the focus is on a notice it does not go by itself; once released
   *  its whole time starts again. */
  hold(id: number, held: boolean): void;
  /** Shows a notice; the id lets its owner take it away again. */
  notify(request: NoticeRequest): number;
  dismiss(id: number): void;
}

/**
 * Everything the player should hear of outside a dialog: failures, a game that ended badly,
 * a deletion that can still be undone. Created inside the page's root; its timers end with it.
 */
export function createNoticeStore(): NoticeStore {
  const [notices, setNotices] = createStore<Notice[]>([]);
  const timers = new Map<number, ReturnType<typeof setTimeout>>();
  const timeouts = new Map<number, number>();
  let nextId = 1;
  onCleanup(() => timers.forEach(clearTimeout));

  const dismiss = (id: number) => {
    clearTimeout(timers.get(id));
    timers.delete(id);
    timeouts.delete(id);
    setNotices((list) => list.filter((notice) => notice.id !== id));
  };

  const startTimer = (id: number) => {
    const timeout = timeouts.get(id);
    clearTimeout(timers.get(id));
    if (timeout !== undefined) timers.set(id, setTimeout(() => dismiss(id), timeout));
  };

  const notify = ({ timeout, ...notice }: NoticeRequest) => {
    const id = nextId++;
    setNotices(produce((list) => void list.push({ id, ...notice })));
    const lasts = timeout ?? (notice.kind === "information" ? INFORMATION_MS : undefined);
    if (lasts !== undefined) timeouts.set(id, lasts);
    startTimer(id);
    return id;
  };

  const hold = (id: number, held: boolean) => {
    if (!timeouts.has(id)) return;
    if (!held) return startTimer(id);
    clearTimeout(timers.get(id));
    timers.delete(id);
  };

  const shown = () => notices.slice(-NOTICES_SHOWN);
  const more = () => Math.max(0, notices.length - NOTICES_SHOWN);

  return { notices, shown, more, hold, notify, dismiss };
}
