// The board view in a real browser, beside the controller's own pages: what a
// user does on either shows on the boards as drawn, through the event stream.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { boot, launchChromium } from './qx9.mjs';

let controller, browser, board, web;
const problems = [];
let boardLoads = 0;

// The board view's elements, as the page's scripts left them.
const latchLeds = (port) => board.evaluate((id) =>
  [...document.querySelectorAll(`#latch-${id} wokwi-led`)].map((led) => led.value), port);
const pinLit = (pin) => board.evaluate((n) => document.querySelector(`#pins [data-pin="${n}"] wokwi-led`).value, pin);
const lcdLines = () => board.evaluate(() => {
  const codes = [...document.getElementById('lcd').characters];
  return [String.fromCharCode(...codes.slice(0, 16)), String.fromCharCode(...codes.slice(16, 32))];
});

before(async () => {
  controller = await boot(['latchform', 'panelmsg', 'pinswitch', 'pinstate'], { board: true });
  browser = await launchChromium();
  board = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  board.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  board.on('pageerror', (error) => problems.push(error.message));
  board.on('load', () => { ++boardLoads; });
  await board.goto(controller.board);
  await board.waitForFunction(() => document.getElementById('link').textContent === 'live');
  await board.waitForFunction(() => document.querySelectorAll('#program-panels .panel').length === 4);
  web = await browser.newPage();
});

after(async () => {
  await browser?.close();
  controller?.qx9.kill('SIGINT');
});

test('OUTPUT.HTM sends FF to port 2: the page confirms it and latch 0x101 lights all its LEDs', async () => {
  await web.goto(controller.url + 'OUTPUT.HTM');
  await web.fill('input[name="Value"]', 'FF');
  await web.check('input[name="Format"][value="Hex"]');
  await web.selectOption('select[name="IO"]', '2');
  assert.equal(await web.isChecked('input[name="Confirm"]'), true);
  await Promise.all([web.waitForURL('**/io.cgi'), web.click('input[type="submit"]')]);
  assert.match(await web.locator('body').innerText(), /Send value 255 to port 2/);
  await board.waitForFunction(() =>
    [...document.querySelectorAll('#latch-0x101 wokwi-led')].every((led) => led.value));
  assert.deepEqual(await latchLeds('0x101'), Array(8).fill(true));
  assert.deepEqual(await latchLeds('0x100'), Array(8).fill(false));
  assert.equal(await board.textContent('#latch-0x101 output'), '0xFF');
});

test('LCD.HTM posts "Hello QX9": the drawn display holds it over "ZENTA KOLVANT"', async () => {
  await web.goto(controller.url + 'LCD.HTM');
  await web.fill('input[name="msg"]', 'Hello QX9');
  await Promise.all([web.waitForURL('**/lcd.cgi'), web.click('input[type="submit"]')]);
  assert.match(await web.locator('body').innerText(), /Hello QX9/);
  const wanted = ['Hello QX9       ', 'ZENTA KOLVANT   '];
  await board.waitForFunction((lines) => {
    const codes = [...document.getElementById('lcd').characters];
    return String.fromCharCode(...codes) === lines.join('');
  }, wanted);
  assert.deepEqual(await lcdLines(), wanted);
});

test('a switch on the board view drives EVK7 pin 5 high: pinstate\'s page shows it', async () => {
  assert.equal(await pinLit(5), false);
  await board.click('#pins [data-pin="5"] button.high');
  await board.waitForFunction(() => document.querySelector('#pins [data-pin="5"] wokwi-led').value);
  await web.goto(controller.url + 'evk7');
  assert.match(await web.locator('body').innerText(), /IO=0x0020[\s\S]*I5=1/);
  assert.equal(await board.getAttribute('#pins [data-pin="5"]', 'title'),
    'EVK7 pin 5, bit 5 (0x20) of port 0x600: level H, held high from here');
  assert.equal(await board.getAttribute('#pins [data-pin="5"] button.high', 'aria-pressed'), 'true');
  await board.click('#pins [data-pin="5"] button.release');
  await board.waitForFunction(() => !document.querySelector('#pins [data-pin="5"] wokwi-led').value);
  // The drives show in the trace as the view's own, newest first.
  await board.waitForFunction(() => document.querySelector('#trace-rows td:nth-child(2)')?.textContent ===
                              'pin 5 released (board view)');
  const drives = await board.$$eval('#trace-rows td:nth-child(2)', (cells) =>
    cells.map((cell) => cell.textContent).filter((text) => text.startsWith('pin ')));
  assert.deepEqual(drives, ['pin 5 released (board view)', 'pin 5 held high (board view)']);
  const { ports } = await boardState();
  assert.deepEqual(ports.filter((row) => ['hold-high', 'hold-low', 'release'].includes(row.access))
    .map(({ access, value, count }) => [access, value, count]), [['hold-high', 0x20, 1], ['release', 0x20, 1]]);
});

test('pinswitch\'s Set link for pin 3 answers 204 and the pin 3 LED lights through the stream', async (t) => {
  await web.goto(controller.url + 'evk7_set');
  // The board view notes the moment the LED is drawn lit.
  await board.evaluate(() => {
    const led = document.querySelector('#pins [data-pin="3"] wokwi-led');
    window.pin3LitAt = new Promise((resolve, reject) => {
      const drawnLit = () => led.value && led.shadowRoot.querySelector('.light').style.display !== 'none';
      new MutationObserver(() => { if (drawnLit()) resolve(Date.now()); })
        .observe(led.shadowRoot, { subtree: true, childList: true, attributes: true });
      setTimeout(() => reject(new Error('pin 3 never lit')), 10000);
    });
  });
  assert.equal(await pinLit(3), false);
  // Clicked from inside the page, so the moment is the browser's own.
  const answered = web.waitForResponse((response) => response.url().endsWith('/evk7_set?31'));
  const clickedAt = await web.evaluate(() => {
    const at = Date.now();
    document.querySelector('a[href="evk7_set?31"]').click();
    return at;
  });
  const answer = await answered;
  assert.equal(answer.status(), 204);
  assert.equal(web.url(), controller.url + 'evk7_set');
  // How soon is bench/board_view_latency.mjs's to judge, on quiet CPUs.
  const litAt = await board.evaluate(() => window.pin3LitAt);
  t.diagnostic(`from the click to the LED drawn lit: ${litAt - clickedAt} ms`);
  assert.equal(boardLoads, 1, 'the board view was never reloaded');
});

// What the board view holds now, asked as its own page asks.
const boardState = () => board.evaluate(async () => (await fetch('state')).json());

test('a page of another site can neither fetch nor post a form to drive a pin: the pin stays', async () => {
  const target = controller.board + 'evk7/pins';
  const other = createServer((request, response) => {
    response.setHeader('Content-Type', 'text/html');
    response.end(`<!DOCTYPE html><html><body>
      <form id="form" method="POST" enctype="text/plain" action="${target}">
        <input name='{"pin":6,"level":1,"x":"' value='"}'>
      </form></body></html>`);
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    const tried = await page.evaluate(async (url) => {
      const body = JSON.stringify({ pin: 6, level: 1 });
      const attempt = async (options) => {
        try {
          return (await fetch(url, { method: 'POST', body, ...options })).type;
        } catch (error) {
          return error.name;
        }
      };
      return [await attempt({ mode: 'no-cors' }),
              await attempt({ headers: { 'Content-Type': 'application/json' } })];
    }, target);
    // The blind post is refused, and its answer withheld from the page (its
    // resource policy); the JSON one is never sent, its preflight refused.
    assert.deepEqual(tried, ['TypeError', 'TypeError']);
    const [posted] = await Promise.all([page.waitForNavigation(), page.evaluate(() => document.getElementById('form').submit())]);
    assert.equal(posted.status(), 403);
    assert.match(await page.locator('body').innerText(), /^the board view takes requests from its own page only/);
    const { evk7 } = await boardState();
    assert.equal(evk7.driven & 0x40, 0, 'pin 6 is not held');
    assert.equal(await pinLit(6), false);
  } finally {
    await page.close();
    other.close();
  }
});

test('an LCD post\'s busy polls fold into one row each, and the filter shows one port or direction', async () => {
  await web.goto(controller.url + 'LCD.HTM');
  await web.fill('input[name="msg"]', 'Folded');
  await Promise.all([web.waitForURL('**/lcd.cgi'), web.click('input[type="submit"]')]);
  await board.waitForFunction(() => [...document.querySelectorAll('#trace-rows td:nth-child(2)')]
    .some((cell) => /^in8 0x102 = 0x[0-9A-F]{2} x\d+$/.test(cell.textContent)));
  const rows = () => board.$$eval('#trace-rows td:nth-child(2)', (cells) => cells.map((cell) => cell.textContent));
  for (const row of await rows()) {
    assert.match(row, /^((in8|in16|out8) 0x[0-9A-F]{3} = 0x[0-9A-F]{2,4}( x\d+)?|pin \d (held high|held low|released) \(board view\))$/);
  }
  await board.selectOption('#trace-port', '259');
  const data = await rows();
  assert.ok(data.length > 0);
  for (const row of data) assert.match(row, /^(in8|out8) 0x103 /);
  await board.selectOption('#trace-port', '');
  await board.selectOption('#trace-direction', 'out');
  for (const row of await rows()) assert.match(row, /^out8 /);
  await board.selectOption('#trace-direction', '');
});

test('pause holds the view while the boards go on; going on shows where they are', async () => {
  await board.click('#pause');
  await web.goto(controller.url + 'LCD.HTM');
  await web.fill('input[name="msg"]', 'While paused');
  await Promise.all([web.waitForURL('**/lcd.cgi'), web.click('input[type="submit"]')]);
  const { lcd } = await boardState();
  assert.equal(lcd.lines[0], 'While paused    ');
  assert.deepEqual(await lcdLines(), ['Folded          ', 'ZENTA KOLVANT   '], 'the drawn display held');
  await board.click('#pause');
  await board.waitForFunction(() => String.fromCharCode(...document.getElementById('lcd').characters)
    .startsWith('While paused'));
});

test('the signals download as a VCD and the trace as CSV', async () => {
  const [vcd] = await Promise.all([board.waitForEvent('download'), board.click('#download-vcd')]);
  assert.equal(vcd.suggestedFilename(), 'qx9-signals.vcd');
  const signals = await readFile(await vcd.path(), 'utf8');
  assert.ok(signals.startsWith('$version qx9 board signals $end\n$timescale 100ns $end\n$scope module qx9 $end\n'));
  assert.match(signals, /\$var wire 8 f db \[7:0\] \$end\n/);
  assert.match(signals, /\n\$enddefinitions \$end\n#\d+\n\$dumpvars\n/);
  assert.match(signals, /\nb01010111 f\n/, 'the W of "While paused" went over the data lines');
  const [csv] = await Promise.all([board.waitForEvent('download'), board.click('#download-csv')]);
  const trace = await readFile(await csv.path(), 'utf8');
  assert.ok(trace.startsWith('time,access,port,value,count\n'));
  assert.match(trace, /\n\d+,in8,0x102,0x[0-9A-F]{2},\d+\n/);
});

test('at 420 px each tab of the page fits without scrolling sideways', async () => {
  const narrow = await browser.newPage({ viewport: { width: 420, height: 900 } });
  try {
    await narrow.goto(controller.board);
    await narrow.waitForFunction(() => document.getElementById('link').textContent === 'live');
    await narrow.waitForFunction(() => document.querySelectorAll('#program-panels .panel').length === 4);
    for (const tab of ['boards', 'timing', 'trace', 'programs']) {
      await narrow.click(`[role="tab"][data-tab="${tab}"]`);
      if (tab === 'programs') await narrow.click('#program-panels .panel summary');
      assert.equal(await narrow.evaluate(() => document.documentElement.scrollWidth), 420, tab);
    }
  } finally {
    await narrow.close();
  }
});

// The window the timing view shows, as it notes it on its canvas.
const shownWindow = () => board.evaluate(() => {
  const { from, to } = document.getElementById('strip').dataset;
  return { from: Number(from), to: Number(to) };
});
const stripBox = () => board.locator('#strip').boundingBox();

// Paused, the timing view's now holds, so that a window read stays the window shown.
test('the timing view zooms with the wheel around the pointer and pans by dragging', async () => {
  await board.click('#pause');
  await board.click('[data-view="view-all"]');
  const all = await shownWindow();
  assert.equal(all.from, 0, 'the whole history, from the controller\'s start');
  const box = await stripBox();
  const quarter = { x: box.x + box.width / 4, y: box.y + box.height / 2 };
  const timeAtQuarter = ({ from, to }) => from + (to - from) / 4;
  await board.mouse.move(quarter.x, quarter.y);
  await board.mouse.wheel(0, -200);
  await board.waitForFunction((before) => Number(document.getElementById('strip').dataset.to) < before, all.to);
  const zoomed = await shownWindow();
  assert.ok(Math.abs((zoomed.to - zoomed.from) - (all.to - all.from) / 2) < 0.01 * (all.to - all.from),
            'two notches: half as wide');
  assert.ok(Math.abs(timeAtQuarter(zoomed) - timeAtQuarter(all)) < 0.01 * (all.to - all.from),
            'the time under the pointer stays under it');
  await board.mouse.move(box.x + box.width / 2, quarter.y);
  await board.mouse.down();
  await board.mouse.move(box.x + box.width / 2 + box.width / 10, quarter.y, { steps: 4 });
  await board.mouse.up();
  const dragged = await shownWindow();
  assert.ok(dragged.from < zoomed.from, 'dragged right: back in time');
  assert.ok(Math.abs((dragged.to - dragged.from) - (zoomed.to - zoomed.from)) < 1e-6 * (all.to - all.from),
            'as wide');
});

test('the timing view\'s buttons and keys zoom, pan and show the whole history or the latest changes', async () => {
  const width = ({ from, to }) => to - from;
  await board.click('[data-view="view-all"]');
  const all = await shownWindow();
  await board.click('[data-view="zoom-in"]');
  assert.equal(Math.round(width(await shownWindow())), Math.round(width(all) / 2));
  await board.click('[data-view="pan-back"]');
  const back = await shownWindow();
  assert.ok(back.to < all.to);
  await board.focus('#strip');
  await board.keyboard.press('-');
  assert.equal(Math.round(width(await shownWindow())), Math.round(width(all)));
  await board.keyboard.press('End');
  const latest = await shownWindow();
  const { ports } = await boardState();
  const lastLcd = ports.filter((row) => row.port === 0x102 || row.port === 0x103).at(-1);
  assert.ok(latest.from < lastLcd.last && lastLcd.last < latest.to && width(latest) < width(all) / 100,
            `the last LCD post fills the window ${JSON.stringify(latest)}`);
  await board.keyboard.press('Home');
  assert.deepEqual(await shownWindow(), all);
  await board.click('#pause');
});

test('the timing view has a lane for each latch, the pins and the LCD\'s lines; a bus opens into its bits', async () => {
  const labels = () => board.$$eval('.lane-labels .lane', (all) => all.map((label) => label.textContent));
  assert.deepEqual(await labels(), ['latch 0x100', 'latch 0x101', 'EVK7 pins', 'LCD E', 'LCD RS', 'LCD R/W', 'LCD DB']);
  await board.click('.lane-labels [data-lane="0x101"]');
  assert.deepEqual((await labels()).slice(1, 10), ['latch 0x101', '0x101.7', '0x101.6', '0x101.5', '0x101.4',
                                                   '0x101.3', '0x101.2', '0x101.1', '0x101.0']);
  assert.equal(await board.getAttribute('.lane-labels [data-lane="0x101"]', 'aria-expanded'), 'true');
  const box = await stripBox();
  assert.equal(box.height, 24 + 15 * 24, 'the canvas grew by a lane for each bit');
  await board.click('.lane-labels [data-lane="0x101"]');
  assert.equal((await labels()).length, 7);
});

test('the bus time reads in seconds, milliseconds and microseconds, and follows the controller\'s', async () => {
  assert.match(await board.textContent('#time'), /^\d+ s \d{3} ms \d{3} µs$/);
  // Two seconds on is more than the page runs its clock alone: the controller told it.
  const { time } = await boardState();
  await board.waitForFunction((since) => {
    const [, s, ms, us] = document.getElementById('time').textContent.match(/^(\d+) s (\d+) ms (\d+) µs$/);
    return Number(s) * 1e6 + Number(ms) * 1e3 + Number(us) >= since + 2e6;
  }, time);
});

// What the page said that is not the browser telling of a stream it could not open.
const pageProblems = () => problems.filter((text) => !/^Failed to load resource/.test(text));

test('the board view said no error', async () => {
  assert.deepEqual(pageProblems(), []);
});

test('when qx9 stops, the page shows every program\'s end and marks itself disconnected', async () => {
  controller.qx9.kill('SIGINT');
  await board.waitForFunction(() => document.getElementById('link').textContent === 'disconnected: qx9 stopped');
  const facts = await board.$$eval('#program-panels .facts', (all) => all.map((shown) => shown.textContent));
  assert.equal(facts.length, 4);
  for (const fact of facts) assert.doesNotMatch(fact, /^running/);
  assert.deepEqual(pageProblems(), []);
});
