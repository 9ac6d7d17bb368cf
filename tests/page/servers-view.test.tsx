import { ErrorBoundary } from "solid-js";
import { render } from "solid-js/web";
import { afterAll, afterEach, describe, expect, it, vi } from "vitest";
import { refreshServerList } from "../../page/src/servers/serverStore";
import ServerList from "../../page/src/views/ServerList";
import { json, text } from "./servers-test-service";

// The page's build-time settings, pointed at a real HTTP server of the test.
const service = await vi.hoisted(async () => {
  const { startTestService } = await import("./servers-test-service");
  return startTestService();
});
vi.mock("../../page/src/config", () => ({
  webServiceUrl: service.url,
  assetBaseUrl: "http://assets.test",
  hiddenServerAddresses: ["127.0.0.1:27999"],
}));

let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  dispose = undefined;
  document.body.innerHTML = "";
});
afterAll(() => service.close());

const markupName = "<img src=x onerror=alert(1)>";

const answer = [
  { address: "198.51.100.1:1", name: "Small", emoji: "🐜", players: 5, maxPlayers: 16, masterServer: "vorn",
    build: "b", icon: "", gameType: 3, map: "Ignored", version: 38, latency: 34 },
  { address: "198.51.100.1:2", name: "Big", emoji: "🐘", players: 12, maxPlayers: 32, masterServer: "vorn",
    build: 7, gameType: 4, map: "Ignored", tps: 59.996, version: 37, latency: 87 },
  { address: "198.51.100.1:3", name: markupName, emoji: "<b>", players: 5, maxPlayers: 8, masterServer: "vorn",
    build: "<u>x</u>", customMode: { name: "<i>mode</i>" }, map: "<SCRIPT>X</SCRIPT>", tps: 0, version: 1, latency: 5 },
  { address: "127.0.0.1:27999", name: "Hidden", emoji: "🔧", players: 40, maxPlayers: 64, masterServer: "vorn",
    gameType: 3, version: 38, latency: 1 },
  { address: "203.0.113.1:1", name: "Plain", emoji: "🇬🇧", players: 11, maxPlayers: 32, masterServer: "vanilla",
    icon: "http://icons.test/plain.png", gameType: 5, tps: 62.5, version: 34, latency: 48 },
];

// The view inside an error boundary like the page's own.
function renderView() {
  const container = document.body.appendChild(document.createElement("div"));
  const unmount = render(
    () => (
      <ErrorBoundary
        fallback={(error, reset) => (
          <div class="page-error" onClick={reset}>{`Error: ${error}`}</div>
        )}
      >
        <ServerList />
      </ErrorBoundary>
    ),
    container,
  );
  dispose = () => {
    unmount();
    container.remove();
  };
  return { container, unmount: dispose };
}

function button(label: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((node) => node.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

const pageError = () => document.querySelector<HTMLElement>(".page-error");

const cardNames = () => [...document.querySelectorAll(".server-name")].map((node) => node.textContent);

describe("Server List view", () => {
  it("shows the free-weekend servers by players, and the vanilla ones on their tab", async () => {
    service.answerWith(json(answer));
    await refreshServerList();
    renderView();
    expect(cardNames()).toEqual(["🐘 Big", "🐜 Small", `<b> ${markupName}`]);
    expect(button("Free Weekend").classList.contains("selected")).toBe(true);

    const requests = service.paths.length;
    button("Vanilla").click();
    // The tab shows the current list at once and asks for a fresh one.
    expect(cardNames()).toEqual(["🇬🇧 Plain"]);
    expect(button("Vanilla").classList.contains("selected")).toBe(true);
    await vi.waitUntil(() => service.paths.length === requests + 1);
  });

  it("fills a card with players, mode, map, TPS, coloured version and latency", async () => {
    service.answerWith(json(answer));
    await refreshServerList();
    renderView();
    const big = document.querySelector('[data-address="198.51.100.1:2"]')!;
    expect(big.querySelector(".server-players")!.textContent).toBe("12/32");
    expect(big.querySelector(".server-mode")!.textContent).toBe("World");
    expect(big.querySelector(".server-map")!.textContent).toBe("test2");
    expect(big.querySelector(".server-tps")!.textContent).toBe("60.00 TPS");
    const version = big.querySelector(".server-version span") as HTMLElement;
    expect(version.textContent).toBe("377");
    // hsl(225, 100%, 60%) as the DOM reports it.
    expect(version.style.color).toBe("rgb(51, 102, 255)");
    expect(big.querySelector(".server-latency")!.textContent).toBe("87 ms");
    expect(big.querySelector(".server-picture")!.getAttribute("src")).toBe("http://assets.test/img/default/freeweekend.png");
    expect(big.querySelector(".server-picture")!.getAttribute("alt")).toBe("🐘 Big");

    const small = document.querySelector('[data-address="198.51.100.1:1"]')!;
    expect(small.querySelector(".server-mode")!.textContent).toBe("Round");
    expect(small.querySelector(".server-map")!.textContent).toBe("round");
    expect(small.querySelector(".server-tps")).toBeNull();
  });

  it("renders every text from the service as text, never as markup", async () => {
    service.answerWith(json(answer));
    await refreshServerList();
    const { container } = renderView();
    const card = container.querySelector('[data-address="198.51.100.1:3"]')!;
    expect(card.querySelector(".server-name")!.textContent).toBe(`<b> ${markupName}`);
    expect(card.querySelector(".server-mode")!.textContent).toBe("<i>mode</i>");
    expect(card.querySelector(".server-map")!.textContent).toBe("<script>x</script>");
    expect(card.querySelector(".server-version")!.textContent).toBe("1<u>x</u>");
    expect(card.querySelector(".server-picture")!.getAttribute("alt")).toBe(`<b> ${markupName}`);
    expect(container.querySelectorAll("b, i, u, script").length).toBe(0);
    expect([...container.querySelectorAll("img")].every((img) => img.getAttribute("src") !== "x")).toBe(true);
  });

  it("raises a failed fetch into the error display until a fetch succeeds", async () => {
    service.answerWith(json(answer));
    await refreshServerList();
    renderView();
    service.answerWith(text("<!doctype html><p>Back soon.</p>"));
    button("Free Weekend").click();
    const shown = await vi.waitUntil(pageError);
    expect(shown.textContent).toMatch(/^Error: SyntaxError/);
    expect(document.querySelector(".server-list")).toBeNull();

    // Rebuilding while the failure is held fails again.
    shown.click();
    expect(pageError()).not.toBeNull();

    service.answerWith(json(answer));
    await refreshServerList();
    pageError()!.click();
    expect(pageError()).toBeNull();
    expect(cardNames()).toContain("🐘 Big");
  });

  it("selects Free Weekend again on every visit", async () => {
    service.answerWith(json(answer));
    await refreshServerList();
    const first = renderView();
    button("Vanilla").click();
    first.unmount();
    renderView();
    expect(button("Free Weekend").classList.contains("selected")).toBe(true);
    expect(cardNames()).toEqual(["🐘 Big", "🐜 Small", `<b> ${markupName}`]);
  });
});

describe("records whose fields cannot be turned into text", () => {
  // What JSON can carry: an object whose own toString is no function.
  const broken = JSON.parse('{"toString":1}');
  const good = { address: "198.51.100.9:1", name: "Good", emoji: "🙂", players: 3, maxPlayers: 8, masterServer: "vorn",
    build: "f", gameType: 3, tps: 60, version: 38, latency: 20 };
  const odd = { ...good, address: "198.51.100.9:2", name: "Odd", emoji: "🙃", players: 2 };

  it.each([
    ["name", {}, ".server-name", "🙃 "],
    ["emoji", {}, ".server-name", "Odd"],
    ["maxPlayers", {}, ".server-players", "2/"],
    ["build", {}, ".server-version", "38"],
    ["version", {}, ".server-version", "f"],
    ["latency", {}, ".server-latency", " ms"],
    ["address", {}, ".server-name", "🙃 Odd"],
    ["map", { customMode: { name: "Heist" } }, ".server-map", ""],
    ["customMode", {}, ".server-mode", ""],
  ])("a server whose %s is such an object still shows, beside the others", async (field, extra, selector, shown) => {
    service.answerWith(json([good, { ...odd, ...extra, [field]: broken }]));
    await refreshServerList();
    const { container } = renderView();
    expect(pageError()).toBeNull();
    expect(cardNames()).toHaveLength(2);
    expect(cardNames()[0]).toBe("🙂 Good");
    const card = container.querySelectorAll(".server-card")[1];
    expect(card.querySelector(selector)!.textContent).toBe(shown);
  });

  it("a custom mode whose name is such an object shows an empty mode", async () => {
    service.answerWith(json([{ ...odd, customMode: { name: broken }, map: "Heist" }]));
    await refreshServerList();
    renderView();
    expect(pageError()).toBeNull();
    expect(document.querySelector(".server-mode")!.textContent).toBe("");
    expect(document.querySelector(".server-map")!.textContent).toBe("heist");
  });
});
