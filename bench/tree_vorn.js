// SPDX-License-Identifier: MIT
// The recursive walk with a Folder per folder: vorn tree_vorn.js DIR [sizes]
// prints "ENTRIES FOLDERS", counting every entry below DIR. Each entry's
// name and type code are read; links to folders are not gone into. With
// "sizes" the size of every entry not gone into is read too.
var sizes = scriptArgs[1] === "sizes";
var entries = 0;
var folders = 0;
var bytes = 0;
function walk(path) {
  var f = new Folder(path);
  var subs = [];
  for (f.next(); !f.end; f.next()) {
    entries++;
    var name = f.filename;
    if (f.filetype === "fold" && !f.islink) subs.push(name);
    else if (sizes) bytes += f.filesize || 0;
  }
  f.close();
  folders += subs.length;
  for (var i = 0; i < subs.length; i++) walk(path + "/" + subs[i]);
}
walk(scriptArgs[0]);
print(entries, folders);
