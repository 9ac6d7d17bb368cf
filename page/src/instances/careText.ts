// The texts of the care for installed games: sizes on disk, and what Verify found.
import { formatNumber, language, t } from "../i18n";
import type { DamagedFile, FileProblem, VerifyReport } from "../core/commands";

/** How many damaged files the result lists by name; the rest are counted. */
export const LISTED_DAMAGE = 20;

const UNITS = ["size.kilobytes", "size.megabytes", "size.gigabytes", "size.terabytes"] as const;

/**
 * Bytes on disk in decimal units, as the page writes its other sizes: "1.2 GB", "830.5 MB",
 * with the language's decimal mark. Below a kilobyte the bytes are counted whole.
 */
export function sizeText(bytes: number): string {
  if (!(bytes >= 1000)) return t("size.bytes", { size: formatNumber(Math.max(0, Math.round(bytes || 0))) });
  let value = bytes / 1000;
  let unit = 0;
  // 999.96 kB would show as "1000.0 kB": such a figure moves up a unit too.
  while (value >= 999.95 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return t(UNITS[unit], { size: formatNumber(value, 1) });
}

/** A whole count with the language's grouping: 2,516 in English, 2.516 in German. */
export function groupedCount(count: number): string {
  return new Intl.NumberFormat(language()).format(count);
}

const PROBLEM_KEYS: Record<FileProblem, Parameters<typeof t>[0]> = {
  missing: "verify.missing",
  changed: "verify.changed",
  not_a_file: "verify.notAFile",
  unreadable: "verify.unreadable",
  not_executable: "verify.notExecutable",
};

/** One damaged file as listed: its path and what is wrong with it. */
export function damageLine(file: DamagedFile): string {
  const key = PROBLEM_KEYS[file.problem];
  return t("verify.line", { path: file.path, problem: key ? t(key) : file.problem });
}

export interface VerifyResultText {
  /** The one-line summary: all is well, or how many files differ. */
  summary: string;
  /** The first damaged files, one line each. */
  lines: string[];
  /** "and 3 more", or null when every damaged file is listed. */
  more: string | null;
}

/** What Verify found, as the dialog shows it. */
export function verifyResultText(report: VerifyReport): VerifyResultText {
  const damaged = report.damaged.length;
  if (damaged === 0) {
    return { summary: t("verify.allGood", { count: groupedCount(report.files) }), lines: [], more: null };
  }
  const rest = damaged - LISTED_DAMAGE;
  return {
    summary: t("verify.damaged", { count: groupedCount(damaged) }),
    lines: report.damaged.slice(0, LISTED_DAMAGE).map(damageLine),
    more: rest > 0 ? t("verify.more", { count: groupedCount(rest) }) : null,
  };
}
