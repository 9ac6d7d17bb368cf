// Small pure helpers behind the texts and sizes the views show.
import { formatNumber, t } from "../i18n";

/** Width of the progress track in pixels (12rem). */
export const PROGRESS_TRACK_WIDTH = 192;

/** Game version as shown: 99 is build 38 without custom maps. */
export function versionLine(version: number): string {
  const shown = `${version === 99 ? 38 : version}${buildLetter(version)}`;
  return version === 99 ? t("version.noCustomMaps", { version: shown }) : shown;
}

function buildLetter(version: number): string {
  switch (version) {
    case 99:
    case 38:
      return "f";
    case 37:
      return "c";
    case 36:
    case 34:
      return "b";
    default:
      return "";
  }
}

/**
 * The raw hue of a version's colour, 45 degrees per version; the colour model takes it modulo
 * 360. Instances and servers share it; a server's version that is no number gets hue 0.
 */
export function versionHue(version: unknown): number {
  return typeof version === "number" && Number.isFinite(version) ? version * 45 : 0;
}

export function versionColor(version: unknown): string {
  return `hsl(${versionHue(version)}, 100%, 60%)`;
}

/** Bytes as decimal megabytes with two places: 1.23/98.77MB, in this one form in every language. */
export function progressFigures(received: number, total: number): string {
  return `${(received / 1_000_000).toFixed(2)}/${(total / 1_000_000).toFixed(2)}MB`;
}

/** All bytes in means the core is now unpacking (it sends no events for that). */
export function progressPhase(received: number, total: number): string {
  return received === total ? t("progress.extracting") : t("progress.downloading");
}

/** Bar width in pixels, unrounded; an empty archive counts as complete. */
export function progressBarWidth(received: number, total: number): number {
  if (total === 0) return PROGRESS_TRACK_WIDTH;
  return (PROGRESS_TRACK_WIDTH * received) / total;
}

export const NAME_MAX_LENGTH = 32;

/**
 * Why a new instance name cannot be used, or null when it can. The folder is
 * the install location joined with the name, so names that are no single
 * folder of their own (empty, ".", "..", anything with "/") are refused:
 * deleting such an instance would remove the install location or its parent.
 */
export function instanceNameProblem(name: string, existing: readonly { name: string }[]): string | null {
  if (existing.some((instance) => instance.name === name)) return t("name.exists");
  if (name.length === 0) return t("name.empty");
  if (name === "." || name === "..") return t("name.dots");
  if (name.includes("/")) return t("name.slash");
  if (name.includes("\0")) return t("name.nul");
  return null;
}

/** The name an imported folder gets: its last path component. */
export function importedName(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? path : path.slice(slash + 1);
}

/** A transfer rate in decimal megabytes per second, written the language's way: "12.4 MB/s". */
export function transferRate(bytesPerSecond: number): string {
  const megabytes = Math.max(0, bytesPerSecond) / 1_000_000;
  // Below 1 MB/s a second decimal keeps a slow line from reading as nothing at all.
  return t("speed.rate", { rate: formatNumber(megabytes, megabytes < 1 ? 2 : 1) });
}

/** Time left, rounded the way people say it: "about 2 min left", "about 1 h 10 min left". */
export function timeLeft(seconds: number): string {
  if (seconds < 60) return t("speed.underAMinute");
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return t("speed.minutes", { minutes });
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? t("speed.hours", { hours }) : t("speed.hoursMinutes", { hours, minutes: rest });
}

/**
 * The line under the figures: rate and time left. Without a rate (nothing arrived
 * lately) only the rate is shown, as there is nothing to tell the time left by.
 */
export function speedLine(bytesPerSecond: number, received: number, total: number): string {
  const rate = transferRate(bytesPerSecond);
  if (!(bytesPerSecond > 0)) return rate;
  return `${rate} · ${timeLeft(Math.max(0, total - received) / bytesPerSecond)}`;
}
