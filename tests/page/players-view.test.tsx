import { render } from "solid-js/web";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { searchTimeoutMs } from "../../page/src/players/playerSearch";
import PlayerSearch from "../../page/src/views/PlayerSearch";
import { json, text, type Handler } from "./servers-test-service";

// The page's build-time settings, pointed at a real HTTP server of the test.
const service = await vi.hoisted(async () => {
  const { startTestService } = await import("./servers-test-service");
  return startTestService();
});
vi.mock("../../page/src/config", () => ({
  webServiceUrl: service.url,
  assetBaseUrl: "http://assets.test",
  hiddenServerAddresses: [],
}));

const alice = {
  name: "Alice",
  phoneNumber: 5550134,
  gameId: 1042,
  steamId: "76561198000000001",
  firstSeen: new Date(2024, 2, 7, 12, 0).toISOString(),
  lastSeen: new Date(2024, 4, 1, 9, 0).getTime(),
};
const markup = {
  name: "<img src=x onerror=alert(3)>",
  phoneNumber: "<b>555</b>",
  gameId: "<i>1</i>",
  steamId: "<script>alert(4)</script>",
  firstSeen: "not a date",
};

// Answers like the web service: known names succeed, anything else is refused.
const lookup: Handler = (request, response) => {
  const typed = decodeURIComponent((request.url ?? "").replace("/api/player/", ""));
  const known = [alice, markup].filter((player) => player.name === typed);
  if (typed === "nobody-here" || typed === "<b>bad</b>") {
    json({ success: false, error: `No player matches "${typed}"` })(request, response);
  } else if (typed === "silent-refusal") {
    json({ success: false })(request, response);
  } else {
    json({ success: true, players: known })(request, response);
  }
};

let dispose: (() => void) | undefined;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2024, 4, 1, 11, 30));
  service.answerWith(lookup);
  const container = document.body.appendChild(document.createElement("div"));
  const unmount = render(() => <PlayerSearch />, container);
  dispose = () => {
    unmount();
    container.remove();
  };
});
afterEach(() => {
  dispose?.();
  vi.useRealTimers();
});
afterAll(() => service.close());

const input = () => document.querySelector<HTMLInputElement>(".player-input")!;
const card = () => document.querySelector<HTMLElement>(".player-card");
const errorLine = () => document.querySelector<HTMLElement>(".player-error");
const searchButton = () =>
  [...document.querySelectorAll("button")].find((node) => node.textContent === "Search")!;

/** Types `typed`, clicks Search and waits until the answer has been read. */
async function search(typed: string) {
  const before = service.paths.length;
  input().value = typed;
  input().dispatchEvent(new Event("input", { bubbles: true }));
  searchButton().click();
  await vi.waitUntil(() => service.paths.length === before + 1);
  await vi.waitUntil(() => searchButton().getAttribute("aria-busy") === "false");
}

describe("Player Search view", () => {
  it("sends nothing for an empty input", async () => {
    const before = service.paths.length;
    searchButton().click();
    expect(searchButton().getAttribute("aria-busy")).toBe("false");
    // A search that is sent afterwards is the only one the service sees.
    await search("Alice");
    expect(service.paths.slice(before)).toEqual(["/api/player/Alice"]);
  });

  it("searches on Enter in the input as on the button", async () => {
    const before = service.paths.length;
    input().value = "Alice";
    input().dispatchEvent(new Event("input", { bubbles: true }));
    input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await vi.waitUntil(() => service.paths.length === before + 1);
    await vi.waitUntil(card);
    expect(card()!.firstElementChild!.textContent).toBe("Alice");
  });

  it("sends the text percent-encoded and untrimmed", async () => {
    await search(" a/b ?");
    expect(service.paths.at(-1)).toBe("/api/player/%20a%2Fb%20%3F");
  });

  it("shows the found player with first-seen date and last-seen time", async () => {
    await search("Alice");
    expect([...card()!.children].map((node) => node.textContent)).toEqual([
      "Alice",
      "Phone Number: 5550134",
      "Game ID: 1042",
      "Steam ID: 76561198000000001",
      "First seen: 3/7/2024",
      "Last seen: 2 hr. ago",
    ]);
    expect(errorLine()).toBeNull();
  });

  it("shows a refusal in red under the input, keeps the card, and clears on a later hit", async () => {
    await search("Alice");
    expect(card()).not.toBeNull();
    await search("nobody-here");
    expect(errorLine()).not.toBeNull();
    expect(errorLine()!.textContent).toBe('No player matches "nobody-here"');
    expect(input().classList.contains("has-error")).toBe(true);
    expect(card()!.firstElementChild!.textContent).toBe("Alice");

    await search("Alice");
    expect(errorLine()).toBeNull();
    expect(input().classList.contains("has-error")).toBe(false);
  });

  it("shows no error line for a refusal without an error text", async () => {
    await search("nobody-here");
    expect(errorLine()).not.toBeNull();
    await search("silent-refusal");
    expect(errorLine()).toBeNull();
    expect(input().classList.contains("has-error")).toBe(false);
  });

  it("removes the card when the service finds nobody", async () => {
    await search("Alice");
    expect(card()).not.toBeNull();
    await search("someone else");
    expect(card()).toBeNull();
    expect(errorLine()).toBeNull();
  });

  it("changes nothing when the answer is not JSON", async () => {
    await search("Alice");
    expect(card()).not.toBeNull();
    await search("nobody-here");
    expect(errorLine()).not.toBeNull();
    service.answerWith(text("<!doctype html><p>Back soon.</p>"));
    await search("Alice");
    expect(card()!.firstElementChild!.textContent).toBe("Alice");
    expect(errorLine()!.textContent).toBe('No player matches "nobody-here"');
  });

  it("renders player fields and error texts as text and shows unknown times", async () => {
    await search(markup.name);
    expect([...card()!.children].map((node) => node.textContent)).toEqual([
      "<img src=x onerror=alert(3)>",
      "Phone Number: <b>555</b>",
      "Game ID: <i>1</i>",
      "Steam ID: <script>alert(4)</script>",
      "First seen: unknown",
      "Last seen: unknown",
    ]);
    await search("<b>bad</b>");
    expect(errorLine()).not.toBeNull();
    expect(errorLine()!.textContent).toBe('No player matches "<b>bad</b>"');
    expect(document.querySelectorAll("img, b, i, script").length).toBe(0);
  });
});

describe("a web service that accepts and never answers", () => {
  /** Holds every request open; counts the ones whose connection is still open. */
  function hangingService() {
    const state = { open: 0 };
    service.answerWith((_request, response) => {
      state.open += 1;
      response.on("close", () => (state.open -= 1));
    });
    return state;
  }

  function startSearch(typed: string) {
    input().value = typed;
    input().dispatchEvent(new Event("input", { bubbles: true }));
    searchButton().click();
  }

  /** Waits without touching the fake clock (vi.waitUntil would move it on). */
  async function meanwhile(condition: () => boolean) {
    const deadline = performance.now() + 5000;
    while (!condition()) {
      if (performance.now() > deadline) throw new Error("condition not met in 5 s");
      await new Promise((resolve) => setImmediate(resolve));
    }
  }

  it("gives a search up after 15 seconds, and the next search works once the service answers", async () => {
    await search("Alice");
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    vi.setSystemTime(new Date(2024, 4, 1, 11, 30));
    const hanging = hangingService();
    const before = service.paths.length;
    startSearch("nobody-here");
    await meanwhile(() => service.paths.length === before + 1 && hanging.open === 1);
    vi.advanceTimersByTime(searchTimeoutMs - 1);
    // A moment of real time in which a wrongly early abort would show.
    const moment = performance.now() + 100;
    await meanwhile(() => performance.now() > moment);
    expect(searchButton().getAttribute("aria-busy")).toBe("true");
    expect(hanging.open).toBe(1);
    vi.advanceTimersByTime(1);
    await meanwhile(() => searchButton().getAttribute("aria-busy") === "false" && hanging.open === 0);
    // Given up like an unreachable service: nothing on the page changed.
    expect(card()!.firstElementChild!.textContent).toBe("Alice");
    expect(errorLine()).toBeNull();

    service.answerWith(lookup);
    await search("nobody-here");
    expect(errorLine()!.textContent).toBe('No player matches "nobody-here"');
  });

  it("gives an older search up when a newer one starts, and when the view is left", async () => {
    const hanging = hangingService();
    const before = service.paths.length;
    startSearch("first");
    await vi.waitUntil(() => hanging.open === 1);
    startSearch("second");
    await vi.waitUntil(() => service.paths.length === before + 2);
    await vi.waitUntil(() => hanging.open === 1);
    expect(service.paths.slice(before)).toEqual(["/api/player/first", "/api/player/second"]);
    dispose?.();
    dispose = undefined;
    await vi.waitUntil(() => hanging.open === 0);
  });
});

describe("records whose fields cannot be turned into text", () => {
  // What JSON can carry: an object whose own toString is no function.
  const broken = JSON.parse('{"toString":1}');

  it.each(["name", "phoneNumber", "gameId", "steamId", "firstSeen", "lastSeen"])(
    "a player whose %s is such an object still shows, that field empty",
    async (field) => {
      const player = { ...alice, [field]: broken };
      service.answerWith(json({ success: true, players: [player] }));
      await search("Alice");
      const lines = [...card()!.children].map((node) => node.textContent);
      const expected = [
        field === "name" ? "" : "Alice",
        `Phone Number: ${field === "phoneNumber" ? "" : "5550134"}`,
        `Game ID: ${field === "gameId" ? "" : "1042"}`,
        `Steam ID: ${field === "steamId" ? "" : "76561198000000001"}`,
        `First seen: ${field === "firstSeen" ? "unknown" : "3/7/2024"}`,
        `Last seen: ${field === "lastSeen" ? "unknown" : "2 hr. ago"}`,
      ];
      expect(lines).toEqual(expected);
    },
  );

  it("a refusal whose error is such an object counts as one without an error text", async () => {
    await search("nobody-here");
    expect(errorLine()).not.toBeNull();
    service.answerWith(json({ success: false, error: broken }));
    await search("Alice");
    expect(errorLine()).toBeNull();
    expect(input().classList.contains("has-error")).toBe(false);
  });
});
