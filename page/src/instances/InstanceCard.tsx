import { For, Show } from "solid-js";
import freeWeekendImage from "../../assets/freeweekend.png";
import gameLogoImage from "../../assets/subrosa.png";
import { t } from "../i18n";
import { versionColor, versionLine } from "../lib/format";
import { runningText } from "../lib/played";
import type { Instance } from "../core/wire";
import { MoreIcon, StopIcon } from "../components/icons";
import { nameUnits } from "../lib/nameFit";
import { useInstanceMenu } from "./instanceMenu";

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
  const menu = useInstanceMenu();
  const running = () => props.running ?? 0;
  // No tooltip over the card's own open menu.
  const menuOpen = () => menu?.isOpenFor(props.instance?.path) ?? false;
  let card!: HTMLButtonElement;

  // The Menu key, or Shift+F10, opens the menu under the focused card.
  const onKeyDown = (event: KeyboardEvent, instance: Instance) => {
    const menuKey = event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
    if (!menuKey || !menu) return;
    event.preventDefault();
    menu.open(instance, { box: card.getBoundingClientRect() }, card);
  };

  return (
    <Show when={props.instance}>
      {(instance) => (
        // The box holds the card and the controls that lie over its corner, so the card keeps its measures.
        <div class={`instance-card-box ${props.class ?? ""}`}>
          <button
            ref={card}
            type="button"
            class="instance-card"
            classList={{ "instance-card-delete": !!props.deleteMode }}
            title={menuOpen() ? undefined : props.tooltip}
            onClick={() => props.onClick?.(instance())}
            onContextMenu={(event) => {
              if (!menu) return;
              event.preventDefault();
              menu.open(instance(), { x: event.clientX, y: event.clientY }, card);
            }}
            onKeyDown={(event) => onKeyDown(event, instance())}
          >
            {/* "Running" lies over the image, so that it never covers the name nor adds a line. */}
            <span class="instance-image-box">
              <img
                class="instance-image"
                src={instance().isFreeWeekend ? freeWeekendImage : gameLogoImage}
                alt=""
                draggable={false}
              />
              <Show when={running() > 0}>
                <span class="instance-running" title={runningText(running())}>
                  {runningText(running())}
                </span>
              </Show>
            </span>
            <span class="instance-text">
              <span class="instance-name" title={instance().name}>
                <For each={nameUnits(instance().name)}>
                  {(unit) => (unit.word ? <span class="instance-name-word">{unit.text}</span> : unit.text)}
                </For>
              </span>
              <span class="instance-version" style={{ color: versionColor(instance().version) }}>
                {versionLine(instance().version)}
              </span>
            </span>
          </button>
          {/* While a game runs, Stop takes the card's lower corner, clear of the name. */}
          <Show when={running() > 0 && props.onStop}>
            <button
              type="button"
              class="instance-stop"
              aria-label={t("games.stopLabel", { name: instance().name })}
              title={t("games.stop")}
              onClick={() => props.onStop?.(instance())}
            >
              <StopIcon class="instance-menu-icon" />
            </button>
          </Show>
          <Show when={menu}>
            {(host) => (
              <button
                type="button"
                class="instance-menu-button"
                aria-haspopup="menu"
                aria-label={t("menu.label", { name: instance().name })}
                title={menuOpen() ? undefined : t("menu.control")}
                // Out of the Tab order: from the keyboard the card's Menu key or Shift+F10 opens it.
                tabIndex={-1}
                onClick={(event) => host().open(instance(), { box: event.currentTarget.getBoundingClientRect() }, card)}
              >
                <MoreIcon class="instance-menu-icon" />
              </button>
            )}
          </Show>
        </div>
      )}
    </Show>
  );
}
