import { A } from "@solidjs/router";
import { Match, Show, Switch } from "solid-js";
import { PlusIcon } from "../components/icons";
import { t } from "../i18n";
import InstanceCard from "../instances/InstanceCard";
import { playedText } from "../lib/played";
import { useServerList } from "../servers/serverStore";
import { useStores } from "../stores/context";

export default function Home() {
  const { launcher, games } = useStores();
  const servers = useServerList();
  const lastPlayed = launcher.lastPlayed;
  const noInstances = () => launcher.instances().length === 0;
  const lastPlayedInstance = () => launcher.instances().find((instance) => instance.name === lastPlayed());
  const played = () => {
    const time = games.playTime(lastPlayed() ?? "");
    return time ? playedText(time.totalSeconds) : undefined;
  };

  return (
    <div class="home">
      <div class="vertical-rule home-rule" />
      <div class="home-content">
        <h1 class="view-heading">{t("home.welcome")}</h1>
        <Show when={lastPlayed() !== null}>
          <p class="home-line">{t("home.lastPlayed")}</p>
          <InstanceCard
            instance={lastPlayedInstance()}
            class="home-card"
            onClick={(instance) => launcher.openInstance(instance)}
            running={games.runningCount(lastPlayed() ?? "")}
            tooltip={played()}
            onStop={games.stop}
          />
          <Show when={lastPlayedInstance() && played()}>
            <div class="home-played">
              <span class="home-played-text">{played()}</span>
              <button type="button" class="home-show-log" onClick={() => games.showLog(lastPlayedInstance()!)}>
                {t("games.showLog")}
              </button>
            </div>
          </Show>
          <p class="home-note">{t("home.playMore")}</p>
        </Show>
        <Show when={!lastPlayed() && !noInstances()}>
          <p class="home-line">{t("home.lonely")}</p>
          <p class="home-note">{t("home.playMore")}</p>
        </Show>
        <Show when={noInstances()}>
          <p class="home-line">{t("home.noInstances")}</p>
          <A href="/instances?createInstance=true" class="home-add" activeClass="" inactiveClass="">
            <PlusIcon class="home-add-icon" />
            {` ${t("home.addInstance")}`}
          </A>
        </Show>
        {/* A count is only shown once a list has come: 0 would claim an empty game it never saw. */}
        <Switch>
          <Match when={servers.status() === "received"}>
            <div class="home-players-row">
              <p class="home-players">{t("home.playersOnline", { count: servers.playersOnline() })}</p>
              {/* Beside the count, not in it: the count's own line stays as it is. */}
              <Show when={servers.stale()}>
                <span class="home-players-stale">{t("home.lastKnown")}</span>
              </Show>
            </div>
          </Match>
          <Match when={servers.status() === "unreachable"}>
            <p class="home-players">{t("home.playersUnavailable")}</p>
          </Match>
          <Match when={servers.status() === "waiting"}>
            <p class="home-players">{t("home.playersCounting")}</p>
          </Match>
        </Switch>
      </div>
    </div>
  );
}
