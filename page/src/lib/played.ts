// Texts about games: time played, and how a game ended.
import { t } from "../i18n";

/** "Played less than a minute", "Played 45 min", "Played 3 h", "Played 3 h 20 min". */
export function playedText(totalSeconds: number): string {
  const minutes = Math.floor(totalSeconds / 60);
  if (!(minutes >= 1)) return t("games.playedLessThanMinute");
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return t("games.playedMinutes", { minutes: rest });
  return rest === 0 ? t("games.playedHours", { hours }) : t("games.playedHoursMinutes", { hours, minutes: rest });
}

/** "Running", or "Running (2)" when more than one game of the instance runs. */
export function runningText(count: number): string {
  return count > 1 ? t("games.runningCount", { count }) : t("games.running");
}

export interface GameEnding {
  exitCode: number | null;
  signal: number | null;
  signalName: string | null;
}

/** "a ended with exit status 3", "a ended with signal SIGSEGV (11)". */
export function endingText(name: string, ending: GameEnding): string {
  if (ending.exitCode !== null) return t("games.endedWithStatus", { name, code: ending.exitCode });
  if (ending.signal !== null) {
    return ending.signalName
      ? t("games.endedBySignal", { name, signal: ending.signalName, number: ending.signal })
      : t("games.endedBySignalNumber", { name, number: ending.signal });
  }
  return t("games.endedUnknown", { name });
}
