#!/usr/bin/env python3
"""Fails when a program's import table names a DLL outside the system's known DLLs, which Windows always
takes from System32; any other DLL would first be looked for in the program's own folder. With --only,
also when it names any DLL beyond that list (a program whose imports are bound at start); with --refuse,
when it names one of those.

    check-imports.py [--only DLL,...] [--refuse DLL,...] PROGRAM.exe...
"""

import argparse
import sys

import peimage

KNOWN_DLLS = {
    "advapi32.dll",
    "clbcatq.dll",
    "combase.dll",
    "comdlg32.dll",
    "gdi32.dll",
    "gdiplus.dll",
    "imagehlp.dll",
    "imm32.dll",
    "kernel32.dll",
    "msctf.dll",
    "msvcrt.dll",
    "normaliz.dll",
    "nsi.dll",
    "ole32.dll",
    "oleaut32.dll",
    "psapi.dll",
    "rpcrt4.dll",
    "sechost.dll",
    "setupapi.dll",
    "shcore.dll",
    "shell32.dll",
    "shlwapi.dll",
    "user32.dll",
    "wldap32.dll",
    "ws2_32.dll",
}


def dll_set(text):
    return {d.strip().lower() for d in text.split(",") if d.strip()}


def problems(program, names, only, refused):
    """What is wrong with a program importing the DLLs named, as FAIL lines."""
    lower = [n.lower() for n in names]
    found = []
    if not names:
        found.append("no import table found in %s" % program)
    unknown = sorted(n for n in names if n.lower() not in KNOWN_DLLS)
    if unknown:
        found.append("%s imports DLLs that are not known DLLs: %s" % (program, ", ".join(unknown)))
    if only is not None:
        extra = sorted(n for n, low in zip(names, lower) if low not in only)
        if extra:
            found.append("%s imports DLLs beyond %s: %s" % (program, ", ".join(sorted(only)), ", ".join(extra)))
    forbidden = sorted(n for n, low in zip(names, lower) if low in refused)
    if forbidden:
        found.append("%s imports %s" % (program, ", ".join(forbidden)))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", type=dll_set)
    parser.add_argument("--refuse", type=dll_set, default=set())
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    failed = False
    for program in args.programs:
        try:
            names = [dll.name for dll in peimage.load(program).imports()]
        except (OSError, peimage.PeError) as e:
            print("FAIL: %s: %s" % (program, e))
            failed = True
            continue
        print("%s imports %s" % (program, ", ".join(names)))
        for problem in problems(program, names, args.only, args.refuse):
            print("FAIL: " + problem)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
