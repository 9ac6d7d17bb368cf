import { afterEach, describe, expect, it, vi } from "vitest";
import { webServiceUrl } from "../../page/src/config";
import { playerLookupUrl, readSearchAnswer } from "../../page/src/players/playerSearch";
import { formatFirstSeen, formatLastSeen } from "../../page/src/players/playerTimes";

afterEach(() => {
  vi.useRealTimers();
});

describe("formatFirstSeen", () => {
  it.each([
    [new Date(2024, 2, 7, 12, 0).getTime(), "3/7/2024"],
    [new Date(2023, 11, 31, 23, 59).toString(), "12/31/2023"],
    [new Date(2020, 0, 1, 0, 0).toISOString(), "1/1/2020"],
    [new Date(1999, 9, 10, 8, 0).getTime(), "10/10/1999"],
  ])("writes %j as %j", (value, expected) => {
    expect(formatFirstSeen(value)).toBe(expected);
  });

  it.each([[undefined], [null], ["not a date"], [Number.NaN], [true], [{}], [[2024]]])(
    "writes %j as unknown",
    (value) => {
      expect(formatFirstSeen(value)).toBe("unknown");
    },
  );
});

describe("formatLastSeen", () => {
  // Local times, so the calendar fields are the ones written here whatever the time zone.
  const at = (...fields: [number, number, number, number, number]) => new Date(...fields);

  it.each([
    ["one calendar year back a few minutes ago", at(2023, 11, 31, 23, 59), at(2024, 0, 1, 0, 1), "1 yr. ago"],
    ["years", at(2020, 5, 1, 12, 0), at(2024, 5, 1, 12, 0), "4 yr. ago"],
    ["a later month of an earlier year, still by years", at(2023, 11, 1, 0, 0), at(2024, 0, 31, 0, 0), "1 yr. ago"],
    ["months even under 30 days", at(2024, 3, 30, 12, 0), at(2024, 4, 1, 12, 0), "1 mo. ago"],
    ["months", at(2024, 0, 15, 9, 0), at(2024, 4, 1, 9, 0), "4 mo. ago"],
    ["days", at(2024, 4, 1, 23, 0), at(2024, 4, 3, 1, 0), "2 days ago"],
    ["one day across midnight", at(2024, 4, 1, 23, 59), at(2024, 4, 2, 0, 1), "1 day ago"],
    ["hours by the hour field", at(2024, 4, 1, 10, 59), at(2024, 4, 1, 11, 1), "1 hr. ago"],
    ["hours", at(2024, 4, 1, 3, 0), at(2024, 4, 1, 11, 30), "8 hr. ago"],
    ["minutes", at(2024, 4, 1, 11, 2), at(2024, 4, 1, 11, 45), "43 min. ago"],
    ["zero minutes", at(2024, 4, 1, 11, 45), at(2024, 4, 1, 11, 45), "0 min. ago"],
    ["a later minute of the same hour", at(2024, 4, 1, 11, 50), at(2024, 4, 1, 11, 45), "in 5 min."],
    ["an earlier day of a later month falls through to minutes", at(2024, 5, 1, 11, 50), at(2024, 4, 1, 11, 45), "in 5 min."],
  ])("counts %s", (_case, seen, now, expected) => {
    expect(formatLastSeen(seen.getTime(), now)).toBe(expected);
  });

  it("reads the clock when no time is given", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2024, 4, 1, 11, 1));
    expect(formatLastSeen(new Date(2024, 4, 1, 10, 59).toISOString())).toBe("1 hr. ago");
    expect(formatLastSeen(new Date(2024, 3, 30, 12, 0).getTime())).toBe("1 mo. ago");
  });

  it.each([[undefined], [null], ["yesterday"], [Number.NaN], [false]])("writes %j as unknown", (value) => {
    expect(formatLastSeen(value, new Date(2024, 4, 1))).toBe("unknown");
  });
});

describe("playerLookupUrl", () => {
  it.each([
    ["Alice", "/api/player/Alice"],
    ["a/b", "/api/player/a%2Fb"],
    [" ", "/api/player/%20"],
    [" Bob ", "/api/player/%20Bob%20"],
    ["Zoë ☃", "/api/player/Zo%C3%AB%20%E2%98%83"],
    ["a?b#c&d=e+f", "/api/player/a%3Fb%23c%26d%3De%2Bf"],
    ["-_.!~*'()", "/api/player/-_.!~*'()"],
    ["..", "/api/player/.."],
  ])("sends %j as %s", (typed, path) => {
    expect(playerLookupUrl(typed)).toBe(`${webServiceUrl}${path}`);
  });
});

describe("readSearchAnswer", () => {
  const alice = { name: "Alice" };
  it.each([
    [{ success: true, players: [alice, { name: "Alicia" }] }, { kind: "found", player: alice }],
    [{ success: true, players: [] }, { kind: "found", player: null }],
    [{ success: true }, { kind: "found", player: null }],
    [{ success: false, error: "No player matches" }, { kind: "refused", error: "No player matches" }],
    [{ success: false }, { kind: "refused", error: "" }],
    [{ success: false, error: "" }, { kind: "refused", error: "" }],
    [null, { kind: "unanswered" }],
    [[1, 2], { kind: "unanswered" }],
    ["text", { kind: "unanswered" }],
  ])("reads %j as %j", (answer, expected) => {
    expect(readSearchAnswer(answer)).toEqual(expected);
  });
});
