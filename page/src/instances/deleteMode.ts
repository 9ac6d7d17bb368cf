import { createSignal, onCleanup } from "solid-js";

/**
 * Delete mode of the Instances view, in which a click on a card deletes it. Escape leaves it,
 * as its button does; with a dialog open, Escape is that dialog's and leaves the mode alone.
 */
export function createDeleteMode() {
  const [on, setOn] = createSignal(false);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented || !on()) return;
    if (document.querySelector("dialog[open]")) return;
    setOn(false);
  };
  document.addEventListener("keydown", onKeyDown);
  onCleanup(() => document.removeEventListener("keydown", onKeyDown));
  return { on, set: setOn, toggle: () => setOn(!on()) };
}
