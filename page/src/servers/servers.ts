// The server list's pure logic: preparing the web service's answer, and what a card shows.
// Everything here treats the answer as untrusted data; the view renders it only as text.
import { t, type MessageKey } from "../i18n";
import { isRecord, safeText } from "../lib/text";

/** One record of the web service's "/api/servers" answer; only these keys are relied on. */
export interface ServerRecord {
  address?: unknown;
  name?: unknown;
  emoji?: unknown;
  players?: unknown;
  maxPlayers?: unknown;
  masterServer?: unknown;
  build?: unknown;
  icon?: unknown;
  customMode?: unknown;
  map?: unknown;
  gameType?: unknown;
  tps?: unknown;
  version?: unknown;
  latency?: unknown;
}

/** A record after preparation: the name carries the emoji, build is text, icon is an address. */
export interface PreparedServer extends ServerRecord {
  name: string;
  players: number;
  build: string;
  icon: string;
}

export interface PreparedList {
  servers: PreparedServer[];
  playersOnline: number;
}

export interface PrepareOptions {
  hiddenServerAddresses: readonly string[];
  assetBaseUrl: string;
}

export type MasterServer = "vorn" | "vanilla";

function playerCount(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function iconAddress(icon: unknown, fallback: string): string {
  return typeof icon === "string" && icon.length > 0 ? icon : fallback;
}

/**
 * Prepares the answer of "/api/servers": drops hidden servers, puts the emoji in front of the
 * name, fills in default icons and adds up the players of every server left.
 * Throws when the answer is not an array, so the caller holds that as the fetch's error.
 */
export function prepareServers(answer: unknown, options: PrepareOptions): PreparedList {
  if (!Array.isArray(answer)) {
    throw new TypeError(t("servers.notAList"));
  }
  const hidden = new Set(options.hiddenServerAddresses);
  const servers: PreparedServer[] = [];
  let playersOnline = 0;
  for (const record of answer) {
    // A malformed entry cannot be shown; it must not take the rest of the list with it.
    if (!isRecord(record)) continue;
    if (typeof record.address === "string" && hidden.has(record.address)) continue;
    const emoji = safeText(record.emoji);
    const name = safeText(record.name);
    const players = playerCount(record.players);
    playersOnline += players;
    const vorn = record.masterServer === "vorn";
    const defaultIcon = `${options.assetBaseUrl}/img/default/${vorn ? "freeweekend" : "subrosa"}.png`;
    servers.push({
      ...record,
      name: emoji.length > 0 ? `${emoji} ${name}` : name,
      players,
      build: safeText(record.build),
      icon: iconAddress(record.icon, defaultIcon),
    });
  }
  return { servers, playersOnline };
}

/** The servers of one master server, most players first; equal counts keep the answer's order. */
export function serversForTab(servers: readonly PreparedServer[], tab: MasterServer): PreparedServer[] {
  // Array.prototype.sort is stable, which keeps the answer's order among equal counts.
  return servers.filter((server) => server.masterServer === tab).sort((a, b) => b.players - a.players);
}

const gameTypeNames: Readonly<Record<number, MessageKey>> = {
  2: "gameType.race",
  3: "gameType.round",
  4: "gameType.world",
  5: "gameType.eliminator",
  6: "gameType.coop",
  7: "gameType.versus",
};

/** Name of a standard game mode; nothing for a number the launcher does not know. */
export function gameTypeName(gameType: unknown): string {
  const key = typeof gameType === "number" ? gameTypeNames[gameType] : undefined;
  return key ? t(key) : "";
}

function customModeName(customMode: unknown): string | undefined {
  if (typeof customMode !== "object" || customMode === null) return undefined;
  return safeText((customMode as { name?: unknown }).name);
}

/** Mode and map of a card: a custom mode names both, a standard one follows its game type. */
export function modeAndMap(server: ServerRecord): { mode: string; map: string } {
  const custom = customModeName(server.customMode);
  if (custom !== undefined) {
    return { mode: custom, map: safeText(server.map).toLowerCase() };
  }
  return { mode: gameTypeName(server.gameType), map: server.gameType === 4 ? "test2" : "round" };
}

/** "59.99 TPS" style text, or null when the server reports no ticks per second. */
export function tpsText(tps: unknown): string | null {
  if (typeof tps !== "number" || !Number.isFinite(tps) || tps === 0) return null;
  // Two decimals with a point in every language: the card's fixed form.
  return t("servers.tps", { tps: tps.toFixed(2) });
}

/** The version text of a card: the version directly followed by the build. */
export function versionText(server: PreparedServer): string {
  return `${safeText(server.version)}${server.build}`;
}
