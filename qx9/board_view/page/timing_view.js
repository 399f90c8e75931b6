// The timing view: the lanes over a window of bus time that follows now, zoomed
// with the wheel (around the pointer) or + and -, panned by dragging or with the
// arrows; the buttons do the same for a keyboard. A bus lane's label opens it
// into its bits.

import { busTimeDigits, durationText } from './bus_time.js';
import { element } from './dom.js';
import { kAxis, kPitch, paintLanes } from './lane_painter.js';
import { TimeWindow } from './time_axis.js';
import { shownLanes } from './timing_lanes.js';

const kZoomStep = 2;
const kPanStep = 0.25;
const kLatestLeast = 2000;  // µs

export class TimingView {
  constructor(root, history) {
    this.history = history;
    this.canvas = root.querySelector('canvas');
    this.labels = root.querySelector('.lane-labels');
    this.span = root.querySelector('.span');
    this.window = new TimeWindow();
    this.open = new Set();
    this.now = 0;
    this.cursor = null;
    this.lanes = [];
    const act = { 'zoom-in': () => this.window.zoom(1 / kZoomStep), 'zoom-out': () => this.window.zoom(kZoomStep),
                  'pan-back': () => this.window.pan(-kPanStep), 'pan-on': () => this.window.pan(kPanStep),
                  'view-all': () => this.window.all(), latest: () => this.showLatest() };
    for (const [name, what] of Object.entries(act)) {
      root.querySelector(`[data-view="${name}"]`).addEventListener('click', () => { what(); this.paint(); });
    }
    this.listen(act);
    this.layOutLabels();
  }

  // Zooms onto the last run of changes, with a twentieth of it on either side,
  // and at least kLatestLeast wide, so that a lone edge shows what led up to it.
  showLatest() {
    const latest = this.history.latest();
    if (!latest) return;
    const [start, end] = latest;
    const margin = Math.max((end - start) / 20, (kLatestLeast - (end - start)) / 2, 2);
    this.window.show(start - margin, end + margin);
  }

  // The time under a CSS x offset on the canvas.
  timeAt(offsetX) {
    const { from, to } = this.window;
    return from + (offsetX / Math.max(this.canvas.clientWidth, 1)) * (to - from);
  }

  listen(act) {
    const { canvas } = this;
    canvas.addEventListener('wheel', (wheel) => {
      wheel.preventDefault();
      const notches = wheel.deltaMode === WheelEvent.DOM_DELTA_PIXEL ? wheel.deltaY / 100 : wheel.deltaY;
      this.window.zoom(kZoomStep ** (notches / 2), this.timeAt(wheel.offsetX));
      this.paint();
    }, { passive: false });
    let dragged = null;
    canvas.addEventListener('pointerdown', (down) => {
      canvas.setPointerCapture(down.pointerId);
      dragged = down.offsetX;
    });
    canvas.addEventListener('pointermove', (move) => {
      this.cursor = this.timeAt(move.offsetX);
      if (dragged !== null) {
        this.window.pan((dragged - move.offsetX) / Math.max(canvas.clientWidth, 1));
        dragged = move.offsetX;
      }
      this.paint();
    });
    const release = () => { dragged = null; };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
    canvas.addEventListener('pointerleave', () => { this.cursor = null; this.paint(); });
    const keys = { '+': 'zoom-in', '=': 'zoom-in', '-': 'zoom-out', ArrowLeft: 'pan-back', ArrowRight: 'pan-on',
                   Home: 'view-all', End: 'latest' };
    canvas.addEventListener('keydown', (key) => {
      if (!keys[key.key]) return;
      key.preventDefault();
      act[keys[key.key]]();
      this.paint();
    });
  }

  layOutLabels() {
    this.lanes = shownLanes(this.open);
    const rows = this.lanes.map((lane) => {
      if (!lane.bits) {
        const bit = lane.kind === 'bit' && lane.id.includes('.');
        return element('span', { className: bit ? 'lane bit' : 'lane', textContent: lane.label, title: lane.title ?? '' });
      }
      const open = this.open.has(lane.id);
      const toggle = element('button', { type: 'button', className: 'lane', textContent: lane.label,
                                         title: `${lane.title}; ${open ? 'close' : 'open'} its bits` });
      toggle.setAttribute('aria-expanded', String(open));
      toggle.dataset.lane = lane.id;
      toggle.addEventListener('click', () => {
        if (!this.open.delete(lane.id)) this.open.add(lane.id);
        this.layOutLabels();
        this.paint();
      });
      return toggle;
    });
    this.labels.replaceChildren(element('span', { className: 'axis' }), ...rows);
  }

  // Draws the history up to `now`.
  draw(now) {
    this.now = now;
    this.paint();
  }

  paint() {
    const { canvas, window: view } = this;
    view.hold(this.history.first(), this.now);
    const width = canvas.clientWidth || 300;
    const height = kAxis + this.lanes.length * kPitch;
    const scale = window.devicePixelRatio || 1;
    canvas.style.height = `${height}px`;
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    const context = canvas.getContext('2d');
    context.setTransform(scale, 0, 0, scale, 0, 0);
    paintLanes(context, { lanes: this.lanes, history: this.history, view, width, height, cursor: this.cursor });
    canvas.dataset.from = String(view.from);
    canvas.dataset.to = String(view.to);
    const at = this.cursor === null ? '' : `; at ${busTimeDigits(this.cursor)} s`;
    this.span.textContent = `${busTimeDigits(view.from)} s to ${busTimeDigits(view.to)} s, ` +
      `${durationText(view.to - view.from)} shown${view.follows ? ', following' : ''}${at}`;
  }
}
