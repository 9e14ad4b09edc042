"""A script pack made on Linux with Debian's `zip -r`, from folders with Chinese names, installed under Wine
by the installer's install sequence without its window (lumo-install.exe: the same write, extract and delete
as the install button, and the same outcome text). The names must land as they were on Linux, whatever the
system's ANSI code page.

Info-ZIP's zip stores such names as their raw UTF-8 bytes, with neither the UTF-8 flag nor a Unicode Path
field, and records host 3 (Unix); read in the ANSI code page, 车辆 came out as 杞﹁締 on code page 936. It
does so only on a machine without the en_US.UTF-8 locale: where that exists, it sets the UTF-8 flag whatever
LC_ALL says. So the pack is written here byte by byte as zip writes it on such a machine (ziptree's writer),
and is the same on every machine.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import lumo_e2e as e2e
import ziptree

# Relative path -> content; None makes a folder (one of them left empty).
TREE = {
    "车辆/": None,
    "车辆/跑车.xml": b'<vehicle model="adder" x="1024.5"/>\n' * 40,
    "车辆/摩托车/": None,
    "车辆/摩托车/川崎 忍者.ini": b"[bike]\nspeed=9\n",
    "地图/": None,
    "地图/港口.ymap": bytes(range(256)) * 16,
    "地图/空文件夹/": None,
    "lib/": None,
    "lib/A.lua": b"return 1\n",
    "说明.txt": "中文说明\n".encode("utf-8"),
}


def tree_of(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        prefix = "" if rel == "." else rel.replace(os.sep, "/") + "/"
        for d in dirs:
            found[prefix + d + "/"] = None
        for f in files:
            if prefix + f == e2e.RECORD:
                continue
            with open(os.path.join(folder, f), "rb") as handle:
                found[prefix + f] = handle.read()
    return found


class LinuxMadePack(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="linux-pack-")
        shutil.rmtree(e2e.stand_dir(), ignore_errors=True)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(e2e.stand_dir(), ignore_errors=True)

    def make_pack(self):
        """The tree as `zip -r` lists it: each folder before what it holds, names as UTF-8 bytes, flag 0."""
        pack = os.path.join(self.work, "pack.zip")
        ziptree.write_archive(pack, [(rel.encode("utf-8"), content) for rel, content in sorted(TREE.items())])
        return pack

    def assert_made_as_on_linux(self, pack):
        """The pack carries what the fault needs: non-ASCII UTF-8 names, no UTF-8 flag (no flag at all), no
        field, host Unix."""
        non_ascii = 0
        with zipfile.ZipFile(pack) as z:
            for info in z.infolist():
                raw = info.orig_filename.encode("cp437")  # zipfile's reading without the UTF-8 flag
                self.assertEqual(info.flag_bits, 0, raw)
                self.assertEqual(info.create_system, 3, raw)
                self.assertNotIn(ziptree.UNICODE_PATH_ID, [i for i, _ in ziptree.parse_extra(info.extra)], raw)
                self.assertIn(raw.decode("utf-8"), TREE)
                non_ascii += not raw.isascii()
            self.assertEqual(len(z.infolist()), len(TREE))
        self.assertGreater(non_ascii, 0)

    def test_installs_with_the_names_made_on_linux(self):
        expected_page = "936" if os.environ.get("LC_ALL", "").startswith("zh_CN") else "1252"
        self.assertEqual(e2e.probe("code-page").get("acp"), expected_page)
        pack = self.make_pack()
        self.assert_made_as_on_linux(pack)
        os.makedirs(e2e.scripts_dir())

        result = subprocess.run(
            ["wine", e2e.Config.extra["install_tool"], e2e.windows_path(pack)],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            timeout=240,
        )
        output = result.stdout.decode("utf-8", "replace").replace("\r", "").strip()
        self.assertEqual(result.returncode, 0, output)
        self.assertIn("安装完成", output)

        installed = tree_of(e2e.scripts_dir())
        self.assertEqual(sorted(installed), sorted(TREE), "code page %s" % expected_page)
        for rel, content in TREE.items():
            self.assertEqual(installed[rel], content, rel)


if __name__ == "__main__":
    e2e.main(extra=("--install-tool",))
