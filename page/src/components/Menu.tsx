import { For, onCleanup, onMount } from "solid-js";

export interface MenuItem {
  /** Stable name of the item, also its element id suffix: "play", "open-folder", ... */
  id: string;
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  /** Drawn in red: an item that removes something. */
  danger?: boolean;
}

/** Where a menu opens: a point in the viewport (a right-click) or under a box (a control, a card). */
export type MenuAnchor = { x: number; y: number } | { box: { left: number; bottom: number; top: number } };

/** The menu's top-left corner, kept inside the viewport. */
export function menuPosition(
  anchor: MenuAnchor,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  let left: number;
  let top: number;
  if ("box" in anchor) {
    left = anchor.box.left;
    top = anchor.box.bottom;
    // No room below: open above the box instead.
    if (top + size.height > viewport.height) top = anchor.box.top - size.height;
  } else {
    left = anchor.x;
    top = anchor.y;
    if (top + size.height > viewport.height) top = anchor.y - size.height;
  }
  left = Math.min(left, viewport.width - size.width);
  top = Math.min(top, viewport.height - size.height);
  return { left: Math.max(0, left), top: Math.max(0, top) };
}

/**
 * A popup menu of buttons. It takes the focus when it opens (on its first item),
 * moves it with the arrow keys, Home and End, runs an item on Enter, Space or a
 * click, and closes on Escape, Tab, or a press anywhere outside it.
 */
export default function Menu(props: {
  id: string;
  label: string;
  items: MenuItem[];
  anchor: MenuAnchor;
  onClose: (reason: "select" | "escape" | "outside" | "tab") => void;
}) {
  let box!: HTMLDivElement;

  const enabledItems = () => [...box.querySelectorAll<HTMLButtonElement>("[role=menuitem]:not([disabled])")];

  const move = (step: number | "first" | "last") => {
    const items = enabledItems();
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    let next: number;
    if (step === "first") next = 0;
    else if (step === "last") next = items.length - 1;
    else next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
    items[next].focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    switch (event.key) {
      case "ArrowDown":
        move(1);
        break;
      case "ArrowUp":
        move(-1);
        break;
      case "Home":
        move("first");
        break;
      case "End":
        move("last");
        break;
      case "Escape":
        props.onClose("escape");
        break;
      case "Tab":
        props.onClose("tab");
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  // A press outside closes the menu; the press itself goes on to whatever it hit.
  const onPointerDown = (event: Event) => {
    if (event.target instanceof Node && box.contains(event.target)) return;
    props.onClose("outside");
  };

  onMount(() => {
    const place = () => {
      const rect = box.getBoundingClientRect();
      const { left, top } = menuPosition(
        props.anchor,
        { width: rect.width, height: rect.height },
        { width: window.innerWidth, height: window.innerHeight },
      );
      box.style.left = `${left}px`;
      box.style.top = `${top}px`;
    };
    place();
    move("first");
    document.addEventListener("mousedown", onPointerDown, true);
    document.addEventListener("contextmenu", onPointerDown, true);
    window.addEventListener("resize", close);
  });
  const close = () => props.onClose("outside");
  onCleanup(() => {
    document.removeEventListener("mousedown", onPointerDown, true);
    document.removeEventListener("contextmenu", onPointerDown, true);
    window.removeEventListener("resize", close);
  });

  return (
    <div ref={box} id={props.id} class="menu" role="menu" aria-label={props.label} onKeyDown={onKeyDown}>
      <For each={props.items}>
        {(item) => (
          <button
            type="button"
            role="menuitem"
            id={`${props.id}-${item.id}`}
            class="menu-item"
            classList={{ "menu-item-danger": !!item.danger }}
            disabled={item.disabled}
            tabIndex={-1}
            onClick={() => {
              props.onClose("select");
              item.onSelect();
            }}
            onMouseMove={(event) => event.currentTarget.focus()}
          >
            {item.label}
          </button>
        )}
      </For>
    </div>
  );
}
