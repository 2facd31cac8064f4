// SPDX-License-Identifier: MIT
// The walk in Node: node walk_node.js DIR   prints "COUNT WALKED".
// Same work as the Folder walk: a counting pass reading each entry's type
// code, then a walking pass reading name, type code, extension and the
// modification date as local-time fields.
'use strict';
const fs = require('fs');
const path = require('path');

const TYPES = new Map([
  ['txt', 'TEXT'], ['text', 'TEXT'], ['md', 'TEXT'], ['js', 'TEXT'],
  ['json', 'JSON'], ['aif', 'AIFF'], ['aiff', 'AIFF'], ['wav', 'WAVE'],
  ['mp3', 'Mp3 '], ['mid', 'Midi'], ['midi', 'Midi'], ['png', 'PNG '],
  ['jpg', 'JPEG'], ['jpeg', 'JPEG'], ['gif', 'GIFf'], ['pdf', 'PDF '],
  ['html', 'HTML'], ['htm', 'HTML'], ['zip', 'ZIP '],
]);

function typeCode(dir, entry) {
  let isDir = entry.isDirectory();
  if (entry.isSymbolicLink()) {
    const st = fs.statSync(path.join(dir, entry.name), { throwIfNoEntry: false });
    if (!st) return '';
    isDir = st.isDirectory();
  }
  if (isDir) return 'fold';
  const dot = entry.name.lastIndexOf('.');
  return dot < 0 ? '' : TYPES.get(entry.name.slice(dot + 1).toLowerCase()) || '';
}

const dir = process.argv[2];
let count = 0;
let d = fs.opendirSync(dir);
for (let e; (e = d.readSync()) !== null;) {
  typeCode(dir, e);
  count++;
}
d.closeSync();

// The fields feed a sum kept on the global, so the optimiser keeps the work.
let mix = 0;
let walked = 0;
d = fs.opendirSync(dir);
for (let e; (e = d.readSync()) !== null;) {
  const name = e.name;
  typeCode(dir, e);
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot);
  const st = fs.statSync(path.join(dir, name), { throwIfNoEntry: false });
  const date = new Date(st ? st.mtimeMs : 0);
  mix += date.getFullYear() + date.getMonth() + 1 + date.getDate() +
    date.getHours() + date.getMinutes() + date.getSeconds() + extension.length;
  walked++;
}
d.closeSync();
globalThis.sink = mix;
console.log(count, walked);
