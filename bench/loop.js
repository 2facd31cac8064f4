// SPDX-License-Identifier: MIT
// A pure-JS loop that keeps and uses its results: 1,000,000 small objects kept
// in an array, then read back in ten passes. Run by vorn and by js102 (the
// same engine) for the row that pairs them; prints the count and the sum.
const kept = [];
for (let i = 0; i < 1000000; i++) kept.push({ i, half: i / 2 });
let sum = 0;
for (let pass = 0; pass < 10; pass++)
  for (let i = 0; i < kept.length; i++) sum += kept[i].half;
print(kept.length, sum);
