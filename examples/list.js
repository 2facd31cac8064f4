// SPDX-License-Identifier: MIT
// Lists a folder, one line per entry: date, type, extension and name.
//   vorn examples/list.js [FOLDER]     FOLDER defaults to the working folder
const example = "list.js";
load("common.js");

if (scriptArgs.length > 1) usage("[FOLDER]");
const folder = open_argument(scriptArgs.length > 0 ? scriptArgs[0] : ".");

// Each name comes with the folder's properties describing that entry.
const entries = [];
for (const name of folder) {
  entries.push({ name, type: folder.filetype, extension: folder.extension,
                 date: date_text(folder.moddate) });
}
folder.close();

entries.sort((a, b) => by_text(a.name, b.name));
let width = 0;
for (const e of entries) width = Math.max(width, e.extension.length);
for (const e of entries)
  print(shown([e.date, e.type.padEnd(4), e.extension.padEnd(width), e.name].join("  ")));
