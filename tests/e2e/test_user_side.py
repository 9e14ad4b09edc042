"""What a user meets around an install, with the real program: closing it during an install (cancelled and
undone, or let go on), a disk too small for the pack, a pack file the user edited before each of two
updates kept in a backup folder of each update's own, a second start, the group link without a browser,
and the music buttons at 96 and 144 DPI. The boxes and buttons are saved as pictures in the artifacts."""

import os
import random
import shutil
import subprocess
import time
import unittest
import zipfile

import audio
import boxes
import lumo_e2e as e2e

INFO_CAPTION = "信息："
ERROR_CAPTION = "错误"
CANCEL_CAPTION = "取消安装"
CANCEL_TEXT = "安装正在进行。要取消安装吗？脚本文件夹会恢复原样。"
OWN_FILE = "my own script.lua"
MB = 1024 * 1024


def leftovers():
    return sorted(
        n for n in os.listdir(e2e.scripts_dir()) if (n.startswith(".lumo-") and n != e2e.RECORD) or n == "Lumo.zip"
    )


def fresh_stand():
    shutil.rmtree(os.path.join(e2e.roaming(), "Stand"), ignore_errors=True)
    os.makedirs(e2e.scripts_dir())
    with open(os.path.join(e2e.scripts_dir(), OWN_FILE), "wb") as f:
        f.write(b"-- mine\n")


def space_needed(payload):
    """What the program counts: the archive, and each file of the pack rounded up to 4 KiB clusters."""
    with zipfile.ZipFile(payload) as pack:
        files = sum((i.file_size + 4095) // 4096 * 4096 for i in pack.infolist() if not i.is_dir())
    return os.path.getsize(payload) + files


def read_box(caption, timeout_ms=180000, answer="press"):
    """Waits for a box, reads it and answers it (the probe presses the box's own button)."""
    box = e2e.probe("msgbox", caption, timeout_ms, answer, timeout=timeout_ms / 1000 + 60)
    if box.get("found") == "1":
        e2e.wait_until(lambda: e2e.probe("count-windows", caption).get("count") == "0", 10)
    return box


def late_box(run, timeout=120):
    """After a close request that came too late to ask: the success box, read and pressed, once the
    install has ended; or None when the window is left alone with the install done and no box (the
    request closed it), as seen for a whole second."""
    deadline = time.monotonic() + timeout
    alone_since = None
    while time.monotonic() < deadline:
        box = read_box(INFO_CAPTION, 300)
        if box.get("found") == "1":
            return box
        alone = run.launcher.process.poll() is None and not leftovers() and run.window().get("enabled") == "1"
        alone_since = (alone_since or time.monotonic()) if alone else None
        if alone_since is not None and time.monotonic() - alone_since >= 1.0:
            return None
    raise AssertionError("neither the success box nor the window alone within %d s" % timeout)


def request_close(run, how, close_box=None):
    """A close request as a user makes one. `close_box`: where the close box is, found beforehand (finding
    it takes the probe many messages, which a busy window answers slowly)."""
    if how == "close box":
        box = close_box or e2e.probe("close-box", "Lumo")
        e2e.click_screen(int(box["x"]), int(box["y"]))
    elif how == "Alt+F4":
        e2e.press_key("alt+F4")
    elif how == "Esc":
        e2e.press_key("Escape")
    else:
        e2e.probe("close-window", "Lumo")  # the system menu's Close: WM_CLOSE


class Cleaned(unittest.TestCase):
    """Ends whatever program a failed test left open, so that the next test meets no window."""

    def setUp(self):
        self.runs = []

    def start(self, *args):
        run = e2e.Installer(*args)
        self.runs.append(run)
        return run

    def install_and_read(self, run, caption, timeout_ms, picture):
        """Clicks install and reads the box that answers, which is left open: saved as `picture` in the
        artifacts, its text printed."""
        run.click(e2e.INSTALL)
        box = e2e.probe("msgbox", caption, timeout_ms, timeout=timeout_ms / 1000 + 60)
        self.assertEqual(box.get("found"), "1", "no box")
        e2e.screenshot(picture)
        print(box["text"], flush=True)
        return box

    def tearDown(self):
        for run in self.runs:
            if run.launcher.process.poll() is None:
                for caption in (CANCEL_CAPTION, INFO_CAPTION, ERROR_CAPTION):
                    e2e.probe("msgbox", caption, 0, "press")
                run.close()
                run.launcher.kill()


class CancelDuringInstall(Cleaned):
    """Into the scripts folder with a file of the user's in it. (An install over an installed tree writes
    next to nothing now, so it would leave no time to ask.)"""

    @classmethod
    def setUpClass(cls):
        e2e.probe("keyboard-cues", "off")
        e2e.set_dpi(96)
        fresh_stand()
        e2e.move_pointer_away()
        run = e2e.Installer()
        cls.close_box = e2e.probe("close-box", "Lumo")  # every run's window opens at the same place
        # The install as every round runs it: how long until its commit begins (the panel says
        # "正在完成安装…"), after which a close request only waits for the end.
        started = time.monotonic()
        run.click(e2e.INSTALL)
        cls.span = None
        # Seen in the folder more precisely than in the panel, which a probe reads in a tenth of a second
        # at best: the journal while the commit moves, or, for a commit too short to catch, the staging
        # folder going at its end.
        journals = [os.path.join(e2e.scripts_dir(), name) for name in (".lumo-journal", ".lumo-commit")]
        staging = os.path.join(e2e.scripts_dir(), ".lumo-staging")
        staged = False
        while cls.span is None and time.monotonic() - started < 300:
            if any(os.path.exists(path) for path in journals):
                cls.span = time.monotonic() - started
            elif os.path.exists(staging):
                staged = True
            elif staged:
                cls.span = time.monotonic() - started
            time.sleep(0.002)
        assert e2e.first_line(read_box(INFO_CAPTION).get("text")) == "安装完成"
        e2e.press_key("Escape")
        assert run.exit_code() == 0
        assert cls.span is not None, "the commit was never seen"
        fresh_stand()

    def test_yes_at_ten_random_moments_puts_the_folder_back_and_ends(self):
        seed = int(os.environ.get("LUMO_CANCEL_SEED", time.time()))
        rng = random.Random(seed)
        print("close moments from seed %d, %.2f s from the click to the commit" % (seed, self.span), flush=True)
        ways = ["close box", "Alt+F4", "Esc", "system menu"]
        outcomes = []
        # A request takes a moment to arrive (a probe, a click on the title bar): the moment drawn is when it
        # arrives, so the wait before it is shortened by how long the last one took to arrive.
        delay = 1.0
        # What every cancelled round must leave.
        fresh_stand()
        before = e2e.snapshot(e2e.scripts_dir(), contents=True)
        for round_number in range(10):
            # Before the commit, with room to spare: a later install of the same pack runs faster than the
            # one measured (its files are in the system's cache by then).
            moment = rng.uniform(0.0, max(0.1, 0.75 * self.span - 0.2))
            how = ways[round_number % len(ways)]
            with self.subTest(round=round_number, moment=round(moment, 3), how=how):
                run = self.start()
                run.click(e2e.INSTALL)
                clicked = time.monotonic()
                time.sleep(max(0.0, moment - delay))
                asked_at = time.monotonic()
                request_close(run, how, self.close_box)
                arrived = time.monotonic() - clicked
                delay = time.monotonic() - asked_at
                box = read_box(CANCEL_CAPTION, 8000, "yes")
                if box.get("found") == "1":
                    self.assertEqual(box["text"], CANCEL_TEXT)
                    boxes.check("window.cancel", box)
                    self.assertEqual(box["owner"], "1", "the question is not owned by the window")
                    self.assertEqual(box["buttons"].count("|"), 1, box["buttons"])
                    self.assertEqual(run.exit_code(120), 0, "the program did not end after Yes")
                    self.assertEqual(leftovers(), [])
                    self.assertTrue(
                        e2e.snapshot(e2e.scripts_dir(), contents=True) == before, "the folder is not as before"
                    )
                    self.assertEqual(e2e.probe("count-windows", ERROR_CAPTION).get("count"), "0")
                    outcome = "cancelled"
                else:
                    # Too late to ask: the commit had begun, and the install is finished first; or the
                    # install was over before the request arrived, and the box stands in its way, or the
                    # request itself closed that box (Esc and Alt+F4 close a box that has the focus).
                    box = late_box(run)
                    ended = False
                    if box is None:
                        outcome = "over before the request, which closed its box"
                    else:
                        self.assertEqual(e2e.first_line(box.get("text")), "安装完成", box)
                        ended = e2e.wait_until(lambda: run.launcher.process.poll() is not None, 5)
                        outcome = "finished first" if ended else "over before the request"
                    if not ended:
                        e2e.press_key("Escape")
                    self.assertEqual(run.exit_code(30), 0)
                    self.assertEqual(leftovers(), [])
                    fresh_stand()  # the next round installs into the same folder as the others
                    before = e2e.snapshot(e2e.scripts_dir(), contents=True)
                if run.launcher.process.poll() is None:
                    # A round that failed leaves no window for the next one to hand over to.
                    run.close()
                    run.launcher.kill()
                outcomes.append(outcome)
                print(
                    "round %d: %s arrived %.2f s after the click: %s" % (round_number, how, arrived, outcome),
                    flush=True,
                )
        print("outcomes: %s" % {o: outcomes.count(o) for o in set(outcomes)}, flush=True)
        # The span is measured once; an install that runs a little faster than that one sees a late
        # request in its commit.
        self.assertGreaterEqual(outcomes.count("cancelled"), 7, "most requests should arrive before the commit")
        e2e.screenshot("after-cancels")

    def test_no_lets_the_install_go_on(self):
        run = self.start()
        run.click(e2e.INSTALL)
        request_close(run, "system menu")
        question = e2e.probe("msgbox", CANCEL_CAPTION, 8000)
        self.assertEqual(question.get("found"), "1", "no question")
        e2e.screenshot("cancel-question")
        read_box(CANCEL_CAPTION, 8000, "no")
        box = e2e.probe("msgbox", INFO_CAPTION, 120000, timeout=180)
        self.assertEqual(e2e.first_line(box.get("text")), "安装完成")
        e2e.screenshot("success-box")
        read_box(INFO_CAPTION, 10000)
        self.assertEqual(run.window().get("found"), "1", "the window went after No")
        self.assertEqual(leftovers(), [])
        e2e.press_key("Escape")
        self.assertEqual(run.exit_code(), 0)


class NotEnoughSpace(Cleaned):
    @unittest.skipUnless(os.geteuid() == 0, "mounting a small disk needs root")
    def test_a_small_disk_is_named_in_mb_before_anything_is_written(self):
        fresh_stand()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", e2e.scripts_dir()], check=True)
        try:
            with open(os.path.join(e2e.scripts_dir(), OWN_FILE), "wb") as f:
                f.write(b"-- mine\n")
            before = e2e.snapshot(e2e.scripts_dir(), contents=True)
            volume = os.statvfs(e2e.scripts_dir())
            free = volume.f_bavail * volume.f_frsize
            needed = space_needed(e2e.Config.extra["payload"])
            e2e.move_pointer_away()
            run = self.start()
            box = self.install_and_read(run, ERROR_CAPTION, 60000, "not-enough-space")
            text = box["text"]
            self.assertEqual(e2e.first_line(text), "安装失败：磁盘空间不足。")
            self.assertIn("安装需要 %d MB" % -(-needed // MB), text)
            self.assertIn("只有 %d MB 可用" % (free // MB), text)
            self.assertIn("至少 %d MB" % (-(-needed // MB) - free // MB), text)
            folder = boxes.check(
                "install.short-of-space",
                box,
                needed=-(-needed // MB),
                free=free // MB,
                short=-(-needed // MB) - free // MB,
            )["folder"]
            self.assertTrue(folder.endswith("\\Stand\\Lua Scripts"), folder)
            self.assertEqual(e2e.snapshot(e2e.scripts_dir(), contents=True), before)
            self.assertEqual(leftovers(), [])
            e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
            time.sleep(0.5)
            e2e.press_key("Escape")
            self.assertEqual(run.exit_code(), 0)
        finally:
            subprocess.run(["umount", e2e.scripts_dir()], check=True)


class EditedPackFile(Cleaned):
    def test_each_update_over_an_edited_script_keeps_the_edit_in_a_backup_of_its_own(self):
        fresh_stand()
        with zipfile.ZipFile(e2e.Config.extra["payload"]) as pack:
            entry = next(i for i in pack.infolist() if not i.is_dir() and i.filename.isascii() and "/" in i.filename)
            original = pack.read(entry)
        relative = entry.filename.replace("/", os.sep)
        backups = e2e.scripts_dir() + " 备份"
        e2e.move_pointer_away()
        run = self.start()
        run.click(e2e.INSTALL)
        self.assertEqual(e2e.first_line(read_box(INFO_CAPTION).get("text")), "安装完成")
        named = []
        for edit in (b"-- the user's first settings\n", b"-- the user's second settings\n"):
            with open(os.path.join(e2e.scripts_dir(), relative), "wb") as f:
                f.write(edit + original)
            e2e.wait_until(lambda: run.window().get("enabled") == "1", 10)
            box = self.install_and_read(run, INFO_CAPTION, 180000, "backup-box")
            text = box["text"]
            self.assertEqual(e2e.first_line(text), "安装完成")
            self.assertIn("被替换的 1 个旧文件", text)
            # The box names the folder of this install's own, under the backup folder.
            line = next(line for line in text.replace("\r", "").split("\n") if "Lua Scripts 备份\\" in line)
            named.append(line.rsplit("\\", 1)[1])
            with open(os.path.join(backups, named[-1], relative), "rb") as f:
                self.assertEqual(f.read(), edit + original)
            with open(os.path.join(e2e.scripts_dir(), relative), "rb") as f:
                self.assertEqual(f.read(), original)
            e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
            e2e.wait_until(lambda: e2e.probe("count-windows", INFO_CAPTION).get("count") == "0", 10)
        # Both edits, each in its folder, the newest named last; nothing else kept.
        self.assertEqual(sorted(n for n in os.listdir(backups) if not n.startswith(".")), sorted(named))
        self.assertEqual(len(set(named)), 2)
        kept = sorted(
            os.path.relpath(os.path.join(folder, name), backups)
            for folder, _, files in os.walk(backups)
            for name in files
            if not name.startswith(".")
        )
        self.assertEqual(kept, sorted(os.path.join(n, relative) for n in named))
        self.assertEqual(leftovers(), [])
        e2e.wait_until(lambda: run.window().get("enabled") == "1", 10)
        e2e.press_key("Escape")
        self.assertEqual(run.exit_code(), 0)


class SecondStart(Cleaned):
    def test_the_running_window_comes_forward_and_only_one_tune_plays(self):
        e2e.move_pointer_away()
        music = audio.read_wav(e2e.Config.extra["music"])
        rec = audio.Recorder(os.path.join(e2e.Config.artifacts, "second-start.raw"))
        try:
            rec.wait_for_data()
            launched = rec.now()
            first = self.start()
            rec.wait_until(rec.now() + 1.0)
            self.assertEqual(e2e.probe("minimize", "Lumo").get("found"), "1")
            self.assertTrue(e2e.wait_until(lambda: first.window().get("iconic") == "1", 10))
            second_at = rec.now()
            second = e2e.Background("launch", e2e.windows_path(e2e.Config.exe))
            most = 0
            while second.process.poll() is None:
                most = max(most, int(e2e.probe("count-windows", "Lumo").get("count", "0")))
            self.assertEqual(int(second.result(30)["exit"]), 0)
            ended_at = rec.now()
            print("second start ended %.2f s after it began" % (ended_at - second_at), flush=True)
            self.assertLessEqual(most, 1, "the second start showed a window")
            info = first.window()
            self.assertEqual(e2e.probe("count-windows", "Lumo").get("count"), "1")
            self.assertEqual(info.get("iconic"), "0", "the window was not restored")
            self.assertEqual(info.get("foreground"), "1", "the window was not brought to the front")
            rec.wait_until(ended_at + 2.0)
            # One tune: from its onset to two seconds after the second start ended the recording is the
            # music frame for frame; a second copy playing over it would be a stretch that is not.
            onset = audio.sound_start(rec.sound(), launched)
            self.assertIsNotNone(onset, "no music")
            played = audio.trace(music, rec.sound(), onset, ended_at + 2.0)
            garbled = [b.describe() for b in played.breaks if b.garbled]
            self.assertEqual(garbled, [], "something other than the one tune was heard")
            self.assertGreaterEqual(played.end / audio.RATE, ended_at + 1.5, "the music stopped")
            e2e.press_key("Escape")
            self.assertEqual(first.exit_code(), 0)
        finally:
            rec.stop()


class LinkWithoutBrowser(Cleaned):
    def test_the_address_is_whole_on_its_line_and_on_the_clipboard(self):
        e2e.remove_web_handlers()
        link = e2e.Config.extra["invitation_link"]
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                e2e.set_dpi(dpi)
                e2e.move_pointer_away()
                run = self.start()
                run.click(e2e.GROUP_LINK)
                box = e2e.probe("msgbox", ERROR_CAPTION, 20000)
                self.assertEqual(box.get("found"), "1", "no box")
                time.sleep(0.3)
                e2e.screenshot("link-box-%ddpi" % dpi)
                self.assertEqual(box["field"], link, "the address is not whole in its field")
                self.assertNotIn(link, box["text"])
                self.assertIn("已复制到剪贴板", box["text"])
                boxes.check("window.link-copied", box)
                self.assertEqual(e2e.probe("clipboard").get("text"), link)
                e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
                self.assertTrue(e2e.wait_until(lambda: run.window().get("enabled") == "1", 10))
                self.assertEqual(e2e.probe("clipboard").get("text"), link, "the clipboard lost the address")
                e2e.press_key("Escape")
                self.assertEqual(run.exit_code(), 0)
        e2e.set_dpi(96)


class MusicButtons(Cleaned):
    def test_pause_and_play_at_96_and_144_dpi(self):
        e2e.probe("keyboard-cues", "off")
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                e2e.set_dpi(dpi)
                e2e.move_pointer_away()
                run = self.start()
                place = run.place(e2e.MUSIC_OFF)
                time.sleep(0.3)
                pause = e2e.screenshot_area("pause-button-%ddpi" % dpi, *place)
                run.click(e2e.MUSIC_OFF)
                e2e.move_pointer_away()
                time.sleep(0.5)
                play = e2e.screenshot_area("play-button-%ddpi" % dpi, *place)
                self.assertGreater(pause.difference(play)[0], 5.0, "the button did not change")
                e2e.press_key("Escape")
                self.assertEqual(run.exit_code(), 0)
        e2e.set_dpi(96)


if __name__ == "__main__":
    e2e.main(extra=("--payload", "--music", "--invitation-link"))
