import { A } from "@solidjs/router";
import { Match, Show, Switch } from "solid-js";
import InstanceCard from "../components/InstanceCard";
import { PlusIcon } from "../components/icons";
import { t } from "../i18n";
import { playedText } from "../lib/played";
import { playersOnline, serverListStatus } from "../servers/serverStore";
import { useStores } from "../stores/context";

export default function Home() {
  const { settingsStore, instanceStore, gameStore } = useStores();
  // Both follow the settings as published (fetched or saved), not every change in between.
  const lastPlayed = () => settingsStore.settings()?.lastPlayed ?? null;
  const noInstances = () => (settingsStore.settings()?.instances.length ?? 0) === 0;
  const lastPlayedInstance = () => instanceStore.instances().find((instance) => instance.name === lastPlayed());
  const played = () => {
    const time = gameStore.playTime(lastPlayed() ?? "");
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
            onClick={(instance) => instanceStore.openInstance(instance)}
            running={gameStore.runningCount(lastPlayed() ?? "")}
            tooltip={played()}
            onStop={(instance) => gameStore.stop(instance)}
          />
          <Show when={lastPlayedInstance() && played()}>
            <div class="home-played">
              <span class="home-played-text">{played()}</span>
              <button type="button" class="home-show-log" onClick={() => gameStore.showLog(lastPlayedInstance()!)}>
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
          <Match when={serverListStatus() === "received"}>
            <p class="home-players">{t("home.playersOnline", { count: playersOnline() })}</p>
          </Match>
          <Match when={serverListStatus() === "unreachable"}>
            <p class="home-players">{t("home.playersUnavailable")}</p>
          </Match>
          <Match when={serverListStatus() === "waiting"}>
            <p class="home-players">{t("home.playersCounting")}</p>
          </Match>
        </Switch>
      </div>
    </div>
  );
}
