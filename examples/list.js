// Lists a folder, one line per entry: date, type, extension and name.
//   vorn examples/list.js [FOLDER]     FOLDER defaults to the working folder
var name = scriptArgs.length > 0 ? scriptArgs[0] : ".";
// A bare name would first be looked for in the search path; "./" makes it
// the folder of that name here.
var folder = new Folder(name.indexOf("/") < 0 ? "./" + name : name);
if (folder.end) throw new Error("no folder " + name);

// Names go out as they are, but on a terminal with their control characters
// escaped (as ls shows them): one entry a line, and none drives the terminal.
var shown = isatty(1) ? escapeControls : (text) => text;

function two(n) {
  return (n < 10 ? "0" : "") + n;
}

function date(d) {
  return d[0] + "-" + two(d[1]) + "-" + two(d[2]) + " " +
         two(d[3]) + ":" + two(d[4]) + ":" + two(d[5]);
}

// Each name comes with the folder's properties describing that entry.
var entries = [];
for (const name of folder) {
  entries.push({name: name, type: folder.filetype,
                extension: folder.extension, date: date(folder.moddate)});
}
folder.close();

entries.sort(function (a, b) { return a.name < b.name ? -1 : a.name > b.name ? 1 : 0; });
var width = 0;
entries.forEach(function (e) { width = Math.max(width, e.extension.length); });
entries.forEach(function (e) {
  print(shown([e.date, e.type.padEnd(4), e.extension.padEnd(width), e.name].join("  ")));
});
