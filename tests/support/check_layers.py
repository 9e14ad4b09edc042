#!/usr/bin/env python3
"""Checks that includes run one way: app/ -> installer/ and resources/, installer/ -> nothing of ours
above it, no Windows header in installer/ outside its Windows platform file, and within app/ no loop
between FatalError, Program and MainWindow.

    check_layers.py [ROOT]        check the tree
    check_layers.py --self-test   check the checker on small trees made in the test
"""

import os
import re
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# Headers that only Windows has (the platform file may use them).
WINDOWS_HEADERS = {"windows.h", "shlobj.h", "shellapi.h", "ole2.h", "oleacc.h", "mmsystem.h", "wincodec.h",
                   "objbase.h", "winternl.h", "commctrl.h", "uxtheme.h", "dwmapi.h", "shlwapi.h"}
# May a file of the first layer include a header of the second?
ALLOWED = {
    ("app", "app"), ("app", "installer"), ("app", "resources"),
    ("installer", "installer"),
    ("resources", "resources"),
    ("tools", "tools"), ("tools", "installer"),
    ("tests", "tests"), ("tests", "installer"), ("tests", "app"), ("tests", "resources"),
}
# Within app/: the ones that must not include each other's headers (who, whose header).
APP_FORBIDDEN = [
    ("FatalError", "Program.h"), ("FatalError", "MainWindow.h"), ("FatalError", "Handlers.h"),
    ("MainWindow", "Program.h"), ("MainWindowKeyboard", "Program.h"),
]
WINDOWS_PLATFORM_FILE = "installer/platform/FileSystem_win.cpp"


def layer(path):
    return path.split("/", 1)[0]


def sources(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.cpp", "*.h", "*.h.in"],
                         check=True, capture_output=True).stdout.decode()
    return [p for p in out.split("\0") if p]


def problems(root, files):
    # Includes are by bare name through include folders: a name means the one file of ours with it.
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path).removesuffix(".in"), []).append(path)
    found = []
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            base = os.path.basename(name)
            if layer(path) == "installer" and base.lower() in WINDOWS_HEADERS and path != WINDOWS_PLATFORM_FILE:
                found.append("%s: includes the Windows header <%s>" % (path, name))
            for target in by_name.get(base, []):
                if (layer(path), layer(target)) not in ALLOWED:
                    found.append("%s: includes %s, a higher layer's" % (path, target))
            if layer(path) == "app":
                stem = os.path.splitext(os.path.basename(path))[0]
                for who, header in APP_FORBIDDEN:
                    if stem == who and base == header:
                        found.append("%s: includes %s, which depends on it" % (path, header))
    return found


def self_test():
    cases = [
        ({"installer/A.cpp": '#include "B.h"\n', "installer/B.h": ""}, 0),
        ({"installer/A.cpp": '#include "MainWindow.h"\n', "app/MainWindow.h": ""}, 1),
        ({"installer/A.cpp": "#include <windows.h>\n"}, 1),
        ({"installer/platform/FileSystem_win.cpp": "#include <windows.h>\n"}, 0),
        ({"app/FatalError.cpp": '#include "Program.h"\n', "app/Program.h": ""}, 1),
        ({"app/Program.cpp": '#include "FatalError.h"\n', "app/FatalError.h": ""}, 0),
        ({"resources/R.cpp": '#include "ZipReader.h"\n', "installer/ZipReader.h": ""}, 1),
        ({"app/X.cpp": '#  include "ZipReader.h"\n', "installer/ZipReader.h": ""}, 0),
    ]
    failures = 0
    for tree, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["git", "init", "-q", root], check=True)
            for path, text in tree.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            subprocess.run(["git", "-C", root, "add", "."], check=True)
            got = problems(root, sources(root))
            if len(got) != expected:
                print("self-test: %s: expected %d problems, got %s" % (sorted(tree), expected, got))
                failures += 1
    print("self-test: %d of %d cases right" % (len(cases) - failures, len(cases)))
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    files = sources(root)
    found = problems(root, files)
    for line in found:
        print(line)
    print("layers: %d files, %d includes against the layers" % (len(files), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
