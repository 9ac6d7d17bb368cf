// The player lookup call of the web service.
import { webServiceUrl } from "../config";
import { isRecord, safeText } from "../lib/text";

export interface PlayerRecord {
  name?: unknown;
  phoneNumber?: unknown;
  gameId?: unknown;
  steamId?: unknown;
  firstSeen?: unknown;
  lastSeen?: unknown;
}

/** What a search turned out to be; "unanswered" changes nothing on the page. */
export type SearchOutcome =
  | { kind: "found"; player: PlayerRecord | null }
  | { kind: "refused"; error: string }
  | { kind: "unanswered" };

/** The lookup address: the text exactly as typed, percent-encoded as one URI component. */
export function playerLookupUrl(text: string): string {
  return `${webServiceUrl}/api/player/${encodeURIComponent(text)}`;
}

/** Reads the service's answer: the first player on success, the error text otherwise. */
export function readSearchAnswer(answer: unknown): SearchOutcome {
  if (!isRecord(answer)) return { kind: "unanswered" };
  if (answer.success === true) {
    const players = Array.isArray(answer.players) ? answer.players : [];
    const first: unknown = players[0];
    return { kind: "found", player: isRecord(first) ? first : null };
  }
  return { kind: "refused", error: safeText(answer.error) };
}

/** How long a search may wait for the whole answer before it is given up. */
export const searchTimeoutMs = 15_000;

/**
 * Looks the text up. Nothing is sent for an empty text; a space is searched for as typed.
 * A search still unanswered after `searchTimeoutMs`, or once `cancel` fires, is given up and
 * counts as unanswered, so a service that accepts and never answers cannot hold it for ever.
 */
export async function searchPlayer(text: string, cancel?: AbortSignal): Promise<SearchOutcome> {
  if (text.length === 0) return { kind: "unanswered" };
  const controller = new AbortController();
  const giveUp = () => controller.abort();
  const timer = setTimeout(giveUp, searchTimeoutMs);
  cancel?.addEventListener("abort", giveUp);
  if (cancel?.aborted) giveUp();
  try {
    const response = await fetch(playerLookupUrl(text), { signal: controller.signal });
    return readSearchAnswer(await response.json());
  } catch {
    // Unreachable service, an answer that is not JSON, or given up: the page stays as it was.
    return { kind: "unanswered" };
  } finally {
    clearTimeout(timer);
    cancel?.removeEventListener("abort", giveUp);
  }
}
