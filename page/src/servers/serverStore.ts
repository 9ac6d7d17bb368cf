// Placeholder: the page-level server-list fetch lands with the Server List view.
import { createSignal, type Accessor } from "solid-js";

const [players] = createSignal(0);

/** Players online across the shown servers (Home's players line). */
export const playersOnline: Accessor<number> = players;

/** Starts the page-level fetch and its repeat timer; called once at script start. */
export function startServerListRefresh(): void {}
