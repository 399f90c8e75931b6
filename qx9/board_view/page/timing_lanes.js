// The timing view's lanes: each latch, the EVK7 pins and the LCD's data lines as
// a bus (its value written in it) that opens into its eight bits, and the LCD's
// E, RS and R/W. A bus cycle on the module's lines lasts one microsecond of bus
// time: RS, R/W and the data are set as it begins, E rises kStrobe.rise into it
// and falls at kStrobe.fall.

import { hex } from './dom.js';

export const kStrobe = { rise: 0.1, fall: 0.6 };

const kBitOrder = [7, 6, 5, 4, 3, 2, 1, 0];

function bus({ id, label, title, series, color, value, bitLabel }) {
  const bits = kBitOrder.map((bit) => ({
    id: `${id}.${bit}`, label: bitLabel(bit), kind: 'bit', series, color, value: (point) => (value(point) >> bit) & 1,
  }));
  return { id, label, title, kind: 'bus', series, color, value, text: hex, bits };
}

const kLatch = '#cc2222';
const kPin = '#118811';
const kLcd = '#2266aa';

export const kLanes = [
  bus({ id: '0x100', label: 'latch 0x100', title: 'ZENTA latch 0x100', series: 'strip', color: kLatch,
        value: (p) => p.l0, bitLabel: (bit) => `0x100.${bit}` }),
  bus({ id: '0x101', label: 'latch 0x101', title: 'ZENTA latch 0x101', series: 'strip', color: kLatch,
        value: (p) => p.l1, bitLabel: (bit) => `0x101.${bit}` }),
  bus({ id: 'pins', label: 'EVK7 pins', title: 'the levels of the EVK7 port\'s pins', series: 'strip', color: kPin,
        value: (p) => p.pins, bitLabel: (bit) => `pin ${bit}` }),
  { id: 'E', label: 'LCD E', title: 'the LCD\'s enable strobe: one pulse a bus cycle', kind: 'strobe', series: 'lcd',
    color: kLcd },
  { id: 'RS', label: 'LCD RS', title: 'register select: 0 instruction (0x102), 1 data (0x103)', kind: 'bit',
    series: 'lcd', color: kLcd, value: (p) => p.rs },
  { id: 'RW', label: 'LCD R/W', title: 'read (1) or write (0)', kind: 'bit', series: 'lcd', color: kLcd,
    value: (p) => p.rw },
  bus({ id: 'DB', label: 'LCD DB', title: 'the LCD\'s data lines DB7-DB0', series: 'lcd', color: kLcd,
        value: (p) => p.db, bitLabel: (bit) => `DB${bit}` }),
];

// The lanes shown, each open bus followed by its bits.
export function shownLanes(open) {
  return kLanes.flatMap((lane) => (lane.bits && open.has(lane.id) ? [lane, ...lane.bits] : [lane]));
}

// The bursts of E pulses that reach into [from, to]: each `count` pulses from
// `time` to `last`, spread evenly (a fold tells only its first and last).
export function strobes(series, from, to) {
  const { points } = series;
  let low = 0;
  let high = points.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (points[middle].last + kStrobe.fall < from) low = middle + 1;
    else high = middle;
  }
  const shown = [];
  for (let at = low; at < points.length && points[at].time + kStrobe.rise <= to; ++at) shown.push(points[at]);
  return shown;
}
