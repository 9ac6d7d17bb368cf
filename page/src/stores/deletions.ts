import { onCleanup } from "solid-js";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import type { NoticeStore } from "./notices";

/** How long a deleted instance can be brought back before its folder is deleted. */
export const DELETE_DELAY_MS = 8000;

/** A deleted instance whose folder is still on disk. */
export interface Deletion {
  id: number;
  instance: Instance;
  /** Its place in the list when it was deleted. */
  index: number;
  wasLastPlayed: boolean;
  /** Only taken off the list: once the delay is over its records go, its folder stays. */
  keepFolder: boolean;
}

/**
 * Deletions that can still be undone: each offers Undo in a notice until DELETE_DELAY_MS have
 * passed, and only then is its folder deleted. Closing the launcher before then deletes nothing.
 */
export function createDeletions(
  notices: NoticeStore,
  on: { undo: (deletion: Deletion) => void; delayOver: (deletion: Deletion) => void },
) {
  const pending = new Map<number, { deletion: Deletion; timer: ReturnType<typeof setTimeout>; notice: number }>();
  let count = 0;
  onCleanup(() => pending.forEach(({ timer }) => clearTimeout(timer)));

  /** Ends a deletion's wait; undefined when it had ended already. */
  const end = (id: number) => {
    const entry = pending.get(id);
    if (!entry) return undefined;
    clearTimeout(entry.timer);
    pending.delete(id);
    notices.dismiss(entry.notice);
    return entry.deletion;
  };

  /** Puts a deleted instance back; false when its delay had already ended. */
  const undo = (id: number): boolean => {
    const deletion = end(id);
    if (deletion) on.undo(deletion);
    return deletion !== undefined;
  };

  return {
    start(instance: Instance, index: number, wasLastPlayed: boolean, keepFolder = false): void {
      const id = ++count;
      const deletion: Deletion = { id, instance, index, wasLastPlayed, keepFolder };
      pending.set(id, {
        deletion,
        timer: setTimeout(() => {
          end(id);
          on.delayOver(deletion);
        }, DELETE_DELAY_MS),
        notice: notices.notify({
          title: t(keepFolder ? "removed.text" : "deleted.text", { name: instance.name }),
          action: { label: t("deleted.undo"), run: () => undo(id) },
        }),
      });
    },
    undo,
  };
}
