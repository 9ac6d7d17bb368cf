import type { JSX } from "solid-js";

/** True when a click position lies outside (not on the edge of) a box. */
export function isOutside(x: number, y: number, box: { left: number; right: number; top: number; bottom: number }): boolean {
  return x < box.left || x > box.right || y < box.top || y > box.bottom;
}

/**
 * A modal dialog box. With `closeOnOutsideClick`, a click whose target is the
 * dialog element itself (its backdrop lies outside its box) closes it when the
 * click position is outside the element's bounding rectangle.
 */
export default function Dialog(props: {
  ref: (element: HTMLDialogElement) => void;
  id: string;
  class?: string;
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
    <dialog ref={props.ref} id={props.id} class={`dialog ${props.class ?? ""}`} onClick={onClick} onClose={() => props.onClose?.()}>
      {props.children}
    </dialog>
  );
}
