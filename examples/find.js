// SPDX-License-Identifier: MIT
// Prints every entry below a folder whose four-character type code is one of
// those given, with its code, in path order.
//
//   vorn find.js FOLDER TYPE...       e.g.  vorn find.js ~/Music AIFF WAVE Mp3
//
// As the type filter does, a type shorter than four characters is padded
// with blanks: "Mp3" finds "Mp3 " files. Symbolic links are found like any
// other entry, by the type of what they point to, but the walk does not go
// into links to folders (as find -P does not), and leaves out a folder it is
// already inside (a bind mount of a folder into itself), saying so, as find
// -P does: no tree makes it loop.
const example = "find.js";
load("common.js");

// A type as the type filter reads it: at most four characters, padded with
// blanks.
const code = (type) => type.slice(0, 4).padEnd(4, " ");

// Adds the matches below the open Folder `f`, inside the folders `above` (by
// identity), to `found` as [code, path]. One walk of each folder finds both
// its matches and its sub-folders: a filter would take a walk of its own.
function find(f, rel, types, found, above) {
  const folders = [];
  for (f.next(); !f.end; f.next()) {
    const type = f.filetype;
    if (type === "fold" && !f.islink) folders.push(f.filename);  // found below
    else if (types.has(type)) found.push([type, rel + f.filename]);
  }
  f.close();
  for (const sub of folders) {
    const child = enter(below(f, sub), above);
    if (child.loop) continue;
    if (types.has("fold")) found.push(["fold", rel + sub]);
    if (child.folder) find(child.folder, rel + sub + "/", types, found, [...above, child.id]);
  }
}

if (scriptArgs.length < 2) usage("FOLDER TYPE...");
const root = open_argument(scriptArgs[0]);
const found = [];
find(root, "", new Set(scriptArgs.slice(1).map(code)), found, [root.folderid]);
found.sort((a, b) => by_text(a[1], b[1]));
for (const [type, path] of found) print(shown(type + "  " + path));
finish();
