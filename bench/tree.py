"""The recursive walk in Python: python3 tree.py DIR   prints "ENTRIES FOLDERS".

os.walk as a script would use it: names, and folders told from the rest
(links to folders are listed, not gone into).
"""
import os
import sys

entries = 0
folders = 0
for _, dirs, files in os.walk(sys.argv[1]):
    entries += len(dirs) + len(files)
    folders += len(dirs)
print(entries, folders)
