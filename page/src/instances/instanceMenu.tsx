import { createContext, useContext } from "solid-js";
import type { Instance } from "../core/wire";
import type { MenuAnchor } from "../components/Menu";

/** Opens the actions menu of one instance; `opener` gets the focus back when it closes without acting. */
export interface InstanceMenuHost {
  open(instance: Instance, anchor: MenuAnchor, opener: HTMLElement): void;
  /** Whether the menu is open for the instance at `path`: its card then shows no tooltip, which
   *  the toolkit would draw over the menu. */
  isOpenFor(path: string | undefined): boolean;
}

export const InstanceMenuContext = createContext<InstanceMenuHost>();

/** The menu host of the page, or undefined where none is mounted (a card then has no menu). */
export function useInstanceMenu(): InstanceMenuHost | undefined {
  return useContext(InstanceMenuContext);
}
