import { createSignal, Show } from "solid-js";
import Dialog from "../components/Dialog";
import { OpenFolderIcon } from "../components/icons";
import { t } from "../i18n";
import { pickFolder } from "../lib/bridge";

export const IMPORT_VERSIONS: readonly number[] = [38, 37, 36, 34, 25];

export type ImportRefusal = "invalid-path" | "duplicate" | null;

export default function ImportDialog(props: {
  ref: (element: HTMLDialogElement) => void;
  onImport: (path: string, version: number, isFreeWeekend: boolean) => Promise<ImportRefusal>;
}) {
  let versionSelect!: HTMLSelectElement;
  let freeWeekendBox!: HTMLInputElement;
  const [path, setPath] = createSignal("");
  const [refusal, setRefusal] = createSignal<ImportRefusal>(null);

  const choosePath = async () => {
    try {
      const chosen = await pickFolder();
      if (typeof chosen === "string") setPath(chosen);
    } catch (error) {
      // A picker that fails is treated like a cancel: the previous path stays.
      console.error("plugin:dialog|open failed:", error);
    }
  };

  const importFolder = async () => {
    const result = await props.onImport(path(), parseInt(versionSelect.value, 10), freeWeekendBox.checked);
    setRefusal(result);
  };

  return (
    <Dialog
      ref={props.ref}
      id="instanceImportDialog"
      class="import-dialog"
      labelledBy="instanceImportHeading"
      closeOnOutsideClick
    >
      <h2 class="dialog-heading dialog-heading-medium" id="instanceImportHeading">
        {t("import.heading")}
      </h2>
      <div class="dialog-column dialog-column-start">
        <div class="import-path-row">
          <span class="dialog-label" id="instancePathLabel">
            {t("import.path")}
          </span>
          <button
            type="button"
            class="path-button"
            classList={{ "input-error": refusal() !== null }}
            aria-labelledby="instancePathLabel instanceFolderPath instancePathPlaceholder"
            aria-invalid={refusal() !== null}
            aria-describedby={refusal() !== null ? "instancePathError" : undefined}
            onClick={choosePath}
            title={path()}
          >
            <OpenFolderIcon class="path-icon" />
            <span id="instanceFolderPath" class="path-text">
              {path()}
            </span>
            {/* Only a hint: the path sent stays empty until a folder is chosen. */}
            <Show when={path() === ""}>
              <span class="path-placeholder" id="instancePathPlaceholder">
                {t("import.choose")}
              </span>
            </Show>
          </button>
        </div>
        <Show when={refusal() === "invalid-path"}>
          <p class="error-line" id="instancePathError" role="alert">
            {t("import.invalidPath")}
          </p>
        </Show>
        <Show when={refusal() === "duplicate"}>
          <p class="error-line" id="instancePathError" role="alert">
            {t("import.duplicate")}
          </p>
        </Show>
        <div class="import-row">
          <label class="dialog-label" for="importVersionDropdown">
            {t("import.version")}
          </label>
          <select ref={versionSelect} id="importVersionDropdown" class="version-list version-list-surface">
            {IMPORT_VERSIONS.map((version) => (
              <option value={version}>{version}</option>
            ))}
          </select>
        </div>
        <label class="import-row checkbox-row" for="freeWeekendCheckbox">
          {`${t("import.freeWeekend")} `}
          <input ref={freeWeekendBox} id="freeWeekendCheckbox" class="checkbox" type="checkbox" />
        </label>
        <button type="button" class="dialog-button" id="importInstanceButton" onClick={importFolder}>
          {t("import.submit")}
        </button>
      </div>
    </Dialog>
  );
}
