// The board view's page without its stream: it says why (qx9 stopped, too many
// viewers, the connection lost), greys what it shows, and comes back by itself
// when it can, with the state of whatever qx9 serves there then.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { boot, launchChromium } from './qx9.mjs';

let browser;
const running = new Set();

async function bootAt(programs, options = {}) {
  const controller = await boot(programs, options);
  running.add(controller.qx9);
  controller.qx9.on('exit', () => running.delete(controller.qx9));
  return controller;
}

const ended = (controller, signal) => new Promise((resolve) => {
  controller.qx9.once('exit', resolve);
  controller.qx9.kill(signal);
});

const linkSays = (page, text) => page.waitForFunction((wanted) =>
  document.getElementById('link').textContent === wanted, text);
const programNames = (page) => page.$$eval('#program-panels .name', (all) => all.map((name) => name.textContent));
const greyed = (page) => page.evaluate(() => document.body.classList.contains('offline') &&
  getComputedStyle(document.getElementById('zenta')).filter.includes('grayscale'));

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const qx9 of running) qx9.kill('SIGKILL');
});

test('a qx9 gone without a word is a lost connection; the page greys and comes back with the next qx9 there', async () => {
  const first = await bootAt(['pinstate'], { board: true });
  const address = new URL(first.board).host;
  const page = await browser.newPage();
  try {
    await page.goto(first.board);
    await linkSays(page, 'live');
    assert.equal(await greyed(page), false);
    await ended(first, 'SIGKILL');
    await linkSays(page, 'disconnected: connection lost');
    assert.equal(await greyed(page), true);
    assert.deepEqual(await programNames(page), ['pinstate'], 'the last state stays, greyed');
    const second = await bootAt(['latchform'], { board: address });
    await linkSays(page, 'live');
    await page.waitForFunction(() => document.querySelector('#program-panels .name')?.textContent === 'latchform');
    assert.deepEqual(await programNames(page), ['latchform']);
    assert.equal(await greyed(page), false);

    await ended(second, 'SIGINT');
    await linkSays(page, 'disconnected: qx9 stopped');
    assert.match(await page.textContent('#retry'), /^trying again in \d+ s$/);
    assert.equal(await greyed(page), true);
    await bootAt(['pinswitch'], { board: address });
    await linkSays(page, 'live');
    await page.waitForFunction(() => document.querySelector('#program-panels .name')?.textContent === 'pinswitch');
    assert.equal(await page.textContent('#retry'), '');
  } finally {
    await page.close();
  }
});

test('a viewer past --board-clients is told there are too many, and is served once another leaves', async () => {
  const controller = await bootAt(['pinstate'], { board: true, options: ['--board-clients', '1'] });
  const first = await browser.newPage();
  const second = await browser.newPage();
  try {
    await first.goto(controller.board);
    await linkSays(first, 'live');
    await second.goto(controller.board);
    await linkSays(second, 'disconnected: too many viewers');
    assert.equal(await greyed(second), true);
    await first.close();
    await linkSays(second, 'live');
    assert.deepEqual(await programNames(second), ['pinstate']);
  } finally {
    await second.close();
    await ended(controller, 'SIGINT');
  }
});
