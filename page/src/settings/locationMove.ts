import { createSignal, untrack } from "solid-js";
import type { ConfirmDialogHandle } from "../components/ConfirmDialog";
import type { Folders } from "../stores/folders";
import type { LauncherStore } from "../stores/launcher";

export type LocationMove = ReturnType<typeof createLocationMove>;

/**
 * Choosing a new install location in the Settings view. A new location empties the instance
 * list (their folders stay on disk), so while there are instances the player is asked first.
 * The choice is stored when the view is left.
 */
export function createLocationMove(launcher: LauncherStore, folders: Folders) {
  // Settings that had not arrived when the view was built stay out of it until it is built again.
  const loaded = untrack(() => launcher.settings() !== undefined);
  // A chosen location waiting for the player's yes, with the number of instances it would drop.
  const [pending, setPending] = createSignal<{ path: string; count: number }>();
  let question: ConfirmDialogHandle | undefined;

  return {
    pending,
    /** The location the view shows: nothing while the settings had not arrived. */
    location: () => (loaded ? (launcher.installLocation() ?? "") : ""),
    attachQuestion(handle: ConfirmDialogHandle) {
      question = handle;
    },
    async choose(): Promise<void> {
      if (!loaded) return;
      const chosen = await folders.choose(launcher.installLocation());
      if (chosen === null) return;
      const count = launcher.instancesLeavingOnMove();
      if (count > 0) {
        setPending({ path: chosen, count });
        question?.open();
        return;
      }
      launcher.changeInstallLocation(chosen);
    },
    answer(yes: boolean): void {
      const chosen = pending();
      setPending(undefined);
      if (yes && chosen) launcher.changeInstallLocation(chosen.path);
    },
  };
}
