// The timing view's axis and the stretch of bus time it shows: ticks at 1, 2 or
// 5 times a power of ten, labelled in seconds with as many decimals as the step
// needs, and a window that zooms and pans over the kept history.

import { kThinSpace } from './bus_time.js';

// The smallest step of 1, 2 or 5 x 10^n µs that keeps ticks `apart` pixels apart.
export function tickStep(spanUs, widthPx, apart = 110) {
  const least = (spanUs * apart) / Math.max(widthPx, 1);
  for (let power = 10 ** Math.floor(Math.log10(Math.max(least, 1e-3))); ; power *= 10) {
    for (const mantissa of [1, 2, 5]) {
      if (mantissa * power >= least) return mantissa * power;
    }
  }
}

// The tick times in [from, to]: the multiples of step.
export function ticks(from, to, step) {
  const all = [];
  for (let k = Math.ceil(from / step); k * step <= to; ++k) all.push(k * step);
  return all;
}

// "317 s", "317.2 s", "317.001 9 s": seconds with the decimals the step needs,
// grouped by three after the point.
export function tickLabel(us, step) {
  const decimals = Math.max(0, Math.ceil(6 - Math.log10(step) - 1e-9));
  const [whole, fraction = ''] = (us / 1e6).toFixed(decimals).split('.');
  const groups = fraction.match(/.{1,3}/g) ?? [];
  return `${whole}${groups.length ? '.' + groups.join(kThinSpace) : ''} s`;
}

// A stretch of bus time [from, to] inside [first, now], the history kept; while
// it follows, its end stays at now as time goes on.
export class TimeWindow {
  static kLeast = 2;  // µs: the narrowest window, a few bus cycles wide

  constructor() {
    this.first = 0;
    this.now = 0;
    this.span = null;  // null: the whole history
    this.end = 0;
    this.follows = true;
  }

  // The history now runs from `first` to `now`.
  hold(first, now) {
    this.first = first;
    this.now = Math.max(now, first);
    if (this.follows) this.end = this.now;
    this.clamp();
  }

  get to() { return this.end; }
  get from() { return this.end - this.width(); }
  width() {
    const all = Math.max(this.now - this.first, TimeWindow.kLeast);
    return this.span === null ? all : Math.min(this.span, all);
  }

  all() {
    this.span = null;
    this.follows = true;
    this.end = this.now;
  }

  // Shows [from, to], as much of it as was kept.
  show(from, to) {
    this.span = Math.max(to - from, TimeWindow.kLeast);
    this.end = from + this.span;
    this.follows = false;
    this.clamp();
  }

  // Zooms by `factor` (below 1 is in) around the time `at`, which stays where it is.
  zoom(factor, at = this.follows ? this.to : (this.from + this.to) / 2) {
    const width = this.width();
    const wider = Math.max(width * factor, TimeWindow.kLeast);
    const share = (at - this.from) / width;
    this.span = wider;
    this.end = at + (1 - share) * wider;
    this.follows = this.end >= this.now;
    this.clamp();
  }

  // Moves by `share` of its width (negative: back in time).
  pan(share) {
    this.span = this.width();
    this.end += share * this.span;
    this.follows = this.end >= this.now;
    this.clamp();
  }

  clamp() {
    const width = this.width();
    if (this.span !== null && width >= this.now - this.first) this.span = null;
    this.end = Math.min(Math.max(this.end, this.first + width), this.now);
    if (this.end >= this.now) this.follows = true;
  }
}
