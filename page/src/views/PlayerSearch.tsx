import { createSignal, onCleanup, Show } from "solid-js";
import { t } from "../i18n";
import { createLatest } from "../lib/latest";
import PlayerCard from "../players/PlayerCard";
import { searchPlayer, type PlayerRecord } from "../players/playerSearch";
import "../players/players.css";

export default function PlayerSearch() {
  const [player, setPlayer] = createSignal<PlayerRecord | null>(null);
  const [errorText, setErrorText] = createSignal("");
  const [input, setInput] = createSignal("");
  const [pending, setPending] = createSignal(0);
  const latest = createLatest();
  // Leaving the view gives up a search nobody will see.
  onCleanup(latest.drop);

  const search = async () => {
    const typed = input();
    if (typed.length === 0) return;
    // Only the newest search is shown, so an older one still waiting is given up.
    const attempt = latest.begin();
    setPending((count) => count + 1);
    const outcome = await searchPlayer(typed, attempt.signal);
    attempt.finish();
    setPending((count) => count - 1);
    // A slower, older search must not overwrite a newer one.
    if (!attempt.isCurrent()) return;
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
