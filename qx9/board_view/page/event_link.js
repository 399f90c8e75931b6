// The board view's event stream, read with fetch rather than EventSource so the
// page learns how each stream ended: the controller said it stopped, the view
// had no room for another viewer (503), or the connection went. After any end it
// tries again, waiting longer after each try that fails, until a stream gives a
// whole state again.

export const kWhy = { stopped: 'qx9 stopped', full: 'too many viewers', lost: 'connection lost' };

const kFirstWait = 250;    // ms before the first try again
const kLongestWait = 5000;

// The wait before the n-th try again (from 0): doubling up to kLongestWait, and
// spread by a quarter either way so that viewers of a restarted qx9 come back
// apart.
export function waitBefore(attempt, random = Math.random) {
  return Math.min(kFirstWait * 2 ** attempt, kLongestWait) * (0.75 + 0.5 * random());
}

// Server-sent events from the text as it arrives: the data of each whole event.
export class EventParser {
  constructor() {
    this.pending = '';
    this.data = [];
  }

  take(text) {
    const events = [];
    this.pending += text;
    let end;
    while ((end = this.pending.search(/\r\n|\r|\n/)) >= 0) {
      // A CR last may be the first half of a CR LF: the next text tells.
      if (end === this.pending.length - 1 && this.pending[end] === '\r') break;
      const line = this.pending.slice(0, end);
      this.pending = this.pending.slice(end + (this.pending.startsWith('\r\n', end) ? 2 : 1));
      if (line === '') {
        if (this.data.length) events.push(this.data.join('\n'));
        this.data = [];
      } else if (line.startsWith('data:')) {
        this.data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
      }
    }
    return events;
  }
}

export class EventLink {
  // onEvent(event) for each event, onDown(why, wait) when a stream ends (why: a
  // text of kWhy) and the next try is `wait` ms away.
  constructor(url, { onEvent, onDown }, { fetch = globalThis.fetch.bind(globalThis), timers = globalThis } = {}) {
    Object.assign(this, { url, onEvent, onDown, fetch, timers });
    this.attempt = 0;
    this.stopped = false;
  }

  start() { this.connect(); }

  async connect() {
    let why = null;
    try {
      const answer = await this.fetch(this.url, { cache: 'no-store', headers: { Accept: 'text/event-stream' } });
      if (answer.status === 503) {
        why = kWhy.full;
        await answer.body?.cancel();
        return;
      }
      if (!answer.ok || !answer.body) return;
      const parser = new EventParser();
      const decoder = new TextDecoder();
      const reader = answer.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        for (const data of parser.take(decoder.decode(value, { stream: true }))) {
          const event = JSON.parse(data);
          if (event.kind === 'state') {
            this.attempt = 0;
            this.stopped = false;
          }
          if (event.kind === 'stopped') this.stopped = true;
          this.onEvent(event);
        }
      }
    } catch (error) {
      if (error instanceof SyntaxError) throw error;  // a fault of this page, not of the link
    } finally {
      this.down(why ?? (this.stopped ? kWhy.stopped : kWhy.lost));
    }
  }

  down(why) {
    const wait = waitBefore(this.attempt++);
    this.onDown(why, wait);
    this.timers.setTimeout(() => this.connect(), wait);
  }
}
