# SPDX-License-Identifier: MIT
"""The walk in Python: python3 walk.py DIR   prints "COUNT WALKED".

Same work as the Folder walk: a counting pass reading each entry's type
code, then a walking pass reading name, type code, extension and the
modification date as local-time fields.
"""
import os
import sys
import time

TYPES = {
    "txt": "TEXT", "text": "TEXT", "md": "TEXT", "js": "TEXT",
    "json": "JSON", "aif": "AIFF", "aiff": "AIFF", "wav": "WAVE",
    "mp3": "Mp3 ", "mid": "Midi", "midi": "Midi", "png": "PNG ",
    "jpg": "JPEG", "jpeg": "JPEG", "gif": "GIFf", "pdf": "PDF ",
    "html": "HTML", "htm": "HTML", "zip": "ZIP ",
}


def type_code(entry):
    # is_dir follows links, and stats only when the folder read cannot tell.
    try:
        if entry.is_dir():
            return "fold"
    except OSError:
        return ""
    dot = entry.name.rfind(".")
    return "" if dot < 0 else TYPES.get(entry.name[dot + 1:].lower(), "")


def main():
    folder = sys.argv[1]
    count = 0
    with os.scandir(folder) as it:
        for entry in it:
            type_code(entry)
            count += 1

    walked = 0
    with os.scandir(folder) as it:
        for entry in it:
            name = entry.name
            type_code(entry)
            dot = name.rfind(".")
            extension = "" if dot < 0 else name[dot:]
            try:
                mtime = entry.stat().st_mtime
            except OSError:
                mtime = 0
            t = time.localtime(mtime)
            (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             extension)
            walked += 1
    print(count, walked)


main()
