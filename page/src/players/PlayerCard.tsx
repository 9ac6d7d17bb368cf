import { t } from "../i18n";
import { safeText } from "../lib/text";
import type { PlayerRecord } from "./playerSearch";
import { formatFirstSeen, formatLastSeen } from "./playerTimes";

// Everything from the web service is shown as text, never as markup.
export default function PlayerCard(props: { player: PlayerRecord }) {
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
