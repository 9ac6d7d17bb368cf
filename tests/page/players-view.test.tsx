import { render } from "solid-js/web";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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
