// The Instances view's search and sort: which cards it shows, and in what order.
import type { Instance } from "../core/wire";

// "listed" keeps the order of the settings' list, as the view always showed it.
export type InstanceSort = "listed" | "name" | "last_played" | "time_played" | "version";
export const INSTANCE_SORTS: readonly InstanceSort[] = ["listed", "name", "last_played", "time_played", "version"];

export function isInstanceSort(value: unknown): value is InstanceSort {
  return typeof value === "string" && (INSTANCE_SORTS as readonly string[]).includes(value);
}

// Letters whose stroke or bar is part of the letter, so no decomposition takes it off.
const STROKED: Record<string, string> = { ł: "l", ø: "o", đ: "d", ħ: "h", ı: "i", ŧ: "t" };

/** A text for matching: accents taken off, case folded, so "Élan" and "elan" are one. */
export function foldText(text: string): string {
  return text
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toLocaleLowerCase()
    .replace(/[łøđħıŧ]/g, (letter) => STROKED[letter])
    .normalize("NFC");
}

/** Whether an instance's name holds the search, ignoring case and accents; an empty search holds all. */
export function matchesSearch(name: string, search: string): boolean {
  const wanted = foldText(search.trim());
  return wanted.length === 0 || foldText(name).includes(wanted);
}

/** What the sorts read of an instance's play: last start (ms) and seconds played. */
export interface PlayFigures {
  lastStart: number | null;
  totalSeconds: number;
}

// Build 38 without custom maps (99) is build 38 for ordering.
const buildOf = (version: number) => (version === 99 ? 38 : version);

/**
 * The instances that match the search, in the chosen order: names alphabetically in the
 * language's collation; the most recently played, the most played and the newest build first.
 * Ties, and instances never played, follow by name.
 */
export function orderInstances<T extends Instance>(
  instances: readonly T[],
  search: string,
  sort: InstanceSort,
  play: (name: string) => PlayFigures | undefined,
  locale?: string,
): T[] {
  const collator = new Intl.Collator(locale, { sensitivity: "base", numeric: true });
  const byName = (a: T, b: T) => collator.compare(a.name, b.name);
  const key = (instance: T): number => {
    switch (sort) {
      case "last_played":
        return play(instance.name)?.lastStart ?? Number.NEGATIVE_INFINITY;
      case "time_played":
        return play(instance.name)?.totalSeconds ?? 0;
      case "version":
        return buildOf(instance.version);
      default:
        return 0;
    }
  };
  const shown = instances.filter((instance) => matchesSearch(instance.name, search));
  if (sort === "listed") return shown;
  return shown
    .sort((a, b) => {
      const first = key(b);
      const second = key(a);
      if (first !== second) return first > second ? 1 : -1;
      return byName(a, b);
    });
}
