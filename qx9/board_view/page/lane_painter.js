// Paints the timing view's lanes and axis on a canvas: a bit as a line between
// its two levels, a bus as a band with its value written in it where there is
// room, E as its pulses (a solid band where they are too close to draw apart),
// and grey hatching where nothing is known.

import { kStrobe, strobes } from './timing_lanes.js';
import { tickLabel, tickStep, ticks } from './time_axis.js';

export const kAxis = 24;   // px above the lanes, for the tick labels
export const kPitch = 24;  // px from one lane to the next
const kLevel = 14;         // px between a lane's low and high level
const kGap = (kPitch - kLevel) / 2;
const kUnknown = '#e6e6e6';
const kGrid = '#e8e8e8';
const kDenseStrobe = 3;    // px between pulses below which they show as a band

function hatch(context, x0, x1, top) {
  if (x1 <= x0) return;
  context.fillStyle = kUnknown;
  context.fillRect(x0, top, x1 - x0, kLevel);
}

// Splits a lane into [x0, x1, value] pieces over the view's width.
function pieces({ start, changes }, x, width) {
  const all = [];
  let from = 0;
  let value = start;
  for (const [time, next] of changes) {
    const at = Math.max(0, x(time));
    all.push([from, at, value]);
    from = at;
    value = next;
  }
  all.push([from, width, value]);
  return all.filter(([x0, x1]) => x1 > x0 || x1 === width);
}

function paintBit(context, lane, lines, x, width, top) {
  const level = (value) => top + (value ? 0 : kLevel);
  context.strokeStyle = lane.color;
  context.lineWidth = 1.5;
  let before = null;
  for (const [x0, x1, value] of pieces(lines, x, width)) {
    if (value === null) {
      hatch(context, x0, x1, top);
    } else {
      context.beginPath();
      context.moveTo(x0, level(before ?? value));
      context.lineTo(x0, level(value));
      context.lineTo(x1, level(value));
      context.stroke();
    }
    before = value;
  }
}

function paintBus(context, lane, lines, x, width, top) {
  const middle = top + kLevel / 2;
  context.font = '11px monospace';
  context.textBaseline = 'middle';
  for (const [x0, x1, value] of pieces(lines, x, width)) {
    if (value === null) {
      hatch(context, x0, x1, top);
      continue;
    }
    const slope = Math.min(3, (x1 - x0) / 2);
    context.beginPath();
    context.moveTo(x0, middle);
    context.lineTo(x0 + slope, top);
    context.lineTo(x1 - slope, top);
    context.lineTo(x1, middle);
    context.lineTo(x1 - slope, top + kLevel);
    context.lineTo(x0 + slope, top + kLevel);
    context.closePath();
    context.fillStyle = value ? `${lane.color}22` : '#fff';
    context.fill();
    context.strokeStyle = lane.color;
    context.lineWidth = 1;
    context.stroke();
    const text = lane.text(value);
    if (context.measureText(text).width + 8 < x1 - x0) {
      context.fillStyle = '#222';
      context.fillText(text, (Math.max(x0, 0) + Math.min(x1, width)) / 2 - context.measureText(text).width / 2,
                       middle + 0.5);
    }
  }
}

function paintStrobe(context, lane, series, view, x, width, top) {
  const scale = width / (view.to - view.from);
  const known = series.base ? series.base.time : series.points[0]?.time ?? Infinity;
  hatch(context, 0, Math.min(width, x(known)), top);
  context.strokeStyle = lane.color;
  context.fillStyle = `${lane.color}88`;
  context.lineWidth = 1.5;
  context.beginPath();
  context.moveTo(Math.max(0, x(known)), top + kLevel);
  context.lineTo(width, top + kLevel);
  context.stroke();
  for (const burst of strobes(series, view.from, view.to)) {
    const spacing = burst.count > 1 ? (burst.last - burst.time) / (burst.count - 1) : 1;
    if (burst.count > 1 && spacing * scale < kDenseStrobe) {
      const x0 = x(burst.time + kStrobe.rise);
      context.fillRect(x0, top, Math.max(x(burst.last + kStrobe.fall) - x0, 1), kLevel);
      continue;
    }
    const first = Math.max(0, Math.floor((view.from - burst.time - kStrobe.fall) / spacing));
    const last = Math.min(burst.count - 1, Math.ceil((view.to - burst.time) / spacing));
    context.beginPath();
    for (let k = first; k <= last; ++k) {
      const rise = x(burst.time + k * spacing + kStrobe.rise);
      const fall = Math.max(x(burst.time + k * spacing + kStrobe.fall), rise + 1);
      context.moveTo(rise, top + kLevel);
      context.lineTo(rise, top);
      context.lineTo(fall, top);
      context.lineTo(fall, top + kLevel);
    }
    context.stroke();
  }
}

// Paints `lanes` over view.from..view.to on a canvas `width` x `height` CSS px.
export function paintLanes(context, { lanes, history, view, width, height, cursor }) {
  const x = (time) => ((time - view.from) / (view.to - view.from)) * width;
  context.clearRect(0, 0, width, height);
  context.font = '11px system-ui, sans-serif';
  context.textBaseline = 'alphabetic';
  const step = tickStep(view.to - view.from, width);
  for (const time of ticks(view.from, view.to, step)) {
    const at = Math.round(x(time)) + 0.5;
    context.fillStyle = kGrid;
    context.fillRect(at - 0.5, kAxis - 6, 1, height - kAxis + 6);
    const label = tickLabel(time, step);
    if (at + 3 + context.measureText(label).width > width) continue;
    context.fillStyle = '#555';
    context.fillText(label, at + 3, kAxis - 9);
  }
  lanes.forEach((lane, index) => {
    const top = kAxis + index * kPitch + kGap;
    const series = history[lane.series];
    if (lane.kind === 'strobe') return paintStrobe(context, lane, series, view, x, width, top);
    const lines = series.changes(lane.value, view.from, view.to);
    (lane.kind === 'bus' ? paintBus : paintBit)(context, lane, lines, x, width, top);
  });
  if (cursor !== null && cursor >= view.from && cursor <= view.to) {
    context.fillStyle = '#0008';
    context.fillRect(Math.round(x(cursor)), kAxis - 6, 1, height - kAxis + 6);
  }
}
