import { Route, Router, useLocation, type RouteSectionProps } from "@solidjs/router";
import { createEffect, ErrorBoundary, on, Show } from "solid-js";
import Notices from "./components/Notices";
import Sidebar from "./components/Sidebar";
import { t } from "./i18n";
import CloseGuard from "./instances/CloseGuard";
import InstanceActions from "./instances/InstanceActions";
import LogDialog from "./logs/LogDialog";
import { refreshIntervalMs, useServerList } from "./servers/serverStore";
import { useStores } from "./stores/context";
import Home from "./views/Home";
import Instances from "./views/Instances";
import NotFound from "./views/NotFound";
import PlayerSearch from "./views/PlayerSearch";
import ServerList from "./views/ServerList";
import SettingsView from "./views/Settings";

// What the view area shows when its view failed: one line that builds the view again when
// clicked. Leaving for another view builds that one instead, and a failure that came from
// the server list clears itself once a later fetch of the list has succeeded.
function ViewError(props: { error: unknown; reset: () => void }) {
  const location = useLocation();
  const servers = useServerList();
  createEffect(on(() => location.pathname, () => props.reset(), { defer: true }));
  createEffect(() => {
    if (servers.recovered(props.error)) props.reset();
  });
  return (
    <main class="view-error">
      {/* A button, so the keyboard can ask for the view again too. */}
      <div role="alert">
        <h1>
          <button type="button" class="page-error" onClick={() => props.reset()}>
            {t("app.error", { error: `${props.error}` })}
          </button>
        </h1>
        {/* The raw text stays; this says in plain words what happened and what comes next. */}
        <Show when={servers.isListFailure(props.error)}>
          <p class="page-error-hint">{t("servers.unreachableHint", { seconds: refreshIntervalMs / 1000 })}</p>
        </Show>
      </div>
    </main>
  );
}

// The sidebar stays outside the error boundary: with the view area failed, the other views
// (and the game) must still be one click away.
export function Layout(props: RouteSectionProps) {
  return (
    <>
      <Sidebar />
      <ErrorBoundary fallback={(error, reset) => <ViewError error={error} reset={reset} />}>
        <main class="view-area">{props.children}</main>
      </ErrorBoundary>
    </>
  );
}

export default function App() {
  const { notices, games } = useStores();
  return (
    // The actions menu of the cards and its dialogs stay across views, as do the notices.
    <InstanceActions>
      <Router root={Layout}>
        <Route path="/" component={Home} />
        <Route path="/instances" component={Instances} />
        <Route path="/live" component={ServerList} />
        <Route path="/playersearch" component={PlayerSearch} />
        <Route path="/settings" component={SettingsView} />
        <Route path="*" component={NotFound} />
      </Router>
      <CloseGuard />
      <LogDialog follow={games.logs} running={(name) => games.runningCount(name) > 0} />
      <Notices store={notices} />
    </InstanceActions>
  );
}
