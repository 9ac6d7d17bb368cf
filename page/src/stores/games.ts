import { batch, createRoot, createSignal, type Accessor } from "solid-js";
import { t } from "../i18n";
import { invoke, listen } from "../lib/bridge";
import { endingText, type GameEnding } from "../lib/played";
import { instanceToWire, type Instance } from "./settings";

/** A game that ends this soon, and not well, is worth telling the user about. */
export const EARLY_END_SECONDS = 10;

export interface PlayTime {
  totalSeconds: number;
  /** Milliseconds since the epoch. */
  lastStart: number | null;
}

export interface Notice {
  id: number;
  title: string;
  detail: string;
  /** The last lines of the game's output, when it ended early. */
  lines: string[];
  /** The instance whose log the notice offers to show. */
  logOf?: string;
}

interface RunningWire {
  id: number;
  instance: string;
  started_at: number;
}

interface EndedWire {
  id: number;
  instance: string;
  exit_code: number | null;
  signal: number | null;
  signal_name: string | null;
  run_seconds: number;
  stopped: boolean;
  output_tail: string[];
}

interface StartFailedWire {
  instance: string;
  reason: string;
}

interface TimePlayedWire {
  instances: Record<string, { total_seconds: number; last_start: number | null }>;
}

/**
 * The games the core started, as its events tell: which run, what ended badly, and the time
 * played per instance. Lives as long as the page.
 */
export class GameStore {
  /** Running games by id, with their instance's name. */
  private readonly games: Accessor<ReadonlyMap<number, string>>;
  private readonly setGames: (games: ReadonlyMap<number, string>) => void;
  /** Ids that ended, so a late answer about running games cannot bring them back. */
  private readonly ended = new Set<number>();
  readonly notices: Accessor<Notice[]>;
  private readonly setNotices: (notices: Notice[]) => void;
  readonly played: Accessor<Record<string, PlayTime>>;
  private readonly setPlayed: (played: Record<string, PlayTime>) => void;
  private nextNotice = 1;

  constructor() {
    [this.games, this.setGames, this.notices, this.setNotices, this.played, this.setPlayed] = createRoot(() => [
      ...createSignal<ReadonlyMap<number, string>>(new Map()),
      ...createSignal<Notice[]>([]),
      ...createSignal<Record<string, PlayTime>>({}),
    ]);
    // A refused subscription leaves the window without game state, never with a broken page.
    const listenFailed = (error: unknown) => console.error("plugin:event|listen failed:", error);
    listen<RunningWire>("game_running", (game) => this.started(game)).catch(listenFailed);
    listen<EndedWire>("game_ended", (game) => this.finished(game)).catch(listenFailed);
    listen<StartFailedWire>("game_start_failed", (failure) =>
      this.notify({ title: t("games.couldNotStart", { name: failure.instance }), detail: failure.reason, lines: [] }),
    ).catch(listenFailed);
    // A page loaded again while games run learns of them here.
    invoke<RunningWire[]>("running_games_command").then(
      (games) => batch(() => (Array.isArray(games) ? games : []).forEach((game) => this.started(game))),
      (error: unknown) => console.error("running_games_command failed:", error),
    );
    this.refreshPlayed();
  }

  /** How many games of the instance run. */
  runningCount(name: string): number {
    let count = 0;
    for (const instance of this.games().values()) if (instance === name) count += 1;
    return count;
  }

  /** Every game that runs, whatever its instance. */
  runningTotal(): number {
    return this.games().size;
  }

  playTime(name: string): PlayTime | undefined {
    return this.played()[name];
  }

  stop(instance: Instance): void {
    invoke("stop_game_command", { instance: instanceToWire(instance) }).catch((error: unknown) =>
      console.error("stop_game_command failed:", error),
    );
  }

  /** Opens the newest log of the instance; a failure becomes a notice. */
  showLog(instance: Instance): void {
    invoke("show_game_log_command", { instance: instanceToWire(instance) }).catch((error: unknown) =>
      this.notify({ title: t("games.couldNotShowLog", { name: instance.name }), detail: String(error), lines: [] }),
    );
  }

  /**
   * The instance `from` is now called `to`, and the list with that name is saved: its running
   * games, time played and logs follow the new name.
   */
  followRename(from: string, to: string): void {
    if (from === to) return;
    batch(() => {
      this.setGames(new Map([...this.games()].map(([id, name]) => [id, name === from ? to : name])));
      const played = { ...this.played() };
      delete played[to];
      if (Object.hasOwn(played, from)) {
        played[to] = played[from];
        delete played[from];
      }
      this.setPlayed(played);
    });
    invoke("rename_instance_records_command", { from, to }).then(
      () => this.refreshPlayed(),
      (error: unknown) => {
        console.error("rename_instance_records_command failed:", error);
        this.refreshPlayed();
      },
    );
  }

  dismiss(id: number): void {
    this.setNotices(this.notices().filter((notice) => notice.id !== id));
  }

  private started(game: RunningWire): void {
    if (this.ended.has(game.id) || this.games().has(game.id)) return;
    const games = new Map(this.games());
    games.set(game.id, game.instance);
    this.setGames(games);
  }

  private finished(game: EndedWire): void {
    this.ended.add(game.id);
    if (this.games().has(game.id)) {
      const games = new Map(this.games());
      games.delete(game.id);
      this.setGames(games);
    }
    const ending: GameEnding = { exitCode: game.exit_code, signal: game.signal, signalName: game.signal_name };
    const badly = game.exit_code !== 0 && (game.exit_code !== null || game.signal !== null);
    if (badly && !game.stopped && game.run_seconds < EARLY_END_SECONDS) {
      this.notify({
        title: endingText(game.instance, ending),
        detail: game.output_tail.length > 0 ? t("games.lastLines") : t("games.noOutput"),
        lines: game.output_tail,
        logOf: game.instance,
      });
    }
    this.refreshPlayed();
  }

  private notify(notice: Omit<Notice, "id">): void {
    this.setNotices([...this.notices(), { id: this.nextNotice++, ...notice }]);
  }

  private refreshPlayed(): void {
    invoke<TimePlayedWire>("get_time_played_command").then(
      (answer) => {
        const played: Record<string, PlayTime> = {};
        for (const [name, time] of Object.entries(answer?.instances ?? {})) {
          played[name] = {
            totalSeconds: time.total_seconds,
            lastStart: time.last_start === null ? null : time.last_start * 1000,
          };
        }
        this.setPlayed(played);
      },
      // A damaged file shows no time; the window goes on.
      (error: unknown) => console.error("get_time_played_command failed:", error),
    );
  }
}
