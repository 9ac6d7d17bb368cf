import { createMemo, createSignal, For } from "solid-js";
import { t, type MessageKey } from "../i18n";
import ServerCard from "../servers/ServerCard";
import { useServerList } from "../servers/serverStore";
import { serversForTab, type MasterServer } from "../servers/servers";
import "../servers/servers.css";

const tabs: { label: MessageKey; masterServer: MasterServer }[] = [
  { label: "servers.freeWeekend", masterServer: "vorn" },
  { label: "servers.vanilla", masterServer: "vanilla" },
];

export default function ServerList() {
  const servers = useServerList();
  // Each visit starts on the free-weekend servers.
  const [tab, setTab] = createSignal<MasterServer>("vorn");
  // Reading the list throws a held fetch error into the page-wide error display.
  const shown = createMemo(() => serversForTab(servers.currentServers(), tab()));

  const choose = (masterServer: MasterServer) => {
    setTab(masterServer);
    void servers.refresh();
  };

  return (
    <div class="server-list">
      <h1 class="server-list-heading">{t("servers.heading")}</h1>
      <hr class="server-list-rule" />
      <div class="server-tabs" role="group" aria-label={t("servers.tabs")}>
        <For each={tabs}>
          {(entry) => (
            <button
              type="button"
              class="server-tab"
              classList={{ selected: tab() === entry.masterServer }}
              aria-pressed={tab() === entry.masterServer}
              onClick={() => choose(entry.masterServer)}
            >
              {t(entry.label)}
            </button>
          )}
        </For>
      </div>
      <div class="server-grid">
        <For each={shown()}>{(server) => <ServerCard server={server} />}</For>
      </div>
    </div>
  );
}
