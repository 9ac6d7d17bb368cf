import { createSignal, onCleanup } from "solid-js";
import ConfirmDialog from "../components/ConfirmDialog";
import { FolderIcon } from "../components/icons";
import { t } from "../i18n";
import { pickFolder, send } from "../lib/bridge";
import { useStores } from "../stores/context";

export default function SettingsView() {
  const { settingsStore } = useStores();
  // The shared object itself, read once per visit; changes are stored on leaving.
  const settings = settingsStore.getSettings();
  const [installLocation, setInstallLocation] = createSignal(settings?.installLocation ?? "");

  onCleanup(() => {
    console.log(settings);
    settingsStore.saveSettings(settings);
  });

  // A chosen location waiting for the user's yes, with the number of instances it would drop.
  const [pending, setPending] = createSignal<{ path: string; count: number }>();
  let confirmDialog!: HTMLDialogElement;

  // Old instance folders stay on disk; the list starts over in the new place.
  const moveTo = (path: string) => {
    if (!settings) return;
    settings.installLocation = path;
    settings.instances = [];
    setInstallLocation(path);
  };

  const chooseInstallLocation = async () => {
    if (!settings) return;
    let chosen: string | null;
    try {
      chosen = await pickFolder(settings.installLocation);
    } catch (error) {
      // Treated like a cancel: the install location stays.
      console.error("plugin:dialog|open failed:", error);
      return;
    }
    if (typeof chosen !== "string") return;
    // Instances leaving the list is easy to miss: ask first while there are any.
    if (settings.instances.length > 0) {
      setPending({ path: chosen, count: settings.instances.length });
      if (!confirmDialog.open) confirmDialog.showModal();
      return;
    }
    moveTo(chosen);
  };

  return (
    <div class="settings">
      <ConfirmDialog
        ref={(element) => (confirmDialog = element)}
        id="installLocationConfirmDialog"
        heading={t("location.heading")}
        lines={[
          pending()?.count === 1 ? t("location.leavingOne") : t("location.leavingMany", { count: pending()?.count ?? 0 }),
          t("location.foldersStay"),
          pending()?.path ?? "",
        ]}
        cancelLabel={t("location.cancel")}
        confirmLabel={t("location.change")}
        onConfirm={() => {
          const chosen = pending();
          setPending(undefined);
          if (chosen) moveTo(chosen.path);
        }}
        onCancel={() => setPending(undefined)}
      />
      <div class="vertical-rule settings-rule" />
      <div class="settings-content">
        <h1 class="view-heading">{t("settings.heading")}</h1>
        <hr class="rule short-rule" />
        <h2 class="settings-subheading">{t("settings.instances")}</h2>
        <button
          type="button"
          class="location-button"
          id="installLocationButton"
          onClick={chooseInstallLocation}
          title={installLocation()}
          aria-label={t("settings.installLocation", { path: installLocation() })}
        >
          <FolderIcon class="path-icon" />
          <span class="path-text" id="installLocationPath">
            {installLocation()}
          </span>
        </button>
        <p class="settings-note">
          {t("settings.noteLine1")}
          <br />
          {t("settings.noteLine2")}
        </p>
        <button
          type="button"
          class="settings-button settings-button-spaced"
          id="openInstancesFolderButton"
          onClick={() => send("open_path_command", { path: settings?.installLocation })}
        >
          {t("settings.openInstancesFolder")}
        </button>
        <hr class="rule short-rule settings-rule-spaced" />
        <h2 class="settings-subheading settings-subheading-padded">{t("settings.settings")}</h2>
        <button type="button" class="settings-button" id="openSettingsFolderButton" onClick={() => send("open_settings_command", {})}>
          {t("settings.openSettingsFolder")}
        </button>
      </div>
    </div>
  );
}
