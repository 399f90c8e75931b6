// Bus time (microseconds since the controller started) as people read it, and
// the page's own clock between two things the controller says.

const three = (n) => String(n).padStart(3, '0');
export const kThinSpace = '\u2009';  // between groups of three digits

// "317 s 001 ms 925 µs"
export function busTimeText(us) {
  const whole = Math.floor(us);
  return `${Math.floor(whole / 1e6)} s ${three(Math.floor(whole / 1e3) % 1000)} ms ${three(whole % 1000)} µs`;
}

// "317.001 925": seconds, then milliseconds and microseconds as groups of three.
export function busTimeDigits(us) {
  const whole = Math.floor(us);
  return `${Math.floor(whole / 1e6)}.${three(Math.floor(whole / 1e3) % 1000)}${kThinSpace}${three(whole % 1000)}`;
}

// A length of time in the largest unit that keeps it above 1: "40 µs", "1.52 ms", "3 s".
export function durationText(us) {
  const [scale, unit] = us >= 1e6 ? [1e6, 's'] : us >= 1e3 ? [1e3, 'ms'] : [1, 'µs'];
  return `${Number((us / scale).toPrecision(3))} ${unit}`;
}

// The controller tells its bus time in its state, whenever it moved during a
// frame, and in its heartbeat while nothing changes; between two, the page runs
// its clock on at the rate the last ones showed. Past kHorizon without word the
// clock stands, so it never runs far ahead of a controller that went quiet, and
// what the controller says holds, even a little behind what was shown.
export class BusClock {
  static kHorizon = 1200;      // ms of host time the clock runs on alone
  static kRealTime = 1000;     // bus µs per host ms while programs wait on host ticks
  static kSmallestGap = 200;   // ms between two sayings for a rate to be taken from them

  constructor() {
    this.anchor = null;  // { bus, host }: what was last said, and when
    this.rate = BusClock.kRealTime;
  }

  // The controller says it is `bus` at host time `host` (ms).
  told(bus, host) {
    const { anchor } = this;
    if (!anchor || bus < anchor.bus) {
      this.rate = BusClock.kRealTime;  // a new controller
    } else if (host - anchor.host >= BusClock.kSmallestGap) {
      // Task waits move bus time in steps: half the last rate smooths them.
      this.rate = (this.rate + (bus - anchor.bus) / (host - anchor.host)) / 2;
    } else if (bus === anchor.bus) {
      return;  // no news: the clock runs on from the first saying
    }
    this.anchor = { bus, host };
  }

  // Something happened at `bus`: now is at least that.
  passed(bus, host) {
    if (!this.anchor) return this.told(bus, host);
    if (bus > this.estimate(host)) this.anchor = { bus, host };
  }

  estimate(host) {
    if (!this.anchor) return 0;
    const alone = Math.min(Math.max(host - this.anchor.host, 0), BusClock.kHorizon);
    return this.anchor.bus + this.rate * alone;
  }

  // The bus time to show at host time `host`, in whole microseconds.
  at(host) {
    return Math.floor(this.estimate(host));
  }
}
