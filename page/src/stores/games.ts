import { batch, onCleanup } from "solid-js";
import { createStore, produce, reconcile } from "solid-js/store";
import * as core from "../core/commands";
import { onGameEnded, onGameRunning, onGameStartFailed, type EndedGame } from "../core/events";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import { endingText, type GameEnding } from "../lib/played";
import { errorText } from "../lib/text";
import { createLogFollow } from "../logs/logFollow";
import type { NoticeStore } from "./notices";

/** A game that ends this soon, and not well, is worth telling the user about. */
export const EARLY_END_SECONDS = 10;

// The game is started by its full path; a program named without one is the wrapper from the
// launch options, and the core puts its name before the system's words.
const WRAPPER_NOT_FOUND = /^[^/\s:]+: No such file or directory \(os error 2\)$/;

// The game itself (no wrapper's name before the words) could not be run: its execute bit is gone.
const GAME_NOT_EXECUTABLE = /^Permission denied \(os error 13\)$/;

/** Plain words for a start the core refused, when its raw reason is one we know. */
export function startFailureHint(reason: string): string | undefined {
  if (WRAPPER_NOT_FOUND.test(reason)) return t("games.wrapperNotFound");
  if (GAME_NOT_EXECUTABLE.test(reason)) return t("games.notExecutable");
  return undefined;
}

/** How often the time played is read again while a game runs (the watcher saves it every 20 s). */
export const PLAYED_REFRESH_MS = 30_000;

export interface PlayTime {
  totalSeconds: number;
  /** Milliseconds since the epoch. */
  lastStart: number | null;
}

interface GameState {
  /** Running games by id, with their instance's name. */
  running: Record<number, string>;
  played: Record<string, PlayTime>;
}

export type GameStore = ReturnType<typeof createGameStore>;

/**
 * The games the core started, as its events tell: which run, what ended badly, and the time
 * played per instance. Created inside the page's root; its subscriptions end with it.
 */
export function createGameStore(
  notices: NoticeStore,
  findInstance: (name: string) => Instance | undefined,
  launch: (instance: Instance) => void,
) {
  const [state, setState] = createStore<GameState>({ running: {}, played: {} });
  /** Ids that ended, so a late answer about running games cannot bring them back. */
  const ended = new Set<number>();

  // The newest log of one instance at a time, shown in the window and followed while it grows.
  const logs = createLogFollow();
  onCleanup(() => logs.close());
  const showLog = (instance: Instance) => logs.open(instance);

  const refreshPlayed = () => {
    core.getTimePlayed().then(
      (answer) => {
        const played: Record<string, PlayTime> = {};
        for (const [name, time] of Object.entries(answer?.instances ?? {})) {
          played[name] = {
            totalSeconds: time.total_seconds,
            lastStart: time.last_start === null ? null : time.last_start * 1000,
          };
        }
        setState("played", reconcile(played));
        // Entries the core could not read are kept aside in a file of their own: say where.
        for (const { entry, kept_as } of Array.isArray(answer?.set_aside) ? answer.set_aside : []) {
          notices.notify({ title: t("games.playedSetAside", { entry, file: kept_as }) });
        }
      },
      // A damaged file shows no time; the window goes on.
      (error: unknown) => console.error("get_time_played_command failed:", error),
    );
  };

  // While any game runs, its time played is read again now and then, so Home and the cards'
  // tooltips move on during play instead of only once it ends.
  let ticker: ReturnType<typeof setInterval> | undefined;
  const keepPlayedFresh = () => {
    const playing = Object.keys(state.running).length > 0;
    if (playing && ticker === undefined) ticker = setInterval(refreshPlayed, PLAYED_REFRESH_MS);
    if (!playing && ticker !== undefined) {
      clearInterval(ticker);
      ticker = undefined;
    }
  };
  onCleanup(() => clearInterval(ticker));

  const started = (game: core.RunningGame) => {
    if (ended.has(game.id) || state.running[game.id] !== undefined) return;
    setState("running", game.id, game.instance);
    keepPlayedFresh();
  };

  const finished = (game: EndedGame) => {
    ended.add(game.id);
    if (state.running[game.id] !== undefined) setState("running", produce((running) => void delete running[game.id]));
    keepPlayedFresh();
    const ending: GameEnding = { exitCode: game.exit_code, signal: game.signal, signalName: game.signal_name };
    const badly = game.exit_code !== 0 && (game.exit_code !== null || game.signal !== null);
    const early = !game.stopped && game.run_seconds < EARLY_END_SECONDS;
    // A game that closes at once with status 0 went wrong too, only more quietly: its last
    // lines usually say why.
    const quietly = game.exit_code === 0 && early;
    if ((badly && early) || quietly) {
      notices.notify({
        kind: quietly ? "information" : "failure",
        title: quietly ? t("games.endedAtOnce", { name: game.instance }) : endingText(game.instance, ending),
        detail: game.output_tail.length > 0 ? t("games.lastLines") : t("games.noOutput"),
        lines: game.output_tail,
        action: {
          label: t("games.showLog"),
          run: () => {
            const instance = findInstance(game.instance);
            if (instance) showLog(instance);
          },
        },
      });
    }
    refreshPlayed();
  };

  onCleanup(onGameRunning(started));
  onCleanup(onGameEnded(finished));
  // Gives the game back its execute bit, then starts it as the player asked.
  const makeExecutable = (name: string) => {
    const instance = findInstance(name);
    if (!instance) return;
    core.makeGameExecutable(instance).then(
      () => launch(instance),
      (error: unknown) =>
        notices.notify({ title: t("games.couldNotMakeExecutable", { name }), detail: errorText(error) }),
    );
  };

  onCleanup(
    onGameStartFailed((failure) => {
      const id = notices.notify({
        title: t("games.couldNotStart", { name: failure.instance }),
        detail: failure.reason,
        hint: startFailureHint(failure.reason),
        action: GAME_NOT_EXECUTABLE.test(failure.reason)
          ? {
              label: t("games.makeExecutable"),
              run: () => {
                notices.dismiss(id);
                makeExecutable(failure.instance);
              },
            }
          : undefined,
      });
    }),
  );
  // A page loaded again while games run learns of them here.
  core.runningGames().then(
    (games) => batch(() => (Array.isArray(games) ? games : []).forEach(started)),
    (error: unknown) => console.error("running_games_command failed:", error),
  );
  refreshPlayed();

  return {
    /** How many games of the instance run. */
    runningCount(name: string): number {
      return Object.values(state.running).filter((instance) => instance === name).length;
    },
    /** Every game that runs, whatever its instance. */
    runningTotal(): number {
      return Object.keys(state.running).length;
    },
    playTime(name: string): PlayTime | undefined {
      return state.played[name];
    },
    stop(instance: Instance): void {
      core.stopGame(instance).catch((error: unknown) => {
        console.error("stop_game_command failed:", error);
        notices.notify({ title: t("games.couldNotStop", { name: instance.name }), detail: errorText(error) });
      });
    },
    /** Shows the newest log of the instance in the window's log view. */
    showLog,
    /** What the log view shows. */
    logs,
    /**
     * The instance `from` is now called `to`, and the list with that name is saved: its running
     * games, time played and logs follow the new name.
     */
    followRename(from: string, to: string): void {
      if (from === to) return;
      setState(
        produce((draft) => {
          for (const id of Object.keys(draft.running)) if (draft.running[Number(id)] === from) draft.running[Number(id)] = to;
          delete draft.played[to];
          if (Object.hasOwn(draft.played, from)) {
            draft.played[to] = draft.played[from];
            delete draft.played[from];
          }
        }),
      );
      core.renameInstanceRecords(from, to).then(
        () => refreshPlayed(),
        (error: unknown) => {
          console.error("rename_instance_records_command failed:", error);
          refreshPlayed();
        },
      );
    },
  };
}
