// How long a change takes from a click on a controller's page to the board view
// drawing it: pinswitch's Set and Reset links for pin 3, clicked in turn, each
// timed from the click (in the page, by the browser's clock) to the board view's
// pin 3 LED drawn lit or dark. Prints the median and the slowest of the rounds,
// and fails when the median is past the bound.
//
//   QX9_LAUNCHER=build/bin/qx9 node bench/board_view_latency.mjs [ROUNDS]
import { boot, launchChromium } from '../tests/browser/qx9.mjs';

const kBound = 100;  // ms, the median a user must see
const rounds = Number(process.argv[2] ?? 40);

const controller = await boot(['pinswitch'], { board: true });
const browser = await launchChromium();
try {
  const board = await browser.newPage();
  await board.goto(controller.board);
  await board.waitForFunction(() => document.getElementById('link').textContent === 'live');
  const web = await browser.newPage();
  await web.goto(controller.url + 'evk7_set');
  const took = [];
  for (let round = 0; round < rounds; ++round) {
    const lit = round % 2 === 0;
    await board.evaluate((wanted) => {
      const led = document.querySelector('#pins [data-pin="3"] wokwi-led');
      const drawn = () => led.value === wanted &&
        (led.shadowRoot.querySelector('.light').style.display !== 'none') === wanted;
      window.drawnAt = new Promise((resolve) => {
        new MutationObserver(() => { if (drawn()) resolve(Date.now()); })
          .observe(led.shadowRoot, { subtree: true, childList: true, attributes: true });
      });
    }, lit);
    const clickedAt = await web.evaluate((link) => {
      const at = Date.now();
      document.querySelector(`a[href="${link}"]`).click();
      return at;
    }, lit ? 'evk7_set?31' : 'evk7_set?30');
    took.push((await board.evaluate(() => window.drawnAt)) - clickedAt);
  }
  took.sort((a, b) => a - b);
  const median = took[Math.floor(took.length / 2)];
  console.log(`board view latency, click to LED drawn, ${rounds} rounds: median ${median} ms, ` +
              `slowest ${took[took.length - 1]} ms (bound: median ${kBound} ms)`);
  process.exitCode = median <= kBound ? 0 : 1;
} finally {
  await browser.close();
  controller.qx9.kill('SIGINT');
}
