import { createEffect, Show } from "solid-js";
import Dialog from "../components/Dialog";
import { progressBarWidth, progressFigures, progressPhase } from "../lib/format";

/** What the progress dialog shows: nothing heard yet, counters from events, or a failure. */
export type ProgressState =
  | { kind: "waiting" }
  | { kind: "progress"; received: number; total: number }
  | { kind: "failed"; message: string; heading?: string; onRetry?: () => void };

// When a failure is shown its first action takes the focus, so Enter answers it at once. The
// block is built before the dialog may be opened again, so focusing waits for that.
function focusFirstAction(block: HTMLElement) {
  queueMicrotask(() => block.querySelector<HTMLButtonElement>("button")?.focus());
}

export default function ProgressDialog(props: {
  ref: (element: HTMLDialogElement) => void;
  state: ProgressState;
  /** The rate and time-left line, when there is one to show. */
  speed?: string;
  onDismiss: () => void;
}) {
  const progress = () => (props.state.kind === "progress" ? props.state : undefined);
  const onRetry = () => (props.state.kind === "failed" ? props.state.onRetry : undefined);
  let retryButton: HTMLButtonElement | undefined;
  // Retry is what a user most likely wants after a broken download. It comes once the
  // core has said it holds the download, after the failure took the focus: take it over.
  createEffect(() => {
    if (onRetry()) retryButton?.focus();
  });
  const failure = () => (props.state.kind === "failed" ? props.state.message : undefined);
  const failureHeading = () => (props.state.kind === "failed" && props.state.heading) || "Download failed";
  return (
    <Dialog ref={props.ref} id="instanceDownloadingDialog" class="progress-dialog">
      <Show
        when={failure() === undefined}
        fallback={
          <div class="progress-failure" ref={focusFirstAction}>
            <h2 class="dialog-heading progress-heading progress-heading-error">{failureHeading()}</h2>
            <p class="progress-error" id="downloadError">
              {failure()}
            </p>
            <div class="progress-actions">
              <Show when={onRetry()}>
                {(retry) => (
                  <button type="button" class="dialog-button" id="downloadRetryButton" ref={retryButton} onClick={() => retry()()}>
                    Retry
                  </button>
                )}
              </Show>
              <button type="button" class="dialog-button" onClick={() => props.onDismiss()}>
                Close
              </button>
            </div>
          </div>
        }
      >
        <h2 class="dialog-heading progress-heading" id="downloadPhase">
          {progress() ? progressPhase(progress()!.received, progress()!.total) : "Downloading..."}
        </h2>
        <div class="progress-track">
          <div
            id="loadingBar"
            class="progress-bar"
            style={{ width: `${progress() ? progressBarWidth(progress()!.received, progress()!.total) : 0}px` }}
          />
        </div>
        <p class="progress-figures" id="downloadFigures">
          {progress() ? progressFigures(progress()!.received, progress()!.total) : "Connecting..."}
        </p>
        <Show when={progress() && props.speed}>
          <p class="progress-figures" id="downloadSpeed">
            {props.speed}
          </p>
        </Show>
      </Show>
    </Dialog>
  );
}
