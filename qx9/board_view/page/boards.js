// The two boards as drawn: the ZENTA board's LCD and latches, the EVK7 port's
// pins with a switch each. Under each LED, how often it rose.

import { element, hex, kBits } from './dom.js';

const kGlyphRows = 8;
const kGlyphDots = 5;

function ledRow(container, color, name, label = String) {
  const leds = [];
  const rises = [];
  for (let bit = kBits - 1; bit >= 0; --bit) {
    leds[bit] = element('wokwi-led', { color, label: label(bit) });
    rises[bit] = element('span', { className: 'rises' });
    container.append(element('div', { className: 'bit', title: `${name} bit ${bit}` }, leds[bit], rises[bit]));
  }
  return { leds, rises };
}

function showRises(rises, counts) {
  rises.forEach((shown, bit) => { shown.textContent = counts[bit] ? `\u2191${counts[bit]}` : ''; });
}

// ZENTA latches: eight LEDs each, bit 7 on the left as the hex value reads.
export class Latches {
  constructor(sections) {
    this.latches = new Map();
    for (const section of sections) {
      const port = Number.parseInt(section.id.slice('latch-'.length), 16);
      this.latches.set(port, { row: ledRow(section.querySelector('.leds'), 'red', `latch ${hex(port, 3)}`),
                               value: section.querySelector('output') });
    }
  }

  draw(latches, rises) {
    latches.forEach(({ port, value }, index) => {
      const { row, value: shown } = this.latches.get(port);
      row.leds.forEach((led, bit) => { led.value = Boolean((value >> bit) & 1); });
      showRises(row.rises, rises[index]);
      shown.textContent = hex(value);
    });
  }
}

// The module's font with the eight CGRAM glyphs at codes 0-7 and again at 8-15,
// where the module mirrors them. A CGRAM row has the leftmost dot in bit 4; the
// element's font has it in bit 0.
function fontWithGlyphs(romFont, cgram) {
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

export class Lcd {
  constructor(lcd, notes) {
    Object.assign(this, { lcd, notes, romFont: window.elements.fontA00 });
  }

  draw(state) {
    const { lcd } = this;
    lcd.font = fontWithGlyphs(this.romFont, state.cgram);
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
    this.notes.textContent = notes.join(', ');
  }
}

// The EVK7 pins: an LED for the level, H and L to hold the pin there (pressed
// only while held from here), release to let it follow the latch again.
export class Pins {
  constructor(container, latch, levels, drive) {
    Object.assign(this, { latch, levels, pins: [] });
    for (let pin = kBits - 1; pin >= 0; --pin) {
      const led = element('wokwi-led', { color: 'limegreen', label: `pin ${pin}` });
      const rises = element('span', { className: 'rises' });
      const button = (level, text) => {
        const made = element('button', { type: 'button', className: `level ${level}`, textContent: text,
                                         title: `hold pin ${pin} ${level}` });
        made.addEventListener('click', () => drive(pin, { level: level === 'high' ? 1 : 0 }));
        return made;
      };
      const high = button('high', 'H');
      const low = button('low', 'L');
      const release = element('button', { type: 'button', className: 'release', textContent: 'release',
                                          disabled: true });
      release.addEventListener('click', () => drive(pin, { release: true }));
      const how = element('span', { className: 'how' });
      const cell = element('div', { className: 'pin' }, led, rises, element('div', { className: 'switch' }, high, low),
                           how, release);
      cell.dataset.pin = pin;
      container.append(cell);
      this.pins[pin] = { led, rises, high, low, release, how, cell };
    }
  }

  draw(state, rises) {
    this.pins.forEach(({ led, rises: shownRises, high, low, release, how, cell }, pin) => {
      const bit = 1 << pin;
      const driven = Boolean(state.driven & bit);
      const level = Boolean(state.levels & bit);
      led.value = level;
      shownRises.textContent = rises[pin] ? `\u2191${rises[pin]}` : '';
      high.setAttribute('aria-pressed', String(driven && level));
      low.setAttribute('aria-pressed', String(driven && !level));
      release.disabled = !driven;
      cell.classList.toggle('driven', driven);
      how.textContent = driven ? 'held' : 'latch';
      const follows = driven ? `held ${level ? 'high' : 'low'} from here`
                             : `follows the latch (bit ${pin} = ${(state.latch >> pin) & 1})`;
      cell.title = `EVK7 pin ${pin}, bit ${pin} (${hex(bit)}) of port 0x600: level ${level ? 'H' : 'L'}, ${follows}`;
    });
    this.latch.textContent = hex(state.latch);
    this.levels.textContent = hex(state.levels);
  }
}
