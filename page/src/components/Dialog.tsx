import type { JSX } from "solid-js";

/** True when a click position lies outside (not on the edge of) a box. */
export function isOutside(x: number, y: number, box: { left: number; right: number; top: number; bottom: number }): boolean {
  return x < box.left || x > box.right || y < box.top || y > box.bottom;
}

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]";

/** The controls Tab visits inside a box, in document order: enabled, shown, not taken out of the order. */
export function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element as HTMLButtonElement).disabled &&
      element.closest("[hidden], [inert]") === null &&
      element.getClientRects().length > 0,
  );
}

/**
 * Keeps Tab and Shift+Tab going round the dialog's own controls. Past the last
 * one the web view would otherwise stop once on the dialog box itself (or the
 * window), where nothing is shown and Enter does nothing.
 */
function keepTabInside(event: KeyboardEvent) {
  // With Shift held, GTK reports the key as ISO_Left_Tab, which arrives without a key name.
  const tab = event.key === "Tab" || event.code === "Tab";
  if (!tab || event.altKey || event.ctrlKey || event.metaKey) return;
  const dialog = event.currentTarget as HTMLDialogElement;
  const stops = tabStops(dialog);
  const active = document.activeElement;
  if (stops.length === 0) {
    event.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const inside = active instanceof HTMLElement && active !== dialog && stops.includes(active);
  if (!inside) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  }
}

/**
 * The one way a dialog opens: modally, unless it is open already, with the focus on `focus`
 * when given (else where the browser puts it).
 */
export function openDialog(dialog: HTMLDialogElement, focus?: HTMLElement): void {
  if (!dialog.open) dialog.showModal();
  focus?.focus();
}

/**
 * A modal dialog box. With `closeOnOutsideClick`, a click whose target is the
 * dialog element itself (its backdrop lies outside its box) closes it when the
 * click position is outside the element's bounding rectangle. `labelledBy` names the
 * element (usually the dialog's heading) that a screen reader reads as the dialog's name.
 */
export default function Dialog(props: {
  ref: (element: HTMLDialogElement) => void;
  id: string;
  class?: string;
  labelledBy?: string;
  closeOnOutsideClick?: boolean;
  onClose?: () => void;
  children: JSX.Element;
}) {
  const onClick = (event: MouseEvent) => {
    if (!props.closeOnOutsideClick) return;
    const dialog = event.currentTarget as HTMLDialogElement;
    if (event.target !== dialog) return;
    if (isOutside(event.clientX, event.clientY, dialog.getBoundingClientRect())) dialog.close();
  };
  return (
    <dialog
      ref={props.ref}
      id={props.id}
      class={`dialog ${props.class ?? ""}`}
      aria-labelledby={props.labelledBy}
      onClick={onClick}
      onKeyDown={keepTabInside}
      onClose={() => props.onClose?.()}
    >
      {props.children}
    </dialog>
  );
}
