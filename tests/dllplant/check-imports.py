#!/usr/bin/env python3
"""Fails when a program's import table names a DLL outside the system's known DLLs, which Windows always
takes from System32; any other DLL would first be looked for in the program's own folder.

    check-imports.py OBJDUMP PROGRAM.exe...
"""

import subprocess
import sys

KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "gdi32.dll", "gdiplus.dll", "imagehlp.dll",
    "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll",
    "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}


def imports(objdump, program):
    out = subprocess.run([objdump, "-p", program], check=True, stdout=subprocess.PIPE).stdout.decode()
    return [line.split("DLL Name:")[1].strip() for line in out.splitlines() if "DLL Name:" in line]


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failed = False
    for program in programs:
        names = imports(objdump, program)
        unknown = sorted(n for n in names if n.lower() not in KNOWN_DLLS)
        print("%s imports %s" % (program, ", ".join(names)))
        if unknown:
            print("FAIL: %s imports DLLs that are not known DLLs: %s" % (program, ", ".join(unknown)))
            failed = True
        if not names:
            print("FAIL: no import table found in %s" % program)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
