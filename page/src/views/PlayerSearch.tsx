import { createSignal, onCleanup, Show } from "solid-js";
import { t } from "../i18n";
import { safeText } from "../lib/text";
import { searchPlayer, type PlayerRecord } from "../players/playerSearch";
import { formatFirstSeen, formatLastSeen } from "../players/playerTimes";
import "../players/players.css";

// Everything from the web service is shown as text, never as markup.
function PlayerCard(props: { player: PlayerRecord }) {
  return (
    <div class="player-card">
      <p class="player-card-name">{safeText(props.player.name)}</p>
      <p class="player-phone">{t("players.phoneNumber", { value: safeText(props.player.phoneNumber) })}</p>
      <p class="player-game-id">{t("players.gameId", { value: safeText(props.player.gameId) })}</p>
      <p class="player-steam-id">{t("players.steamId", { value: safeText(props.player.steamId) })}</p>
      <p class="player-first-seen">{t("players.firstSeen", { value: formatFirstSeen(props.player.firstSeen) })}</p>
      <p class="player-last-seen">{t("players.lastSeen", { value: formatLastSeen(props.player.lastSeen) })}</p>
    </div>
  );
}

export default function PlayerSearch() {
  const [player, setPlayer] = createSignal<PlayerRecord | null>(null);
  const [errorText, setErrorText] = createSignal("");
  const [input, setInput] = createSignal("");
  const [pending, setPending] = createSignal(0);
  let newestSearch = 0;
  let running: AbortController | undefined;
  // Leaving the view gives up a search nobody will see.
  onCleanup(() => running?.abort());

  const search = async () => {
    const typed = input();
    if (typed.length === 0) return;
    const ticket = ++newestSearch;
    // Only the newest search is shown, so an older one still waiting is given up.
    running?.abort();
    const controller = new AbortController();
    running = controller;
    setPending((count) => count + 1);
    const outcome = await searchPlayer(typed, controller.signal);
    if (running === controller) running = undefined;
    setPending((count) => count - 1);
    // A slower, older search must not overwrite a newer one.
    if (ticket !== newestSearch) return;
    if (outcome.kind === "found") {
      setPlayer(outcome.player);
      setErrorText("");
    } else if (outcome.kind === "refused") {
      setErrorText(outcome.error);
    }
  };

  return (
    <div class="player-search">
      <h1 class="player-search-heading">{t("players.heading")}</h1>
      <Show when={player()}>{(shown) => <PlayerCard player={shown()} />}</Show>
      <p class="player-input-line">
        <label for="playerSearchInput">{`${t("players.input")} `}</label>
        <input
          type="text"
          id="playerSearchInput"
          class="player-input"
          classList={{ "has-error": errorText().length > 0 }}
          aria-invalid={errorText().length > 0}
          aria-describedby={errorText().length > 0 ? "playerSearchError" : undefined}
          value={input()}
          onInput={(event) => setInput(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void search();
          }}
        />
      </p>
      <Show when={errorText().length > 0}>
        <p class="player-error" id="playerSearchError" role="alert">
          {errorText()}
        </p>
      </Show>
      <button
        type="button"
        class="player-search-button"
        aria-busy={pending() > 0}
        onClick={() => void search()}
      >
        {t("players.search")}
      </button>
    </div>
  );
}
