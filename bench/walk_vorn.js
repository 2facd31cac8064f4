// SPDX-License-Identifier: MIT
// The walk as a Folder user writes it: vorn walk_vorn.js DIR
// prints "COUNT WALKED".
var f = new Folder(scriptArgs[0]);
var count = f.count;
var walked = 0;
while (true) {
  f.next();
  if (f.end) break;
  f.filename;
  f.filetype;
  f.extension;
  f.moddate;
  walked++;
}
f.close();
print(count, walked);
