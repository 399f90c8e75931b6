// The board view: the simulated controller's boards and programs, live. All of it
// comes from /events: first the whole state, then, once a frame, each part that
// changed. Pause holds what is drawn while the events go on being taken in.
// Without a stream the page says why, greys what it shows and tries again.

import { Latches, Lcd, Pins } from './boards.js';
import { BusClock, busTimeText } from './bus_time.js';
import { EventLink } from './event_link.js';
import { PortTrace } from './port_trace.js';
import { Programs } from './programs.js';
import { SignalHistory } from './signal_history.js';
import { TimingView } from './timing_view.js';

const byId = (id) => document.getElementById(id);
const kClockTick = 100;  // ms between two draws of the clock and the timing view's end

const pinError = byId('pin-error');
async function drivePin(pin, what) {
  const answer = await fetch('evk7/pins', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ pin, ...what }),
  });
  pinError.hidden = answer.ok;
  if (!answer.ok) pinError.textContent = `pin ${pin}: ${await answer.text()}`;
}

const latches = new Latches(document.querySelectorAll('.latch'));
const lcd = new Lcd(byId('lcd'), byId('lcd-notes'));
const pins = new Pins(byId('pins'), byId('evk7-latch'), byId('evk7-levels'), drivePin);
const programs = new Programs(byId('program-panels'));
const trace = new PortTrace(byId('trace-rows'), byId('trace-port'), byId('trace-direction'));
const history = new SignalHistory();
const timing = new TimingView(byId('timing'), history);
const clock = new BusClock();

// What the events told, whether drawn yet or not.
const seen = { lcd: null, latches: null, evk7: null, rises: null };
let paused = false;
let live = false;

const time = byId('time');
const draws = {
  lcd: () => lcd.draw(seen.lcd),
  latches: () => latches.draw(seen.latches, seen.rises.latches),
  evk7: () => pins.draw(seen.evk7, seen.rises.pins),
  programs: () => programs.draw(),
  trace: () => trace.draw(),
  clock: () => {
    const now = clock.at(performance.now());
    time.textContent = busTimeText(now);
    timing.draw(now);
  },
};
const stale = new Set();
let frameAsked = false;

// The boards at once; the clock and the timing view, the costliest to draw, once
// an animation frame at most.
function draw(...parts) {
  for (const part of parts) stale.add(part);
  if (paused || !seen.lcd) return;
  for (const part of stale) {
    if (part !== 'clock') draws[part]();
  }
  const clockStale = stale.has('clock');
  stale.clear();
  if (!clockStale || frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(() => {
    frameAsked = false;
    if (!paused) draws.clock();
  });
}

const pause = byId('pause');
pause.addEventListener('click', () => {
  paused = !paused;
  pause.textContent = paused ? 'Go on' : 'Pause';
  document.body.classList.toggle('paused', paused);
  draw('clock');
});
setInterval(() => { if (live) draw('clock'); }, kClockTick);
window.addEventListener('resize', () => draw('clock'));

function takeState(state) {
  clock.told(state.time, performance.now());
  Object.assign(seen, { lcd: state.lcd, latches: state.latches, evk7: state.evk7, rises: state.rises });
  programs.reset(state.programs);
  trace.reset(state.ports);
  history.reset(state);
  draw(...Object.keys(draws));
}

const passed = (event) => clock.passed(event.time, performance.now());

const handlers = {
  state: (event) => takeState(event.state),
  time: (event) => { clock.told(event.time, performance.now()); draw('clock'); },
  lcd: (event) => { passed(event); seen.lcd = event.lcd; draw('lcd', 'clock'); },
  latches: (event) => {
    passed(event);
    seen.latches = event.latches;
    seen.rises.latches = event.rises;
    draw('latches', 'clock');
  },
  evk7: (event) => {
    passed(event);
    seen.evk7 = event.evk7;
    seen.rises.pins = event.rises;
    draw('evk7', 'clock');
  },
  program: (event) => { programs.program(event.index, event.program); draw('programs'); },
  console: (event) => { programs.console(event.index, event.text); draw('programs'); },
  ports: (event) => { trace.take(event.ports); history.addRows(event.ports); draw('trace', 'clock'); },
  signals: (event) => { history.addSamples(event.samples); draw('clock'); },
  stopped: (event) => { clock.told(event.time, performance.now()); draw('clock'); },
};

// The link, and while it is down, why.

const link = byId('link');
const retry = byId('retry');

function showLink(text, wait = null) {
  link.textContent = text;
  link.className = `link ${live ? 'live' : 'lost'}`;
  retry.textContent = wait === null ? '' : `trying again in ${Math.max(1, Math.round(wait / 1000))} s`;
  document.body.classList.toggle('offline', !live);
}

new EventLink('events', {
  onEvent: (event) => {
    if (event.kind === 'state') {
      live = true;
      showLink('live');
    }
    if (event.kind === 'stopped') {
      live = false;
      showLink('disconnected: qx9 stopped');
    }
    handlers[event.kind]?.(event);
  },
  onDown: (why, wait) => {
    live = false;
    showLink(`disconnected: ${why}`, wait);
  },
}).start();

// Tabs, on a narrow screen: one part of the page at a time.
const tabs = byId('tabs');
function showTab(name) {
  for (const tab of tabs.querySelectorAll('[role="tab"]')) tab.setAttribute('aria-selected', String(tab.dataset.tab === name));
  document.body.dataset.tab = name;
  draw('clock');
}
tabs.addEventListener('click', (click) => {
  const tab = click.target.closest('[role="tab"]');
  if (tab) showTab(tab.dataset.tab);
});
showTab('boards');
