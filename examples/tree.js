// SPDX-License-Identifier: MIT
// Shows a folder and every folder below it as a tree; each line says how
// many entries and bytes that branch holds (the folder itself and everything
// below it), in all and for each four-character type code, most common
// first.
//
//   vorn tree.js FOLDER
//
// Entries of unknown type count under "". Codes are quoted because some end
// in blanks ("PDF "). Symbolic links are entries like any other, but the
// walk does not go into a link to a folder (as find -P does not), nor are a
// link's bytes counted, which are its target's; a folder it is already
// inside (a bind mount of a folder into itself) it leaves out, saying so, so
// no tree makes it loop. Folders count no bytes of their own. An entry whose
// size cannot be read counts as an entry, is said, and ends the run with
// status 1, as a folder left out does.
const example = "tree.js";
load("common.js");

function by_name(a, b) {
  return by_text(a.name, b.name);
}

function add(node, type, entries, bytes) {
  const now = node.types.get(type) || { entries: 0, bytes: 0 };
  node.types.set(type, { entries: now.entries + entries, bytes: now.bytes + bytes });
  node.entries += entries;
  node.bytes += bytes;
}

// The branch rooted at the open Folder `f`, inside the folders `above` (by
// identity): its counts by type and its sub-branches in name order.
function branch(f, name, above) {
  const node = { name, types: new Map(), entries: 0, bytes: 0, children: [] };
  const folders = [];
  for (f.next(); !f.end; f.next()) {
    const type = f.filetype;
    const link = f.islink;
    if (type === "fold" && !link) {
      folders.push(f.filename);  // counted below
      continue;
    }
    const size = link ? 0 : f.filesize;
    if (size === null) unread(below(f, f.filename));
    add(node, type, 1, size || 0);
  }
  f.close(); // one open folder at a time, however deep the tree
  for (const sub of folders) {
    const child = enter(below(f, sub), above);
    if (child.loop) continue;
    add(node, "fold", 1, 0);
    if (!child.folder) continue;
    const inner = branch(child.folder, sub, [...above, child.id]);
    node.children.push(inner);
    for (const [type, n] of inner.types) add(node, type, n.entries, n.bytes);
  }
  node.children.sort(by_name);
  return node;
}

const plural = (n, one, many) => n + " " + (n === 1 ? one : many);

function show(node, indent) {
  const types = [...node.types]
    .sort((a, b) => b[1].entries - a[1].entries || by_text(a[0], b[0]))
    .map(([type, n]) => JSON.stringify(type) + " " + n.entries + ", " +
                        plural(n.bytes, "byte", "bytes"));
  print(shown(indent + node.name + ": " + plural(node.entries, "entry", "entries") + ", " +
              plural(node.bytes, "byte", "bytes") +
              (types.length ? " (" + types.join("; ") + ")" : "")));
  for (const child of node.children) show(child, indent + "  ");
}

if (scriptArgs.length !== 1) usage("FOLDER");
const root = open_argument(scriptArgs[0]);
show(branch(root, scriptArgs[0], [root.folderid]), "");
finish();
