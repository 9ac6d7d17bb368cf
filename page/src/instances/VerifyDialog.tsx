import { createEffect, For, on, Show } from "solid-js";
import Dialog, { openDialog } from "../components/Dialog";
import type { Instance } from "../core/commands";
import { t } from "../i18n";
import { progressFigures } from "../lib/format";
import { groupedCount, verifyResultText } from "./careText";
import type { VerifyFlow } from "./verifyFlow";

/** Verifies one instance's files and shows the dialog; closing it stops what still runs. */
export interface VerifyDialogHandle {
  open(instance: Instance): void;
}

const percentOf = (done: number, total: number) => (total > 0 ? Math.round((100 * done) / total) : 100);

/** Verify, its result, and Repair of what it found, in one dialog. */
export default function VerifyDialog(props: { ref: (handle: VerifyDialogHandle) => void; flow: VerifyFlow; onClose: () => void }) {
  const flow = props.flow;
  let dialog!: HTMLDialogElement;
  let heading!: HTMLHeadingElement;
  let actions: HTMLDivElement | undefined;
  props.ref({
    open(instance) {
      flow.verify(instance);
      openDialog(dialog, heading);
    },
  });

  const result = () => {
    const report = flow.report();
    return report ? verifyResultText(report) : null;
  };
  const running = () => flow.phase() === "verifying" || flow.phase() === "repairing";
  // The state in words, for the live region: said once per change of phase, never per figure.
  const phaseText = () => {
    switch (flow.phase()) {
      case "verifying":
        return t("verify.checking");
      case "repairing":
        return flow.repairing()?.phase === "write" ? t("repair.writing") : t("repair.downloading");
      case "result":
        return result()?.summary ?? "";
      case "repaired":
        return t("repair.done", { count: groupedCount(flow.written()) });
      case "failed":
        return flow.buildChanged() ? t("repair.buildChanged") : t("verify.failed", { error: flow.error() });
      default:
        return "";
    }
  };
  const progress = () => {
    if (flow.phase() === "verifying") {
      const seen = flow.verifying();
      if (!seen) return { percent: undefined, text: t("verify.starting") };
      return {
        percent: percentOf(seen.bytes, seen.totalBytes),
        text: `${t("verify.files", { files: groupedCount(seen.files), count: groupedCount(seen.totalFiles) })} · ${progressFigures(seen.bytes, seen.totalBytes)}`,
      };
    }
    const repair = flow.repairing();
    if (!repair) return { percent: undefined, text: t("verify.starting") };
    return { percent: percentOf(repair.done, repair.total), text: progressFigures(repair.done, repair.total) };
  };
  // A finished step hands the focus to its first answer, so Enter takes it.
  createEffect(
    on(flow.phase, (phase) => {
      if (phase !== "verifying" && phase !== "repairing" && phase !== "idle") {
        queueMicrotask(() => actions?.querySelector<HTMLButtonElement>("button")?.focus());
      }
    }),
  );

  return (
    <Dialog
      ref={(element) => (dialog = element)}
      id="verifyDialog"
      class="progress-dialog verify-dialog"
      labelledBy="verifyHeading"
      onClose={() => {
        flow.cancel();
        props.onClose();
      }}
    >
      <h2 class="dialog-heading progress-heading" id="verifyHeading" ref={heading} tabIndex={-1}>
        {t("verify.heading", { name: flow.instance()?.name ?? "" })}
      </h2>
      <p
        role="status"
        id="verifySummary"
        classList={{ "progress-error": flow.phase() === "failed", "progress-figures": flow.phase() !== "failed" }}
      >
        {phaseText()}
      </p>
      <Show when={running()}>
        <div
          class="progress-track"
          role="progressbar"
          aria-label={t("verify.progressLabel")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={progress().percent}
          aria-valuetext={progress().text}
        >
          <div class="progress-bar" style={{ width: `${progress().percent ?? 0}%` }} />
        </div>
        <p class="progress-figures" id="verifyFigures">
          {progress().text}
        </p>
      </Show>
      <Show when={flow.phase() === "result" && result()?.lines.length}>
        <ul class="verify-damage" id="verifyDamage" aria-label={t("verify.listLabel")}>
          <For each={result()?.lines}>{(line) => <li class="dialog-path">{line}</li>}</For>
        </ul>
        <Show when={result()?.more}>
          <p class="dialog-note" id="verifyMore">
            {result()?.more}
          </p>
        </Show>
      </Show>
      <Show when={flow.phase() === "failed" && flow.buildChanged()}>
        <p class="dialog-note">{t("repair.buildChangedNote")}</p>
      </Show>
      <div class="progress-actions" ref={actions}>
        <Show when={flow.phase() === "result" && (flow.report()?.damaged.length ?? 0) > 0}>
          <button type="button" class="dialog-button" id="verifyRepairButton" onClick={() => flow.repair()}>
            {t("repair.start")}
          </button>
        </Show>
        <Show when={flow.phase() === "repaired"}>
          <button type="button" class="dialog-button" id="verifyAgainButton" onClick={() => flow.verifyAgain()}>
            {t("repair.verifyAgain")}
          </button>
        </Show>
        <button type="button" class="dialog-button" id="verifyCloseButton" onClick={() => dialog.close()}>
          {running() ? t("progress.cancel") : t("progress.close")}
        </button>
      </div>
    </Dialog>
  );
}
