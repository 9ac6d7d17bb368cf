import ConfirmDialog from "../components/ConfirmDialog";
import { FolderIcon } from "../components/icons";
import { t } from "../i18n";
import type { LocationMove } from "./locationMove";

/** The question before a new install location takes the instances off the list. */
export function LocationQuestion(props: { move: LocationMove }) {
  const count = () => props.move.pending()?.count ?? 0;
  return (
    <ConfirmDialog
      ref={(handle) => props.move.attachQuestion(handle)}
      id="installLocationConfirmDialog"
      heading={t("location.heading")}
      lines={[
        count() === 1 ? t("location.leavingOne") : t("location.leavingMany", { count: count() }),
        t("location.foldersStay"),
        props.move.pending()?.path ?? "",
      ]}
      cancelLabel={t("location.cancel")}
      confirmLabel={t("location.change")}
      onConfirm={() => props.move.answer(true)}
      onCancel={() => props.move.answer(false)}
    />
  );
}

/** The install location, on the button that changes it. */
export function LocationButton(props: { move: LocationMove }) {
  return (
    <button
      type="button"
      class="location-button"
      id="installLocationButton"
      onClick={() => void props.move.choose()}
      title={props.move.location()}
      aria-label={t("settings.installLocation", { path: props.move.location() })}
    >
      <FolderIcon class="path-icon" />
      <span class="path-text" id="installLocationPath">
        {props.move.location()}
      </span>
    </button>
  );
}
