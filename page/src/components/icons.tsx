// Interface icons: our own 24x24 drawings. Outline icons stroke in the current
// text colour; the closed folder is filled.
import type { JSX } from "solid-js";

type IconProps = { class?: string };

function Outline(props: IconProps & { children: JSX.Element }) {
  return (
    <svg
      class={props.class}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}

export function GearIcon(props: IconProps) {
  return (
    <Outline class={props.class}>
      <path d="M18.94 10.08 L21.33 10.21 L21.33 13.79 L18.94 13.92 A7.2 7.2 0 0 1 18.26 15.55 L19.87 17.33 L17.33 19.87 L15.55 18.26 A7.2 7.2 0 0 1 13.92 18.94 L13.79 21.33 L10.21 21.33 L10.08 18.94 A7.2 7.2 0 0 1 8.45 18.26 L6.67 19.87 L4.13 17.33 L5.74 15.55 A7.2 7.2 0 0 1 5.06 13.92 L2.67 13.79 L2.67 10.21 L5.06 10.08 A7.2 7.2 0 0 1 5.74 8.45 L4.13 6.67 L6.67 4.13 L8.45 5.74 A7.2 7.2 0 0 1 10.08 5.06 L10.21 2.67 L13.79 2.67 L13.92 5.06 A7.2 7.2 0 0 1 15.55 5.74 L17.33 4.13 L19.87 6.67 L18.26 8.45 A7.2 7.2 0 0 1 18.94 10.08Z" />
      <circle cx="12" cy="12" r="3" />
    </Outline>
  );
}

export function PlusIcon(props: IconProps) {
  return (
    <Outline class={props.class}>
      <path d="M12 5v14M5 12h14" />
    </Outline>
  );
}

export function TrashIcon(props: IconProps) {
  return (
    <Outline class={props.class}>
      <path d="M4 7h16" />
      <path d="M9.5 7V5.25c0-.55.45-1 1-1h3c.55 0 1 .45 1 1V7" />
      <path d="M6.25 7l.9 12.6c.06.8.72 1.4 1.5 1.4h6.7c.78 0 1.44-.6 1.5-1.4L17.75 7" />
      <path d="M10 11v6M14 11v6" />
    </Outline>
  );
}

export function DocumentPlusIcon(props: IconProps) {
  return (
    <Outline class={props.class}>
      <path d="M13.5 3H7.5C6.67 3 6 3.67 6 4.5v15c0 .83.67 1.5 1.5 1.5h9c.83 0 1.5-.67 1.5-1.5V7.5z" />
      <path d="M13.5 3v3c0 .83.67 1.5 1.5 1.5h3" />
      <path d="M12 11v6M9 14h6" />
    </Outline>
  );
}

export function OpenFolderIcon(props: IconProps) {
  return (
    <Outline class={props.class}>
      <path d="M3.5 18.5V6.5C3.5 5.67 4.17 5 5 5h3.8l2 2.2H17c.83 0 1.5.67 1.5 1.5V10" />
      <path d="M3.5 18.5l2.45-7.4c.2-.66.8-1.1 1.5-1.1h12.6c.7 0 1.2.68.98 1.34l-2.05 6.1c-.2.62-.78 1.06-1.43 1.06H3.5z" />
    </Outline>
  );
}

export function FolderIcon(props: IconProps) {
  return (
    <svg class={props.class} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="M2.75 6.25C2.75 5.01 3.76 4 5 4h4.1c.6 0 1.17.24 1.6.66L12.1 6.1H19c1.24 0 2.25 1.01 2.25 2.25v9.4c0 1.24-1.01 2.25-2.25 2.25H5c-1.24 0-2.25-1.01-2.25-2.25z" />
    </svg>
  );
}

/** Three dots in a column: "more actions". */
export function MoreIcon(props: IconProps) {
  return (
    <svg class={props.class} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <circle cx="12" cy="5" r="1.75" />
      <circle cx="12" cy="12" r="1.75" />
      <circle cx="12" cy="19" r="1.75" />
    </svg>
  );
}

export function StopIcon(props: IconProps) {
  return (
    <svg class={props.class} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <rect x="6" y="6" width="12" height="12" rx="2" />
    </svg>
  );
}
