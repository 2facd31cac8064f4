# SPDX-License-Identifier: MIT
"""The recursive walk in Python: python3 tree.py [--sizes] DIR
prints "ENTRIES FOLDERS".

os.walk as a script would use it: names, and folders told from the rest
(links to folders are listed, not gone into). FOLDERS counts the folders
gone into. With --sizes each file's size is read too (os.stat, following
links), as a script summing sizes would.
"""
import os
import sys

sizes = sys.argv[1] == "--sizes"
entries = 0
walked = 0
total = 0
for top, dirs, files in os.walk(sys.argv[-1]):
    walked += 1
    entries += len(dirs) + len(files)
    if sizes:
        for name in files:
            try:
                total += os.stat(os.path.join(top, name)).st_size
            except OSError:
                pass
print(entries, walked - 1)
