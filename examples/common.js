// SPDX-License-Identifier: MIT
// What the examples share, which each of them loads first (load() takes a
// relative name from the folder of the script that calls it): their usage
// line, the folder they are given, the way into the folders below it, names
// as they go out, and dates as text. `example`, the loading script's name, begins its lines.

// Folders a walk down a tree had to leave out, and entries whose size or
// date it could not read, each said on stderr.
let left_out = 0;

// Names go out as they are, but on a terminal with their control characters
// escaped (as ls shows them): one entry a line, and none drives the terminal.
const shown = isatty(1) ? escapeControls : (text) => text;
const said = isatty(2) ? escapeControls : (text) => text;

// A wrong argument: the usage line on stderr and status 2, as any command.
function usage(line) {
  printErr("usage: vorn " + example + " " + line);
  quit(2);
}

// The module posts why a folder did not open, but says nothing of one that
// is not there (error.code ENOENT): that is said here.
function say_missing(path, error) {
  if (error.code === "ENOENT") printErr(said(example + ": " + path + ": " + error.message));
}

// The folder an argument names, open; the run ends with status 1 when it
// does not open. A bare name is taken as a path from the working folder
// ("./" + name): new Folder would first look for a folder of that name in
// the search path, breadth-first through up to eight levels below the
// script's folder and each --path folder, which on a large tree costs a
// walk of its own before the working folder is tried.
function open_argument(name) {
  const f = new Folder(name.includes("/") ? name : "./" + name);
  if (f.error) {
    say_missing(name, f.error);
    quit(1);
  }
  return f;
}

// `name` inside the open or closed Folder `f` ("/" already ends in the
// separator).
function below(f, name) {
  return (f.pathname.endsWith("/") ? f.pathname : f.pathname + "/") + name;
}

// What a walk down a tree finds at the folder `path`, whose parent it walked:
// {folder, id}, the folder open and its identity, to go into; {folder: null}
// for one that did not open (an entry all the same, as find -P lists it);
// {loop: true} for one the walk is already inside, its identity among
// `above` (a bind mount of a folder into itself: find -P calls it a file
// system loop and leaves it out), so no tree makes the walk go round. Both
// are said on stderr and counted in left_out. Symbolic links the walks do
// not follow at all.
function enter(path, above) {
  const f = new Folder(path);
  if (f.error) {
    say_missing(path, f.error);
    ++left_out;
    return { folder: null };
  }
  const id = f.folderid;
  if (!above.includes(id)) return { folder: f, id };
  f.close();
  printErr(said(example + ": " + path + ": a file system loop: the folder it is already in"));
  ++left_out;
  return { loop: true };
}

// An entry at `path` whose size and date could not be read (null: gone
// since its folder was read, or in a folder that may be listed but not
// searched), said and counted rather than taken as 0.
function unread(path) {
  printErr(said(example + ": " + path + ": its size and date cannot be read"));
  ++left_out;
}

// Ends a walk down a tree: status 1 when it left a folder or an entry out.
function finish() {
  if (left_out) quit(1);
}

// The order of two texts by their UTF-16 units, for sort().
const by_text = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

const two = (n) => String(n).padStart(2, "0");

// A moddate, [year, month, day, hour, minute, second] in local time, as
// "YYYY-MM-DD hh:mm:ss". The host's libc tells local time, so dates agree
// with date(1) under any TZ, a POSIX rule string or a right/ zone included,
// which the engine's Date does not follow. An entry whose date could not be
// read (gone since its folder was read, or in a folder that may be listed
// but not searched) has a moddate of null, shown as ls shows it, in marks.
function date_text(d) {
  if (d === null) return "????-??-?? ??:??:??";
  return d[0] + "-" + two(d[1]) + "-" + two(d[2]) + " " + two(d[3]) + ":" + two(d[4]) +
         ":" + two(d[5]);
}
