// Prints every entry below a folder whose four-character type code is one of
// those given, with its code, in path order.
//
//   vorn find.js FOLDER TYPE...       e.g.  vorn find.js ~/Music AIFF WAVE Mp3
//
// As the type filter does, a type shorter than four characters is padded
// with blanks: "Mp3" finds "Mp3 " files. Symbolic links are found like any
// other entry, by the type of what they point to, but the walk does not go
// into links to folders (as find -P does not), so a link cannot make it
// loop.

// A type as the type filter reads it: at most four characters, padded with
// blanks.
const code = (type) => type.slice(0, 4).padEnd(4, " ");

// Adds the matches below the open Folder `f` to `found` as [code, path].
// One walk of each folder finds both its matches and its sub-folders: a
// filter would take a walk of its own.
function find(f, rel, types, found) {
  const folders = [];
  for (f.next(); !f.end; f.next()) {
    const type = f.filetype;
    if (types.has(type)) found.push([type, rel + f.filename]);
    if (type === "fold" && !f.islink) folders.push(f.filename);
  }
  // "/" already ends in the separator.
  const base = f.pathname.endsWith("/") ? f.pathname : f.pathname + "/";
  f.close();
  for (const sub of folders) find(new Folder(base + sub), rel + sub + "/", types, found);
}

// Names go out as they are, but on a terminal with their control characters
// escaped (as ls shows them): one entry a line, and none drives the terminal.
const shown = isatty(1) ? escapeControls : (text) => text;

if (scriptArgs.length < 2)
  throw new Error("usage: vorn find.js FOLDER TYPE...");
// A bare name would first be looked for in the search path; "./" makes it
// the folder of that name here.
const arg = scriptArgs[0];
const root = new Folder(arg.indexOf("/") < 0 ? "./" + arg : arg);
// Before the first next(), only an object without a folder reads end.
if (root.end) throw new Error("cannot open folder " + arg);
const found = [];
find(root, "", new Set(scriptArgs.slice(1).map(code)), found);
found.sort((a, b) => (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
for (const [type, path] of found) print(shown(type + "  " + path));
