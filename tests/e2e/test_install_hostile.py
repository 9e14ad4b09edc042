"""The install in hostile surroundings, clicked as a user does: a link planted under the installer's own
staging folder that points outside the scripts folder, a Lumo.zip of the user's own, a journal left
broken, and a staged file that another program removes while the install runs. Nothing outside the
scripts folder changes, nothing of the user's is lost, and a box that says "安装完成" means the whole
pack is in place.

What Wine cannot show: a Unix symlink is what Wine offers for a link, and Wine shows it to Windows
programs as a plain folder or file, not as a junction or a reparse point; how the installer meets a real
junction is shown by the portable core's tests on POSIX links only."""

import os
import shutil
import threading
import time
import unittest
import zipfile

import lumo_e2e as e2e
import test_install_faults as faults
import ziptree

OWN_FILE = faults.OWN_FILE
SET_ASIDE = "Lua Scripts 未完成的安装"


def outside_dir():
    return os.path.join(e2e.roaming(), "outside")


class Remover(threading.Thread):
    """Another program that deletes one staged file as soon as it appears: once, or every time."""

    def __init__(self, path, always):
        super().__init__(daemon=True)
        self.path = path
        self.always = always
        self.removed = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            if os.path.lexists(self.path):
                try:
                    os.remove(self.path)
                    self.removed += 1
                except OSError:
                    pass
                if not self.always:
                    return
            time.sleep(0.002)


class InstallHostile(unittest.TestCase):
    def setUp(self):
        self.started = time.monotonic()
        e2e.move_pointer_away()
        shutil.rmtree(os.path.join(e2e.roaming(), "Stand"), ignore_errors=True)
        shutil.rmtree(outside_dir(), ignore_errors=True)
        os.makedirs(e2e.scripts_dir())
        os.makedirs(os.path.join(outside_dir(), "deep"))
        faults.write(os.path.join(outside_dir(), "victim.lua"), b"outside, never to be touched")
        faults.write(os.path.join(outside_dir(), "deep", "keep.txt"), b"outside too")
        faults.write(os.path.join(e2e.scripts_dir(), OWN_FILE), b"-- mine\n")
        self.outside = e2e.snapshot(outside_dir(), contents=True)
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.close()
        shutil.rmtree(os.path.join(e2e.roaming(), "Stand"), ignore_errors=True)
        shutil.rmtree(outside_dir(), ignore_errors=True)
        print("(%.1f s) " % (time.monotonic() - self.started), end="", flush=True)

    def start(self, exe=None):
        program = faults.Program(exe)
        self.programs.append(program)
        return program

    def install(self, exe=None, caption=faults.INFO_CAPTION):
        program = self.start(exe)
        program.click_install()
        box = faults.read_box(caption)
        if box.get("found") != "1":
            other = faults.ERROR_CAPTION if caption == faults.INFO_CAPTION else faults.INFO_CAPTION
            self.fail("no box captioned %s; %s" % (caption, faults.read_box(other, 5000)))
        return box

    def assert_untouched_outside(self):
        self.assertEqual(
            e2e.snapshot(outside_dir(), contents=True), self.outside, "something outside the scripts folder changed"
        )
        with open(os.path.join(e2e.scripts_dir(), OWN_FILE), "rb") as f:
            self.assertEqual(f.read(), b"-- mine\n")

    def assert_installed(self, ignore=()):
        differences = ziptree.compare_tree(
            e2e.Config.extra["payload"], e2e.scripts_dir(), ignore=(OWN_FILE, e2e.RECORD) + tuple(ignore)
        )
        self.assertEqual(differences[:10], [], "%d differences" % len(differences))
        left = [n for n in os.listdir(e2e.scripts_dir()) if n.startswith(".lumo-") and n != e2e.RECORD]
        self.assertEqual(left, [])

    def test_a_link_planted_under_the_staging_folder_is_never_followed(self):
        staging = os.path.join(e2e.scripts_dir(), ".lumo-staging")
        os.makedirs(staging)
        os.symlink(outside_dir(), os.path.join(staging, "evil"))
        box = self.install()
        self.assertTrue(box.get("text", "").startswith("安装完成"), box)
        self.assert_installed()
        self.assert_untouched_outside()
        # Wine shows the link as a reparse point, but its RemoveDirectory acts on the folder the link
        # leads to (it fails here, as that one is not empty): the staging folder goes aside whole, with
        # the link in it as a link, and the box says where.
        set_aside = os.path.join(e2e.roaming(), "Stand", SET_ASIDE)
        left = os.path.join(set_aside, "新版本的文件", "evil")
        if os.path.lexists(left):
            self.assertTrue(os.path.islink(left))
            self.assertIn("Stand\\" + SET_ASIDE, box["text"])
        else:
            self.assertEqual(e2e.first_line(box.get("text")), "安装完成")

    def test_a_users_own_lumo_zip_is_left_as_it_was(self):
        own = os.path.join(e2e.scripts_dir(), "Lumo.zip")
        faults.write(own, b"my own archive, not a pack")
        os.chmod(own, 0o444)
        before = os.lstat(own)
        box = self.install()
        self.assertEqual(e2e.first_line(box.get("text")), "安装完成")
        self.assert_installed(ignore=("Lumo.zip",))
        after = os.lstat(own)
        with open(own, "rb") as f:
            self.assertEqual(f.read(), b"my own archive, not a pack")
        self.assertEqual((after.st_mode, after.st_mtime_ns), (before.st_mode, before.st_mtime_ns))
        self.assert_untouched_outside()

    def test_a_broken_journal_is_set_aside_and_the_install_goes_on(self):
        scripts = e2e.scripts_dir()
        os.makedirs(os.path.join(scripts, ".lumo-staging"))
        os.makedirs(os.path.join(scripts, ".lumo-aside"))
        faults.write(os.path.join(scripts, ".lumo-aside", "kept.lua"), b"kept aside by a broken run")
        faults.write(os.path.join(scripts, ".lumo-undo"), b"lumo-journal 1\nLUMOVIP.lua\n")  # no end line
        box = self.install()
        self.assertTrue(box.get("text", "").startswith("安装完成"), box)
        self.assertIn("Stand\\" + SET_ASIDE, box["text"])
        self.assertIn("没有删除", box["text"])
        self.assert_installed()
        set_aside = os.path.join(e2e.roaming(), "Stand", SET_ASIDE)
        with open(os.path.join(set_aside, "原来的文件", "kept.lua"), "rb") as f:
            self.assertEqual(f.read(), b"kept aside by a broken run")
        with open(os.path.join(set_aside, ".lumo-undo"), "rb") as f:
            self.assertEqual(f.read(), b"lumo-journal 1\nLUMOVIP.lua\n")
        self.assert_untouched_outside()

    def staged_file(self):
        """A file of the pack, deep in it, that the slowed install writes early enough to watch."""
        with zipfile.ZipFile(e2e.Config.extra["payload"]) as pack:
            names = [i.filename for i in pack.infolist() if not i.is_dir()]
        name = names[len(names) // 3]
        return name, os.path.join(e2e.scripts_dir(), ".lumo-staging", *name.split("/"))

    def test_a_staged_file_removed_once_is_extracted_again(self):
        name, path = self.staged_file()
        remover = Remover(path, always=False)
        remover.start()
        try:
            box = self.install(exe=e2e.Config.extra["slow_program"])
        finally:
            remover.stop.set()
            remover.join(10)
        self.assertEqual(remover.removed, 1, "the file was never seen in the staging folder")
        self.assertEqual(e2e.first_line(box.get("text")), "安装完成")
        self.assert_installed()
        self.assert_untouched_outside()

    def test_a_staged_file_removed_every_time_changes_nothing_and_says_why(self):
        name, path = self.staged_file()
        before = e2e.snapshot(e2e.scripts_dir(), contents=True)
        remover = Remover(path, always=True)
        remover.start()
        try:
            box = self.install(exe=e2e.Config.extra["slow_program"], caption=faults.ERROR_CAPTION)
        finally:
            remover.stop.set()
            remover.join(10)
        self.assertGreaterEqual(remover.removed, 2)
        self.assertIn("Stand\\Lua Scripts\\" + name.replace("/", "\\"), box["text"])
        self.assertIn("杀毒软件", box["text"])
        self.assertIn("没有任何改动", box["text"])
        self.assertEqual(e2e.snapshot(e2e.scripts_dir(), contents=True), before)
        # The other program stopped, the next click installs.
        self.programs[-1].click_install()
        self.assertEqual(e2e.first_line(faults.read_box(faults.INFO_CAPTION).get("text")), "安装完成")
        self.assert_installed()
        self.assert_untouched_outside()


if __name__ == "__main__":
    e2e.main(extra=("--payload", "--slow-program"))
