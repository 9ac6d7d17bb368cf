// The page-level server list: fetched at script start, every 15 seconds and on demand, for the
// whole life of the page whichever view is shown.
import { batch, createRoot, createSignal, type Accessor } from "solid-js";
import { assetBaseUrl, hiddenServerAddresses, webServiceUrl } from "../config";
import { prepareServers, type PrepareOptions, type PreparedServer } from "./servers";

export const refreshIntervalMs = 15_000;

export interface ServerListStore {
  /** Players on every server that is not hidden; 0 until the first answer, kept on failure. */
  playersOnline: Accessor<number>;
  /** The current list; throws the held error while the newest fetch has failed. */
  currentServers: () => readonly PreparedServer[];
  /** Fetches once; only the newest fetch's answer (or failure) is taken. */
  refresh: () => Promise<void>;
  /** Fetches now and then every `intervalMs` for the life of the page. */
  start: (intervalMs?: number) => void;
}

interface Held {
  servers: readonly PreparedServer[];
  /** The failure of the newest fetch, until a later one succeeds. */
  failure: { error: unknown } | null;
}

export function createServerListStore(options: PrepareOptions & { webServiceUrl: string }): ServerListStore {
  // A root of their own: these signals outlive every view.
  const [held, setHeld, players, setPlayers] = createRoot(() => [
    ...createSignal<Held>({ servers: [], failure: null }),
    ...createSignal(0),
  ] as const);
  let newestFetch = 0;
  let pending: AbortController | undefined;
  let timer: ReturnType<typeof setInterval> | undefined;

  const currentServers = () => {
    const { servers, failure } = held();
    if (failure) throw failure.error;
    return servers;
  };

  const refresh = async () => {
    const ticket = ++newestFetch;
    // A request still unanswered when the next one starts is given up: its answer would be
    // dropped anyway, and requests left open to a service that never answers fill the
    // connections to that host until nothing else (Player Search included) gets through.
    pending?.abort();
    const controller = new AbortController();
    pending = controller;
    try {
      const response = await fetch(`${options.webServiceUrl}/api/servers`, { signal: controller.signal });
      const answer: unknown = await response.json();
      if (ticket !== newestFetch) return;
      const prepared = prepareServers(answer, options);
      batch(() => {
        setHeld({ servers: prepared.servers, failure: null });
        setPlayers(prepared.playersOnline);
      });
    } catch (error) {
      if (ticket !== newestFetch) return;
      // The list is kept but not shown while the failure is held; Home keeps its number.
      setHeld((last) => ({ servers: last.servers, failure: { error } }));
    } finally {
      if (pending === controller) pending = undefined;
    }
  };

  const start = (intervalMs = refreshIntervalMs) => {
    if (timer !== undefined) return;
    timer = setInterval(() => void refresh(), intervalMs);
    void refresh();
  };

  return { playersOnline: players, currentServers, refresh, start };
}

const pageStore = createServerListStore({ webServiceUrl, assetBaseUrl, hiddenServerAddresses });

/** Players online across the shown servers (Home's players line). */
export const playersOnline: Accessor<number> = pageStore.playersOnline;

/** The current list of the page; reading it while a fetch failure is held throws that failure. */
export const currentServers = pageStore.currentServers;

/** Starts a fetch at once (tab clicks). */
export const refreshServerList = pageStore.refresh;

/** Starts the page-level fetch and its repeat timer; called once at script start. */
export function startServerListRefresh(): void {
  pageStore.start();
}
