import { createEffect, createMemo, Show } from "solid-js";
import Dialog, { openDialog } from "../components/Dialog";
import { t } from "../i18n";
import { PROGRESS_TRACK_WIDTH, progressBarWidth, progressFigures, progressPhase } from "../lib/format";
import { isReceiving, type ProgressState } from "./downloadFlow";

// When a failure is shown its first action takes the focus, so Enter answers it at once. The
// block is built before the dialog may be opened again, so focusing waits for that.
function focusFirstAction(block: HTMLElement) {
  queueMicrotask(() => block.querySelector<HTMLButtonElement>("button")?.focus());
}

/** Shows the dialog (it stays as it is when open already), and hides it. */
export interface ProgressDialogHandle {
  open(): void;
  close(): void;
}

export default function ProgressDialog(props: {
  ref: (handle: ProgressDialogHandle) => void;
  state: ProgressState;
  /** The rate and time-left line, when there is one to show. */
  speed?: string;
  /** Stops the download while it is receiving; Escape does the same. Absent: no Cancel. */
  onCancel?: () => void;
  /** A cancel was asked for and is under way. */
  cancelling?: boolean;
}) {
  const canCancel = () => props.onCancel !== undefined && isReceiving(props.state);
  // While bytes arrive, Escape cancels the download instead of hiding the dialog; once
  // "Extracting..." shows there is nothing to cancel, and Escape closes it as any dialog.
  let dialog!: HTMLDialogElement;
  const attach = (element: HTMLDialogElement) => {
    dialog = element;
    props.ref({ open: () => openDialog(element), close: () => element.close() });
    element.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || !canCancel()) return;
      event.preventDefault();
      if (!props.cancelling) props.onCancel?.();
    });
    element.addEventListener("cancel", (event) => {
      if (canCancel()) event.preventDefault();
    });
  };
  const progress = () => (props.state.kind === "progress" ? props.state : undefined);
  const onRetry = () => (props.state.kind === "failed" ? props.state.onRetry : undefined);
  let retryButton: HTMLButtonElement | undefined;
  // Retry is what a user most likely wants after a broken download. It comes once the
  // core has said it holds the download, after the failure took the focus: take it over.
  createEffect(() => {
    if (onRetry()) retryButton?.focus();
  });
  const failure = () => (props.state.kind === "failed" ? props.state.message : undefined);
  const failureHeading = () => (props.state.kind === "failed" && props.state.heading) || t("progress.failed");
  // The user's own cancel is no fault: it is not shown in the colours of one.
  const failureHint = () => (props.state.kind === "failed" ? props.state.hint : undefined);
  const cancelled = () => props.state.kind === "failed" && props.state.cancelled === true;
  // A memo, so the announcement below changes only when the phase does; the figures change
  // with every event and are read from the progress bar when asked for.
  const phase = createMemo(() => {
    const state = progress();
    return state ? progressPhase(state.received, state.total) : t("progress.downloading");
  });
  // Without an event yet the bar has no value (indeterminate); an empty archive counts as done.
  const percent = () => {
    const state = progress();
    if (!state) return undefined;
    return Math.round((100 * progressBarWidth(state.received, state.total)) / PROGRESS_TRACK_WIDTH);
  };
  const figures = () => {
    const state = progress();
    return state ? progressFigures(state.received, state.total) : t("progress.connecting");
  };
  return (
    <Dialog
      ref={attach}
      id="instanceDownloadingDialog"
      class="progress-dialog"
      labelledBy={failure() === undefined ? "downloadPhase" : "downloadFailureHeading"}
    >
      {/* The one live region of the dialog, polite: a change of phase or a failure is read
          out once, the figures never. */}
      <p class="visually-hidden" role="status" id="downloadAnnouncement">
        {failure() === undefined ? phase() : `${failureHeading()}. ${failure()}`}
      </p>
      <Show
        when={failure() === undefined}
        fallback={
          <div class="progress-failure" ref={focusFirstAction}>
            <h2
              class="dialog-heading progress-heading"
              classList={{ "progress-heading-error": !cancelled() }}
              id="downloadFailureHeading"
            >
              {failureHeading()}
            </h2>
            <p class={cancelled() ? "progress-figures" : "progress-error"} id="downloadError">
              {failure()}
            </p>
            <Show when={failureHint()}>
              <p class="progress-hint" id="downloadErrorHint">
                {failureHint()}
              </p>
            </Show>
            <div class="progress-actions">
              <Show when={onRetry()}>
                {(retry) => (
                  <button type="button" class="dialog-button" id="downloadRetryButton" ref={retryButton} onClick={() => retry()()}>
                    {t("progress.retry")}
                  </button>
                )}
              </Show>
              <button type="button" class="dialog-button" onClick={() => dialog.close()}>
                {t("progress.close")}
              </button>
            </div>
          </div>
        }
      >
        {/* The dialog opens with the focus on its heading, not on Cancel: the Enter that pressed
            "Create Instance" must not land on Cancel and stop the download it just started. */}
        <h2 class="dialog-heading progress-heading" id="downloadPhase" tabIndex={-1} autofocus>
          {phase()}
        </h2>
        <div
          class="progress-track"
          role="progressbar"
          aria-label={t("progress.label")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent()}
          aria-valuetext={progress() ? figures() : undefined}
        >
          <div
            id="loadingBar"
            class="progress-bar"
            style={{ width: `${progress() ? progressBarWidth(progress()!.received, progress()!.total) : 0}px` }}
          />
        </div>
        <p class="progress-figures" id="downloadFigures">
          {figures()}
        </p>
        <Show when={progress() && props.speed}>
          <p class="progress-figures" id="downloadSpeed">
            {props.speed}
          </p>
        </Show>
        <Show when={canCancel()}>
          <div class="progress-actions progress-cancel">
            <button
              type="button"
              class="dialog-button"
              id="downloadCancelButton"
              disabled={props.cancelling}
              onClick={() => props.onCancel?.()}
            >
              {t("progress.cancel")}
            </button>
          </div>
        </Show>
      </Show>
    </Dialog>
  );
}
