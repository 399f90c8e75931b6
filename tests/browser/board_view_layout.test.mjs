// The board view's layout with the nine web programs booted: at 1280 px the
// boards, the timing view and the trace in the first screen beside the folded
// programs; at 420 px each part one tap away. Its pictures go where
// QX9_SCREENSHOT (1280 px) and QX9_SCREENSHOT_NARROW (420 px, a picture per tab
// with the tab's name before the extension) say.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { boot, launchChromium } from './qx9.mjs';

const kNine = 9;
let controller, browser, web;

const live = (page) => page.waitForFunction((nine) =>
  document.getElementById('link').textContent === 'live' &&
  document.querySelectorAll('#program-panels .panel').length === nine, kNine);

// The page's boxes of the named elements, as the browser laid them out.
const boxes = (page, selectors) => page.evaluate((all) => Object.fromEntries(all.map((selector) => {
  const { top, bottom, left, right, height } = document.querySelector(selector).getBoundingClientRect();
  return [selector, { top, bottom, left, right, height }];
})), selectors);

before(async () => {
  controller = await boot([], { board: true });
  browser = await launchChromium();
  web = await browser.newPage();
  // What a user would have done: pin 3's latch set, a latch written, a message on the LCD.
  await web.goto(controller.url + 'evk7_set');
  await Promise.all([web.waitForResponse((answer) => answer.url().endsWith('/evk7_set?31')),
                     web.click('a[href="evk7_set?31"]')]);
  await web.goto(controller.url + 'OUTPUT.HTM');
  await web.fill('input[name="Value"]', 'FF');
  await web.check('input[name="Format"][value="Hex"]');
  await web.selectOption('select[name="IO"]', '2');
  await Promise.all([web.waitForURL('**/io.cgi'), web.click('input[type="submit"]')]);
  await web.goto(controller.url + 'LCD.HTM');
  await web.fill('input[name="msg"]', 'Hello QX9');
  await Promise.all([web.waitForURL('**/lcd.cgi'), web.click('input[type="submit"]')]);
});

after(async () => {
  await browser?.close();
  controller?.qx9.kill('SIGINT');
});

test('at 1280 px the boards, the timing view and the trace are in the first screen, the programs folded beside', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await page.goto(controller.board);
    await live(page);
    await page.waitForFunction(() => document.querySelector('#pins [data-pin="3"] wokwi-led').value);
    const shown = await boxes(page, ['#lcd', '#latch-0x101 .leds', '#pins', '#strip', '#trace-rows tr',
                                     '#program-panels .panel:last-child']);
    for (const [selector, { bottom }] of Object.entries(shown)) assert.ok(bottom <= 800, `${selector} ends at ${bottom}`);
    const panels = await page.$$eval('#program-panels .panel', (all) =>
      all.map((panel) => [panel.open, panel.querySelector('summary').getBoundingClientRect().height]));
    for (const [open, height] of panels) assert.ok(!open && height < 30, `a panel ${height} px high`);
    const pinRows = await page.$$eval('#pins .pin', (all) => new Set(all.map((pin) => pin.offsetTop)).size);
    assert.equal(pinRows, 1, 'the eight pins on one row');
    const riseSize = await page.$eval('#latch-0x101 .rises', (rises) => parseFloat(getComputedStyle(rises).fontSize));
    assert.ok(riseSize >= 12, `rise counts ${riseSize} px`);
    if (process.env.QX9_SCREENSHOT) {
      await page.click('[data-view="latest"]');
      await page.screenshot({ path: process.env.QX9_SCREENSHOT });
    }
  } finally {
    await page.close();
  }
});

test('at 420 px each part of the page is one tap away, in the first screen', async () => {
  const page = await browser.newPage({ viewport: { width: 420, height: 900 } });
  const parts = { boards: ['#lcd', '#pins'], timing: ['#strip'], trace: ['#trace-rows tr'],
                  programs: ['#program-panels .panel:last-child'] };
  try {
    await page.goto(controller.board);
    await live(page);
    for (const [tab, selectors] of Object.entries(parts)) {
      await page.click(`[role="tab"][data-tab="${tab}"]`);
      assert.equal(await page.getAttribute(`[role="tab"][data-tab="${tab}"]`, 'aria-selected'), 'true');
      for (const [selector, { top, height }] of Object.entries(await boxes(page, selectors))) {
        assert.ok(height > 0 && top < 900, `${tab}: ${selector} at ${top}, ${height} px high`);
      }
      const others = Object.entries(parts).filter(([name]) => name !== tab).flatMap(([, all]) => all);
      for (const [selector, { height }] of Object.entries(await boxes(page, others))) {
        assert.equal(height, 0, `${tab}: ${selector} hidden`);
      }
      const path = process.env.QX9_SCREENSHOT_NARROW;
      if (tab === 'timing') await page.click('[data-view="latest"]');
      if (path) await page.screenshot({ path: tab === 'boards' ? path : path.replace(/(\.png)$/, `-${tab}$1`) });
    }
  } finally {
    await page.close();
  }
});

test('a pin that follows a high latch is drawn like one that follows a low one, unpressed', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const look = (pin, level) => page.$eval(`#pins [data-pin="${pin}"] button.${level}`, (button) => {
    const style = getComputedStyle(button);
    return { pressed: button.getAttribute('aria-pressed'), background: style.backgroundImage + style.backgroundColor,
             shadow: style.boxShadow, color: style.color };
  });
  try {
    await page.goto(controller.board);
    await live(page);
    await page.waitForFunction(() => document.querySelector('#pins [data-pin="3"] wokwi-led').value);
    const followsHigh = await look(3, 'high');
    assert.deepEqual(followsHigh, await look(4, 'high'), 'pin 3 follows its latch high, pin 4 low');
    assert.deepEqual(await look(3, 'low'), await look(4, 'low'));
    assert.equal(followsHigh.pressed, 'false');
    await page.click('#pins [data-pin="6"] button.high');
    await page.waitForFunction(() => document.querySelector('#pins [data-pin="6"] button.high')
      .getAttribute('aria-pressed') === 'true');
    const held = await look(6, 'high');
    assert.notEqual(held.background, followsHigh.background);
    assert.notEqual(held.shadow, followsHigh.shadow);
    assert.equal(await page.textContent('#pins [data-pin="6"] .how'), 'held');
    assert.equal(await page.textContent('#pins [data-pin="3"] .how'), 'latch');
    await page.click('#pins [data-pin="6"] button.release');
    await page.waitForFunction(() => document.querySelector('#pins [data-pin="6"] button.release').disabled);
  } finally {
    await page.close();
  }
});
