#!/usr/bin/env python3
"""Extracts a pack with lumo-extract into a fresh folder and checks the tree against the archive itself.

    check_extraction.py ARCHIVE OUT_DIR LUMO_EXTRACT [--wine]

With --wine, LUMO_EXTRACT is the Windows build and runs under wine (inside tools/wine-run); paths are handed
to it as Z: paths, and the names it writes are read back on the Linux side.
"""

import os
import shutil
import subprocess
import sys

import ziptree


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    archive, out_dir, tool = sys.argv[1:4]
    under_wine = "--wine" in sys.argv[4:]
    if os.path.exists(out_dir):
        shutil.rmtree(out_dir)
    os.makedirs(out_dir)
    if under_wine:
        command = ["wine", tool, windows_path(archive), windows_path(out_dir)]
    else:
        command = [tool, archive, out_dir]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    print(result.stdout.decode("utf-8", "replace").strip())
    if result.returncode != 0:
        print("FAIL: lumo-extract exited with %d" % result.returncode)
        return 1

    differences = ziptree.compare_tree(archive, out_dir)
    for d in differences[:20]:
        print("FAIL:", d)
    if differences:
        print("%d differences between the tree and the archive" % len(differences))
        return 1

    folders = files = size = unicode_names = 0
    for root, dirs, names in os.walk(out_dir):
        folders += len(dirs)
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(root, n))
        unicode_names += sum(1 for n in dirs + names if not n.isascii())
    print(
        "extracted tree matches the archive: %d folders, %d files, %d bytes, %d non-ASCII names"
        % (folders, files, size, unicode_names)
    )
    shutil.rmtree(out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
