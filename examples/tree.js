// Shows a folder and every folder below it as a tree; each line says how
// many entries of each four-character type code that branch holds (the
// folder itself and everything below it), most common first.
//
//   vorn tree.js FOLDER
//
// Entries of unknown type count under "". Codes are quoted because some end
// in blanks ("PDF ").

// A symbolic link to a folder above would otherwise recurse without end.
const MAX_DEPTH = 32;

function by_name(a, b) {
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

// The branch rooted at the open Folder `f`: its counts by type and its
// sub-branches in name order.
function branch(f, name, depth) {
  const node = { name, counts: new Map(), total: 0, children: [] };
  const folders = [];
  for (f.next(); !f.end; f.next()) {
    node.counts.set(f.filetype, (node.counts.get(f.filetype) || 0) + 1);
    node.total++;
    if (f.filetype === "fold") folders.push(f.filename);
  }
  const base = f.pathname;
  f.close(); // one open folder at a time, however deep the tree
  if (depth < MAX_DEPTH) {
    for (const sub of folders) {
      const child = branch(new Folder(base + "/" + sub), sub, depth + 1);
      node.children.push(child);
      for (const [type, n] of child.counts)
        node.counts.set(type, (node.counts.get(type) || 0) + n);
      node.total += child.total;
    }
  }
  node.children.sort(by_name);
  return node;
}

function show(node, indent) {
  const types = [...node.counts]
    .sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .map(([type, n]) => JSON.stringify(type) + " " + n);
  const noun = node.total === 1 ? "entry" : "entries";
  print(indent + node.name + ": " + node.total + " " + noun +
        (types.length ? " (" + types.join(", ") + ")" : ""));
  for (const child of node.children) show(child, indent + "  ");
}

if (scriptArgs.length !== 1) throw new Error("usage: vorn tree.js FOLDER");
// A bare name would first be looked for in the search path; "./" makes it
// the folder of that name here.
const arg = scriptArgs[0];
const root = new Folder(arg.indexOf("/") < 0 ? "./" + arg : arg);
// Before the first next(), only an object without a folder reads end.
if (root.end) throw new Error("cannot open folder " + arg);
show(branch(root, arg, 0), "");
