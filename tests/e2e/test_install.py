"""The install button as a user meets it: a real click, the outcome box, and the tree left on disk, compared
against the embedded archive itself. (What happens when things go wrong: test_install_faults.py.)"""

import os
import shutil
import time
import unittest
import zipfile

import boxes
import lumo_e2e as e2e
import ziptree

INFO_CAPTION = "信息："
ERROR_CAPTION = "错误"


class Install(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(e2e.stand_dir(), ignore_errors=True)
        e2e.move_pointer_away()

    def tearDown(self):
        stand = e2e.stand_dir()
        for folder, dirs, files in os.walk(stand):
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        shutil.rmtree(stand, ignore_errors=True)

    def click_install_and_read_box(self, run, caption, press=True):
        run.click(e2e.INSTALL)
        box = e2e.probe("msgbox", caption, 180000, timeout=240)
        self.assertEqual(box.get("found"), "1", "no box captioned %s" % caption)
        if press:
            e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
            e2e.wait_until(lambda: e2e.probe("count-windows", caption).get("count") == "0", 10)
        return box

    @staticmethod
    def pack_files():
        with zipfile.ZipFile(e2e.Config.extra["payload"]) as pack:
            return len({entry.filename for entry in pack.infolist() if not entry.is_dir()})

    def assert_says_the_scripts_folder(self, values):
        self.assertTrue(values["scripts"].endswith("\\AppData\\Roaming\\Stand\\Lua Scripts"), values)

    def assert_tree_is_the_payload(self, ignore=()):
        differences = ziptree.compare_tree(
            e2e.Config.extra["payload"], e2e.scripts_dir(), ignore=(e2e.RECORD,) + tuple(ignore)
        )
        self.assertEqual(differences[:10], [], "%d differences" % len(differences))
        left = [
            n for n in os.listdir(e2e.scripts_dir()) if n == "Lumo.zip" or (n.startswith(".lumo-") and n != e2e.RECORD)
        ]
        self.assertEqual(left, [], "left behind")

    def test_installs_the_payload_and_says_so(self):
        # The same test runs as on a Western and as on a Chinese system.
        expected = "936" if os.environ.get("LC_ALL", "").startswith("zh_CN") else "1252"
        self.assertEqual(e2e.probe("code-page").get("acp"), expected)
        os.makedirs(e2e.scripts_dir())
        run = e2e.Installer()
        box = self.click_install_and_read_box(run, INFO_CAPTION, press=False)
        self.assert_says_the_scripts_folder(boxes.check("install.fresh", box, written=self.pack_files()))
        # Task-modal: the window takes no input while the box is open; a click on the mute button is lost.
        self.assertEqual(box["main_window_enabled"], "0")
        run.click(e2e.MUSIC_OFF)
        time.sleep(0.5)
        self.assertEqual(e2e.probe("count-windows", INFO_CAPTION).get("count"), "1")
        e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
        self.assertTrue(e2e.wait_until(lambda: run.window().get("enabled") == "1", 10))
        x, y, w, h = run.client_origin()
        shot = e2e.screenshot("after-install").crop(x, y, w, h)
        pause = e2e.reference_window(w, h, "PauseIcon")
        self.assertLess(
            shot.difference(pause, *run.client_place(e2e.MUSIC))[0], 4.0, "the mute click went through the box"
        )

        self.assert_tree_is_the_payload()

        # A second run over the completed install puts back what the user changed and keeps what the user
        # added.
        changed = []
        for folder, _, files in os.walk(e2e.scripts_dir()):
            for name in sorted(n for n in files if n != e2e.RECORD)[:1]:
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(b"changed by the user")
                changed.append(path)
        own = os.path.join(e2e.scripts_dir(), "my own script.lua")
        with open(own, "wb") as f:
            f.write(b"-- mine\n")
        self.assertGreater(len(changed), 10)
        box = self.click_install_and_read_box(run, INFO_CAPTION)
        values = boxes.check(
            "install.updated",
            box,
            written=len(changed),
            current=self.pack_files() - len(changed),
            backedUp=len(changed),
        )
        self.assert_says_the_scripts_folder(values)
        self.assertIn("\\Stand\\", values["backup"])
        self.assert_tree_is_the_payload(ignore=("my own script.lua",))
        with open(own, "rb") as f:
            self.assertEqual(f.read(), b"-- mine\n")

        e2e.press_key("Escape")
        self.assertEqual(run.exit_code(), 0)

    def test_missing_scripts_folder_creates_nothing_and_is_named(self):
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        program_folder = os.path.dirname(e2e.Config.exe)
        run = e2e.Installer()
        time.sleep(1)
        before = {**e2e.snapshot(os.path.join(drive_c, "users")), **e2e.snapshot(program_folder)}
        box = self.click_install_and_read_box(run, ERROR_CAPTION, press=False)
        after = {**e2e.snapshot(os.path.join(drive_c, "users")), **e2e.snapshot(program_folder)}
        created = sorted(set(after) - set(before))
        self.assertEqual(created, [], "created: %s" % created[:5])
        self.assert_says_the_scripts_folder(boxes.check("install.no-stand", box))
        self.assertEqual(box["main_window_enabled"], "0")
        e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
        e2e.press_key("Escape")
        self.assertEqual(run.exit_code(), 0)

    def test_stand_without_a_scripts_folder_gets_one_and_the_install(self):
        stand = e2e.stand_dir()
        os.makedirs(stand)
        run = e2e.Installer()
        box = self.click_install_and_read_box(run, INFO_CAPTION)
        self.assert_says_the_scripts_folder(boxes.check("install.fresh", box, written=self.pack_files()))
        self.assertEqual(sorted(os.listdir(stand)), ["Lua Scripts"])
        self.assert_tree_is_the_payload()
        e2e.press_key("Escape")
        self.assertEqual(run.exit_code(), 0)


if __name__ == "__main__":
    e2e.main(extra=("--payload",))
