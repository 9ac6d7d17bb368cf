import { checkInstanceFolder } from "../core/commands";
import { importedName } from "../lib/format";
import type { LauncherStore } from "../stores/launcher";

export type ImportRefusal = "invalid-path" | "duplicate" | null;

/**
 * Adds a folder that already holds the game, named after its last path component, or says why
 * not. The page finds instances by name, so a second one of the same name is refused.
 */
export async function importFolder(
  launcher: LauncherStore,
  folder: { path: string; version: number; isFreeWeekend: boolean },
): Promise<ImportRefusal> {
  const { path, version, isFreeWeekend } = folder;
  const name = importedName(path);
  if (path.length > 0 && launcher.instances().some((instance) => instance.name === name)) return "duplicate";
  try {
    await checkInstanceFolder(path);
  } catch {
    return "invalid-path";
  }
  if (name.length === 0) return "invalid-path";
  launcher.importInstance({ name, path, version, isFreeWeekend });
  return null;
}
