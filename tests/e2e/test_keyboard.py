"""The window for a user without a mouse and for a screen reader: real key presses move a soft focus ring over
the buttons and press them, an install and a refused group link are done with the keyboard alone, Esc still
ends the program after each box, and what a screen reader learns through Active Accessibility (names, roles,
states, places, the progress bar) is read back by the probe, during an install too."""

import os
import shutil
import time
import unittest

import lumo_e2e as e2e

INFO_CAPTION = "信息："
ERROR_CAPTION = "错误"
# The buttons in keyboard order.
BUTTONS = (e2e.INSTALL, e2e.GROUP_LINK, e2e.MUSIC_OFF)
RING_REACH = 8  # how far beyond a button's rectangle its ring may show


def key(name):
    """A real key press to the window that has the keyboard (never a click first)."""
    e2e.press_focused_key(name)
    time.sleep(0.3)


def band(rect):
    left, top, width, height = rect
    return left - RING_REACH, top - RING_REACH, width + 2 * RING_REACH, height + 2 * RING_REACH


def ring_pixels(shot, before, rect):
    """Pixels around a button that the focus cue changed, and how many of them are a deep rose."""
    left, top, width, height = band(rect)
    changed = rose = 0
    for y in range(top, top + height):
        for x in range(left, left + width):
            p, q = shot.pixel(x, y), before.pixel(x, y)
            if sum(abs(a - b) for a, b in zip(p, q)) > 60:
                changed += 1
                rose += p[0] > p[1] + 90 and p[0] > p[2] + 30
    return changed, rose


def back_in_the_window(run):
    """After a box: the window is enabled, active and has the keyboard again, so keys reach it without a click."""

    def back():
        info = run.window()
        return [info.get(k) for k in ("enabled", "foreground", "keyboard_focus")] == ["1", "1", "1"]

    return e2e.wait_until(back, 10)


def accessible(title="Lumo"):
    return e2e.probe("msaa", title)


class KeyboardAlone(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(e2e.stand_dir(), ignore_errors=True)
        os.makedirs(e2e.scripts_dir())

    def assert_buttons(self, tree, focused, music=e2e.MUSIC_OFF):
        """The three buttons as a screen reader hears them, in keyboard order, each where the design puts
        it."""
        x, y, _, _ = self.run_.client_origin()
        self.assertEqual((tree.get("name"), tree.get("role"), tree.get("count")), ("Lumo", "client", "3"))
        for child, name in enumerate(BUTTONS[:2] + (music,), 1):
            left, top, width, height = e2e.DESIGN[name]
            with self.subTest(child=child):
                state = "focused|focusable" if child == focused else "focusable"
                self.assertEqual(
                    [tree.get("%d.%s" % (child, k)) for k in ("name", "role", "state", "action")],
                    [name, "pushbutton", state, "按下"],
                )
                self.assertEqual(tree.get("%d.location" % child), "%d,%d,%d,%d" % (x + left, y + top, width, height))
        self.assertEqual(tree.get("focus"), str(focused))

    def test_install_link_and_close_with_the_keyboard_alone(self):
        e2e.remove_web_handlers()
        # As Windows is set up by default (Wine shows the cues always): no focus cue until a key is used.
        self.assertEqual(e2e.probe("keyboard-cues", "off").get("done"), "1")
        e2e.move_pointer_away()
        self.run_ = e2e.Installer()
        x, y, w, h = self.run_.client_origin()
        time.sleep(0.3)
        at_start = e2e.screenshot("keyboard-at-start").crop(x, y, w, h)
        reference = e2e.reference_window(w, h, "PauseIcon")
        for name in BUTTONS:
            self.assertLess(
                at_start.difference(reference, *band(self.run_.client_place(name)))[0],
                4.0,
                "a focus cue around %s before any key" % name,
            )
        self.assert_buttons(accessible(), focused=1)

        # Tab and Shift+Tab go round the buttons; the ring shows from the first key on, and a screen reader
        # hears each move.
        # Told by a file, not by its output: a watcher whose output is read while it starts misses every
        # event under Wine.
        ready = os.path.join(os.environ.get("TMPDIR", "/tmp"), "watching")
        watcher = e2e.Background("watch-focus", "Lumo", 6000, e2e.windows_path(ready))
        self.assertTrue(e2e.wait_until(lambda: os.path.exists(ready), 20), "the focus watcher did not start")
        key("Tab")
        shot = e2e.screenshot("focus-ring").crop(x, y, w, h)
        changed, rose = ring_pixels(shot, at_start, self.run_.client_place(e2e.GROUP_LINK))
        self.assertGreater(rose, 250, "no ring around the group link button")
        self.assertGreater(rose, changed * 0.6, "what changed around the button is not the ring")
        for name in (e2e.INSTALL, e2e.MUSIC_OFF):
            self.assertEqual(
                ring_pixels(shot, at_start, self.run_.client_place(name))[0], 0, "a ring around %s as well" % name
            )
        key("Tab")
        shot = e2e.screenshot("focus-ring-music").crop(x, y, w, h)
        self.assertGreater(
            ring_pixels(shot, at_start, self.run_.client_place(e2e.MUSIC_OFF))[1], 60, "no ring around the music button"
        )
        self.assertEqual(
            ring_pixels(shot, at_start, self.run_.client_place(e2e.GROUP_LINK))[0],
            0,
            "the ring stayed on the group link",
        )
        key("Tab")
        key("shift+Tab")
        events = watcher.result(30)
        self.assertEqual([events.get("focus.%d" % i) for i in range(1, 5)], ["2:加入Q群", "3:关闭音乐", "1:安装脚本", "3:关闭音乐"])
        self.assert_buttons(accessible(), focused=3)

        # Space presses the music button: the other of the pair takes its place and name, and keeps the
        # focus; a screen reader's default action presses it back.
        key("space")
        self.assert_buttons(accessible(), focused=3, music=e2e.MUSIC_ON)
        self.assertEqual(e2e.probe("msaa-press", "Lumo", 3).get("result"), "ok")
        self.assertTrue(e2e.wait_until(lambda: accessible().get("3.name") == e2e.MUSIC_OFF, 5))

        # Arrow keys move too; Enter installs; Enter on the box's OK closes it, and the keys reach the window
        # again without a click.
        key("Down")
        key("Return")
        box = e2e.probe("msgbox", INFO_CAPTION, 180000, timeout=240)
        self.assertEqual(e2e.first_line(box.get("text")), "安装完成")
        key("Return")
        self.assertTrue(back_in_the_window(self.run_), "the window did not take the activation back")

        # The group link with no browser to open it: a box with the address, closed with Enter.
        key("Tab")
        key("Return")
        box = e2e.probe("msgbox", ERROR_CAPTION, 20000)
        self.assertEqual(box.get("found"), "1", "no box for the refused group link")
        self.assertEqual(e2e.Config.extra["invitation_link"], box["field"])
        self.assertIn("浏览器", box["text"])
        self.assertEqual((box["owner"], box["main_window_enabled"]), ("1", "0"))
        key("Return")
        self.assertTrue(back_in_the_window(self.run_), "the window did not take the activation back")

        key("Escape")
        self.assertEqual(self.run_.exit_code(), 0)

    def test_install_button_takes_no_press_while_its_install_runs(self):
        # With the user's setting to show cues always, the ring is there from the start.
        self.assertEqual(e2e.probe("keyboard-cues", "on").get("done"), "1")
        e2e.move_pointer_away()
        self.run_ = e2e.Installer(exe=e2e.Config.extra["slow_program"])
        x, y, w, h = self.run_.client_origin()
        time.sleep(0.5)
        shot = e2e.screenshot("cues-always").crop(x, y, w, h)
        reference = e2e.reference_window(w, h, "PauseIcon")
        self.assertGreater(
            ring_pixels(shot, reference, self.run_.client_place(e2e.INSTALL))[1], 250, "no ring with cues shown always"
        )
        key("Return")
        running = e2e.wait_until(lambda: "unavailable" in accessible().get("1.state", ""), 10)
        self.assertTrue(running, "the install button did not become unavailable")
        tree = accessible()
        self.assertEqual(tree.get("count"), "4")
        self.assertEqual(tree.get("1.state"), "unavailable|focused|focusable")
        left, top, width, height = e2e.DESIGN[e2e.PROGRESS]
        self.assertEqual(
            [tree.get("4." + k) for k in ("name", "role", "state", "location")],
            [e2e.PROGRESS, "progressbar", "readonly", "%d,%d,%d,%d" % (x + left, y + top, width, height)],
        )
        self.assertRegex(tree.get("4.value", ""), r"^正在(写入安装文件…|解压 \d+%|完成安装…)$")

        # Neither Enter nor Space starts a second install; Tab and Shift+Tab step over the button, and a
        # screen reader cannot press it either.
        key("Return")
        key("space")
        key("Tab")
        self.assertEqual(accessible().get("focus"), "2")
        key("shift+Tab")
        self.assertEqual(accessible().get("focus"), "3", "the keyboard went back to the install button")
        self.assertEqual(e2e.probe("msaa-press", "Lumo", 1).get("result"), "failed")

        box = e2e.probe("msgbox", INFO_CAPTION, 180000, timeout=240)
        self.assertEqual(e2e.first_line(box.get("text")), "安装完成")
        key("Return")
        self.assertTrue(back_in_the_window(self.run_), "the window did not take the activation back")
        tree = accessible()
        self.assertEqual(
            (tree.get("count"), tree.get("1.state")),
            ("3", "focusable"),
            "the install did not end, or another one started",
        )
        key("Escape")
        self.assertEqual(self.run_.exit_code(), 0)

    def test_a_click_moves_the_keyboard_focus_to_the_button(self):
        # As a standard button takes the focus on a click: each of the four in turn, then the keys go on
        # from the last one clicked.
        e2e.remove_web_handlers()
        e2e.move_pointer_away()
        self.run_ = e2e.Installer()
        self.assertEqual(accessible().get("focus"), "1")
        clicks = [
            (e2e.GROUP_LINK, "2", ERROR_CAPTION),
            (e2e.MUSIC_OFF, "3", None),
            (e2e.INSTALL, "1", INFO_CAPTION),
            (e2e.MUSIC_ON, "3", None),
        ]
        for button, focus, box in clicks:
            with self.subTest(button):
                self.run_.click(button)
                e2e.move_pointer_away()
                if box is not None:
                    found = e2e.probe("msgbox", box, 180000, "press", timeout=240)
                    self.assertEqual(found.get("found"), "1", "no box after the click")
                    self.assertTrue(back_in_the_window(self.run_), "the window did not take the activation back")
                self.assertTrue(
                    e2e.wait_until(lambda: accessible().get("focus") == focus, 5),
                    "the focus is on %s" % accessible().get("focus"),
                )
        key("Tab")
        self.assertEqual(accessible().get("focus"), "1")
        key("Escape")
        self.assertEqual(self.run_.exit_code(), 0)

    def tearDown(self):
        if hasattr(self, "run_"):
            self.run_.close()


if __name__ == "__main__":
    e2e.main(extra=("--invitation-link", "--slow-program"))
