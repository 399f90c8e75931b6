// The controller's pages in a real browser: what a user clicks, fills and sees.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { boot, launchChromium } from './qx9.mjs';

let controller, browser, page;

before(async () => {
  controller = await boot(['reqecho', 'formpair', 'pinswitch', 'pinstate']);
  browser = await launchChromium();
  page = await browser.newPage();
});

after(async () => {
  await browser?.close();
  controller?.qx9.kill('SIGINT');
});

test('the request echo page shows the request and its logo', async () => {
  await page.goto(controller.url + 'example1?colour=blue');
  const text = await page.locator('body').innerText();
  assert.match(text, /Method\s+: 01/);
  assert.match(text, /Arguments:\s+colour=blue/);
  const logo = await page.locator('img[alt="HALDEN"]').evaluate((img) => [img.complete, img.naturalWidth]);
  assert.deepEqual(logo, [true, 48]);
});

test('the form page posts its two fields and the answer lists them', async () => {
  await page.goto(controller.url + 'submitexample_2');
  await page.fill('input[name="Testtext1"]', 'first words');
  await page.fill('input[name="Testtext2"]', 'a&b=c');
  await Promise.all([page.waitForURL('**/processform_2'), page.click('input[name="Button"]')]);
  const text = await page.locator('body').innerText();
  assert.match(text, /Formularname 1: Testtext1\s+Entered value1: first words/);
  assert.match(text, /Formularname 2: Testtext2\s+Entered value2: a&b=c/);
  assert.doesNotMatch(text, /Button/);
});

test('a pin switch link answers 204: the page stays and the pin is set', async () => {
  await page.goto(controller.url + 'evk7_set');
  const [answer] = await Promise.all([
    page.waitForResponse((response) => response.url().endsWith('/evk7_set?31')),
    page.click('a[href="evk7_set?31"]'),
  ]);
  assert.equal(answer.status(), 204);
  assert.equal(page.url(), controller.url + 'evk7_set');
  assert.match(await page.locator('body').innerText(), /Pin 3:/);
  await page.goto(controller.url + 'evk7');
  const state = await page.locator('body').innerText();
  assert.match(state, /IO=0x0008/);
  assert.match(state, /I3=1/);
});
