// SPDX-License-Identifier: MIT
// Hashes every file below a folder, read whole as bytes: what a duplicate
// finder does. A small JS routine, no crypto library: the file's 32-bit
// words multiplied into four lanes (four at a time, so the multiplies of
// one step do not wait for each other), the tail bytes, then the lanes
// mixed. Prints FILES BYTES.
//   vorn hash_vorn.js DIR
function hash(bytes) {
  const words = new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
  const m = 0x5bd1e995, end = words.length & ~3;
  let h0 = 0x811c9dc5 ^ bytes.length, h1 = 0x2545f491, h2 = 0x9e3779b9, h3 = 0x7f4a7c15;
  let i = 0;
  for (; i < end; i += 4) {
    h0 = Math.imul(h0 ^ words[i], m);
    h1 = Math.imul(h1 ^ words[i + 1], m);
    h2 = Math.imul(h2 ^ words[i + 2], m);
    h3 = Math.imul(h3 ^ words[i + 3], m);
  }
  for (; i < words.length; i++) h0 = Math.imul(h0 ^ words[i], m);
  for (i = words.length << 2; i < bytes.length; i++) h1 = Math.imul(h1 ^ bytes[i], m);
  let h = h0;
  for (const lane of [h1, h2, h3]) {
    h = Math.imul(h ^ (h >>> 15), m) ^ lane;
  }
  return (h ^ (h >>> 13)) >>> 0;
}

let files = 0, total = 0, mixed = 0;
function walk(path) {
  const f = new Folder(path);
  for (f.next(); !f.end; f.next()) {
    const name = path + "/" + f.filename;
    if (f.islink) continue;
    if (f.filetype === "fold") {
      walk(name);
      continue;
    }
    const bytes = readFile(name, "binary");
    mixed = (mixed + hash(bytes)) >>> 0;
    files++;
    total += bytes.length;
  }
  f.close();
}
walk(scriptArgs[0]);
print(files, total);
