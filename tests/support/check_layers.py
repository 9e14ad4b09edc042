#!/usr/bin/env python3
"""Checks that includes run one way. Between the rooms: app/ -> installer/ and resources/, tools/ ->
installer/. Within the installer core: text/ <- platform/ <- zip/ <- install/ (testing/, the platform's
test doubles and decorators, sits beside platform/ for the tests, the benchmarks and the fuzz target).
Within app/: system/ under everything, skin/, sound/ and run/ above it, window/ above those, the
program's own files (app/ itself, imports/) on top. No Windows header in installer/ outside its Windows
platform files (and those files' own header, ScopedWin.h); a header in a folder is included by its path
from the layer root ("zip/ZipReader.h"); FatalError does not include the headers of the code that reports
through it, nor AccessibleWindow the window's, nor the extractor or the transaction the --verify check's.

    check_layers.py [ROOT]        check the tree
    check_layers.py --self-test   check the checker on small trees made in the test
"""

import os
import re
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# Headers that only Windows has (the platform's Windows files may use them).
WINDOWS_HEADERS = {
    "windows.h",
    "shlobj.h",
    "shellapi.h",
    "ole2.h",
    "oleacc.h",
    "mmsystem.h",
    "wincodec.h",
    "objbase.h",
    "winternl.h",
    "commctrl.h",
    "uxtheme.h",
    "dwmapi.h",
    "shlwapi.h",
}
WINDOWS_PLATFORM_FILES = {
    "installer/platform/FileSystem_win.cpp",
    "installer/platform/SystemServices_win.cpp",
    "installer/platform/ScopedWin.h",
    "installer/platform/Sync_win.cpp",
}

CORE = ["installer/text", "installer/platform", "installer/zip", "installer/install"]
APP_BELOW_WINDOW = ["app/system", "app/skin", "app/sound", "app/run"]
APP = APP_BELOW_WINDOW + ["app/window", "app", "app/imports"]
# The folders whose headers a file of each folder may include (its own always).
MAY_INCLUDE = {
    "installer/text": [],
    "installer/platform": ["installer/text"],
    "installer/testing": ["installer/text", "installer/platform"],
    "installer/zip": ["installer/text", "installer/platform"],
    "installer/install": ["installer/text", "installer/platform", "installer/zip"],
    "installer/tests": CORE + ["installer/testing"],
    "installer/fuzz": CORE + ["installer/testing"],
    "resources": [],
    "app/system": CORE + ["resources"],
    "app/skin": CORE + ["resources", "app/system"],
    "app/sound": CORE + ["resources", "app/system"],
    "app/run": CORE + ["resources", "app/system"],
    "app/window": CORE + ["resources"] + APP_BELOW_WINDOW,
    "app": CORE + ["resources"] + APP,
    "app/imports": CORE + ["resources"] + APP,
    "app/tests": CORE + ["installer/testing", "resources"] + APP,
    "app/sound/tests": CORE + ["resources"] + APP,
    "tools": CORE + ["installer/testing"],
    "tests": None,  # anything
}
# Within a folder: who must not include whose header. FatalError reports for them all; the accessible
# object reaches the window only through AccessibleParts, which the window implements.
FORBIDDEN = [
    ("app/FatalError", "app/Program.h"),
    ("app/FatalError", "app/Handlers.h"),
    ("app/FatalError", "app/window/MainWindow.h"),
    ("app/window/AccessibleWindow", "app/window/MainWindow.h"),
    # The --verify check runs the extractor; the extractor and the transaction need nothing of it.
    ("installer/zip/ZipExtractor", "installer/zip/ArchiveCheck.h"),
    ("installer/install/InstallTransaction", "installer/zip/ArchiveCheck.h"),
]


def folder(path):
    """The layer folder a file belongs to: installer/zip, app/window, app (the program's own), tools..."""
    parts = path.split("/")
    if parts[0] in ("installer", "app") and len(parts) > 2:
        if parts[:3] == ["app", "sound", "tests"]:
            return "app/sound/tests"
        return parts[0] + "/" + parts[1]
    if parts[0] in ("installer", "app"):
        return parts[0]
    return parts[0]


def sources(root):
    out = subprocess.run(
        ["git", "-C", root, "ls-files", "-z", "--", "*.cpp", "*.h", "*.h.in"], check=True, capture_output=True
    ).stdout.decode()
    return [p for p in out.split("\0") if p]


def resolve(path, name, files):
    """The files of ours an include may mean: the includer's own folder first, else any include root."""
    here = os.path.normpath(os.path.join(os.path.dirname(path), name))
    if here in files:
        return [here]
    return [f for f in files if f.removesuffix(".in").endswith("/" + name) or f.removesuffix(".in") == name]


def problems(root, files):
    found = []
    known = set(files)
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        mine = folder(path)
        for name in INCLUDE.findall(text):
            base = os.path.basename(name)
            if path.startswith("installer/") and base.lower() in WINDOWS_HEADERS and path not in WINDOWS_PLATFORM_FILES:
                found.append("%s: includes the Windows header <%s>" % (path, name))
            for target in resolve(path, name, known):
                # A Windows platform header would bring the Windows headers into the portable core with it.
                if (
                    path.startswith("installer/")
                    and target in WINDOWS_PLATFORM_FILES
                    and path not in WINDOWS_PLATFORM_FILES
                ):
                    found.append("%s: includes %s, which is for Windows only" % (path, target))
                theirs = folder(target)
                allowed = MAY_INCLUDE.get(mine, [])
                if theirs != mine and allowed is not None and theirs not in allowed:
                    found.append(
                        "%s: includes %s, a higher layer's (%s may use %s)"
                        % (path, target, mine, ", ".join(allowed) or "nothing else")
                    )
                layer_root = target.split("/", 1)[0]
                if (
                    theirs != layer_root
                    and not theirs.endswith("tests")
                    and not theirs.endswith("fuzz")
                    and layer_root + "/" + name != target
                ):
                    found.append('%s: includes %s as "%s"; spell it from %s/' % (path, target, name, layer_root))
                for who, header in FORBIDDEN:
                    if os.path.splitext(path)[0] == who and target == header:
                        found.append("%s: includes %s, which depends on it" % (path, header))
    return found


def self_test():
    cases = [
        # Downwards, and within a folder: fine.
        (
            {
                "installer/zip/A.cpp": '#include "zip/B.h"\n#include "text/Utf8.h"\n',
                "installer/zip/B.h": "",
                "installer/text/Utf8.h": "",
            },
            0,
        ),
        ({"installer/install/A.cpp": '#include "zip/ZipReader.h"\n', "installer/zip/ZipReader.h": ""}, 0),
        # Upwards between the core's folders: caught.
        ({"installer/zip/A.cpp": '#include "install/InstallAction.h"\n', "installer/install/InstallAction.h": ""}, 1),
        # The installer's own names are the install layer's: the extractor is handed the check, the tools
        # that say what the installer would take it from there.
        (
            {
                "installer/zip/PackRule.cpp": '#include "install/InstallNames.h"\n',
                "installer/install/InstallNames.h": "",
            },
            1,
        ),
        (
            {
                "tools/lumo-extract/Main.cpp": '#include "install/InstallNames.h"\n',
                "installer/install/InstallNames.h": "",
            },
            0,
        ),
        ({"installer/text/A.h": '#include "platform/FileSystem.h"\n', "installer/platform/FileSystem.h": ""}, 1),
        (
            {
                "installer/platform/A.cpp": '#include "testing/MemoryFileSystem.h"\n',
                "installer/testing/MemoryFileSystem.h": "",
            },
            1,
        ),
        # A header of another folder by its bare name.
        ({"installer/zip/A.cpp": '#include "FileSystem.h"\n', "installer/platform/FileSystem.h": ""}, 1),
        # Between the rooms.
        ({"installer/zip/A.cpp": '#include "window/MainWindow.h"\n', "app/window/MainWindow.h": ""}, 1),
        ({"resources/R.cpp": '#include "zip/ZipReader.h"\n', "installer/zip/ZipReader.h": ""}, 1),
        ({"app/sound/X.cpp": '#  include "text/LittleEndian.h"\n', "installer/text/LittleEndian.h": ""}, 0),
        ({"app/window/A.cpp": '#include "testing/FileDecorators.h"\n', "installer/testing/FileDecorators.h": ""}, 1),
        # Windows headers in the core.
        ({"installer/zip/A.cpp": "#include <windows.h>\n"}, 1),
        ({"installer/platform/FileSystem_win.cpp": "#include <windows.h>\n"}, 0),
        ({"installer/platform/SystemServices_win.cpp": "#include <shlobj.h>\n"}, 0),
        ({"installer/platform/WideApi_win.h": "#include <windows.h>\n"}, 1),
        # The handle owners: the platform's Windows files and the program use them, the portable core not.
        ({"installer/platform/ScopedWin.h": "#include <windows.h>\n"}, 0),
        (
            {
                "installer/platform/SystemServices_win.cpp": '#include "platform/ScopedWin.h"\n',
                "installer/platform/ScopedWin.h": "",
            },
            0,
        ),
        ({"app/sound/WavePlayer.cpp": '#include "platform/ScopedWin.h"\n', "installer/platform/ScopedWin.h": ""}, 0),
        ({"installer/zip/A.cpp": '#include "platform/ScopedWin.h"\n', "installer/platform/ScopedWin.h": ""}, 1),
        ({"installer/testing/A.cpp": '#include "platform/ScopedWin.h"\n', "installer/platform/ScopedWin.h": ""}, 1),
        # Within app/: the window below the program, sound and skin below the window.
        ({"app/window/MainWindow.cpp": '#include "Program.h"\n', "app/Program.h": ""}, 1),
        ({"app/sound/WavePlayer.cpp": '#include "window/DpiScaling.h"\n', "app/window/DpiScaling.h": ""}, 1),
        ({"app/skin/Skin.cpp": '#include "window/DpiScaling.h"\n', "app/window/DpiScaling.h": ""}, 1),
        (
            {
                "app/window/MainWindow.cpp": '#include "skin/Skin.h"\n#include "sound/WavePlayer.h"\n',
                "app/skin/Skin.h": "",
                "app/sound/WavePlayer.h": "",
            },
            0,
        ),
        (
            {
                "app/Program.cpp": '#include "FatalError.h"\n#include "window/MainWindow.h"\n',
                "app/FatalError.h": "",
                "app/window/MainWindow.h": "",
            },
            0,
        ),
        ({"app/FatalError.cpp": '#include "Program.h"\n', "app/Program.h": ""}, 1),
        ({"app/window/AccessibleWindow.cpp": '#include "window/MainWindow.h"\n', "app/window/MainWindow.h": ""}, 1),
        ({"installer/zip/ZipExtractor.cpp": '#include "zip/ArchiveCheck.h"\n', "installer/zip/ArchiveCheck.h": ""}, 1),
        # A test's own header beside it.
        ({"installer/tests/ATest.cpp": '#include "TestSupport.h"\n', "installer/tests/TestSupport.h": ""}, 0),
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
