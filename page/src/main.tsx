import { render } from "solid-js/web";
import App from "./App";
import { startLanguage } from "./i18n";
import { startServerListRefresh } from "./servers/serverStore";
import { StoresProvider } from "./stores/context";
import { GameStore } from "./stores/games";
import { InstanceStore } from "./stores/instances";
import { SettingsStore } from "./stores/settings";
import "./styles.css";

// The language first: every text below is written in it.
startLanguage();

// Start-up order: settings (fetched at once), instances (subscribed to the
// settings), the games the core runs, the server-list refresh, then the interface for the current path.
const settingsStore = new SettingsStore();
const instanceStore = new InstanceStore(settingsStore);
const gameStore = new GameStore();
startServerListRefresh();

render(
  () => (
    <StoresProvider stores={{ settingsStore, instanceStore, gameStore }}>
      <App />
    </StoresProvider>
  ),
  document.getElementById("root")!,
);
// Start-up mark, read by the whole-program benchmark: the frame after the first view went in.
requestAnimationFrame(() => setTimeout(() => performance.mark("first-view")));
