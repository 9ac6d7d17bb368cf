import { createContext, useContext, type JSX } from "solid-js";
import type { GameStore } from "./games";
import type { InstanceStore } from "./instances";
import type { SettingsStore } from "./settings";

export interface Stores {
  settingsStore: SettingsStore;
  instanceStore: InstanceStore;
  gameStore: GameStore;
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
