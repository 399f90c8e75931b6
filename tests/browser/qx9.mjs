// What the browser tests share: the built launcher in a child process and
// Debian's Chromium. QX9_LAUNCHER names the launcher; Chromium is found on PATH
// or in CHROMIUM.
import { spawn, execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {}
  }
  throw new Error('chromium not found on PATH; set CHROMIUM');
}

export function launchChromium() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// Boots the programs with the web server on a free port, and the board view on
// another when `board` is set (true, or the HOST:PORT to take), with the other
// launcher options given; resolves once each says where it listens.
export function boot(programs, { board = false, options = [] } = {}) {
  const boardAt = board === true ? '127.0.0.1:0' : board || 'off';
  const where = ['--listen', '127.0.0.1:0', '--board', boardAt, ...options];
  const qx9 = spawn(process.env.QX9_LAUNCHER, ['boot', ...where, ...programs], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let said = '';
    qx9.stderr.on('data', (chunk) => {
      said += chunk;
      const listening = said.match(/^listening on (http:\/\/\S+\/)$/m);
      const boardView = said.match(/^board view on (http:\/\/\S+\/)$/m);
      if (listening && (boardView || !board)) resolve({ qx9, url: listening[1], board: boardView?.[1] });
    });
    qx9.on('exit', (code) => reject(new Error(`qx9 ended with ${code}: ${said}`)));
  });
}
