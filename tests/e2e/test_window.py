"""The window as a user meets it: where it opens, what it shows, how it ends; and the fatal error box."""

import os
import time
import unittest

import lumo_e2e as e2e


class OpenWindow(unittest.TestCase):
    """One run of the installer, looked at from outside."""

    @classmethod
    def setUpClass(cls):
        # As Windows is set up by default (Wine shows focus cues always): the window as designed, no cue.
        e2e.probe("keyboard-cues", "off")
        e2e.move_pointer_away()
        cls.run_ = e2e.Installer()
        cls.info = cls.run_.info

    @classmethod
    def tearDownClass(cls):
        cls.run_.close()

    def test_title_position_and_frame(self):
        self.assertEqual(self.info["title"], "Lumo")
        self.assertEqual(self.info["outer"], "732,205,455,670")
        expected = {
            "caption": "1",
            "sysmenu": "1",
            "minimizebox": "1",
            "maximizebox": "0",
            "sizable": "0",
            "owner": "0",
            "child": "0",
            "topmost": "0",
            "enabled": "1",
            "iconic": "0",
        }
        self.assertEqual({k: self.info[k] for k in expected}, expected)

    def test_icon_is_the_program_icon(self):
        program = e2e.probe("program-icon", e2e.windows_path(e2e.Config.exe))
        self.assertEqual(program.get("icon_groups"), "DEFAULT_ICON", "the shell would show another icon")
        # The title bar shows the window's small icon: find the program's icon, as the system renders it,
        # in a screenshot of the title bar's icon box.
        best, size, rendered = e2e.title_bar_icon_difference("Lumo")
        self.assertIsNotNone(best)
        self.assertLess(best, 2.0, "the title bar does not show the program icon")
        # What the system renders at that size is the picture drawn for it, pixel for pixel: not the large
        # one scaled down, and with red and blue where they belong.
        self.assertEqual(rendered, e2e.icon_picture(size), "the %d px icon is not the one drawn for it" % size)

    def test_poster_and_buttons_are_drawn_at_their_places(self):
        time.sleep(0.3)
        shot = e2e.screenshot("window-at-start")
        x, y, width, height = self.run_.client_origin()
        client = shot.crop(x, y, width, height)
        pause = e2e.reference_window(width, height, "PauseIcon")
        play = e2e.reference_window(width, height, "PlayIcon")

        # The poster covers the client area: everywhere away from the buttons it matches an independent
        # rendering by ImageMagick.
        mean, _ = client.difference(pause, 180, 0, width - 180, height)
        self.assertLess(mean, 3.0, "the poster does not match")
        mean, _ = client.difference(pause, 0, 500, 180, height - 500)
        self.assertLess(mean, 3.0, "the poster below the buttons does not match")

        # Each button at its rectangle, the poster showing through its transparent parts.
        for name in (e2e.INSTALL, e2e.GROUP_LINK, e2e.MUSIC_OFF):
            mean, _ = client.difference(pause, *e2e.DESIGN[name])
            self.assertLess(mean, 4.0, "%s does not look as expected" % name)

        # Only the pause picture shows at the music buttons' place: the play button is hidden.
        as_pause, _ = client.difference(pause, *e2e.DESIGN[e2e.MUSIC_OFF])
        as_play, _ = client.difference(play, *e2e.DESIGN[e2e.MUSIC_OFF])
        self.assertLess(as_pause * 3, as_play)

        # The corners of the large buttons are transparent: the poster is seen there, not a face colour.
        for name in (e2e.INSTALL, e2e.GROUP_LINK):
            bx, by = e2e.DESIGN[name][0] + 14, e2e.DESIGN[name][1]
            self.assertLess(abs(sum(client.pixel(bx, by)) - sum(pause.pixel(bx, by))), 12)

    def test_current_folder_is_the_programs_folder(self):
        self.assertEqual(
            self.info["cwd"].rstrip("\\").lower(), e2e.windows_path(os.path.dirname(e2e.Config.exe)).lower()
        )


class Ending(unittest.TestCase):
    def test_escape_ends_with_exit_code_0(self):
        run = e2e.Installer()
        e2e.press_key("Escape")
        self.assertEqual(run.exit_code(), 0)

    def test_close_box_ends_with_exit_code_0(self):
        run = e2e.Installer()
        box = e2e.probe("close-box", "Lumo")
        self.assertEqual(box.get("found"), "1")
        e2e.click_screen(int(box["x"]), int(box["y"]))
        self.assertEqual(run.exit_code(), 0)

    def test_arguments_and_start_folder_change_nothing(self):
        e2e.move_pointer_away()
        plain = e2e.Installer()
        time.sleep(0.3)
        x, y, w, h = plain.client_origin()
        before = e2e.screenshot("window-without-arguments").crop(x, y, w, h)
        plain.close()

        elsewhere = os.path.join(os.environ.get("TMPDIR", "/tmp"), "start-here")
        os.makedirs(elsewhere, exist_ok=True)
        with_args = e2e.Installer("/S", "--install", "C:\\x y", cwd=elsewhere)
        time.sleep(0.3)
        info = with_args.window()
        after = e2e.screenshot("window-with-arguments").crop(x, y, w, h)
        self.assertEqual(info["outer"], "732,205,455,670")
        self.assertEqual(info["cwd"].rstrip("\\").lower(), e2e.windows_path(os.path.dirname(e2e.Config.exe)).lower())
        self.assertEqual(before.difference(after)[1], 0, "the window looks different with arguments")
        e2e.press_key("Escape")
        self.assertEqual(with_args.exit_code(), 0)

    def test_a_second_copy_ends_at_once_and_leaves_one_window(self):
        first = e2e.Installer()
        second = e2e.Background("launch", e2e.windows_path(e2e.Config.exe))
        self.assertEqual(int(second.result(30)["exit"]), 0)
        self.assertEqual(e2e.probe("count-windows", "Lumo").get("count"), "1")
        e2e.press_key("Escape")
        self.assertEqual(first.exit_code(), 0)


class FatalErrorBox(unittest.TestCase):
    def run_failing(self, mode, expected_text):
        launcher = e2e.Background("launch", e2e.windows_path(e2e.Config.extra["fatal_program"]), mode)
        box = e2e.probe("msgbox", "错误", 20000)
        self.assertEqual(box.get("found"), "1", "no error box")
        self.assertEqual(box["text"], expected_text)
        self.assertEqual(box["icon"], "1")
        self.assertEqual(box["owner"], "0")
        self.assertEqual(box["buttons"], "OK")
        e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
        result = launcher.result(30)
        self.assertEqual(result.get("exit"), "4294967295")

    def test_failed_request_of_100_bytes(self):
        self.run_failing("hundred", "运行时出错!\r\n\r\n错误信息：分配 100 字节内存失败!\r\n\r\n0, 0\r\n")

    def test_huge_request_fails_through_the_real_allocator(self):
        self.run_failing("huge", "运行时出错!\r\n\r\n错误信息：分配 2000000000 字节内存失败!\r\n\r\n0, 0\r\n")

    def test_the_registered_shutdown_runs_once_the_box_is_closed(self):
        marker = os.path.join(os.environ.get("TMPDIR", "/tmp"), "fatal-shutdown-ran")
        if os.path.exists(marker):
            os.remove(marker)
        launcher = e2e.Background(
            "launch", e2e.windows_path(e2e.Config.extra["fatal_program"]), "hooked", e2e.windows_path(marker)
        )
        box = e2e.probe("msgbox", "错误", 20000)
        self.assertEqual(box.get("found"), "1", "no error box")
        self.assertEqual(box["text"], "运行时出错!\r\n\r\n错误信息：分配 100 字节内存失败!\r\n\r\n0, 0\r\n")
        self.assertFalse(os.path.exists(marker), "the shutdown ran while the box was still up")
        e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
        result = launcher.result(30)
        self.assertEqual(result.get("exit"), "4294967295")
        with open(marker, encoding="ascii") as ran:
            self.assertEqual(ran.read(), "shut down")


if __name__ == "__main__":
    e2e.main(extra=("--fatal-program",))
