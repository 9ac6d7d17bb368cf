// The player lookup call of the web service.
import { webServiceUrl } from "../config";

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

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Reads the service's answer: the first player on success, the error text otherwise. */
export function readSearchAnswer(answer: unknown): SearchOutcome {
  if (!isObject(answer)) return { kind: "unanswered" };
  if (answer.success === true) {
    const players = Array.isArray(answer.players) ? answer.players : [];
    const first: unknown = players[0];
    return { kind: "found", player: isObject(first) ? first : null };
  }
  const error = answer.error;
  return { kind: "refused", error: error === undefined || error === null ? "" : String(error) };
}

/** Looks the text up. Nothing is sent for an empty text; a space is searched for as typed. */
export async function searchPlayer(text: string): Promise<SearchOutcome> {
  if (text.length === 0) return { kind: "unanswered" };
  try {
    const response = await fetch(playerLookupUrl(text));
    return readSearchAnswer(await response.json());
  } catch {
    // Unreachable service or an answer that is not JSON: the page stays as it was.
    return { kind: "unanswered" };
  }
}
