"""The window on the screen it opens on, at the DPI settings users have: scaled by the DPI, made smaller only
where it would not fit the monitor's work area, placed wholly within it, drawn and clickable at that scale,
with the icon drawn for the title bar's size. Runs on whatever screen tools/wine-run was given (--screen),
for each DPI named by --dpis."""

import time
import unittest

import lumo_e2e as e2e

DESIGN_WIDTH, DESIGN_HEIGHT = 455, 670


def scaled(value, scale):
    """As the window scales a design pixel count: to the nearest pixel, halves up."""
    return (value * scale + 48) // 96


def fitting_scale(dpi, work_width, work_height):
    """The largest scale up to the DPI at which the whole window fits the work area."""
    scale = dpi
    while scale > 48 and (scaled(DESIGN_WIDTH, scale) > work_width or scaled(DESIGN_HEIGHT, scale) > work_height):
        scale -= 1
    return scale


class Screens(unittest.TestCase):
    def test_window_fits_and_is_whole_on_screen_at_each_dpi(self):
        e2e.probe("keyboard-cues", "off")
        for dpi in (int(d) for d in e2e.Config.extra["dpis"].split(",")):
            with self.subTest(dpi=dpi):
                self.check_at(dpi)

    def check_at(self, dpi):
        e2e.set_dpi(dpi)
        e2e.move_pointer_away()
        run = e2e.Installer()
        try:
            info = run.info
            self.assertEqual(info["dpi"], str(dpi), "the DPI setting did not take")
            mx, my, mw, mh = e2e.rect(info["monitor"])
            wx, wy, ww, wh = e2e.rect(info["work_area"])
            left, top, width, height = e2e.rect(info["outer"])
            scale = fitting_scale(dpi, ww, wh)
            print(
                "%d DPI on %dx%d (work area %dx%d): window %dx%d at %d,%d, drawn at %d DPI"
                % (dpi, mw, mh, ww, wh, width, height, left, top, scale)
            )

            # Its size: the DPI's scale, lowered only as far as the work area needs.
            self.assertEqual((width, height), (scaled(DESIGN_WIDTH, scale), scaled(DESIGN_HEIGHT, scale)))
            # Its place: centred on the monitor, moved only to lie wholly within the work area.
            expected_left = min(max(mx + (mw - width) // 2, wx), wx + ww - width)
            expected_top = min(max(my + (mh - height) // 2, wy), wy + wh - height)
            self.assertEqual((left, top), (expected_left, expected_top))
            self.assertTrue(
                wx <= left and wy <= top and left + width <= wx + ww and top + height <= wy + wh,
                "not wholly within the work area",
            )

            # Drawn at that scale: the poster and the buttons where the scaled layout puts them.
            time.sleep(0.3)
            x, y, w, h = run.client_origin()
            shot = e2e.screenshot("window-%ddpi" % dpi).crop(x, y, w, h)
            reference = e2e.reference_window(w, h, "PauseIcon", scale=scale / 96.0)
            self.assertLess(shot.difference(reference)[0], 4.0, "the window is not drawn at its scale")
            for name in (e2e.INSTALL, e2e.GROUP_LINK, e2e.MUSIC_OFF):
                region = tuple(scaled(v, scale) for v in e2e.DESIGN[name])
                self.assertLess(shot.difference(reference, *region)[0], 8.0, "%s is not where it belongs" % name)

            # The title bar shows the icon drawn for its size, when there is one.
            best, size, rendered = e2e.title_bar_icon_difference("Lumo")
            print("title bar icon: %d px" % size)
            self.assertLess(best, 2.0, "the title bar does not show the program icon")
            if e2e.icon_picture(size) is not None:
                self.assertEqual(rendered, e2e.icon_picture(size), "the %d px icon is not the one drawn for it" % size)

            # And it takes clicks at that scale: the music button swaps.
            mx_, my_, mw_, mh_ = (scaled(v, scale) for v in e2e.DESIGN[e2e.MUSIC_OFF])
            e2e.click_screen(x + mx_ + mw_ // 2, y + my_ + mh_ // 2)
            e2e.move_pointer_away()
            time.sleep(0.4)
            after = e2e.screenshot("window-%ddpi-muted" % dpi).crop(x, y, w, h)
            play = e2e.reference_window(w, h, "PlayIcon", scale=scale / 96.0)
            region = (mx_, my_, mw_, mh_)
            self.assertLess(
                after.difference(play, *region)[0] * 2,
                after.difference(reference, *region)[0],
                "the music button did not take the click",
            )
            e2e.press_key("Escape")
            self.assertEqual(run.exit_code(), 0)
        finally:
            run.close()


if __name__ == "__main__":
    e2e.main(extra=("--dpis",))
