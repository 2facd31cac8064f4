// Prints the newest files below a folder, newest first, with their
// modification dates in local time (set TZ to choose the zone).
//
//   vorn newest.js FOLDER [N]         N files, 10 when not given
//
// Folders themselves are not listed; files of the same date are in path
// order.

// A symbolic link to a folder above would otherwise recurse without end.
const MAX_DEPTH = 32;

// Adds the files below the open Folder `f` to `files` as {date, path}.
function collect(f, rel, depth, files) {
  const folders = [];
  for (f.next(); !f.end; f.next()) {
    if (f.filetype === "fold") folders.push(f.filename);
    else files.push({ date: f.moddate, path: rel + f.filename });
  }
  const base = f.pathname;
  f.close();
  if (depth < MAX_DEPTH)
    for (const sub of folders)
      collect(new Folder(base + "/" + sub), rel + sub + "/", depth + 1, files);
}

// Newest first: the six date fields (year to second) compared in order.
function newer(a, b) {
  for (let i = 0; i < 6; i++)
    if (a.date[i] !== b.date[i]) return b.date[i] - a.date[i];
  return a.path < b.path ? -1 : a.path > b.path ? 1 : 0;
}

const two = (n) => String(n).padStart(2, "0");

function format(date) {
  const [year, month, day, hour, minute, second] = date;
  return `${year}-${two(month)}-${two(day)} ` +
         `${two(hour)}:${two(minute)}:${two(second)}`;
}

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
collect(root, "", 0, files);
files.sort(newer);
for (const file of files.slice(0, n)) print(format(file.date) + "  " + file.path);
