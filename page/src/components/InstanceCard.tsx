import { Show } from "solid-js";
import freeWeekendImage from "../../assets/freeweekend.png";
import gameLogoImage from "../../assets/subrosa.png";
import { versionColor, versionLine } from "../lib/format";
import type { Instance } from "../stores/settings";

export default function InstanceCard(props: {
  instance?: Instance;
  deleteMode?: boolean;
  class?: string;
  onClick?: (instance: Instance) => void;
}) {
  return (
    <Show when={props.instance}>
      {(instance) => (
        <button
          type="button"
          class={`instance-card ${props.class ?? ""}`}
          classList={{ "instance-card-delete": !!props.deleteMode }}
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
          </span>
        </button>
      )}
    </Show>
  );
}
