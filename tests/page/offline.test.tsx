// The page without its web service: the sidebar keeps every view reachable, the Server List
// comes back by itself once a fetch succeeds, and Home never shows a count it did not receive.
import { afterAll, describe, expect, it, vi } from "vitest";
import { refreshServerList } from "../../page/src/servers/serverStore";
import { byText, click, mountPage, q, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings } from "./fakeBridge";
import { json, type Handler } from "./servers-test-service";

const service = await vi.hoisted(async () => {
  const { startTestService } = await import("./servers-test-service");
  return startTestService();
});
vi.mock("../../page/src/config", () => ({
  webServiceUrl: service.url,
  assetBaseUrl: "http://assets.test",
  hiddenServerAddresses: [],
}));

// The connection is dropped without an answer, as when nothing listens.
const unreachable: Handler = (request) => request.socket.destroy();

const servers = (...players: number[]) =>
  players.map((count, index) => ({
    address: `198.51.100.1:${index + 1}`, name: `S${index}`, emoji: "🎮", players: count, maxPlayers: 32,
    masterServer: "vorn", gameType: 3, version: 38, latency: 20,
  }));

let page: MountedPage | undefined;
usePageSandbox();
afterAll(() => service.close());

const playersLine = () => q(".home-players")?.textContent;
const nav = (label: string) => byText(document, "a.nav-link", label)!;
const pageError = () => q(".page-error");

// One story in order: the page-wide list lives for the whole file, as it does for the page.
describe("without the web service", () => {
  it("Home says the count is not known yet, and that the list could not be reached once a fetch failed", async () => {
    page = await mountPage("/", wireSettings());
    expect(playersLine()).toBe("Counting the players online...");
    service.answerWith(unreachable);
    await refreshServerList();
    await settle();
    expect(playersLine()).toBe("Player count unavailable: the server list could not be reached.");
    expect(document.body.textContent).not.toContain("0 players online");
  });

  it("a failed Server List leaves the sidebar, and every view is still reachable from it", async () => {
    page = await mountPage("/live", wireSettings({ instances: [wireInstance("alpha")] }));
    expect(pageError()!.textContent).toBe("Error: TypeError: fetch failed");
    // Plain words under the raw line, as an element of their own.
    expect(q(".page-error-hint")?.textContent).toBe("The server list could not be reached. It is tried again every 15 s.");
    expect(q("nav.sidebar")).not.toBeNull();
    expect(q(".server-list")).toBeNull();

    // A click keeps the line while the failure is held.
    await click(pageError()!);
    expect(pageError()!.textContent).toBe("Error: TypeError: fetch failed");

    for (const [label, path, selector] of [
      ["Instances", "/instances", ".instance-name"],
      ["Home", "/", ".view-heading"],
      ["Player Search", "/playersearch", "nav.sidebar"],
    ] as const) {
      await click(nav(label));
      expect(window.location.pathname).toBe(path);
      expect(pageError()).toBeNull();
      expect(q(selector)).not.toBeNull();
    }
    await click(q("a.nav-settings")!);
    expect(q("#installLocationButton")).not.toBeNull();
    // The instance can still be played.
    await click(nav("Instances"));
    await click(byText(document, ".instance-card", "alpha38f")!);
    expect(page.bridge.commands()).toContain("open_instance_command");

    await click(nav("Server List"));
    expect(pageError()).not.toBeNull();
  });

  it("the Server List comes back by itself when the next refresh succeeds, and Home shows the count", async () => {
    page = await mountPage("/live", wireSettings());
    expect(pageError()).not.toBeNull();
    service.answerWith(json(servers(4, 7)));
    await refreshServerList();
    await settle();
    expect(pageError()).toBeNull();
    expect([...document.querySelectorAll(".server-name")].map((node) => node.textContent)).toEqual(["🎮 S1", "🎮 S0"]);

    await click(nav("Home"));
    expect(playersLine()).toBe("There are currently 11 players online.");
    expect(q(".home-players-stale")).toBeNull();
  });

  it("a later failure keeps the last count on Home", async () => {
    page = await mountPage("/", wireSettings());
    service.answerWith(unreachable);
    await refreshServerList();
    await settle();
    expect(playersLine()).toBe("There are currently 11 players online.");
    expect(q(".home-players-stale")?.textContent).toBe("(last known)");

    // The next list that comes takes the mark away.
    service.answerWith(json(servers(2)));
    await refreshServerList();
    await settle();
    expect(playersLine()).toBe("There are currently 2 players online.");
    expect(q(".home-players-stale")).toBeNull();
  });
});
