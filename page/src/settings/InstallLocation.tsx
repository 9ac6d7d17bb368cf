import { createSignal, untrack } from "solid-js";
import ConfirmDialog, { type ConfirmDialogHandle } from "../components/ConfirmDialog";
import { FolderIcon } from "../components/icons";
import { t } from "../i18n";
import { useStores } from "../stores/context";

/**
 * The install location and the button that changes it. A new location empties the instance
 * list (their folders stay on disk); it is stored when the Settings view is left.
 */
export default function InstallLocation() {
  const { launcher, folders } = useStores();
  // Settings that had not arrived when the view was built stay out of it until it is built again.
  const loaded = untrack(() => launcher.settings() !== undefined);
  const location = () => (loaded ? (launcher.installLocation() ?? "") : "");
  // A chosen location waiting for the user's yes, with the number of instances it would drop.
  const [pending, setPending] = createSignal<{ path: string; count: number }>();
  let question!: ConfirmDialogHandle;

  const choose = async () => {
    if (!loaded) return;
    const chosen = await folders.choose(launcher.installLocation());
    if (chosen === null) return;
    // Instances leaving the list is easy to miss: ask first while there are any.
    const count = launcher.instancesLeavingOnMove();
    if (count > 0) {
      setPending({ path: chosen, count });
      question.open();
      return;
    }
    launcher.changeInstallLocation(chosen);
  };

  return (
    <>
      <ConfirmDialog
        ref={(handle) => (question = handle)}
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
          if (chosen) launcher.changeInstallLocation(chosen.path);
        }}
        onCancel={() => setPending(undefined)}
      />
      <button
        type="button"
        class="location-button"
        id="installLocationButton"
        onClick={choose}
        title={location()}
        aria-label={t("settings.installLocation", { path: location() })}
      >
        <FolderIcon class="path-icon" />
        <span class="path-text" id="installLocationPath">
          {location()}
        </span>
      </button>
    </>
  );
}
