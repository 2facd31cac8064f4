// Prints the newest files below a folder, newest first, with their
// modification dates in local time (set TZ to choose the zone).
//
//   vorn newest.js FOLDER [N]         N files, 10 when not given
//
// Folders themselves are not listed; files of the same time are in path
// order. The order is by the exact time (modtime, to the millisecond and
// across changes of the clock such as the end of daylight saving time). A
// link to a file is listed with its target's time; the walk does not go
// into links to folders, so a link cannot make it loop.

// Adds the files below the open Folder `f` to `files` as {time, path}.
function collect(f, rel, files) {
  const folders = [];
  for (f.next(); !f.end; f.next()) {
    if (f.filetype !== "fold") files.push({ time: f.modtime, path: rel + f.filename });
    else if (!f.islink) folders.push(f.filename);
  }
  // "/" already ends in the separator.
  const base = f.pathname.endsWith("/") ? f.pathname : f.pathname + "/";
  f.close();
  for (const sub of folders) collect(new Folder(base + sub), rel + sub + "/", files);
}

function newer(a, b) {
  return b.time - a.time || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);
}

const two = (n) => String(n).padStart(2, "0");

function format(time) {
  const d = new Date(time);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
         `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// Names go out as they are, but on a terminal with their control characters
// escaped (as ls shows them): one entry a line, and none drives the terminal.
const shown = isatty(1) ? escapeControls : (text) => text;

const usage = "usage: vorn newest.js FOLDER [N]";
if (scriptArgs.length < 1 || scriptArgs.length > 2) throw new Error(usage);
const n = scriptArgs.length > 1 ? Number(scriptArgs[1]) : 10;
if (!Number.isInteger(n) || n < 0) throw new Error(usage);
// A bare name would first be looked for in the search path; "./" makes it
// the folder of that name here.
const arg = scriptArgs[0];
const root = new Folder(arg.indexOf("/") < 0 ? "./" + arg : arg);
// Before the first next(), only an object without a folder reads end.
if (root.end) throw new Error("cannot open folder " + arg);
const files = [];
collect(root, "", files);
files.sort(newer);
for (const file of files.slice(0, n)) print(shown(format(file.time) + "  " + file.path));
