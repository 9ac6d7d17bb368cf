// Only the newest of a kind of request counts: a search typed again, a list fetched again, a
// dialog opened for another instance. Answers that arrive for older ones are dropped.

export interface Attempt {
  /** Aborted once a newer attempt begins or all are dropped; hand it to fetch. */
  readonly signal: AbortSignal;
  /** Whether no newer attempt has begun and nothing was dropped since this one began. */
  isCurrent(): boolean;
  /** The attempt has its answer: there is nothing left to abort. */
  finish(): void;
}

export interface Latest {
  /** Begins an attempt and gives up the one before. */
  begin(): Attempt;
  /** A check that turns false once another attempt begins, for work within the current one. */
  current(): () => boolean;
  /** Gives up the attempt under way; its answer will not count. */
  drop(): void;
}

export function createLatest(): Latest {
  let generation = 0;
  let running: AbortController | undefined;
  const stop = () => {
    running?.abort();
    running = undefined;
    generation += 1;
  };
  return {
    begin() {
      stop();
      const controller = new AbortController();
      running = controller;
      const mine = generation;
      return {
        signal: controller.signal,
        isCurrent: () => mine === generation,
        finish: () => {
          if (running === controller) running = undefined;
        },
      };
    },
    current() {
      const mine = generation;
      return () => mine === generation;
    },
    drop: stop,
  };
}
