// SPDX-License-Identifier: MIT
// The walk reading only names: vorn walk_names_vorn.js DIR
// prints "COUNT WALKED". Nothing here needs an entry's date, so the host
// makes no stat for it.
var f = new Folder(scriptArgs[0]);
var count = f.count;
var walked = 0;
while (true) {
  f.next();
  if (f.end) break;
  f.filename;
  walked++;
}
f.close();
print(count, walked);
