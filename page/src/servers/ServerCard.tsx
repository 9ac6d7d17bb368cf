import { Show } from "solid-js";
import { branchIcon, chipIcon, controllerIcon, mapIcon, peopleIcon, signalIcon } from "./cardIcons";
import { t } from "../i18n";
import { safeText } from "../lib/text";
import { versionColor } from "../lib/format";
import { modeAndMap, tpsText, versionText, type PreparedServer } from "./servers";

// Every value from the web service goes into text nodes or attributes, never into markup.
export default function ServerCard(props: { server: PreparedServer }) {
  const modeMap = () => modeAndMap(props.server);
  const tps = () => tpsText(props.server.tps);
  return (
    <div class="server-card" data-address={safeText(props.server.address)}>
      <div class="server-row">
        <img class="server-picture" src={props.server.icon} alt={props.server.name} />
        <div class="server-details">
          <p class="server-name">{props.server.name}</p>
          <div class="server-line">
            <span class="server-item server-players">
              <img class="server-icon server-icon-wide" src={peopleIcon} alt={t("servers.players")} />
              {`${safeText(props.server.players)}/${safeText(props.server.maxPlayers)}`}
            </span>
            <span class="server-item server-mode">
              <img class="server-icon server-icon-wide" src={controllerIcon} alt={t("servers.gameMode")} />
              {modeMap().mode}
            </span>
            <span class="server-item server-map">
              <img class="server-icon server-icon-wide" src={mapIcon} alt={t("servers.gameMode")} />
              {modeMap().map}
            </span>
          </div>
          <div class="server-line">
            <Show when={tps()}>
              {(text) => (
                <span class="server-item server-tps">
                  <img class="server-icon server-icon-narrow" src={chipIcon} alt="" />
                  <span class="server-cut">{text()}</span>
                </span>
              )}
            </Show>
            <span class="server-item server-version">
              <img class="server-icon server-icon-branch" src={branchIcon} alt={t("servers.version")} />
              <span style={{ color: versionColor(props.server.version) }}>{versionText(props.server)}</span>
            </span>
            <span class="server-item server-latency">
              <img class="server-icon server-icon-narrow" src={signalIcon} alt="" />
              <span class="server-cut">{t("servers.latency", { latency: safeText(props.server.latency) })}</span>
            </span>
          </div>
        </div>
      </div>
    </div>
  );
}
