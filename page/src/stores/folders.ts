import * as core from "../core/commands";
import { t } from "../i18n";
import { errorText } from "../lib/text";
import type { NoticeStore } from "./notices";

export type Folders = ReturnType<typeof createFolders>;

/** The desktop's folder services: showing a folder, and the folder picker. Failures become notices. */
export function createFolders(notices: NoticeStore) {
  // Without a file manager the player still gets the path, to copy and open some other way.
  const failedToOpen = (command: string, path?: string) => (error: unknown) => {
    console.error(`${command} failed:`, error);
    notices.notify({
      title: t("openFolder.failed", { error: errorText(error) }),
      lines: path ? [path] : undefined,
      action: path ? { label: t("log.copyPath"), run: () => void core.copyText(path).catch((copyError: unknown) => console.error("copy failed:", copyError)) } : undefined,
    });
  };
  return {
    /** Shows a folder in the file manager. */
    open(path: string | undefined): void {
      core.openPath(path).catch(failedToOpen("open_path_command", path));
    },
    openSettingsFolder(): void {
      core.openSettingsFolder().catch(failedToOpen("open_settings_command"));
    },
    /** The folder the player picks, or null on a cancel; a picker that fails counts as one. */
    choose(defaultPath?: string): Promise<string | null> {
      return core.pickFolder(defaultPath).then(
        (chosen) => (typeof chosen === "string" ? chosen : null),
        (error: unknown) => {
          console.error("plugin:dialog|open failed:", error);
          notices.notify({ title: t("folderPicker.failed"), detail: errorText(error) });
          return null;
        },
      );
    },
  };
}
