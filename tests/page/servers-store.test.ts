import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createServerListStore, refreshIntervalMs } from "../../page/src/servers/serverStore";
import { json, startTestService, text, type Handler, type TestService } from "./servers-test-service";

let service: TestService;

beforeEach(async () => {
  service = await startTestService();
});

afterEach(async () => {
  vi.useRealTimers();
  await service.close();
});

function storeFor(url: string) {
  return createServerListStore({
    webServiceUrl: url,
    hiddenServerAddresses: ["127.0.0.1:27999"],
    assetBaseUrl: "http://assets.test",
  });
}

const record = (name: string, players: number) => ({
  address: `198.51.100.1:${players}`,
  name,
  emoji: "🎮",
  players,
  masterServer: "vorn",
});

/** A handler whose answers wait until the test releases them, one by one. */
function heldAnswers() {
  const waiting: (() => void)[] = [];
  const handlerFor = (body: unknown): Handler => (request, response) => {
    waiting.push(() => json(body)(request, response));
  };
  return { waiting, handlerFor };
}

async function until(condition: () => boolean) {
  await vi.waitUntil(condition, { timeout: 5000, interval: 5 });
}

describe("server list store", () => {
  it("starts with no servers and no players, then takes the prepared answer", async () => {
    const store = storeFor(service.url);
    expect(store.currentServers()).toEqual([]);
    expect(store.playersOnline()).toBe(0);
    service.answerWith(json([record("A", 5), record("B", 7), { ...record("Hidden", 40), address: "127.0.0.1:27999" }]));
    await store.refresh();
    expect(store.currentServers().map((s) => s.name)).toEqual(["🎮 A", "🎮 B"]);
    expect(store.playersOnline()).toBe(12);
    expect(service.paths).toEqual(["/api/servers"]);
  });

  it("takes only the newest fetch's answer when an older one finishes later", async () => {
    const store = storeFor(service.url);
    const held = heldAnswers();
    service.answerWith(held.handlerFor([record("Old", 1)]));
    const older = store.refresh();
    await until(() => held.waiting.length === 1);
    service.answerWith(held.handlerFor([record("New", 2)]));
    const newer = store.refresh();
    await until(() => held.waiting.length === 2);
    held.waiting[1]();
    await newer;
    held.waiting[0]();
    await older;
    expect(store.currentServers().map((s) => s.name)).toEqual(["🎮 New"]);
    expect(store.playersOnline()).toBe(2);
  });

  it("drops an older failure that arrives after a newer success", async () => {
    const store = storeFor(service.url);
    const waiting: (() => void)[] = [];
    service.answerWith((request, response) => waiting.push(() => text("<html>down</html>")(request, response)));
    const older = store.refresh();
    await until(() => waiting.length === 1);
    service.answerWith(json([record("Fresh", 3)]));
    await store.refresh();
    waiting[0]();
    await older;
    expect(store.currentServers().map((s) => s.name)).toEqual(["🎮 Fresh"]);
  });

  it.each([
    ["a body that is not JSON", text("<!doctype html><p>Back soon.</p>")],
    ["JSON that is not a list", json({ servers: [] })],
  ])("holds the failure of %s until a later fetch succeeds, keeping the players number", async (_name, broken) => {
    const store = storeFor(service.url);
    service.answerWith(json([record("A", 9)]));
    await store.refresh();
    service.answerWith(broken);
    await store.refresh();
    expect(() => store.currentServers()).toThrow();
    expect(store.playersOnline()).toBe(9);
    service.answerWith(json([record("B", 4)]));
    await store.refresh();
    expect(store.currentServers().map((s) => s.name)).toEqual(["🎮 B"]);
    expect(store.playersOnline()).toBe(4);
  });

  it("holds the failure of an unreachable service", async () => {
    const closed = await startTestService();
    const url = closed.url;
    await closed.close();
    const store = storeFor(url);
    await store.refresh();
    expect(() => store.currentServers()).toThrow();
    expect(store.playersOnline()).toBe(0);
  });

  it("fetches at start and again every 15 seconds", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const store = storeFor(service.url);
    service.answerWith(json([record("A", 1)]));
    store.start();
    await until(() => service.paths.length === 1);
    service.answerWith(json([record("A", 6)]));
    vi.advanceTimersByTime(refreshIntervalMs - 1);
    expect(service.paths).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await until(() => store.playersOnline() === 6);
    vi.advanceTimersByTime(refreshIntervalMs);
    await until(() => service.paths.length === 3);
  });

  it("arms only one timer when started twice", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const store = storeFor(service.url);
    store.start();
    store.start();
    await until(() => service.paths.length === 1);
    vi.advanceTimersByTime(refreshIntervalMs);
    await until(() => service.paths.length === 2);
    expect(vi.getTimerCount()).toBe(1);
  });
});

describe("a web service that accepts and never answers", () => {
  it("gives a request up when the next refresh is due, keeps the list, and recovers once the service answers", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const store = storeFor(service.url);
    service.answerWith(json([record("A", 5)]));
    store.start();
    await until(() => store.playersOnline() === 5);

    let open = 0;
    service.answerWith((_request, response) => {
      open += 1;
      response.on("close", () => (open -= 1));
    });
    for (let refreshes = 1; refreshes <= 4; refreshes++) {
      vi.advanceTimersByTime(refreshIntervalMs);
      await until(() => service.paths.length === 1 + refreshes);
      // The request before this one has been given up: only the newest stays open.
      await until(() => open === 1);
      expect(store.currentServers().map((s) => s.name)).toEqual(["🎮 A"]);
    }

    service.answerWith(json([record("B", 7)]));
    vi.advanceTimersByTime(refreshIntervalMs);
    await until(() => store.playersOnline() === 7);
    expect(store.currentServers().map((s) => s.name)).toEqual(["🎮 B"]);
    await until(() => open === 0);
  });

  it("a tab click gives up the request still waiting, whose late answer is dropped anyway", async () => {
    const store = storeFor(service.url);
    let open = 0;
    service.answerWith((_request, response) => {
      open += 1;
      response.on("close", () => (open -= 1));
    });
    const given = store.refresh();
    await until(() => open === 1);
    service.answerWith(json([record("Now", 3)]));
    await store.refresh();
    await given;
    await until(() => open === 0);
    expect(store.currentServers().map((s) => s.name)).toEqual(["🎮 Now"]);
  });
});
