import { Show } from "solid-js";
import freeWeekendImage from "../../assets/freeweekend.png";
import gameLogoImage from "../../assets/subrosa.png";
import { t } from "../i18n";
import { versionColor, versionLine } from "../lib/format";
import { runningText } from "../lib/played";
import type { Instance } from "../stores/settings";

export default function InstanceCard(props: {
  instance?: Instance;
  deleteMode?: boolean;
  class?: string;
  onClick?: (instance: Instance) => void;
  /** How many games of the instance run; 0 or absent when none. */
  running?: number;
  /** Shown as the card's tooltip, e.g. the time played. */
  tooltip?: string;
  onStop?: (instance: Instance) => void;
}) {
  const running = () => props.running ?? 0;
  return (
    <Show when={props.instance}>
      {(instance) => (
        // The slot stays out of the layout until a game runs, so the card sits where it always has.
        <div class="instance-slot" classList={{ "instance-slot-running": running() > 0 }}>
          <button
            type="button"
            class={`instance-card ${props.class ?? ""}`}
            classList={{ "instance-card-delete": !!props.deleteMode }}
            title={props.tooltip}
            onClick={() => props.onClick?.(instance())}
          >
            <img
              class="instance-image"
              src={instance().isFreeWeekend ? freeWeekendImage : gameLogoImage}
              alt=""
              draggable={false}
            />
            <span class="instance-text">
              <span class="instance-name" title={instance().name}>
                {instance().name}
              </span>
              <span class="instance-version" style={{ color: versionColor(instance().version) }}>
                {versionLine(instance().version)}
              </span>
              <Show when={running() > 0}>
                <span class="instance-running">{runningText(running())}</span>
              </Show>
            </span>
          </button>
          <Show when={running() > 0 && props.onStop}>
            <button
              type="button"
              class="instance-stop"
              aria-label={t("games.stopLabel", { name: instance().name })}
              onClick={() => props.onStop?.(instance())}
            >
              {t("games.stop")}
            </button>
          </Show>
        </div>
      )}
    </Show>
  );
}
