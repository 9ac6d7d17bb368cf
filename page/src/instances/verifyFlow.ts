import { onCleanup } from "solid-js";
import { createStore } from "solid-js/store";
import * as core from "../core/commands";
import type { Instance, VerifyReport } from "../core/commands";
import { onRepairProgress, onVerifyProgress, type RepairProgress, type VerifyProgress } from "../core/events";
import { createLatest } from "../lib/latest";
import { errorText } from "../lib/text";

/** Where the check of one instance's files stands. */
export type VerifyPhase = "idle" | "verifying" | "result" | "repairing" | "repaired" | "failed";

interface VerifyState {
  phase: VerifyPhase;
  instance: Instance | null;
  verifying: VerifyProgress | null;
  repairing: RepairProgress | null;
  report: VerifyReport | null;
  written: number;
  /** Why the verify or the repair failed, as the player reads it. */
  error: string;
  /** The failure was a repair refused before it wrote anything: the build changed. */
  buildChanged: boolean;
}

/** The core's answer when the build on the server no longer matches the installed one. */
export const BUILD_CHANGED = "The build on the server changed since this instance was installed";

export type VerifyFlow = ReturnType<typeof createVerifyFlow>;

/**
 * Verify and Repair of one instance at a time, for the dialog that shows them. Progress comes
 * from the core's events for that instance's path; a cancelled run ends quietly. `repaired` is
 * called after a repair wrote files, so their owner can count the folder again.
 */
export function createVerifyFlow(repaired: (instance: Instance) => void) {
  const blank: VerifyState = {
    phase: "idle",
    instance: null,
    verifying: null,
    repairing: null,
    report: null,
    written: 0,
    error: "",
    buildChanged: false,
  };
  const [state, setState] = createStore<VerifyState>({ ...blank });
  const latest = createLatest();
  const mine = (path: string) => state.instance !== null && state.instance.path === path;

  onCleanup(onVerifyProgress((progress) => mine(progress.path) && setState("verifying", progress)));
  onCleanup(onRepairProgress((progress) => mine(progress.path) && setState("repairing", progress)));

  const fail = (error: unknown) => {
    const text = errorText(error);
    setState({ phase: "failed", error: text, buildChanged: text.includes(BUILD_CHANGED) });
  };

  const verify = (instance: Instance) => {
    const attempt = latest.begin();
    setState({ ...blank, phase: "verifying", instance });
    core.verifyInstance(instance).then(
      (report) => attempt.isCurrent() && setState({ phase: "result", report }),
      (error: unknown) => attempt.isCurrent() && fail(error),
    );
  };

  return {
    phase: () => state.phase,
    instance: () => state.instance,
    verifying: () => state.verifying,
    repairing: () => state.repairing,
    report: () => state.report,
    written: () => state.written,
    error: () => state.error,
    buildChanged: () => state.buildChanged,

    /** Reads the instance's files and compares them with the installed build. */
    verify,

    /** Verifies the same instance again, after a repair. */
    verifyAgain(): void {
      if (state.instance) verify(state.instance);
    },

    /** Restores the files the last verify found damaged. */
    repair(): void {
      const instance = state.instance;
      const paths = state.report?.damaged.map((file) => file.path) ?? [];
      if (!instance || paths.length === 0) return;
      const attempt = latest.begin();
      setState({ phase: "repairing", repairing: null, error: "", buildChanged: false });
      core.repairInstance(instance, paths).then(
        (answer) => {
          repaired(instance);
          if (attempt.isCurrent()) setState({ phase: "repaired", written: answer?.written ?? 0 });
        },
        (error: unknown) => {
          // Part of the files may have been written before a failure: count the folder again.
          repaired(instance);
          if (attempt.isCurrent()) fail(error);
        },
      );
    },

    /** Stops what runs and forgets it: its answer, "cancelled", no longer counts. */
    cancel(): void {
      const instance = state.instance;
      const phase = state.phase;
      latest.drop();
      setState({ ...blank });
      if (!instance) return;
      if (phase === "verifying") core.cancelVerify(instance).catch((error: unknown) => console.error("cancel_verify_command failed:", error));
      if (phase === "repairing") core.cancelRepair(instance).catch((error: unknown) => console.error("cancel_repair_command failed:", error));
    },
  };
}
