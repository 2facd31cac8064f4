// SPDX-License-Identifier: MIT
// Prints the newest files below a folder, newest first, with their
// modification dates in local time (set TZ to choose the zone).
//
//   vorn newest.js FOLDER [N]         N files, 10 when not given
//
// Folders themselves are not listed; files of the same time are in path
// order. The order is by the exact time (modtime, to the microsecond and
// across changes of the clock such as the end of daylight saving time); the
// date shown is moddate, the local time libc tells, as date(1) shows it. A
// link to a file is listed with its target's time; the walk does not go into
// links to folders, and leaves out a folder it is already inside (a bind
// mount of a folder into itself), saying so: no tree makes it loop. A file
// whose date cannot be read is said and ends the run with status 1.
const example = "newest.js";
load("common.js");

function newer(a, b) {
  return b.time - a.time || by_text(a.path, b.path);
}

// The newest files so far, newest first after each trim: a file no newer
// than the n-th at the last trim (`floor`) cannot be one of the n newest.
// Only the files kept take their date, and a tree of any size takes memory
// for a few times n of them.
const newest = { files: [], floor: null };

function trim() {
  newest.files.sort(newer);
  if (newest.files.length > n) newest.files.length = n;
  if (n > 0 && newest.files.length === n) newest.floor = newest.files[n - 1];
}

function keep(f, path) {
  const file = { time: f.modtime, path };
  if (file.time === null) unread(below(f, f.filename));
  if (n === 0 || file.time === null) return;
  if (newest.floor && newer(file, newest.floor) >= 0) return;
  file.date = f.moddate;
  newest.files.push(file);
  if (newest.files.length >= 2 * n + 1024) trim();
}

// Keeps the newest files below the open Folder `f`, inside the folders
// `above` (by identity).
function collect(f, rel, above) {
  const folders = [];
  for (f.next(); !f.end; f.next()) {
    if (f.filetype !== "fold") keep(f, rel + f.filename);
    else if (!f.islink) folders.push(f.filename);
  }
  f.close();
  for (const sub of folders) {
    const child = enter(below(f, sub), above);
    if (child.folder) collect(child.folder, rel + sub + "/", [...above, child.id]);
  }
}

const form = "FOLDER [N]";
if (scriptArgs.length < 1 || scriptArgs.length > 2) usage(form);
const n = scriptArgs.length > 1 ? Number(scriptArgs[1]) : 10;
if (!Number.isInteger(n) || n < 0) usage(form);
const root = open_argument(scriptArgs[0]);
collect(root, "", [root.folderid]);
trim();
for (const file of newest.files) print(shown(date_text(file.date) + "  " + file.path));
finish();
