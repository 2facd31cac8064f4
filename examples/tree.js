// Shows a folder and every folder below it as a tree; each line says how
// many entries and bytes that branch holds (the folder itself and everything
// below it), in all and for each four-character type code, most common
// first.
//
//   vorn tree.js FOLDER
//
// Entries of unknown type count under "". Codes are quoted because some end
// in blanks ("PDF "). Symbolic links are entries like any other, but the
// walk does not go into a link to a folder (as find -P does not), so a link
// cannot make it loop; nor are a link's bytes counted, which are its
// target's. Folders count no bytes of their own.

function by_name(a, b) {
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

function add(node, type, entries, bytes) {
  const now = node.types.get(type) || { entries: 0, bytes: 0 };
  node.types.set(type, { entries: now.entries + entries, bytes: now.bytes + bytes });
  node.entries += entries;
  node.bytes += bytes;
}

// The branch rooted at the open Folder `f`: its counts by type and its
// sub-branches in name order.
function branch(f, name) {
  const node = { name, types: new Map(), entries: 0, bytes: 0, children: [] };
  const folders = [];
  for (f.next(); !f.end; f.next()) {
    const type = f.filetype;
    const link = f.islink;
    add(node, type, 1, type === "fold" || link ? 0 : f.filesize);
    if (type === "fold" && !link) folders.push(f.filename);
  }
  // "/" already ends in the separator.
  const base = f.pathname.endsWith("/") ? f.pathname : f.pathname + "/";
  f.close(); // one open folder at a time, however deep the tree
  for (const sub of folders) {
    const child = branch(new Folder(base + sub), sub);
    node.children.push(child);
    for (const [type, n] of child.types) add(node, type, n.entries, n.bytes);
  }
  node.children.sort(by_name);
  return node;
}

const plural = (n, one, many) => n + " " + (n === 1 ? one : many);

function show(node, indent) {
  const types = [...node.types]
    .sort((a, b) => b[1].entries - a[1].entries || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .map(([type, n]) => JSON.stringify(type) + " " + n.entries + ", " +
                        plural(n.bytes, "byte", "bytes"));
  print(shown(indent + node.name + ": " + plural(node.entries, "entry", "entries") + ", " +
              plural(node.bytes, "byte", "bytes") +
              (types.length ? " (" + types.join("; ") + ")" : "")));
  for (const child of node.children) show(child, indent + "  ");
}

// Names go out as they are, but on a terminal with their control characters
// escaped (as ls shows them): one entry a line, and none drives the terminal.
const shown = isatty(1) ? escapeControls : (text) => text;

if (scriptArgs.length !== 1) throw new Error("usage: vorn tree.js FOLDER");
// A bare name would first be looked for in the search path; "./" makes it
// the folder of that name here.
const arg = scriptArgs[0];
const root = new Folder(arg.indexOf("/") < 0 ? "./" + arg : arg);
// Before the first next(), only an object without a folder reads end.
if (root.end) throw new Error("cannot open folder " + arg);
show(branch(root, arg), "");
