// The transfer rate of a download over the last few seconds, from its progress
// events. Pure: the caller hands in the times, so it can be tested without clocks.

/** How far back the rate looks. */
export const RATE_WINDOW_MS = 5000;
/** How much data the rate needs before it is shown at all. */
export const RATE_MIN_SPAN_MS = 2000;
/** Closest spacing of the samples kept. */
export const SAMPLE_SPACING_MS = 50;

interface Sample {
  time: number;
  bytes: number;
}

export class TransferRate {
  private samples: Sample[] = [];

  constructor(private readonly windowMs = RATE_WINDOW_MS, private readonly minSpanMs = RATE_MIN_SPAN_MS) {}

  /** Samples held. */
  get size(): number {
    return this.samples.length;
  }

  /** Starts over: a new download, or a retry, which counts from the bytes it has. */
  start(time: number, bytes: number): void {
    this.samples = [{ time, bytes }];
  }

  /** Bytes received so far, at `time`. */
  add(time: number, bytes: number): void {
    if (this.samples.length === 0) {
      this.start(time, bytes);
      return;
    }
    // A fast download sends tens of thousands of events a second; samples closer together than
    // this add nothing to a rate over seconds, so the newest one is replaced instead. The window
    // then holds a hundred samples or so, whatever the event rate.
    const count = this.samples.length;
    if (count >= 2 && time - this.samples[count - 2].time < SAMPLE_SPACING_MS) {
      this.samples[count - 1] = { time, bytes };
    } else {
      this.samples.push({ time, bytes });
    }
    // Keep one sample at or before the window's start: it is the baseline.
    const windowStart = time - this.windowMs;
    while (this.samples.length > 2 && this.samples[1].time <= windowStart) this.samples.shift();
  }

  /**
   * Bytes per second over the window that ends at `now`, or undefined while less than
   * the minimum span of data exists. Quiet stretches count: the rate falls while
   * nothing arrives.
   */
  rate(now: number): number | undefined {
    if (this.samples.length === 0) return undefined;
    const first = this.samples[0].time;
    if (now - first < this.minSpanMs) return undefined;
    const windowStart = Math.max(first, now - this.windowMs);
    let baseline = this.samples[0].bytes;
    for (const sample of this.samples) {
      if (sample.time > windowStart) break;
      baseline = sample.bytes;
    }
    const latest = this.samples[this.samples.length - 1].bytes;
    return Math.max(0, latest - baseline) / ((now - windowStart) / 1000);
  }
}
