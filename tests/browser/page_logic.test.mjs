// The board view page's own logic, without a browser: bus time as read, the
// clock between the controller's words, the timing view's axis, window and
// history, and the event link's parsing and tries again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BusClock, busTimeDigits, busTimeText, durationText } from '../../qx9/board_view/page/bus_time.js';
import { EventLink, EventParser, kWhy, waitBefore } from '../../qx9/board_view/page/event_link.js';
import { SignalHistory } from '../../qx9/board_view/page/signal_history.js';
import { TimeWindow, tickLabel, tickStep, ticks } from '../../qx9/board_view/page/time_axis.js';
import { kLanes, shownLanes, strobes } from '../../qx9/board_view/page/timing_lanes.js';

const kThin = '\u2009';

test('bus time reads as seconds, milliseconds and microseconds', () => {
  for (const [us, text, digits] of [
    [0, '0 s 000 ms 000 µs', `0.000${kThin}000`],
    [999, '0 s 000 ms 999 µs', `0.000${kThin}999`],
    [1000, '0 s 001 ms 000 µs', `0.001${kThin}000`],
    [317001925, '317 s 001 ms 925 µs', `317.001${kThin}925`],
    [86400e6 + 0.7, '86400 s 000 ms 000 µs', `86400.000${kThin}000`],
  ]) {
    assert.equal(busTimeText(us), text);
    assert.equal(busTimeDigits(us), digits);
  }
  assert.deepEqual([1, 40, 999, 1520, 62.5, 1e6, 1234567, 3e6].map(durationText),
                   ['1 µs', '40 µs', '999 µs', '1.52 ms', '62.5 µs', '1 s', '1.23 s', '3 s']);
});

test('the clock runs on between two sayings, stands past its horizon, and the controller\'s word holds', () => {
  const clock = new BusClock();
  clock.told(5_000_000, 1000);
  assert.equal(clock.at(1000), 5_000_000);
  assert.equal(clock.at(1500), 5_500_000, 'on at host speed until told otherwise');
  assert.equal(clock.at(1000 + BusClock.kHorizon + 5000), 5_000_000 + BusClock.kHorizon * 1000,
               'a controller that says nothing is not run far ahead of');
  clock.told(5_900_000, 2000);
  assert.equal(clock.at(2000), 5_900_000, 'behind what was shown, the controller holds');
  assert.equal(clock.at(3000), 6_850_000, 'on at the rate the two showed, 0.9 and 1.0 averaged');
  clock.passed(7_000_000, 3000);
  assert.equal(clock.at(3000), 7_000_000, 'a change later than the clock moves it on');
  clock.passed(6_000_000, 3000);
  assert.equal(clock.at(3000), 7_000_000, 'an earlier one does not');
  for (let host = 4000; host <= 9000; host += 1000) clock.told(7_000_000, host);
  assert.ok(clock.at(9500) - 7_000_000 < 20_000, `a clock that stands is soon shown standing: ${clock.at(9500)}`);
  clock.told(12, 10000);
  assert.equal(clock.at(10000), 12, 'a new controller starts the clock again');
  assert.equal(clock.at(10500), 500_012, 'at host speed');
});

test('under --tick 0 the clock learns that bus time runs ahead of host time', () => {
  const clock = new BusClock();
  for (let second = 0; second <= 6; ++second) clock.told(second * 50e6, second * 1000);
  const rate = (clock.at(6500) - 300e6) / 500;
  assert.ok(rate > 45_000 && rate <= 50_000, `${rate} bus µs per host ms`);
});

test('the axis ticks at 1, 2 or 5 times a power of ten, labelled with the decimals their step needs', () => {
  assert.deepEqual([[1.57e6, 700], [4001, 660], [62.5, 660], [3, 660], [300e6, 660]].map(([span, width]) =>
    tickStep(span, width)), [5e5, 1000, 20, 0.5, 5e7]);
  assert.deepEqual(ticks(1.2e6, 3.1e6, 5e5), [1.5e6, 2e6, 2.5e6, 3e6]);
  assert.deepEqual(ticks(0, 0, 1), [0]);
  for (const [us, step, label] of [
    [317e6, 1e6, '317 s'], [1.5e6, 5e5, '1.5 s'], [2e6, 5e5, '2.0 s'], [2000, 1000, '0.002 s'],
    [1980, 10, `0.001${kThin}98 s`], [2000000.5, 0.5, `2.000${kThin}000${kThin}5 s`], [5e7, 5e7, '50 s'],
  ]) assert.equal(tickLabel(us, step), label, `${us} at a step of ${step}`);
});

test('the window follows now, zooms around a time that stays put, and pans within the history', () => {
  const view = new TimeWindow();
  view.hold(0, 1000);
  assert.deepEqual([view.from, view.to, view.follows], [0, 1000, true]);
  view.zoom(0.5, 250);
  assert.deepEqual([view.from, view.to, view.follows], [125, 625, false], '250 stays a quarter in');
  view.hold(0, 2000);
  assert.deepEqual([view.from, view.to], [125, 625], 'a window that does not follow stays');
  view.pan(-1);
  assert.deepEqual([view.from, view.to], [0, 500], 'no further back than the history');
  view.pan(10);
  assert.deepEqual([view.from, view.to, view.follows], [1500, 2000, true], 'past now it follows again');
  view.hold(0, 3000);
  assert.deepEqual([view.from, view.to], [2500, 3000]);
  view.zoom(1e-9);
  assert.deepEqual([view.from, view.to], [3000 - TimeWindow.kLeast, 3000], 'zoomed in, following, around now');
  view.zoom(1e9);
  assert.deepEqual([view.from, view.to, view.span], [0, 3000, null], 'zoomed out: the whole history');
  view.show(10, 20);
  assert.deepEqual([view.from, view.to, view.follows], [10, 20, false]);
  view.all();
  assert.deepEqual([view.from, view.to, view.follows], [0, 3000, true]);
});

const row = (id, time, port, access, value, count = 1) => ({ id, time, last: time + count - 1, port, access, value,
                                                             count });
const byId = (id) => [...kLanes, ...kLanes.flatMap((lane) => lane.bits ?? [])].find((lane) => lane.id === id);
const changes = (history, id, from, to) => {
  const lane = byId(id);
  return history[lane.series].changes(lane.value, from, to);
};

test('a latch\'s first rise shows: before the first sample every line was low', () => {
  const history = new SignalHistory();
  history.reset({ signals: [[1000, 0, 0xff, 0], [1500, 0, 0x7f, 0x08]], ports: [] });
  assert.deepEqual(changes(history, '0x101.7', 0, 2000), { start: 0, changes: [[1000, 1], [1500, 0]] });
  assert.deepEqual(changes(history, '0x101', 1200, 2000), { start: 0xff, changes: [[1500, 0x7f]] });
  assert.deepEqual(changes(history, 'pins.3', 0, 1499), { start: 0, changes: [] });
  assert.equal(history.first(), 0);
});

test('before what a full state or the kept history holds, the lines are not known', () => {
  const history = new SignalHistory();
  const full = Array.from({ length: 512 }, (_, i) => [100 + i, i & 1, 0, 0]);
  history.reset({ signals: full, ports: [row(7, 50, 0x600, 'in8', 0)] });
  assert.deepEqual(changes(history, '0x100.0', 0, 101), { start: null, changes: [[100, 0], [101, 1]] });
  assert.deepEqual(changes(history, 'RS', 0, 200), { start: null, changes: [] }, 'nothing of the LCD yet');
  history.addSamples(Array.from({ length: SignalHistory.kSamples }, (_, i) => [1000 + i, 0, i & 1 ? 0xff : 0, 0]));
  const last = 1000 + SignalHistory.kSamples - 1;
  assert.equal(history.strip.points.length, SignalHistory.kSamples);
  assert.deepEqual(changes(history, '0x101', 0, 1001), { start: null, changes: [[611, 0], [1001, 0xff]] },
                   'known from the last sample let go');
  assert.deepEqual(changes(history, '0x101', last - 1, last), { start: 0, changes: [[last, 0xff]] });
});

test('the LCD\'s lines come from the trace\'s accesses to its ports, a folded run as one burst', () => {
  const history = new SignalHistory();
  history.reset({ signals: [], ports: [row(0, 10, 0x102, 'out8', 0x38), row(1, 11, 0x102, 'in8', 0x80, 3)] });
  history.addRows([row(1, 11, 0x102, 'in8', 0x80, 40), row(2, 51, 0x600, 'in8', 0),
                   row(3, 52, 0x103, 'out8', 0x48)]);
  history.addRows([row(3, 52, 0x103, 'out8', 0x48), row(1, 11, 0x102, 'in8', 0x80, 40)]);
  assert.deepEqual(history.lcd.points.map(({ id, count }) => [id, count]), [[0, 1], [1, 40], [3, 1]]);
  assert.deepEqual(changes(history, 'RS', 0, 100), { start: 0, changes: [[52, 1]] });
  assert.deepEqual(changes(history, 'RW', 0, 100), { start: 0, changes: [[11, 1], [52, 0]] });
  assert.deepEqual(changes(history, 'DB', 0, 100), { start: 0, changes: [[10, 0x38], [11, 0x80], [52, 0x48]] });
  assert.deepEqual(changes(history, 'DB.3', 0, 100), { start: 0, changes: [[10, 1], [11, 0], [52, 1]] });
  const ids = (from, to) => strobes(history.lcd, from, to).map(({ id }) => id);
  assert.deepEqual(ids(0, 100), [0, 1, 3]);
  assert.deepEqual(ids(10.7, 50), [1], 'the first cycle\'s E has fallen by 10.6');
  assert.deepEqual(ids(50.7, 52.05), [], 'the last poll is over, the write\'s E not yet up');
  assert.deepEqual(history.latest(), [10, 53]);
});

test('the lanes open a bus into its bits, bit 7 first', () => {
  assert.deepEqual(shownLanes(new Set()).map(({ label }) => label),
                   ['latch 0x100', 'latch 0x101', 'EVK7 pins', 'LCD E', 'LCD RS', 'LCD R/W', 'LCD DB']);
  assert.deepEqual(shownLanes(new Set(['pins'])).slice(2, 11).map(({ label }) => label),
                   ['EVK7 pins', 'pin 7', 'pin 6', 'pin 5', 'pin 4', 'pin 3', 'pin 2', 'pin 1', 'pin 0']);
});

test('server-sent events are parsed whole, however the text is cut', () => {
  const text = 'data: {"a":1}\n\n: a comment\r\ndata:{"b":\r\ndata: 2}\r\n\r\ndata: x\r\rdata: y\n';
  for (const cut of [1, 2, 3, 7, text.length]) {
    const parser = new EventParser();
    const all = [];
    for (let at = 0; at < text.length; at += cut) all.push(...parser.take(text.slice(at, at + cut)));
    assert.deepEqual(all, ['{"a":1}', '{"b":\n2}', 'x'], `cut every ${cut}`);
  }
});

test('each try again waits twice as long, up to five seconds, spread by a quarter', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 9].map((n) => waitBefore(n, () => 0.5)), [250, 500, 1000, 2000, 4000, 5000, 5000]);
  assert.equal(waitBefore(0, () => 0), 187.5);
  assert.equal(waitBefore(9, () => 1), 6250);
});

// A fetch that answers from a script: each try takes the next answer.
function linkWith(answers) {
  const said = [];
  const timers = { pending: [], setTimeout: (run, ms) => timers.pending.push({ run, ms }) };
  const tries = [];
  const fetch = async (url) => {
    tries.push(url);
    const answer = answers.shift();
    if (answer instanceof Error) throw answer;
    const chunks = [...answer.events.map((event) => `data: ${JSON.stringify(event)}\n\n`)];
    const body = new ReadableStream({
      pull(stream) {
        if (chunks.length) return stream.enqueue(new TextEncoder().encode(chunks.shift()));
        return stream.close();
      },
    });
    return { status: answer.status ?? 200, ok: (answer.status ?? 200) === 200, body };
  };
  const link = new EventLink('events', { onEvent: (event) => said.push(event.kind),
                                         onDown: (why, wait) => said.push(`${why} ${wait > 0}`) },
                             { fetch, timers });
  return { link, said, timers, tries };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('the link says why each stream ended and tries again', async () => {
  const refused = new TypeError('Failed to fetch');
  const { link, said, timers } = linkWith([
    { status: 503, events: [] },
    { events: [{ kind: 'state' }, { kind: 'lcd' }] },
    { events: [{ kind: 'state' }, { kind: 'stopped' }] },
    refused,
    { events: [{ kind: 'state' }] },
  ]);
  link.start();
  for (let tries = 1; tries < 5; ++tries) {
    await settle();
    timers.pending.at(-1).run();
  }
  await settle();
  assert.deepEqual(said, [`${kWhy.full} true`, 'state', 'lcd', `${kWhy.lost} true`, 'state', 'stopped',
                          `${kWhy.stopped} true`, `${kWhy.stopped} true`, 'state', `${kWhy.lost} true`]);
  const waits = timers.pending.map(({ ms }) => ms);
  assert.ok(waits[1] < waits[0] * 1.7 && waits[3] > waits[2], `after a state the waits start short again: ${waits}`);
});
