import { createEffect, on, onCleanup } from "solid-js";
import ConfirmDialog, { type ConfirmDialogHandle } from "../components/ConfirmDialog";
import { confirmClose, setCloseGuard } from "../core/commands";
import { onCloseRequested } from "../core/events";
import { t } from "../i18n";
import { useStores } from "../stores/context";

/**
 * While a download or an extraction runs, closing the window asks first: keep the launcher
 * open, or quit, which stops the work and leaves what was written so far on disk.
 */
export default function CloseGuard() {
  const { launcher } = useStores();
  let question!: ConfirmDialogHandle;
  // Subscribed when the guard first goes up, for as long as the page lives.
  let unsubscribe: (() => void) | undefined;
  onCleanup(() => unsubscribe?.());

  const onClose = () => {
    // The work may have ended since the shell was told to ask.
    if (!launcher.busy()) confirmClose();
    else question.open();
  };

  // The shell starts unguarded; it is told only of changes.
  createEffect(
    on(
      launcher.busy,
      (guard) => {
        if (guard && !unsubscribe) unsubscribe = onCloseRequested(onClose);
        setCloseGuard(guard);
      },
      { defer: true },
    ),
  );

  return (
    <ConfirmDialog
      ref={(handle) => (question = handle)}
      id="quitWhileBusyDialog"
      heading={t("quit.heading")}
      lines={[t("quit.text")]}
      cancelLabel={t("quit.keepOpen")}
      confirmLabel={t("quit.quit")}
      onConfirm={confirmClose}
    />
  );
}
