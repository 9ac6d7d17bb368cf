import { createEffect, on } from "solid-js";
import { t } from "../i18n";
import { invoke, listen } from "../lib/bridge";
import { useStores } from "../stores/context";
import ConfirmDialog from "./ConfirmDialog";

function closeWindow() {
  invoke("plugin:window|confirm_close").catch((error: unknown) =>
    console.error("plugin:window|confirm_close failed:", error),
  );
}

/**
 * While a download or an extraction runs, closing the window asks first: keep the launcher
 * open, or quit, which stops the work and leaves what was written so far on disk.
 */
export default function CloseGuard() {
  const { instanceStore } = useStores();
  let dialog!: HTMLDialogElement;
  let listening = false;

  const onCloseRequested = () => {
    // The work may have ended since the shell was told to ask.
    if (!instanceStore.busy()) {
      closeWindow();
      return;
    }
    if (!dialog.open) dialog.showModal();
  };

  // The shell starts unguarded; it is told only of changes.
  createEffect(
    on(
      instanceStore.busy,
      (guard) => {
        if (guard && !listening) {
          listening = true;
          listen("shell://close-requested", onCloseRequested).catch((error: unknown) =>
            console.error("plugin:event|listen failed:", error),
          );
        }
        invoke("plugin:window|set_close_guard", { guard }).catch((error: unknown) =>
          console.error("plugin:window|set_close_guard failed:", error),
        );
      },
      { defer: true },
    ),
  );

  return (
    <ConfirmDialog
      ref={(element) => (dialog = element)}
      id="quitWhileBusyDialog"
      heading={t("quit.heading")}
      lines={[t("quit.text")]}
      cancelLabel={t("quit.keepOpen")}
      confirmLabel={t("quit.quit")}
      onConfirm={closeWindow}
    />
  );
}
