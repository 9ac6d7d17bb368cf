import { onCleanup } from "solid-js";
import { createStore, produce } from "solid-js/store";

/** What a notice offers besides dismissing it. */
export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: number;
  title: string;
  detail?: string;
  /** Lines shown as they are, e.g. the last output of a game. */
  lines?: string[];
  action?: NoticeAction;
}

export interface NoticeRequest extends Omit<Notice, "id"> {
  /** Milliseconds until the notice goes by itself; absent: it stays until dismissed. */
  timeout?: number;
}

export interface NoticeStore {
  /** The notices shown, oldest first. */
  readonly notices: readonly Notice[];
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
  let nextId = 1;
  onCleanup(() => timers.forEach(clearTimeout));

  const dismiss = (id: number) => {
    clearTimeout(timers.get(id));
    timers.delete(id);
    setNotices((list) => list.filter((notice) => notice.id !== id));
  };

  const notify = ({ timeout, ...notice }: NoticeRequest) => {
    const id = nextId++;
    setNotices(produce((list) => void list.push({ id, ...notice })));
    if (timeout !== undefined) timers.set(id, setTimeout(() => dismiss(id), timeout));
    return id;
  };

  return { notices, notify, dismiss };
}
