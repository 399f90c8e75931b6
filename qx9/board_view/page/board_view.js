// The board view: the simulated controller's boards and programs, live. All of it
// comes from /events: first the whole state, then, once a frame, each part that
// changed. Pause holds what is drawn while the events go on being taken in.

const kBits = 8;
const kTraceLength = 256;
const kStripSamples = 512;
const kConsoleChars = 16 * 1024;
const kGlyphRows = 8;
const kGlyphDots = 5;

const hex = (value, digits = 2) => '0x' + value.toString(16).toUpperCase().padStart(digits, '0');

function element(tag, properties = {}, ...children) {
  const made = Object.assign(document.createElement(tag), properties);
  made.append(...children);
  return made;
}

// What the events told, whether drawn yet or not.
const seen = { time: 0, lcd: null, latches: null, evk7: null, rises: null, programs: [], trace: new Map(), strip: [] };
let paused = false;

// ZENTA latches: eight LEDs each, bit 7 on the left as the hex value reads, and
// under each LED the count of its rises.

function ledRow(container, color, name) {
  const leds = [];
  const rises = [];
  for (let bit = kBits - 1; bit >= 0; --bit) {
    leds[bit] = element('wokwi-led', { color, label: String(bit) });
    rises[bit] = element('span', { className: 'rises' });
    container.append(element('div', { className: 'bit', title: `${name} bit ${bit}` }, leds[bit], rises[bit]));
  }
  return { leds, rises };
}

function showByte({ leds }, value) {
  leds.forEach((led, bit) => { led.value = Boolean((value >> bit) & 1); });
}

function showRises({ rises }, counts) {
  rises.forEach((shown, bit) => { shown.textContent = counts[bit] ? `\u2191${counts[bit]}` : ''; });
}

const latches = new Map();
for (const section of document.querySelectorAll('.latch')) {
  const port = Number.parseInt(section.id.slice('latch-'.length), 16);
  latches.set(port, { row: ledRow(section.querySelector('.leds'), 'red', `latch ${hex(port, 3)}`),
                      value: section.querySelector('output') });
}

function drawLatches() {
  seen.latches.forEach(({ port, value }, index) => {
    const latch = latches.get(port);
    showByte(latch.row, value);
    showRises(latch.row, seen.rises.latches[index]);
    latch.value.textContent = hex(value);
  });
}

// The LCD

const lcd = document.getElementById('lcd');
const lcdNotes = document.getElementById('lcd-notes');
const romFont = window.elements.fontA00;

// The module's font with the eight CGRAM glyphs at codes 0-7 and again at 8-15,
// where the module mirrors them. A CGRAM row has the leftmost dot in bit 4; the
// element's font has it in bit 0.
function fontWithGlyphs(cgram) {
  const font = new Uint8Array(romFont);
  for (let code = 0; code < 2 * kBits; ++code) {
    for (let row = 0; row < kGlyphRows; ++row) {
      const dots = cgram[(code % kBits) * kGlyphRows + row];
      let mirrored = 0;
      for (let dot = 0; dot < kGlyphDots; ++dot) {
        if (dots & (1 << dot)) mirrored |= 1 << (kGlyphDots - 1 - dot);
      }
      font[code * kGlyphRows + row] = mirrored;
    }
  }
  return font;
}

function drawLcd() {
  const state = seen.lcd;
  lcd.font = fontWithGlyphs(state.cgram);
  lcd.characters = new Uint8Array([...state.codes[0], ...state.codes[1]]);
  const cursor = state.display_on ? state.cursor : null;
  lcd.cursor = Boolean(cursor) && state.cursor_on;
  lcd.blink = Boolean(cursor) && state.blink_on;
  lcd.cursorX = cursor ? cursor.column : -1;
  lcd.cursorY = cursor ? cursor.row : -1;
  const notes = [state.display_on ? 'display on' : 'display off', state.two_lines ? 'two lines' : 'one line',
                 `shift ${state.display_shift}`,
                 `address ${state.addressing_cgram ? 'CGRAM' : 'DDRAM'} ${hex(state.address)}`];
  if (state.violations > 0) notes.push(`${state.violations} writes lost while busy`);
  lcdNotes.textContent = notes.join(', ');
}

// The EVK7 pins: an LED for the level, H and L to hold the pin there, release
// to let it follow the latch.

const pins = [];
const pinError = document.getElementById('pin-error');

async function drivePin(pin, what) {
  const answer = await fetch('evk7/pins', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ pin, ...what }),
  });
  pinError.hidden = answer.ok;
  if (!answer.ok) pinError.textContent = `pin ${pin}: ${await answer.text()}`;
}

for (let pin = kBits - 1; pin >= 0; --pin) {
  const led = element('wokwi-led', { color: 'limegreen', label: `pin ${pin}` });
  const rises = element('span', { className: 'rises' });
  const high = element('button', { type: 'button', className: 'level high', textContent: 'H',
                                   title: `hold pin ${pin} high` });
  const low = element('button', { type: 'button', className: 'level low', textContent: 'L',
                                  title: `hold pin ${pin} low` });
  const release = element('button', { type: 'button', className: 'release', textContent: 'release',
                                      disabled: true });
  high.addEventListener('click', () => drivePin(pin, { level: 1 }));
  low.addEventListener('click', () => drivePin(pin, { level: 0 }));
  release.addEventListener('click', () => drivePin(pin, { release: true }));
  const cell = element('div', { className: 'pin' }, led, rises, element('div', { className: 'switch' }, high, low),
                       release);
  cell.dataset.pin = pin;
  document.getElementById('pins').append(cell);
  pins[pin] = { led, rises, high, low, release, cell };
}

function drawEvk7() {
  const state = seen.evk7;
  pins.forEach(({ led, rises, high, low, release, cell }, pin) => {
    const bit = 1 << pin;
    const driven = Boolean(state.driven & bit);
    const level = Boolean(state.levels & bit);
    led.value = level;
    rises.textContent = seen.rises.pins[pin] ? `\u2191${seen.rises.pins[pin]}` : '';
    high.classList.toggle('on', level);
    low.classList.toggle('on', !level);
    high.setAttribute('aria-pressed', String(driven && level));
    low.setAttribute('aria-pressed', String(driven && !level));
    release.disabled = !driven;
    cell.classList.toggle('driven', driven);
    const how = driven ? `held ${level ? 'high' : 'low'} from here`
                       : `follows the latch (bit ${pin} = ${(state.latch >> pin) & 1})`;
    cell.title = `EVK7 pin ${pin}, bit ${pin} (${hex(bit)}) of port 0x600: level ${level ? 'H' : 'L'}, ${how}`;
  });
  document.getElementById('evk7-latch').textContent = hex(state.latch);
  document.getElementById('evk7-levels').textContent = hex(state.levels);
}

// The programs

const panels = [];
const panelList = document.getElementById('program-panels');

function panel(index) {
  if (!panels[index]) {
    const name = element('span');
    const facts = element('span', { className: 'facts' });
    const screen = element('pre', { className: 'console' });
    const box = element('div', { className: 'panel' }, element('h3', {}, name, ' ', facts), screen);
    box.dataset.index = index;
    panelList.append(box);
    panels[index] = { box, name, facts, screen, shown: '' };
  }
  return panels[index];
}

function seenProgram(index) {
  seen.programs[index] ??= { program: null, console: '' };
  return seen.programs[index];
}

function drawPrograms() {
  seen.programs.forEach(({ program, console: text }, index) => {
    const shown = panel(index);
    if (program) {
      shown.name.textContent = program.name;
      shown.facts.className = `facts state-${program.state}`;
      const ending = program.exit_value === null ? '' : `, exit value ${program.exit_value}`;
      shown.facts.textContent = `${program.state}${ending}, ${program.passes} passes`;
    }
    if (shown.shown === text) return;
    // The console as the program wrote it, CR LF shown as a line end.
    const { screen } = shown;
    const atEnd = screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 4;
    screen.textContent = text.replaceAll('\r\n', '\n');
    shown.shown = text;
    if (atEnd) screen.scrollTop = screen.scrollHeight;
  });
}

// The port trace, repeats folded: "in8 0x102 = 0xCD x37"

const traceRows = document.getElementById('trace-rows');
const tracePort = document.getElementById('trace-port');
const traceDirection = document.getElementById('trace-direction');

function takeRows(rows) {
  for (const row of rows) seen.trace.set(row.id, row);
  const ids = [...seen.trace.keys()];
  for (const id of ids.slice(0, Math.max(0, ids.length - kTraceLength))) seen.trace.delete(id);
}

function accessText(row) {
  const digits = row.access === 'in16' ? 4 : 2;
  const repeats = row.count > 1 ? ` x${row.count}` : '';
  return `${row.access} ${hex(row.port, 3)} = ${hex(row.value, digits)}${repeats}`;
}

function drawTrace() {
  const port = tracePort.value;
  const direction = traceDirection.value;
  const rows = document.createDocumentFragment();
  for (const row of [...seen.trace.values()].reverse()) {
    if (port && row.port !== Number(port)) continue;
    if (direction && !row.access.startsWith(direction)) continue;
    const time = row.count > 1 ? `${row.time}-${row.last}` : String(row.time);
    rows.append(element('tr', {}, element('td', { textContent: time }),
                        element('td', { textContent: accessText(row) })));
  }
  traceRows.replaceChildren(rows);
}

tracePort.addEventListener('change', drawTrace);
traceDirection.addEventListener('change', drawTrace);

// The timing strip: each latch bit and pin as a line over the bus time the
// samples kept span, newest at the right.

const strip = document.getElementById('strip');
const stripSpan = document.getElementById('strip-span');
const kStripLines = [
  ...[7, 6, 5, 4, 3, 2, 1, 0].map((bit) => ({ label: `0x100.${bit}`, value: (s) => (s[1] >> bit) & 1, color: '#c22' })),
  ...[7, 6, 5, 4, 3, 2, 1, 0].map((bit) => ({ label: `0x101.${bit}`, value: (s) => (s[2] >> bit) & 1, color: '#c22' })),
  ...[7, 6, 5, 4, 3, 2, 1, 0].map((bit) => ({ label: `pin ${bit}`, value: (s) => (s[3] >> bit) & 1, color: '#181' })),
];

function drawStrip() {
  const width = strip.clientWidth || 300;
  strip.width = width;
  const pitch = strip.height / kStripLines.length;
  const context = strip.getContext('2d');
  context.clearRect(0, 0, width, strip.height);
  context.font = '9px monospace';
  const labels = 52;
  const samples = seen.strip;
  const first = samples.length ? samples[0][0] : 0;
  const last = Math.max(seen.time, first + 1);
  const x = (time) => labels + ((time - first) / (last - first)) * (width - labels - 2);
  kStripLines.forEach(({ label, value, color }, line) => {
    const top = line * pitch;
    context.fillStyle = '#666';
    context.fillText(label, 0, top + pitch - 1);
    if (!samples.length) return;
    context.strokeStyle = color;
    context.beginPath();
    const y = (level) => top + (level ? 1 : pitch - 1);
    context.moveTo(x(samples[0][0]), y(value(samples[0])));
    for (let i = 1; i < samples.length; ++i) {
      context.lineTo(x(samples[i][0]), y(value(samples[i - 1])));
      context.lineTo(x(samples[i][0]), y(value(samples[i])));
    }
    context.lineTo(x(last), y(value(samples[samples.length - 1])));
    context.stroke();
  });
  stripSpan.textContent = samples.length ? `bus time ${first} to ${last} us, ${samples.length} changes` : '';
}

// Drawing what was seen, unless paused

const time = document.getElementById('time');
const pause = document.getElementById('pause');
const draws = { lcd: drawLcd, latches: drawLatches, evk7: drawEvk7, programs: drawPrograms, trace: drawTrace,
                strip: drawStrip };
const stale = new Set();

function draw(...parts) {
  for (const part of parts) stale.add(part);
  if (paused) return;
  for (const part of stale) draws[part]();
  stale.clear();
  time.textContent = `bus time ${seen.time} us`;
}

pause.addEventListener('click', () => {
  paused = !paused;
  pause.textContent = paused ? 'Go on' : 'Pause';
  document.body.classList.toggle('paused', paused);
  draw();
});

function takeState(state) {
  Object.assign(seen, { time: state.time, lcd: state.lcd, latches: state.latches, evk7: state.evk7,
                        rises: state.rises, strip: state.signals, trace: new Map(), programs: [] });
  state.programs.forEach((program, index) => { seen.programs[index] = { program, console: program.console }; });
  takeRows(state.ports);
  panels.splice(0).forEach(({ box }) => box.remove());
  draw(...Object.keys(draws));
}

const later = (at) => { seen.time = Math.max(seen.time, at); };

const handlers = {
  state: (event) => takeState(event.state),
  lcd: (event) => { later(event.time); seen.lcd = event.lcd; draw('lcd'); },
  latches: (event) => {
    later(event.time);
    seen.latches = event.latches;
    seen.rises.latches = event.rises;
    draw('latches');
  },
  evk7: (event) => {
    later(event.time);
    seen.evk7 = event.evk7;
    seen.rises.pins = event.rises;
    draw('evk7');
  },
  program: (event) => { seenProgram(event.index).program = event.program; draw('programs'); },
  console: (event) => {
    const shown = seenProgram(event.index);
    shown.console = (shown.console + event.text).slice(-kConsoleChars);
    draw('programs');
  },
  ports: (event) => { takeRows(event.ports); draw('trace'); },
  signals: (event) => {
    seen.strip = seen.strip.concat(event.samples).slice(-kStripSamples);
    draw('strip');
  },
  stopped: (event) => { later(event.time); stop(); draw('strip'); },
};

// The stream

const link = document.getElementById('link');
const events = new EventSource('events');

function showLink(text, className) {
  link.textContent = text;
  link.className = `link ${className}`;
  document.body.classList.toggle('disconnected', className !== 'live');
}

function stop() {
  events.close();
  showLink('disconnected: qx9 stopped', 'lost');
}

events.addEventListener('open', () => showLink('live', 'live'));
events.addEventListener('error', () => {
  if (events.readyState === EventSource.CLOSED) {
    showLink('disconnected', 'lost');
  } else {
    showLink('lost; trying again', 'lost');
  }
});
events.addEventListener('message', (message) => {
  const event = JSON.parse(message.data);
  handlers[event.kind]?.(event);
});
window.addEventListener('resize', () => draw('strip'));
