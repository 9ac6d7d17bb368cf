import { describe, expect, it } from "vitest";
import { speedLine, timeLeft, transferRate } from "../../page/src/lib/format";
import { TransferRate } from "../../page/src/lib/speed";

describe("speed line texts", () => {
  it.each([
    [12_400_000, "12.4 MB/s"],
    [12_449_999, "12.4 MB/s"],
    [1_000_000, "1.0 MB/s"],
    [999_999, "1.00 MB/s"],
    [85_000, "0.09 MB/s"],
    // decimal megabytes, like the figures: 1 MiB/s is 1.0 MB/s, 10 MiB/s is 10.5 MB/s
    [1_048_576, "1.0 MB/s"],
    [10_485_760, "10.5 MB/s"],
    [0, "0.00 MB/s"],
  ])("%d bytes a second read %s", (rate, text) => {
    expect(transferRate(rate)).toBe(text);
  });

  it.each([
    [0, "less than a minute left"],
    [59.9, "less than a minute left"],
    [60, "about 1 min left"],
    [89, "about 1 min left"],
    [90, "about 2 min left"],
    [150, "about 3 min left"],
    [59 * 60 + 29, "about 59 min left"],
    // rounds up into the next hour instead of reading "about 60 min left"
    [59 * 60 + 31, "about 1 h left"],
    [70 * 60, "about 1 h 10 min left"],
    [3 * 3600 + 5 * 60, "about 3 h 5 min left"],
  ])("%d seconds read %s", (seconds, text) => {
    expect(timeLeft(seconds)).toBe(text);
  });

  it("joins rate and time left, and leaves the time out when nothing is arriving", () => {
    expect(speedLine(2_000_000, 40_000_000, 280_000_000)).toBe("2.0 MB/s · about 2 min left");
    expect(speedLine(12_400_000, 0, 100_000_000)).toBe("12.4 MB/s · less than a minute left");
    expect(speedLine(0, 10, 100)).toBe("0.00 MB/s");
    // received past the total never gives a negative time
    expect(speedLine(1_000_000, 200, 100)).toBe("1.0 MB/s · less than a minute left");
  });
});

describe("transfer rate over the last seconds", () => {
  // Events of `chunk` bytes every `every` ms from `from` ms for `count` events.
  function feed(rate: TransferRate, from: number, every: number, chunk: number, count: number, bytes = 0): number {
    for (let i = 1; i <= count; i++) rate.add(from + i * every, bytes + i * chunk);
    return bytes + count * chunk;
  }

  it("stays hidden until two seconds of data exist", () => {
    const rate = new TransferRate();
    rate.start(1000, 0);
    feed(rate, 1000, 100, 100_000, 19);
    expect(rate.rate(2900)).toBeUndefined();
    feed(rate, 2900, 100, 100_000, 1, 1_900_000);
    expect(rate.rate(3000)).toBeCloseTo(1_000_000, 0);
  });

  it("follows a steady transfer", () => {
    const rate = new TransferRate();
    rate.start(0, 0);
    feed(rate, 0, 50, 16_384, 400); // 20 s at 327,680 bytes a second
    expect(rate.rate(20_000)).toBeCloseTo(327_680, 0);
  });

  it("keeps a bounded number of samples at the event rate of a fast connection", () => {
    const rate = new TransferRate();
    rate.start(0, 0);
    // 30 events a millisecond for 20 s: what a loopback download over TLS delivers.
    for (let i = 1; i <= 600_000; i++) rate.add(i / 30, i * 16_384);
    expect(rate.size).toBeLessThanOrEqual(5000 / 50 + 3);
    // Within a percent: the baseline may sit up to one sample spacing before the window.
    expect(Math.abs(rate.rate(20_000)! / (30_000 * 16_384) - 1)).toBeLessThan(0.01);
  });

  it("looks only at the last five seconds", () => {
    const rate = new TransferRate();
    rate.start(0, 0);
    const fast = feed(rate, 0, 100, 1_000_000, 100); // 10 s at 10 MB/s
    feed(rate, 10_000, 100, 100_000, 100, fast); // then 10 s at 1 MB/s
    expect(rate.rate(20_000)).toBeCloseTo(1_000_000, 0);
    // half of the window in each pace: the average of the two
    const mixed = new TransferRate();
    mixed.start(0, 0);
    const first = feed(mixed, 0, 100, 1_000_000, 100);
    feed(mixed, 10_000, 100, 100_000, 25, first);
    expect(mixed.rate(12_500)).toBeCloseTo((2.5 * 10_000_000 + 2.5 * 1_000_000) / 5, 0);
  });

  it("falls while nothing arrives", () => {
    const rate = new TransferRate();
    rate.start(0, 0);
    feed(rate, 0, 100, 100_000, 50); // 5 s at 1 MB/s
    expect(rate.rate(5000)).toBeCloseTo(1_000_000, 0);
    expect(rate.rate(7500)).toBeCloseTo(500_000, 0);
    expect(rate.rate(10_000)).toBe(0);
  });

  it("a retry starts over from the bytes already there", () => {
    const rate = new TransferRate();
    rate.start(0, 0);
    feed(rate, 0, 100, 100_000, 50);
    rate.start(60_000, 5_000_000);
    expect(rate.rate(61_000)).toBeUndefined();
    feed(rate, 60_000, 100, 200_000, 30, 5_000_000);
    expect(rate.rate(63_000)).toBeCloseTo(2_000_000, 0);
  });

  it("counts from the first event when start was not called", () => {
    const rate = new TransferRate();
    rate.add(500, 1000);
    rate.add(2500, 2_001_000);
    expect(rate.rate(2500)).toBeCloseTo(1_000_000, 0);
  });
});
