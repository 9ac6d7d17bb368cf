import { createContext, createRoot, useContext, type JSX } from "solid-js";
import { createCareStore, type CareStore } from "./care";
import { createFolders, type Folders } from "./folders";
import { createGameStore, type GameStore } from "./games";
import { createLauncherStore, type LauncherStore } from "./launcher";
import { createNoticeStore, type NoticeStore } from "./notices";
import { createPreferencesStore, type PreferencesStore } from "./preferences";

export interface Stores {
  notices: NoticeStore;
  launcher: LauncherStore;
  games: GameStore;
  folders: Folders;
  care: CareStore;
  preferences: PreferencesStore;
}

/**
 * The page's stores, in start-up order: notices (which the others report to), the settings with
 * their instances (fetched at once), then the games the core runs, the instances' folders and the
 * launcher's preferences. They live in a root of their own, as long as the page; `dispose` ends
 * their subscriptions and timers.
 */
export function createStores(): { stores: Stores; dispose: () => void } {
  return createRoot((dispose) => {
    const notices = createNoticeStore();
    const launcher = createLauncherStore(notices);
    const games = createGameStore(notices, (name) => launcher.instances().find((instance) => instance.name === name));
    const stores = {
      notices,
      launcher,
      games,
      folders: createFolders(notices),
      care: createCareStore(),
      preferences: createPreferencesStore(notices),
    };
    return { stores, dispose };
  });
}

const StoresContext = createContext<Stores>();

export function StoresProvider(props: { stores: Stores; children: JSX.Element }) {
  return <StoresContext.Provider value={props.stores}>{props.children}</StoresContext.Provider>;
}

export function useStores(): Stores {
  const stores = useContext(StoresContext);
  if (!stores) throw new Error("The page stores are not available");
  return stores;
}
