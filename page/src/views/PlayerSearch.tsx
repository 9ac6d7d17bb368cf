import { createSignal, Show } from "solid-js";
import { searchPlayer, type PlayerRecord } from "../players/playerSearch";
import { formatFirstSeen, formatLastSeen } from "../players/playerTimes";
import "../players/players.css";

function text(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

// Everything from the web service is shown as text, never as markup.
function PlayerCard(props: { player: PlayerRecord }) {
  return (
    <div class="player-card">
      <p class="player-card-name">{text(props.player.name)}</p>
      <p class="player-phone">{`Phone Number: ${text(props.player.phoneNumber)}`}</p>
      <p class="player-game-id">{`Game ID: ${text(props.player.gameId)}`}</p>
      <p class="player-steam-id">{`Steam ID: ${text(props.player.steamId)}`}</p>
      <p class="player-first-seen">{`First seen: ${formatFirstSeen(props.player.firstSeen)}`}</p>
      <p class="player-last-seen">{`Last seen: ${formatLastSeen(props.player.lastSeen)}`}</p>
    </div>
  );
}

export default function PlayerSearch() {
  const [player, setPlayer] = createSignal<PlayerRecord | null>(null);
  const [errorText, setErrorText] = createSignal("");
  const [input, setInput] = createSignal("");
  const [pending, setPending] = createSignal(0);
  let newestSearch = 0;

  const search = async () => {
    const typed = input();
    if (typed.length === 0) return;
    const ticket = ++newestSearch;
    setPending((count) => count + 1);
    const outcome = await searchPlayer(typed);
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
      <h1 class="player-search-heading">Player Search</h1>
      <Show when={player()}>{(shown) => <PlayerCard player={shown()} />}</Show>
      <p class="player-input-line">
        {"Input: "}
        <input
          type="text"
          class="player-input"
          classList={{ "has-error": errorText().length > 0 }}
          value={input()}
          onInput={(event) => setInput(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void search();
          }}
        />
      </p>
      <Show when={errorText().length > 0}>
        <p class="player-error">{errorText()}</p>
      </Show>
      <button
        type="button"
        class="player-search-button"
        aria-busy={pending() > 0}
        onClick={() => void search()}
      >
        Search
      </button>
    </div>
  );
}
