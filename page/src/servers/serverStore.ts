// The page-level server list: fetched at script start, every 15 seconds and on demand, for the
// whole life of the page whichever view is shown.
import { batch, createContext, createRoot, createSignal, useContext, type Accessor } from "solid-js";
import { assetBaseUrl, hiddenServerAddresses, webServiceUrl } from "../config";
import { createLatest } from "../lib/latest";
import { prepareServers, type PrepareOptions, type PreparedServer } from "./servers";

export const refreshIntervalMs = 15_000;

/** How far the page has got with the list: none asked yet or in flight, none came, or one came. */
export type ListStatus = "waiting" | "unreachable" | "received";

export interface ServerListStore {
  /** Players on every server that is not hidden; 0 until the first answer, kept on failure. */
  playersOnline: Accessor<number>;
  /** "received" once any list has come; until then whether the fetches so far have failed. */
  status: Accessor<ListStatus>;
  /** Whether the newest fetch failed, so that what is shown is the last list known. */
  stale: Accessor<boolean>;
  /** Whether `error` is a fetch failure of this list, cleared since or not. */
  isListFailure: (error: unknown) => boolean;
  /** Whether `error` was a fetch failure of this list that a later fetch has cleared. */
  recovered: (error: unknown) => boolean;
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
  const [held, setHeld, players, setPlayers, status, setStatus] = createRoot(() => [
    ...createSignal<Held>({ servers: [], failure: null }),
    ...createSignal(0),
    ...createSignal<ListStatus>("waiting"),
  ] as const);
  // Every failure this store has held, so an error display can tell one of them from others.
  const failures = new WeakSet<object>();
  const failuresOtherwise = new Set<unknown>();
  const remember = (error: unknown) => {
    if ((typeof error === "object" && error !== null) || typeof error === "function") failures.add(error);
    else failuresOtherwise.add(error);
  };
  const wasHeld = (error: unknown) =>
    (typeof error === "object" && error !== null) || typeof error === "function"
      ? failures.has(error)
      : failuresOtherwise.has(error);
  const latest = createLatest();
  let timer: ReturnType<typeof setInterval> | undefined;

  const currentServers = () => {
    const { servers, failure } = held();
    if (failure) throw failure.error;
    return servers;
  };

  const refresh = async () => {
    // A request still unanswered when the next one starts is given up: its answer would be
    // dropped anyway, and requests left open to a service that never answers fill the
    // connections to that host until nothing else (Player Search included) gets through.
    const attempt = latest.begin();
    try {
      const response = await fetch(`${options.webServiceUrl}/api/servers`, { signal: attempt.signal });
      const answer: unknown = await response.json();
      if (!attempt.isCurrent()) return;
      const prepared = prepareServers(answer, options);
      batch(() => {
        setHeld({ servers: prepared.servers, failure: null });
        setPlayers(prepared.playersOnline);
        setStatus("received");
      });
    } catch (error) {
      if (!attempt.isCurrent()) return;
      // The list is kept but not shown while the failure is held; Home keeps its number.
      remember(error);
      batch(() => {
        setHeld((last) => ({ servers: last.servers, failure: { error } }));
        if (status() === "waiting") setStatus("unreachable");
      });
    } finally {
      attempt.finish();
    }
  };

  const start = (intervalMs = refreshIntervalMs) => {
    if (timer !== undefined) return;
    timer = setInterval(() => void refresh(), intervalMs);
    void refresh();
  };

  const recovered = (error: unknown) => held().failure === null && wasHeld(error);

  const stale = () => held().failure !== null;

  return { playersOnline: players, status, stale, isListFailure: wasHeld, recovered, currentServers, refresh, start };
}

// The page's own list, for the whole life of the page.
const pageStore = createServerListStore({ webServiceUrl, assetBaseUrl, hiddenServerAddresses });

/** The list the views show: the page's own, unless a provider hands them another. */
export const ServerListContext = createContext<ServerListStore>(pageStore);

export function useServerList(): ServerListStore {
  return useContext(ServerListContext);
}

/** Starts a fetch of the page's list at once. */
export const refreshServerList = pageStore.refresh;

/** Starts the page-level fetch and its repeat timer; called once at script start. */
export function startServerListRefresh(): void {
  pageStore.start();
}
