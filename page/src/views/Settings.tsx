import { onCleanup } from "solid-js";
import { t } from "../i18n";
import { LocationButton, LocationQuestion } from "../settings/InstallLocation";
import LanguageChoice from "../settings/LanguageChoice";
import { createLocationMove } from "../settings/locationMove";
import WhenGameStarts from "../settings/WhenGameStarts";
import { useStores } from "../stores/context";

export default function SettingsView() {
  const { launcher, folders, preferences } = useStores();
  const move = createLocationMove(launcher, folders);
  // Changes made here are stored on leaving; leaving stores the settings even without one.
  onCleanup(() => launcher.leaveSettings());

  return (
    <div class="settings">
      <LocationQuestion move={move} />
      <div class="vertical-rule settings-rule" />
      <div class="settings-content">
        <h1 class="view-heading">{t("settings.heading")}</h1>
        <hr class="rule short-rule" />
        <h2 class="settings-subheading">{t("settings.instances")}</h2>
        <LocationButton move={move} />
        <p class="settings-note">
          {t("settings.noteLine1")}
          <br />
          {t("settings.noteLine2")}
        </p>
        <button
          type="button"
          class="settings-button settings-button-spaced"
          id="openInstancesFolderButton"
          onClick={() => folders.open(launcher.installLocation())}
        >
          {t("settings.openInstancesFolder")}
        </button>
        <hr class="rule short-rule settings-rule-spaced" />
        <WhenGameStarts preferences={preferences} />
        <hr class="rule short-rule settings-rule-spaced" />
        <h2 class="settings-subheading settings-subheading-padded">{t("settings.settings")}</h2>
        <button type="button" class="settings-button" id="openSettingsFolderButton" onClick={folders.openSettingsFolder}>
          {t("settings.openSettingsFolder")}
        </button>
        <LanguageChoice />
      </div>
    </div>
  );
}
