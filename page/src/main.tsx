import { render } from "solid-js/web";
import App from "./App";
import { startLanguage } from "./i18n";
import { startServerListRefresh } from "./servers/serverStore";
import { loadLanguageChoice } from "./settings/languageChoice";
import { createStores, StoresProvider } from "./stores/context";
import "./styles.css";

// The language first: every text below is written in it. A language the player chose in
// Settings replaces the desktop's once the preferences are read.
startLanguage();
void loadLanguageChoice();

// Start-up order: the stores (the settings are fetched at once, then the games the core runs),
// the server-list refresh, then the interface for the current path.
const { stores } = createStores();
startServerListRefresh();

render(
  () => (
    <StoresProvider stores={stores}>
      <App />
    </StoresProvider>
  ),
  document.getElementById("root")!,
);
// Start-up mark, read by the whole-program benchmark: the frame after the first view went in.
requestAnimationFrame(() => setTimeout(() => performance.mark("first-view")));
