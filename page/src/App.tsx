import { Route, Router, type RouteSectionProps } from "@solidjs/router";
import { ErrorBoundary } from "solid-js";
import { t } from "./i18n";
import Sidebar from "./components/Sidebar";
import Home from "./views/Home";
import Instances from "./views/Instances";
import NotFound from "./views/NotFound";
import PlayerSearch from "./views/PlayerSearch";
import ServerList from "./views/ServerList";
import SettingsView from "./views/Settings";

// Any error while a view builds or updates replaces the whole area (sidebar
// included) by one line; a click on it builds the current view again.
export function Layout(props: RouteSectionProps) {
  return (
    <ErrorBoundary
      fallback={(error, reset) => (
        <main>
          {/* A button, so the keyboard can ask for the view again too. */}
          <div role="alert">
            <h1>
              <button type="button" class="page-error" onClick={reset}>
                {t("app.error", { error: `${error}` })}
              </button>
            </h1>
          </div>
        </main>
      )}
    >
      <Sidebar />
      <main class="view-area">{props.children}</main>
    </ErrorBoundary>
  );
}

export default function App() {
  return (
    <Router root={Layout}>
      <Route path="/" component={Home} />
      <Route path="/instances" component={Instances} />
      <Route path="/live" component={ServerList} />
      <Route path="/playersearch" component={PlayerSearch} />
      <Route path="/settings" component={SettingsView} />
      <Route path="*" component={NotFound} />
    </Router>
  );
}
