"""The install when things go wrong, clicked as a user does: a script held open by another program, a
disk that fills up, a read-only leftover of a pack file, and the installer killed at random moments. After
a failure the scripts folder is exactly as it was; after a kill the next install repairs what was left and
succeeds, leaving nothing of its own behind."""

import os
import random
import shutil
import stat
import subprocess
import time
import unittest

import boxes
import lumo_e2e as e2e
import ziptree

INFO_CAPTION = "信息："
ERROR_CAPTION = "错误"
OWN_FILE = "my own script.lua"
HELD = "LUMOVIP.lua"  # a file of the pack


def leftovers():
    """What the install keeps for itself in the scripts folder, if anything was left."""
    return sorted(
        n for n in os.listdir(e2e.scripts_dir()) if (n.startswith(".lumo-") and n != e2e.RECORD) or n == "Lumo.zip"
    )


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Program:
    """The real .exe (or another build of it, `exe`) started straight under wine, so that a kill -9 of its
    PID kills the program itself."""

    def __init__(self, exe=None):
        self.process = subprocess.Popen(
            ["wine", exe or e2e.Config.exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )
        up = e2e.wait_until(lambda: e2e.probe("count-windows", "Lumo").get("count") == "1", 20)
        if not up:
            self.kill()
            raise AssertionError("the window did not appear")
        time.sleep(0.3)
        # Found once, so that each click later is only a click (the kills are timed from it).
        self.parts = e2e.Parts().read()

    def click_install(self):
        self.parts.click(e2e.INSTALL)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(30)

    def close(self):
        if self.process.poll() is None:
            e2e.probe("close-window", "Lumo")
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.kill()


def read_box(caption, timeout_ms=180000):
    """Waits for a box, reads it and presses its button."""
    box = e2e.probe("msgbox", caption, timeout_ms, timeout=timeout_ms / 1000 + 60)
    if box.get("found") == "1":
        e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
        e2e.wait_until(lambda: e2e.probe("count-windows", caption).get("count") == "0", 10)
    return box


class InstallFaults(unittest.TestCase):
    def setUp(self):
        self.started = time.monotonic()
        e2e.move_pointer_away()
        shutil.rmtree(e2e.stand_dir(), ignore_errors=True)
        os.makedirs(e2e.scripts_dir())
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.close()
        self.unmount()
        stand = e2e.stand_dir()
        for folder, _, files in os.walk(stand):
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        shutil.rmtree(stand, ignore_errors=True)
        print("(%.1f s) " % (time.monotonic() - self.started), end="", flush=True)

    def unmount(self):
        if os.path.ismount(e2e.scripts_dir()):
            subprocess.run(["umount", e2e.scripts_dir()], check=True)

    def start(self):
        program = Program()
        self.programs.append(program)
        return program

    def older_install(self):
        """An older copy of a pack file, read-only, and a file of the user's own."""
        write(os.path.join(e2e.scripts_dir(), HELD), b"an older copy")
        os.chmod(os.path.join(e2e.scripts_dir(), HELD), 0o444)
        write(os.path.join(e2e.scripts_dir(), OWN_FILE), b"-- mine\n")

    def assert_installed(self):
        differences = ziptree.compare_tree(
            e2e.Config.extra["payload"], e2e.scripts_dir(), ignore=(OWN_FILE, e2e.RECORD)
        )
        self.assertEqual(differences[:10], [], "%d differences" % len(differences))
        self.assertEqual(leftovers(), [])
        with open(os.path.join(e2e.scripts_dir(), OWN_FILE), "rb") as f:
            self.assertEqual(f.read(), b"-- mine\n")

    def test_a_pack_file_held_open_leaves_the_folder_as_it_was(self):
        self.older_install()
        before = e2e.snapshot(e2e.scripts_dir(), contents=True)
        holder = subprocess.Popen(
            ["wine", e2e.Config.probe, "hold-file", e2e.windows_path(os.path.join(e2e.scripts_dir(), HELD)), "600000"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        try:
            self.assertEqual(holder.stdout.readline().decode().strip(), "held=1")
            program = self.start()
            program.click_install()
            box = read_box(ERROR_CAPTION)
            self.assertEqual(box.get("found"), "1", "no error box")
            self.assertIn("Stand\\Lua Scripts\\" + HELD, box["text"])
            self.assertIn("没有任何改动", box["text"])
            held = boxes.check("install.file-in-use", box)["file"]
            self.assertTrue(held.endswith("Stand\\Lua Scripts\\" + HELD.replace("/", "\\")), held)
            self.assertEqual(e2e.snapshot(e2e.scripts_dir(), contents=True), before)
        finally:
            holder.kill()
            holder.wait(30)
            holder.stdout.close()
        # Once the other program lets go, the install goes through.
        program.click_install()
        self.assertEqual(e2e.first_line(read_box(INFO_CAPTION).get("text")), "安装完成")
        self.assert_installed()

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small disk needs root")
    def test_a_full_disk_leaves_the_folder_as_it_was_and_then_the_install_works(self):
        # Room for the archive file (46 MB) but not for the 149 MB it holds: said before anything is written.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", e2e.scripts_dir()], check=True)
        self.older_install()
        before = e2e.snapshot(e2e.scripts_dir(), contents=True)
        program = self.start()
        program.click_install()
        box = read_box(ERROR_CAPTION)
        self.assertEqual(box.get("found"), "1", "no error box")
        self.assertIn("没有任何改动", box["text"])
        self.assertIn("安装需要", box["text"])
        self.assertEqual(e2e.snapshot(e2e.scripts_dir(), contents=True), before)

        subprocess.run(["mount", "-o", "remount,size=400m", e2e.scripts_dir()], check=True)
        program.click_install()
        self.assertEqual(e2e.first_line(read_box(INFO_CAPTION).get("text")), "安装完成")
        self.assert_installed()

    def test_a_read_only_leftover_of_a_pack_name_is_replaced(self):
        self.older_install()
        program = self.start()
        program.click_install()
        self.assertEqual(e2e.first_line(read_box(INFO_CAPTION).get("text")), "安装完成")
        self.assert_installed()
        self.assertTrue(os.stat(os.path.join(e2e.scripts_dir(), HELD)).st_mode & stat.S_IWUSR, "left read-only")

    def test_killed_at_random_moments_the_next_install_repairs_and_succeeds(self):
        self.older_install()
        seed = int(os.environ.get("LUMO_KILL_SEED", time.time()))
        rng = random.Random(seed)
        print("kill moments from seed %d" % seed, flush=True)
        program = self.start()
        started = time.monotonic()
        program.click_install()
        self.assertEqual(e2e.first_line(read_box(INFO_CAPTION).get("text")), "安装完成")
        span = time.monotonic() - started  # an install over a complete tree, click to box
        self.assert_installed()
        for round_number in range(10):
            moment = rng.uniform(0.0, span)
            with self.subTest(round=round_number, moment=round(moment, 3)):
                program.click_install()
                time.sleep(moment)
                program.kill()
                print("killed %.3f s into an install of %.3f s; " % (moment, span), end="", flush=True)
                self.programs.remove(program)
                program = self.start()
                program.click_install()
                box = read_box(INFO_CAPTION)
                self.assertEqual(e2e.first_line(box.get("text")), "安装完成", "after a kill %.3f s in: %s" % (moment, box))
                self.assert_installed()


if __name__ == "__main__":
    e2e.main(extra=("--payload",))
