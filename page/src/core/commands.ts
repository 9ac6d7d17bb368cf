// Every command the page sends to the core, one typed function each. Apart from the bridge's own
// event subscription, nothing else in the page names a command or sees the wire form of a record.
import { invoke, send } from "../lib/bridge";
import { instanceToWire, settingsFromWire, settingsToWire, type Instance, type Settings, type WireSettings } from "./wire";

export type { Instance, Settings } from "./wire";

// Settings

export async function getSettings(): Promise<Settings> {
  return settingsFromWire(await invoke<WireSettings>("get_settings_command", {}));
}

export function saveSettings(settings: Settings): Promise<unknown> {
  return invoke("save_settings_command", { settings: settingsToWire(settings) });
}

export function openSettingsFolder(): Promise<unknown> {
  return invoke("open_settings_command", {});
}

// Instances

/** Downloads and installs a new instance; resolves once it is ready to play. */
export function downloadInstance(instance: Instance): Promise<unknown> {
  return invoke("download_instance_command", { instance: instanceToWire(instance) });
}

/** Goes on with a failed download that the core holds. */
export function retryDownload(instance: Instance): Promise<unknown> {
  return invoke("retry_download_command", { instance: instanceToWire(instance) });
}

/** Whether the core holds a failed download of the instance that a retry can take up. */
export function canRetryDownload(instance: Instance): Promise<boolean> {
  return invoke<boolean>("can_retry_download_command", { instance: instanceToWire(instance) });
}

/** Asks the core to stop a download; true when it did (not once extraction has begun). */
export function cancelDownload(instance: Instance): Promise<boolean> {
  return invoke<boolean>("cancel_download_command", { instance: instanceToWire(instance) });
}

/** Launches an instance's game; the core reports no launch failure to the page. */
export function openInstance(instance: Instance): void {
  send("open_instance_command", { instance: instanceToWire(instance) });
}

export function deleteInstanceFolder(instance: Instance): void {
  send("delete_instance_command", { instance: instanceToWire(instance) });
}

/** Forgets an instance taken off the list (time played, launch options, shortcut); its folder stays. */
export function forgetInstance(instance: Instance): void {
  send("forget_instance_command", { instance: instanceToWire(instance) });
}

/** Resolves when the folder holds the game, rejects otherwise. */
export function checkInstanceFolder(path: string): Promise<unknown> {
  return invoke("is_instance_command", { path });
}

/** Shows a folder with the desktop's file manager. */
export function openPath(path: string | undefined): Promise<unknown> {
  return invoke("open_path_command", { path });
}

/** The native folder picker; resolves with the chosen folder, or null on cancel. */
export function pickFolder(defaultPath?: string): Promise<string | null> {
  const options: Record<string, unknown> = { directory: true, canCreateDirectories: true };
  if (defaultPath !== undefined) options.defaultPath = defaultPath;
  return invoke<string | null>("plugin:dialog|open", { options });
}

// Care for installed games

/** Whether an instance's files can be verified: an imported one has no record of them. */
export interface VerifyStatus {
  verifiable: boolean;
  reason: null | "no_manifest" | "damaged_manifest";
}

export type FileProblem = "missing" | "changed" | "not_a_file" | "unreadable" | "not_executable";

export interface DamagedFile {
  path: string;
  problem: FileProblem;
}

/** What a verify found: the build's files and bytes, files the player added, and the damage. */
export interface VerifyReport {
  files: number;
  bytes: number;
  added: number;
  damaged: DamagedFile[];
}

export function verifyStatus(instance: Instance): Promise<VerifyStatus> {
  return invoke<VerifyStatus>("verify_status_command", { instance: instanceToWire(instance) });
}

/** Reads every file of the build once; rejects with "verify cancelled" after cancelVerify. */
export function verifyInstance(instance: Instance): Promise<VerifyReport> {
  return invoke<VerifyReport>("verify_instance_command", { instance: instanceToWire(instance) });
}

export function cancelVerify(instance: Instance): Promise<boolean> {
  return invoke<boolean>("cancel_verify_command", { instance: instanceToWire(instance) });
}

/** Restores the named files from the build; nothing is written when the build changed since. */
export function repairInstance(instance: Instance, paths: string[]): Promise<{ written: number }> {
  return invoke<{ written: number }>("repair_instance_command", { instance: instanceToWire(instance), paths });
}

export function cancelRepair(instance: Instance): Promise<boolean> {
  return invoke<boolean>("cancel_repair_command", { instance: instanceToWire(instance) });
}

/** The bytes the instance's folder takes on disk, counted by the core off the main loop. */
export function instanceSize(instance: Instance): Promise<number> {
  return invoke<number>("instance_size_command", { instance: instanceToWire(instance) });
}

// Launch options

/** The options of one instance as typed: the core splits and checks them. */
export interface LaunchOptions {
  arguments: string;
  environment: string;
  wrapper: string;
}

/** Why the core refused options (save_launch_options_command answers it instead of null). */
export interface LaunchOptionsRefusal {
  field: "arguments" | "environment" | "wrapper";
  problem: "unclosed-single-quote" | "unclosed-double-quote" | "trailing-backslash" | "nul-character" | "missing-equals" | "bad-name";
  line: number;
  position: number;
  name: string;
}

export function getLaunchOptions(instance: Instance): Promise<LaunchOptions> {
  return invoke<LaunchOptions>("get_launch_options_command", { path: instance.path ?? "" });
}

export function saveLaunchOptions(instance: Instance, options: LaunchOptions): Promise<LaunchOptionsRefusal | null> {
  return invoke<LaunchOptionsRefusal | null>("save_launch_options_command", { path: instance.path ?? "", options });
}

// Games

export interface RunningGame {
  id: number;
  instance: string;
  started_at: number;
}

export interface TimePlayedAnswer {
  instances: Record<string, { total_seconds: number; last_start: number | null }>;
  /** Entries of a damaged file that the core moved aside; absent when there were none. */
  set_aside?: { entry: string; kept_as: string }[];
}

export function runningGames(): Promise<RunningGame[]> {
  return invoke<RunningGame[]>("running_games_command");
}

export function stopGame(instance: Instance): Promise<unknown> {
  return invoke("stop_game_command", { instance: instanceToWire(instance) });
}

/** A piece of an instance's newest log: the bytes [from, to) of the file named by `file`. */
export interface LogPiece {
  path: string;
  file: string;
  size: number;
  from: number;
  to: number;
  text: string;
  /** True when the piece does not go on from `after`: a new run's file, or a file cut shorter. */
  restarted: boolean;
}

/** The piece after `after`, or the end of the log when `after` is absent. */
export function readGameLog(instance: Instance, after?: { file: string; to: number }): Promise<LogPiece> {
  return invoke<LogPiece>("read_game_log_command", { instance: instanceToWire(instance), after: after ?? null });
}

/** Gives the instance's game program its owner's execute bit. */
export function makeGameExecutable(instance: Instance): Promise<unknown> {
  return invoke("make_game_executable_command", { instance: instanceToWire(instance) });
}

/** Whether the wrapper typed in the launch options names a program a launch can find. */
export function checkWrapper(wrapper: string): Promise<{ program: string | null; found: boolean }> {
  return invoke("check_wrapper_command", { wrapper });
}

/** Puts text on the desktop's clipboard. */
export function copyText(text: string): Promise<unknown> {
  return invoke("plugin:clipboard|write_text", { text });
}

/** Moves the running games, time played and logs of an instance to its new name. */
export function renameInstanceRecords(from: string, to: string): Promise<unknown> {
  return invoke("rename_instance_records_command", { from, to });
}

export function getTimePlayed(): Promise<TimePlayedAnswer> {
  return invoke<TimePlayedAnswer>("get_time_played_command");
}

// Preferences of the launcher itself, kept apart from the settings

export type WhenGameStarts = "keep" | "minimise" | "close";

/** The whole preferences record: a save sends every key back, changed or not. */
export interface Preferences {
  when_game_starts: WhenGameStarts;
  /** A language tag, or "" for the desktop's language. */
  language: string;
  instance_sort: "listed" | "name" | "last_played" | "time_played" | "version";
}

export function getPreferences(): Promise<Preferences> {
  return invoke<Preferences>("get_preferences_command");
}

/** Resolves with null when stored, or with the reason it was not. */
export function savePreferences(preferences: Preferences): Promise<string | null> {
  return invoke<string | null>("save_preferences_command", { preferences });
}

// Desktop shortcuts that start an instance without the window

/** Resolves with null when written, or with the reason it was not. */
export function createShortcut(instance: Instance): Promise<string | null> {
  return invoke<string | null>("create_shortcut_command", { instance: instanceToWire(instance) });
}

export function removeShortcut(instance: Instance): Promise<string | null> {
  return invoke<string | null>("remove_shortcut_command", { instance: instanceToWire(instance) });
}

export function hasShortcut(instance: Instance): Promise<boolean> {
  return invoke<boolean>("has_shortcut_command", { instance: instanceToWire(instance) });
}

// The window

/** Whether closing the window asks first. */
export function setCloseGuard(guard: boolean): void {
  send("plugin:window|set_close_guard", { guard });
}

export function confirmClose(): void {
  send("plugin:window|confirm_close");
}

export function minimizeWindow(): void {
  send("plugin:window|minimize");
}
