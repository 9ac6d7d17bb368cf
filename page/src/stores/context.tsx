import { createContext, createRoot, useContext, type JSX } from "solid-js";
import { createCareStore, type CareStore } from "./care";
import { createFolders, type Folders } from "./folders";
import { createGameStore, type GameStore } from "./games";
import { createLauncherStore, type LauncherStore } from "./launcher";
import { createNoticeStore, type NoticeStore } from "./notices";
import { createPlay, type PlayStore } from "./play";
import { createPreferences, type PreferenceStore } from "./preferences";
import { createShortcuts, type ShortcutStore } from "./shortcuts";

export interface Stores {
  notices: NoticeStore;
  launcher: LauncherStore;
  games: GameStore;
  folders: Folders;
  care: CareStore;
  preferences: PreferenceStore;
  shortcuts: ShortcutStore;
  play: PlayStore;
}

/**
 * The page's stores, in start-up order: notices (which the others report to), the settings with
 * their instances (fetched at once), then the games the core runs, the instances' folders, the
 * launcher's preferences and what the window does as a game starts. They live in a root of their
 * own, as long as the page; `dispose` ends their subscriptions and timers.
 */
export function createStores(): { stores: Stores; dispose: () => void } {
  return createRoot((dispose) => {
    const notices = createNoticeStore();
    const preferences = createPreferences(notices);
    // The launcher tells `play` of each start it asks for, so the window can step aside once it runs.
    const launcher = createLauncherStore(notices, { started: (instance) => play.started(instance) });
    const games = createGameStore(
      notices,
      (name) => launcher.instances().find((instance) => instance.name === name),
      (instance) => launcher.openInstance(instance),
    );
    const play = createPlay(notices, preferences, launcher);
    const shortcuts = createShortcuts(notices);
    const stores = {
      notices,
      launcher,
      games,
      folders: createFolders(notices),
      care: createCareStore(),
      preferences,
      shortcuts,
      play,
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
