// One panel per program, folded to one line (its name, state, passes and the
// last line of its console) until opened to show the console.

import { element } from './dom.js';

const kConsoleChars = 16 * 1024;

const lastLine = (text) => text.replaceAll('\r\n', '\n').trimEnd().split('\n').pop();

export class Programs {
  constructor(list) {
    this.list = list;
    this.panels = [];
    this.seen = [];  // by index: { program, console }
  }

  reset(programs) {
    this.seen = programs.map((program) => ({ program, console: program.console }));
    this.panels.splice(0).forEach(({ box }) => box.remove());
  }

  program(index, program) { this.entry(index).program = program; }

  console(index, text) {
    const entry = this.entry(index);
    entry.console = (entry.console + text).slice(-kConsoleChars);
  }

  entry(index) {
    this.seen[index] ??= { program: null, console: '' };
    return this.seen[index];
  }

  panel(index) {
    if (!this.panels[index]) {
      const name = element('span', { className: 'name' });
      const facts = element('span', { className: 'facts' });
      const line = element('span', { className: 'line' });
      const screen = element('pre', { className: 'console' });
      const box = element('details', { className: 'panel' }, element('summary', {}, name, facts, line), screen);
      box.dataset.index = index;
      this.list.append(box);
      this.panels[index] = { box, name, facts, line, screen, shown: '' };
    }
    return this.panels[index];
  }

  draw() {
    this.seen.forEach(({ program, console: text }, index) => {
      const shown = this.panel(index);
      if (program) {
        shown.name.textContent = program.name;
        shown.facts.className = `facts state-${program.state}`;
        const ending = program.exit_value === null ? '' : `, exit value ${program.exit_value}`;
        shown.facts.textContent = `${program.state}${ending}, ${program.passes} passes`;
      }
      if (shown.shown === text) return;
      // The console as the program wrote it, CR LF shown as a line end.
      const { screen } = shown;
      const atEnd = screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 4;
      screen.textContent = text.replaceAll('\r\n', '\n');
      shown.line.textContent = lastLine(text);
      shown.shown = text;
      if (atEnd) screen.scrollTop = screen.scrollHeight;
    });
  }
}
