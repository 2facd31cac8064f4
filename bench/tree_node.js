// SPDX-License-Identifier: MIT
// The recursive walk in Node: node tree_node.js DIR   prints "ENTRIES FOLDERS".
// fs.readdirSync with recursive and Dirent types, as a script would use it
// (links to folders are listed, not gone into).
'use strict';
const fs = require('fs');

const all = fs.readdirSync(process.argv[2], { recursive: true, withFileTypes: true });
let folders = 0;
for (const e of all) if (e.isDirectory()) folders++;
console.log(all.length, folders);
