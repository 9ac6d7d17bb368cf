import { describe, expect, it } from "vitest";
import {
  gameTypeName,
  modeAndMap,
  prepareServers,
  serversForTab,
  tpsText,
  versionText,
  type PreparedServer,
} from "../../page/src/servers/servers";
import { versionColor, versionHue } from "../../page/src/lib/format";

const options = { hiddenServerAddresses: ["127.0.0.1:27999"], assetBaseUrl: "http://assets.test" };

function server(fields: Record<string, unknown>) {
  return { address: "198.51.100.1:27015", name: "S", emoji: "🇺🇸", players: 0, masterServer: "vorn", ...fields };
}

describe("prepareServers", () => {
  it("puts the emoji and a space in front of the name and keeps the answer's order", () => {
    const { servers } = prepareServers(
      [server({ name: "Downtown", emoji: "🇩🇪" }), server({ name: "Arena", emoji: "⚔️", masterServer: "vanilla" })],
      options,
    );
    expect(servers.map((s) => s.name)).toEqual(["🇩🇪 Downtown", "⚔️ Arena"]);
  });

  it("adds up the players of free-weekend, vanilla and other servers, leaving hidden ones out", () => {
    const answer = [
      server({ players: 5 }),
      server({ players: 12, masterServer: "vanilla" }),
      server({ players: 3, masterServer: "beta" }),
      server({ players: 40, address: "127.0.0.1:27999" }),
    ];
    const { servers, playersOnline } = prepareServers(answer, options);
    expect(playersOnline).toBe(20);
    expect(servers.map((s) => s.players)).toEqual([5, 12, 3]);
  });

  it("hides every listed address and nothing else", () => {
    const hidden = { ...options, hiddenServerAddresses: ["10.0.0.1:1", "10.0.0.2:2"] };
    const answer = [
      server({ address: "10.0.0.1:1", players: 1 }),
      server({ address: "10.0.0.2:2", players: 2 }),
      server({ address: "10.0.0.2:3", players: 4 }),
    ];
    const { servers, playersOnline } = prepareServers(answer, hidden);
    expect(servers.map((s) => s.address)).toEqual(["10.0.0.2:3"]);
    expect(playersOnline).toBe(4);
  });

  it.each([
    ["vorn", undefined, "http://assets.test/img/default/freeweekend.png"],
    ["vorn", "", "http://assets.test/img/default/freeweekend.png"],
    ["vanilla", undefined, "http://assets.test/img/default/subrosa.png"],
    ["vanilla", "", "http://assets.test/img/default/subrosa.png"],
    ["beta", null, "http://assets.test/img/default/subrosa.png"],
    ["vorn", "https://cdn.test/a.png", "https://cdn.test/a.png"],
    ["vanilla", "https://cdn.test/b.png", "https://cdn.test/b.png"],
  ])("gives a %s server with icon %j the picture %s", (masterServer, icon, expected) => {
    const { servers } = prepareServers([server({ masterServer, icon })], options);
    expect(servers[0].icon).toBe(expected);
  });

  it.each([
    [7, "7"],
    ["b", "b"],
    [undefined, ""],
    [null, ""],
  ])("writes build %j as the text %j", (build, expected) => {
    const { servers } = prepareServers([server({ build })], options);
    expect(servers[0].build).toBe(expected);
  });

  it("refuses an answer that is not an array", () => {
    expect(() => prepareServers({ servers: [] }, options)).toThrow(TypeError);
    expect(() => prepareServers(null, options)).toThrow(TypeError);
  });

  it("skips entries that are not records instead of failing the whole list", () => {
    const { servers, playersOnline } = prepareServers([null, 3, server({ players: 2 }), ["x"]], options);
    expect(servers).toHaveLength(1);
    expect(playersOnline).toBe(2);
  });

  it("counts a player figure that is not a number as no players", () => {
    const { playersOnline } = prepareServers([server({ players: "12" }), server({ players: 3 })], options);
    expect(playersOnline).toBe(3);
  });
});

describe("serversForTab", () => {
  const list = prepareServers(
    [
      server({ name: "a", players: 5 }),
      server({ name: "b", players: 12 }),
      server({ name: "c", players: 7, masterServer: "vanilla" }),
      server({ name: "d", players: 5 }),
      server({ name: "e", players: 12 }),
      server({ name: "f", players: 0, masterServer: "beta" }),
    ],
    { ...options, hiddenServerAddresses: [] },
  ).servers;
  const names = (servers: PreparedServer[]) => servers.map((s) => s.name.slice(-1));

  it("shows free-weekend servers with most players first, equal counts in the answer's order", () => {
    expect(names(serversForTab(list, "vorn"))).toEqual(["b", "e", "a", "d"]);
  });

  it("shows only vanilla servers on the vanilla tab and never other master servers", () => {
    expect(names(serversForTab(list, "vanilla"))).toEqual(["c"]);
  });

  it("leaves the current list itself in the answer's order", () => {
    serversForTab(list, "vorn");
    expect(list.map((s) => s.name.slice(-1))).toEqual(["a", "b", "c", "d", "e", "f"]);
  });
});

describe("game types and maps", () => {
  it.each([
    [2, "Race"],
    [3, "Round"],
    [4, "World"],
    [5, "Eliminator"],
    [6, "Co-op"],
    [7, "Versus"],
    [1, ""],
    [8, ""],
    [undefined, ""],
    ["4", ""],
  ])("names game type %j %j", (gameType, expected) => {
    expect(gameTypeName(gameType)).toBe(expected);
  });

  it.each([
    [{ gameType: 4, map: "Anything" }, { mode: "World", map: "test2" }],
    [{ gameType: 3, map: "Anything" }, { mode: "Round", map: "round" }],
    [{ gameType: 9 }, { mode: "", map: "round" }],
    [{ gameType: 4, customMode: null }, { mode: "World", map: "test2" }],
    [{ gameType: 4, customMode: { name: "Hide and Seek" }, map: "DownTown" }, { mode: "Hide and Seek", map: "downtown" }],
    [{ gameType: 3, customMode: { name: "Cops" }, map: "MANSION" }, { mode: "Cops", map: "mansion" }],
  ])("shows %j as %j", (record, expected) => {
    expect(modeAndMap(record)).toEqual(expected);
  });
});

describe("tpsText", () => {
  it.each([
    [59.996, "60.00 TPS"],
    [62.5, "62.50 TPS"],
    [20, "20.00 TPS"],
    [0.004, "0.00 TPS"],
    [0, null],
    [undefined, null],
    [null, null],
    [Number.NaN, null],
  ])("shows tps %j as %j", (tps, expected) => {
    expect(tpsText(tps)).toBe(expected);
  });
});

describe("version colour", () => {
  it.each([
    [38, 270],
    [0, 0],
    [1, 45],
    [8, 0],
    [37, 225],
    [99, 135],
    ["38", 0],
    [null, 0],
    [Number.NaN, 0],
  ])("gives version %s the hue %i after wrapping", (version, hue) => {
    expect(versionHue(version) % 360).toBe(hue);
  });

  it("colours version 38 at full saturation and 60 % lightness", () => {
    expect(versionColor(38)).toBe("hsl(1710, 100%, 60%)");
  });

  it("writes the build right after the version", () => {
    const [prepared] = prepareServers([server({ version: 38, build: "b" })], options).servers;
    expect(versionText(prepared)).toBe("38b");
    const [bare] = prepareServers([server({ version: 24 })], options).servers;
    expect(versionText(bare)).toBe("24");
  });
});
