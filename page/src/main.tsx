import { render } from "solid-js/web";
import App from "./App";
import { startLanguage } from "./i18n";
import { startServerListRefresh } from "./servers/serverStore";
import { StoresProvider } from "./stores/context";
import { InstanceStore } from "./stores/instances";
import { SettingsStore } from "./stores/settings";
import "./styles.css";

// The language first: every text below is written in it.
startLanguage();

// Start-up order: settings (fetched at once), instances (subscribed to the
// settings), the server-list refresh, then the interface for the current path.
const settingsStore = new SettingsStore();
const instanceStore = new InstanceStore(settingsStore);
startServerListRefresh();

render(
  () => (
    <StoresProvider stores={{ settingsStore, instanceStore }}>
      <App />
    </StoresProvider>
  ),
  document.getElementById("root")!,
);
// Start-up mark, read by the whole-program benchmark: the frame after the first view went in.
requestAnimationFrame(() => setTimeout(() => performance.mark("first-view")));
