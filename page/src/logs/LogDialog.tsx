import { createEffect, createSignal, on, Show } from "solid-js";
import Dialog, { openDialog } from "../components/Dialog";
import * as core from "../core/commands";
import { t } from "../i18n";
import { errorText } from "../lib/text";
import type { LogFollow } from "./logFollow";

/** The folder that holds a file, from its absolute path. */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash > 0 ? path.slice(0, slash) : "/";
}

/**
 * An instance's newest log inside the window: its end, followed while the game writes, with
 * the file's path, Copy, and the folder in the file manager.
 */
export default function LogDialog(props: { follow: LogFollow; running: (name: string) => boolean }) {
  const follow = props.follow;
  let dialog!: HTMLDialogElement;
  let heading!: HTMLHeadingElement;
  let output!: HTMLPreElement;
  const [said, setSaid] = createSignal("");
  const [openFailure, setOpenFailure] = createSignal<string | null>(null);
  // The view stays at the newest line unless the player scrolled up to read.
  let pinned = true;

  createEffect(
    on(follow.instance, (shown) => {
      if (!shown) {
        if (dialog.open) dialog.close();
        return;
      }
      pinned = true;
      setSaid("");
      setOpenFailure(null);
      openDialog(dialog, heading);
    }),
  );
  createEffect(
    on(follow.text, () => {
      if (pinned) queueMicrotask(() => (output.scrollTop = output.scrollHeight));
    }),
  );

  const copy = (text: string, done: string) => {
    core.copyText(text).then(
      () => setSaid(done),
      (error: unknown) => setSaid(t("log.copyFailed", { error: errorText(error) })),
    );
  };
  const openFolder = () => {
    setOpenFailure(null);
    core.openPath(folderOf(follow.path())).catch((error: unknown) => setOpenFailure(errorText(error)));
  };
  const name = () => follow.instance()?.name ?? "";

  return (
    <Dialog
      ref={(element) => (dialog = element)}
      id="logDialog"
      class="log-dialog"
      labelledBy="logHeading"
      onClose={() => follow.close()}
    >
      <h2 class="dialog-heading log-heading" id="logHeading" ref={heading} tabIndex={-1}>
        {t("log.heading", { name: name() })}
      </h2>
      <div class="log-path-line">
        <code class="dialog-path log-path" id="logPath">
          {follow.path()}
        </code>
        <button type="button" class="dialog-button log-small-button" id="logCopyPath" disabled={!follow.path()}
          onClick={() => copy(follow.path(), t("log.pathCopied"))}>
          {t("log.copyPath")}
        </button>
      </div>
      <Show when={openFailure()}>
        <p class="error-line" id="logOpenFailure" role="alert">
          {t("openFolder.failed", { error: openFailure() ?? "" })}
        </p>
      </Show>
      <Show when={follow.error()}>
        <p class="error-line" id="logError" role="alert">
          {follow.error()}
        </p>
      </Show>
      <Show when={follow.cut()}>
        <p class="dialog-note" id="logCut">
          {t("log.earlierInFile")}
        </p>
      </Show>
      {/* A scroll area with nothing to focus inside: a Tab stop of its own, so the keys can scroll it. */}
      <pre
        class="log-output"
        id="logOutput"
        ref={output}
        tabIndex={0}
        aria-label={t("log.outputLabel", { name: name() })}
        onScroll={() => (pinned = output.scrollTop + output.clientHeight >= output.scrollHeight - 4)}
      >
        {follow.text() || (follow.path() ? t("log.empty") : "")}
      </pre>
      <p class="dialog-note log-status" role="status" id="logStatus">
        {said() || (props.running(name()) ? t("log.following") : "")}
      </p>
      <div class="log-actions">
        <button type="button" class="dialog-button" id="logCopy" disabled={!follow.text()}
          onClick={() => copy(follow.text(), t("log.copied"))}>
          {t("log.copy")}
        </button>
        <button type="button" class="dialog-button" id="logOpenFolder" disabled={!follow.path()} onClick={openFolder}>
          {t("log.openFolder")}
        </button>
        <button type="button" class="dialog-button" id="logClose" onClick={() => dialog.close()}>
          {t("log.close")}
        </button>
      </div>
    </Dialog>
  );
}
