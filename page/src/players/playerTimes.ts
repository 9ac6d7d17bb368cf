// How the player card shows when a player was first and last seen. Both forms are fixed in
// English (month/day/year, and the English relative-time formatter) in every language.
import { t } from "../i18n";

/** What the card shows for a time it cannot read, in the language in use. */
export const unknownTime = (): string => t("players.unknownTime");

/** A Date for a time value from the web service, or null when it holds no valid time. */
function toDate(value: unknown): Date | null {
  // new Date(null) and new Date(true) would give real dates; only text and numbers are times.
  if (typeof value !== "string" && typeof value !== "number") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** The local calendar date as month/day/year, without padding (3/7/2024). */
export function formatFirstSeen(value: unknown): string {
  const date = toDate(value);
  if (!date) return unknownTime();
  return `${date.getMonth() + 1}/${date.getDate()}/${date.getFullYear()}`;
}

const relativeTime = new Intl.RelativeTimeFormat("en", { style: "short", numeric: "always" });

/**
 * How long ago, by the first local calendar field that differs upwards: years, then months,
 * days and hours; otherwise the minute difference, which may be zero or negative.
 * Calendar fields, not elapsed time: 31 December 23:59 is "1 yr. ago" on 1 January 00:01.
 */
export function formatLastSeen(value: unknown, now: Date = new Date()): string {
  const date = toDate(value);
  if (!date) return unknownTime();
  const steps: [number, Intl.RelativeTimeFormatUnit][] = [
    [now.getFullYear() - date.getFullYear(), "year"],
    [now.getMonth() - date.getMonth(), "month"],
    [now.getDate() - date.getDate(), "day"],
    [now.getHours() - date.getHours(), "hour"],
  ];
  for (const [difference, unit] of steps) {
    if (difference > 0) return relativeTime.format(-difference, unit);
  }
  return relativeTime.format(-(now.getMinutes() - date.getMinutes()), "minute");
}
