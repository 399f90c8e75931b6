// What the timing view draws from: the latch and pin samples the model sends
// (each the levels after a change), and the LCD module's bus cycles, which are
// the trace's accesses to its two ports (a row of identical ones folded into one
// burst). Before what was kept, a series knows nothing of its levels.

const kInstructionPort = 0x102;
const kDataPort = 0x103;
const kModelStrip = 512;  // the samples a state holds at most (BoardModel::kStripSamples)

// The last index whose time is at most `time`, or -1.
export function lastAtOrBefore(points, time) {
  let low = 0;
  let high = points.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (points[middle].time <= time) low = middle + 1;
    else high = middle;
  }
  return low - 1;
}

// Points in time order, each what the lines are from its time on; `base` is
// what they were before the first (null: not known).
export class Series {
  constructor(capacity, low) {
    this.capacity = capacity;
    this.low = low;
    this.points = [];
    this.base = { ...low };
  }

  // From a whole state: all since the start (every line low before), or not.
  restart(points, sinceTheStart) {
    this.points = points;
    this.base = sinceTheStart ? { ...this.low } : null;
  }

  add(point) {
    this.points.push(point);
    if (this.points.length > this.capacity) this.base = this.points.splice(0, 1)[0];
  }

  // The value at `from` (null while not known), and each change up to `to`.
  changes(value, from, to) {
    const all = [];
    let at = lastAtOrBefore(this.points, from);
    const { base } = this;
    let current = at >= 0 ? value(this.points[at]) : base && from >= base.time ? value(base) : null;
    const start = current;
    if (current === null && base && base.time <= to) all.push([base.time, (current = value(base))]);
    for (++at; at < this.points.length && this.points[at].time <= to; ++at) {
      const next = value(this.points[at]);
      if (next !== current) all.push([this.points[at].time, (current = next)]);
    }
    return { start, changes: all };
  }
}

const onLcd = (row) => row.port === kInstructionPort || row.port === kDataPort;
const sample = ([time, l0, l1, pins]) => ({ time, l0, l1, pins });
const burst = (row) => ({ id: row.id, time: row.time, last: row.last, count: row.count,
                          rs: row.port === kDataPort ? 1 : 0, rw: row.access === 'out8' ? 0 : 1,
                          db: row.value & 0xff });

export class SignalHistory {
  static kSamples = 4096;
  static kBursts = 4096;

  constructor() {
    this.strip = new Series(SignalHistory.kSamples, { time: 0, l0: 0, l1: 0, pins: 0 });
    this.lcd = new Series(SignalHistory.kBursts, { time: 0, id: -1, last: 0, count: 0, rs: 0, rw: 0, db: 0 });
  }

  // A whole state: its samples (all since the start unless the model let some
  // go) and its trace rows (all since the start if the first is the first).
  reset(state) {
    const samples = state.signals.map(sample);
    this.strip.restart(samples, samples.length < kModelStrip);
    const rows = state.ports;
    this.lcd.restart(rows.filter(onLcd).map(burst), rows.length === 0 || rows[0].id === 0);
  }

  addSamples(samples) {
    for (const each of samples) this.strip.add(sample(each));
  }

  // New rows, and the last again when it grew since (a fold counts on).
  addRows(rows) {
    const { points } = this.lcd;
    for (const row of rows.filter(onLcd)) {
      const last = points[points.length - 1];
      if (last && row.id === last.id) points[points.length - 1] = burst(row);
      else if (!last || row.id > last.id) this.lcd.add(burst(row));
    }
  }

  // The last run of changes with no pause over `pause` µs between two: [start,
  // end], or null before any change.
  latest(pause = 20000) {
    const spans = [...this.strip.points.map(({ time }) => [time, time]),
                   ...this.lcd.points.map(({ time, last }) => [time, last + 1])].sort((a, b) => a[0] - b[0]);
    if (!spans.length) return null;
    let [start, end] = spans[spans.length - 1];
    for (let at = spans.length - 2; at >= 0 && start - spans[at][1] <= pause; --at) start = spans[at][0];
    return [start, end];
  }

  // Where the history begins: the first time either series knows its lines.
  first() {
    const starts = [this.strip, this.lcd].map(({ base, points }) => (base ? base.time : points[0]?.time))
      .filter((time) => time !== undefined);
    return starts.length ? Math.min(...starts) : 0;
  }
}
