import { createSignal } from "solid-js";
import * as core from "../core/commands";
import type { Instance } from "../core/wire";
import { createLatest } from "../lib/latest";
import { errorText, isRecord } from "../lib/text";

/** How often an open log is read again for what the game wrote since. */
export const LOG_POLL_MS = 1000;
/** How much of a log the view holds; earlier output stays in the file. */
export const LOG_KEPT_CHARS = 512 * 1024;

export type LogFollow = ReturnType<typeof createLogFollow>;

/** Drops the start of `text` beyond `most` characters, at a line's start where there is one. */
export function keepEnd(text: string, most: number): { text: string; cut: boolean } {
  if (text.length <= most) return { text, cut: false };
  const from = text.length - most;
  const lineStart = text.indexOf("\n", from);
  return { text: lineStart >= 0 && lineStart + 1 < text.length ? text.slice(lineStart + 1) : text.slice(from), cut: true };
}

/**
 * The newest log of one instance at a time, as the core reads it piece by piece: the end of the
 * file first, then what the game writes, read again every `interval` ms until closed.
 */
export function createLogFollow(read = core.readGameLog, interval = LOG_POLL_MS) {
  const [instance, setInstance] = createSignal<Instance | null>(null);
  const [path, setPath] = createSignal("");
  const [text, setText] = createSignal("");
  const [cut, setCut] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const latest = createLatest();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let after: { file: string; to: number } | undefined;

  const take = (piece: core.LogPiece) => {
    // An answer without its fields brings nothing; the next look asks again.
    if (!isRecord(piece) || typeof piece.text !== "string" || typeof piece.file !== "string" || typeof piece.to !== "number") {
      return interval;
    }
    setPath(typeof piece.path === "string" ? piece.path : "");
    setError(null);
    const joined = piece.restarted ? piece.text : text() + piece.text;
    const kept = keepEnd(joined, LOG_KEPT_CHARS);
    setText(kept.text);
    setCut((piece.restarted ? piece.from > 0 : cut()) || kept.cut);
    after = { file: piece.file, to: piece.to };
    // Far behind the file: the next piece follows at once.
    return piece.to < piece.size && piece.text.length > 0 ? 0 : interval;
  };

  const step = (shown: Instance) => {
    const isCurrent = latest.current();
    read(shown, after).then(
      (piece) => {
        if (!isCurrent()) return;
        timer = setTimeout(() => step(shown), take(piece));
      },
      (failure: unknown) => {
        if (!isCurrent()) return;
        setError(errorText(failure));
        // A log that is not there yet may be by the next look (a game starting).
        timer = setTimeout(() => step(shown), interval);
      },
    );
  };

  const close = () => {
    latest.drop();
    clearTimeout(timer);
    timer = undefined;
    after = undefined;
    setInstance(null);
  };

  return {
    instance,
    path,
    text,
    /** Earlier output is not shown (the view holds the end of a long log). */
    cut,
    error,
    open(shown: Instance): void {
      close();
      setText("");
      setPath("");
      setCut(false);
      setError(null);
      setInstance(shown);
      step(shown);
    },
    close,
  };
}
