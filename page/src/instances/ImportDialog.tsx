import { createSignal, Show } from "solid-js";
import Dialog, { openDialog } from "../components/Dialog";
import { OpenFolderIcon } from "../components/icons";
import { t } from "../i18n";
import { useStores } from "../stores/context";
import { importFolder, type ImportRefusal } from "./importFolder";

export const IMPORT_VERSIONS: readonly number[] = [38, 37, 36, 34, 25];

/** Opens the dialog as the player left it; a successful import leaves it open too. */
export interface ImportDialogHandle {
  open(): void;
}

export default function ImportDialog(props: { ref: (handle: ImportDialogHandle) => void }) {
  const { launcher, folders } = useStores();
  let dialog!: HTMLDialogElement;
  let versionSelect!: HTMLSelectElement;
  let freeWeekendBox!: HTMLInputElement;
  const [path, setPath] = createSignal("");
  const [refusal, setRefusal] = createSignal<ImportRefusal>(null);
  props.ref({ open: () => openDialog(dialog) });

  // A picker that fails is treated like a cancel: the previous path stays.
  const choosePath = async () => {
    const chosen = await folders.choose();
    if (chosen !== null) setPath(chosen);
  };

  const importChosen = async () => {
    const folder = { path: path(), version: parseInt(versionSelect.value, 10), isFreeWeekend: freeWeekendBox.checked };
    setRefusal(await importFolder(launcher, folder));
  };

  return (
    <Dialog
      ref={(element) => (dialog = element)}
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
          <select ref={versionSelect} id="importVersionDropdown" class="choice-list choice-list-surface">
            {IMPORT_VERSIONS.map((version) => (
              <option value={version}>{version}</option>
            ))}
          </select>
        </div>
        <label class="import-row checkbox-row" for="freeWeekendCheckbox">
          {`${t("import.freeWeekend")} `}
          <input ref={freeWeekendBox} id="freeWeekendCheckbox" class="checkbox" type="checkbox" />
        </label>
        <button type="button" class="dialog-button" id="importInstanceButton" onClick={importChosen}>
          {t("import.submit")}
        </button>
      </div>
    </Dialog>
  );
}
