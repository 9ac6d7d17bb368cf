// The core's events, one typed subscription each. Each returns its unsubscribe, for onCleanup.
import { listen } from "../lib/bridge";
import type { RunningGame } from "./commands";

export interface DownloadPacket {
  totalSize: number;
  packets: number;
}

export interface EndedGame {
  id: number;
  instance: string;
  exit_code: number | null;
  signal: number | null;
  signal_name: string | null;
  run_seconds: number;
  stopped: boolean;
  output_tail: string[];
}

export interface FailedStart {
  instance: string;
  reason: string;
}

/** How far a verify has read. */
export interface VerifyProgress {
  path: string;
  files: number;
  totalFiles: number;
  bytes: number;
  totalBytes: number;
}

/** How far a repair is: fetching the build, then writing the files, in bytes. */
export interface RepairProgress {
  path: string;
  phase: "download" | "write";
  done: number;
  total: number;
}

/** A start handed over by `--launch` (a shortcut, a terminal) while this window is open. */
export interface LaunchRequest {
  instance: string;
  path: string;
}

export const onDownloadProgress = (handler: (packet: DownloadPacket) => void) => listen("download_progress", handler);
export const onGameRunning = (handler: (game: RunningGame) => void) => listen("game_running", handler);
export const onGameEnded = (handler: (game: EndedGame) => void) => listen("game_ended", handler);
export const onGameStartFailed = (handler: (failure: FailedStart) => void) => listen("game_start_failed", handler);
export const onVerifyProgress = (handler: (progress: VerifyProgress) => void) => listen("verify_progress", handler);
export const onRepairProgress = (handler: (progress: RepairProgress) => void) => listen("repair_progress", handler);
export const onLaunchRequested = (handler: (request: LaunchRequest) => void) => listen("launch_requested", handler);
/** The user asked to close the window while it is guarded. */
export const onCloseRequested = (handler: () => void) => listen("shell://close-requested", handler);
