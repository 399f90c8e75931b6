// The board view: the simulated controller's boards and programs, live. All of it
// comes from /events: first the whole state, then one event per change.

const kBits = 8;
const kTraceLength = 256;
const kConsoleChars = 16 * 1024;
const kGlyphRows = 8;
const kGlyphDots = 5;

const hex = (value, digits = 2) => '0x' + value.toString(16).toUpperCase().padStart(digits, '0');

function element(tag, properties = {}, ...children) {
  const made = Object.assign(document.createElement(tag), properties);
  made.append(...children);
  return made;
}

// Eight LEDs for a byte, bit 7 on the left as the hex value reads; leds[bit].
function ledRow(container, color) {
  const leds = [];
  for (let bit = kBits - 1; bit >= 0; --bit) {
    leds[bit] = element('wokwi-led', { color, label: String(bit) });
    container.append(element('div', { className: 'bit' }, leds[bit]));
  }
  return leds;
}

function showByte(leds, value) {
  leds.forEach((led, bit) => { led.value = Boolean((value >> bit) & 1); });
}

// ZENTA latches

const latches = new Map();
for (const section of document.querySelectorAll('.latch')) {
  const port = Number.parseInt(section.id.slice('latch-'.length), 16);
  latches.set(port, { leds: ledRow(section.querySelector('.leds'), 'red'), value: section.querySelector('output') });
}

function showLatches(all) {
  for (const { port, value } of all) {
    const latch = latches.get(port);
    showByte(latch.leds, value);
    latch.value.textContent = hex(value);
  }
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

function showLcd(state) {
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

// The EVK7 pins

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
  const toggle = element('wokwi-slide-switch', { title: `hold pin ${pin} at the level shown` });
  const release = element('button', { type: 'button', textContent: 'release', disabled: true });
  toggle.addEventListener('input', () => drivePin(pin, { level: toggle.value }));
  release.addEventListener('click', () => drivePin(pin, { release: true }));
  const cell = element('div', { className: 'pin' }, led, toggle, release);
  cell.dataset.pin = pin;
  document.getElementById('pins').append(cell);
  pins[pin] = { led, toggle, release, cell };
}

function showEvk7(state) {
  pins.forEach(({ led, toggle, release, cell }, pin) => {
    const bit = 1 << pin;
    const driven = Boolean(state.driven & bit);
    led.value = Boolean(state.levels & bit);
    toggle.value = state.levels & bit ? 1 : 0;
    release.disabled = !driven;
    cell.classList.toggle('driven', driven);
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
    panels[index] = { box, name, facts, screen, text: '' };
  }
  return panels[index];
}

function showProgram(index, program) {
  const shown = panel(index);
  shown.name.textContent = program.name;
  shown.facts.className = `facts state-${program.state}`;
  const ending = program.exit_value === null ? '' : `, exit value ${program.exit_value}`;
  shown.facts.textContent = `${program.state}${ending}, ${program.passes} passes`;
}

// The console as the program wrote it, CR LF shown as a line end.
function addConsole(index, text) {
  const shown = panel(index);
  shown.text = (shown.text + text).slice(-kConsoleChars);
  const { screen } = shown;
  const atEnd = screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 4;
  screen.textContent = shown.text.replaceAll('\r\n', '\n');
  if (atEnd) screen.scrollTop = screen.scrollHeight;
}

// The port trace

let trace = [];
let paused = false;
const traceRows = document.getElementById('trace-rows');
const pause = document.getElementById('pause');

function showTrace() {
  const rows = document.createDocumentFragment();
  for (const access of trace) {
    const digits = access.access === 'in16' ? 4 : 2;
    const cells = [String(access.time), access.access, hex(access.port, 3), hex(access.value, digits)];
    rows.append(element('tr', {}, ...cells.map((text) => element('td', { textContent: text }))));
  }
  traceRows.replaceChildren(rows);
}

function addAccesses(accesses) {
  trace = accesses.slice().reverse().concat(trace).slice(0, kTraceLength);
  if (!paused) showTrace();
}

pause.addEventListener('click', () => {
  paused = !paused;
  pause.textContent = paused ? 'Go on' : 'Pause';
  if (!paused) showTrace();
});

// The stream

const time = document.getElementById('time');
const showTime = (at) => { time.textContent = `bus time ${at} us`; };

function showState(state) {
  showTime(state.time);
  showLcd(state.lcd);
  showLatches(state.latches);
  showEvk7(state.evk7);
  panels.splice(0).forEach(({ box }) => box.remove());
  state.programs.forEach((program, index) => {
    showProgram(index, program);
    addConsole(index, program.console);
  });
  trace = [];
  addAccesses(state.ports);
}

const handlers = {
  state: (event) => showState(event.state),
  lcd: (event) => { showTime(event.time); showLcd(event.lcd); },
  latches: (event) => { showTime(event.time); showLatches(event.latches); },
  evk7: (event) => { showTime(event.time); showEvk7(event.evk7); },
  program: (event) => showProgram(event.index, event.program),
  console: (event) => addConsole(event.index, event.text),
  ports: (event) => addAccesses(event.ports),
};

const link = document.getElementById('link');
const events = new EventSource('events');
events.addEventListener('open', () => {
  link.textContent = 'live';
  link.className = 'link live';
});
events.addEventListener('error', () => {
  link.textContent = 'lost; trying again';
  link.className = 'link lost';
});
events.addEventListener('message', (message) => {
  const event = JSON.parse(message.data);
  handlers[event.kind]?.(event);
});
