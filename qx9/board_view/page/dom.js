// What every part of the page uses to make its elements and write its numbers.

export const kBits = 8;

export const hex = (value, digits = 2) => '0x' + value.toString(16).toUpperCase().padStart(digits, '0');

export function element(tag, properties = {}, ...children) {
  const made = Object.assign(document.createElement(tag), properties);
  made.append(...children);
  return made;
}
