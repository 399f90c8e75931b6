// The board view in a real browser, beside the controller's own pages: what a
// user does on either shows on the boards as drawn, through the event stream.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { boot, launchChromium } from './qx9.mjs';

// The bound for a change to reach the page.
const kEventBound = 100;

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
  await board.click('#pins [data-pin="5"] wokwi-slide-switch');
  await board.waitForFunction(() => document.querySelector('#pins [data-pin="5"] wokwi-led').value);
  await web.goto(controller.url + 'evk7');
  assert.match(await web.locator('body').innerText(), /IO=0x0020[\s\S]*I5=1/);
  await board.click('#pins [data-pin="5"] button');
  await board.waitForFunction(() => !document.querySelector('#pins [data-pin="5"] wokwi-led').value);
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
  const litAt = await board.evaluate(() => window.pin3LitAt);
  t.diagnostic(`from the click to the LED drawn lit: ${litAt - clickedAt} ms`);
  assert.ok(litAt - clickedAt <= kEventBound, `the LED lit ${litAt - clickedAt} ms after the click`);
  assert.equal(boardLoads, 1, 'the board view was never reloaded');
});

test('the board view said no error, and its picture is taken', async () => {
  assert.deepEqual(problems, []);
  if (process.env.QX9_SCREENSHOT) await board.screenshot({ path: process.env.QX9_SCREENSHOT, fullPage: true });
});
