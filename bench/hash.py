# SPDX-License-Identifier: MIT
"""Hashes every file below a folder with hashlib over open(..., "rb"), as a
Python duplicate finder does. Prints FILES BYTES.

    python3 hash.py ALGORITHM DIR
"""
import hashlib
import os
import sys


def main():
    algorithm, root = sys.argv[1], sys.argv[2]
    files = total = 0
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                hashlib.file_digest(f, algorithm).hexdigest()
                total += f.tell()
            files += 1
    print(files, total)


if __name__ == "__main__":
    main()
