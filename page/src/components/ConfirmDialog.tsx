import { For, Show } from "solid-js";
import Dialog, { openDialog } from "./Dialog";

/** A line of the question; a folder path or a note gets the look of one. */
export type ConfirmLine = string | { text: string; id?: string; kind?: "path" | "note" };

/** Opens the question (again, if it is open: nothing changes). */
export interface ConfirmDialogHandle {
  open(): void;
}

const LINE_CLASSES = { path: "confirm-line dialog-path", note: "confirm-line dialog-note" };

/**
 * A modal question with a safe answer and one that goes ahead. The safe answer comes first and
 * has the focus when the dialog opens; Escape gives it too.
 */
export default function ConfirmDialog(props: {
  ref: (handle: ConfirmDialogHandle) => void;
  id: string;
  heading: string;
  lines: ConfirmLine[];
  cancelLabel: string;
  confirmLabel: string;
  /** The answer that goes ahead removes something: it is drawn in red. */
  danger?: boolean;
  confirmId?: string;
  closeOnOutsideClick?: boolean;
  /** A third, safe answer, offered first and focused when the dialog opens. */
  alternative?: { label: string; id?: string; onSelect: () => void };
  onConfirm: () => void;
  onCancel?: () => void;
}) {
  let dialog!: HTMLDialogElement;
  let cancel!: HTMLButtonElement;
  let alternative: HTMLButtonElement | undefined;
  let answered: "yes" | "no" | "other" = "no";
  const answer = (choice: "yes" | "no" | "other") => {
    answered = choice;
    dialog.close();
  };
  props.ref({ open: () => openDialog(dialog, props.alternative ? alternative : cancel) });
  return (
    <Dialog
      ref={(element) => (dialog = element)}
      id={props.id}
      class="confirm-dialog"
      labelledBy={`${props.id}Heading`}
      closeOnOutsideClick={props.closeOnOutsideClick}
      onClose={() => {
        const choice = answered;
        answered = "no";
        if (choice === "yes") props.onConfirm();
        else if (choice === "other") props.alternative?.onSelect();
        else props.onCancel?.();
      }}
    >
      <div class="confirm-body">
        <h2 class="dialog-heading confirm-heading" id={`${props.id}Heading`}>
          {props.heading}
        </h2>
        <For each={props.lines}>
          {(line) =>
            typeof line === "string" ? (
              <p class="confirm-line">{line}</p>
            ) : (
              <p class={line.kind ? LINE_CLASSES[line.kind] : "confirm-line"} id={line.id}>
                {line.text}
              </p>
            )
          }
        </For>
        <div class="progress-actions">
          <Show when={props.alternative}>
            {(other) => (
              <button
                type="button"
                ref={alternative}
                class="dialog-button confirm-other"
                id={other().id}
                onClick={() => answer("other")}
              >
                {other().label}
              </button>
            )}
          </Show>
          <button type="button" ref={cancel} class="dialog-button confirm-cancel" onClick={() => answer("no")}>
            {props.cancelLabel}
          </button>
          <button
            type="button"
            class="dialog-button confirm-go"
            classList={{ "dialog-button-danger": !!props.danger }}
            id={props.confirmId}
            onClick={() => answer("yes")}
          >
            {props.confirmLabel}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
