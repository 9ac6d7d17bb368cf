import { For } from "solid-js";
import Dialog from "./Dialog";

/**
 * A modal question with a safe answer and one that goes ahead. The safe answer comes first,
 * so it has the focus when the dialog opens; Escape gives it too.
 */
export default function ConfirmDialog(props: {
  ref: (element: HTMLDialogElement) => void;
  id: string;
  heading: string;
  lines: string[];
  cancelLabel: string;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel?: () => void;
}) {
  let dialog!: HTMLDialogElement;
  let confirmed = false;
  const answer = (yes: boolean) => {
    confirmed = yes;
    dialog.close();
  };
  return (
    <Dialog
      ref={(element) => {
        dialog = element;
        props.ref(element);
      }}
      id={props.id}
      class="confirm-dialog"
      labelledBy={`${props.id}Heading`}
      onClose={() => {
        const yes = confirmed;
        confirmed = false;
        if (yes) props.onConfirm();
        else props.onCancel?.();
      }}
    >
      <div class="confirm-body">
        <h2 class="dialog-heading confirm-heading" id={`${props.id}Heading`}>
          {props.heading}
        </h2>
        <For each={props.lines}>{(line) => <p class="confirm-line">{line}</p>}</For>
        <div class="progress-actions">
          <button type="button" class="dialog-button confirm-cancel" onClick={() => answer(false)}>
            {props.cancelLabel}
          </button>
          <button type="button" class="dialog-button confirm-go" onClick={() => answer(true)}>
            {props.confirmLabel}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
