import { describe, expect, it } from "vitest";
import {
  importedName,
  instanceNameProblem,
  progressBarWidth,
  progressFigures,
  progressPhase,
  versionColor,
  versionHue,
  versionLine,
} from "../../page/src/lib/format";

describe("progress figures", () => {
  it.each([
    // received, total, text
    [1_234_567, 98_765_432, "1.23/98.77MB"],
    [16_384, 50_000_000, "0.02/50.00MB"],
    [50_000_000, 50_000_000, "50.00/50.00MB"],
    [0, 1, "0.00/0.00MB"],
    // decimal megabytes, not 1,048,576
    [1_048_576, 2_097_152, "1.05/2.10MB"],
    // fixed-point rounding of the exact binary value: 1.005 is stored just below it
    [1_005_000, 2_345_000, "1.00/2.35MB"],
    // 2^53 bytes still formats without exponent or separators
    [9_007_199_254_740_991, 9_007_199_254_740_991, "9007199254.74/9007199254.74MB"],
  ])("%d of %d bytes read %s", (received, total, text) => {
    expect(progressFigures(received, total)).toBe(text);
  });

  it.each([
    [0, 100, "Downloading..."],
    [99, 100, "Downloading..."],
    [100, 100, "Extracting..."],
  ])("phase for %d of %d is %s", (received, total, phase) => {
    expect(progressPhase(received, total)).toBe(phase);
  });

  it("bar width is the unrounded share of the 192 px track", () => {
    const width = progressBarWidth(16_384, 50_000_000);
    expect(width).toBeCloseTo(0.06291456, 12);
    expect(progressBarWidth(1, 7)).toBeCloseTo(27.428571428571, 10);
    expect(progressBarWidth(50_000_000, 50_000_000)).toBe(192);
    expect(progressBarWidth(0, 50_000_000)).toBe(0);
  });

  it("an empty archive fills the bar instead of dividing by zero", () => {
    expect(progressBarWidth(0, 0)).toBe(192);
  });
});

describe("version line", () => {
  it.each([
    [38, "38f", 1710, 270],
    [99, "38f (No Custom Maps)", 4455, 135],
    [37, "37c", 1665, 225],
    [36, "36b", 1620, 180],
    [34, "34b", 1530, 90],
    [25, "25", 1125, 45],
    [0, "0", 0, 0],
  ])("version %d reads %s with hue %d (%d modulo 360)", (version, line, hue, modulo) => {
    expect(versionLine(version)).toBe(line);
    expect(versionHue(version)).toBe(hue);
    expect(versionHue(version) % 360).toBe(modulo);
    expect(versionColor(version)).toBe(`hsl(${hue}, 100%, 60%)`);
  });
});

describe("new instance names", () => {
  const existing = [{ name: "alpha" }, { name: "beta two" }];
  it.each([
    ["gamma", null],
    ["Alpha", null],
    [" alpha", null],
    ["alpha ", null],
    ["..a", null],
    ["a.b", null],
    ["alpha", "Instance already exists!"],
    ["beta two", "Instance already exists!"],
    ["", "Instance name cannot be empty!"],
    [".", 'Instance name cannot be "." or ".."!'],
    ["..", 'Instance name cannot be "." or ".."!'],
    ["a/b", 'Instance name cannot contain "/"!'],
    ["/", 'Instance name cannot contain "/"!'],
    ["../x", 'Instance name cannot contain "/"!'],
  ])("%j gives %j", (name, problem) => {
    expect(instanceNameProblem(name, existing)).toBe(problem);
  });
});

describe("imported instance name", () => {
  it.each([
    ["/games/alpha", "alpha"],
    ["/alpha", "alpha"],
    ["alpha", "alpha"],
    ["", ""],
    ["/games/with space", "with space"],
  ])("%j is named %j", (path, name) => {
    expect(importedName(path)).toBe(name);
  });
});
