// The port trace, newest first, each run of identical accesses one row
// ("in8 0x102 = 0xCD x37", an LCD busy poll), and the board view's own pin drives
// among them ("pin 5 held high (board view)"), filtered by port and direction.

import { busTimeDigits, durationText } from './bus_time.js';
import { element, hex } from './dom.js';

const kTraceLength = 256;

// A pin held or let go from outside, which no port access shows.
const kDrives = { 'hold-high': 'held high', 'hold-low': 'held low', release: 'released' };

function accessText(row) {
  if (kDrives[row.access]) return `pin ${Math.log2(row.value)} ${kDrives[row.access]} (board view)`;
  const digits = row.access === 'in16' ? 4 : 2;
  const repeats = row.count > 1 ? ` x${row.count}` : '';
  return `${row.access} ${hex(row.port, 3)} = ${hex(row.value, digits)}${repeats}`;
}

function timeText(row) {
  const time = busTimeDigits(row.time);
  return row.count > 1 ? `${time} +${durationText(row.last - row.time)}` : time;
}

export class PortTrace {
  constructor(rows, port, direction) {
    Object.assign(this, { rows, port, direction, seen: new Map() });
    port.addEventListener('change', () => this.draw());
    direction.addEventListener('change', () => this.draw());
  }

  reset(rows) {
    this.seen = new Map();
    this.take(rows);
  }

  take(rows) {
    for (const row of rows) this.seen.set(row.id, row);
    const ids = [...this.seen.keys()];
    for (const id of ids.slice(0, Math.max(0, ids.length - kTraceLength))) this.seen.delete(id);
  }

  draw() {
    const port = this.port.value;
    const direction = this.direction.value;
    const rows = document.createDocumentFragment();
    for (const row of [...this.seen.values()].reverse()) {
      if (port && row.port !== Number(port)) continue;
      if (direction && !row.access.startsWith(direction)) continue;
      rows.append(element('tr', {}, element('td', { textContent: timeText(row) }),
                          element('td', { textContent: accessText(row) })));
    }
    this.rows.replaceChildren(rows);
  }
}
