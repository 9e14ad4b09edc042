"""An install that lasts: the window keeps answering and painting, shows its progress, plays its music, takes
no second install and no close request, and ends with the same tree and box as ever. Runs a build of the
installer whose file system pauses for every file it creates."""

import os
import shutil
import time
import unittest

import audio
import lumo_e2e as e2e
import ziptree

BAR_FILL = (236, 64, 122)
INFO_CAPTION = "信息："


def bar_length(client, panel):
    """How many pixels of the bar's row show the fill colour, in the progress panel at `panel` (client
    pixels)."""
    x0, top, width, height = panel
    row = top + height - 8  # through the middle of its bar
    return sum(
        1 for x in range(x0, x0 + width) if all(abs(a - b) <= 24 for a, b in zip(client.pixel(x, row), BAR_FILL))
    )


# How many installs the test runs at most when the sound server, not the program, spoils the measurement.
ATTEMPTS = 3
# The music is judged only where the control played, so the control must have played enough of the
# install for a held-up feeder to show: unloaded it plays all of it; on two cores shared with a parallel
# build it played 0.57 to 0.76 (the control shares Wine's server with the installing program, and stalls
# with it), and a feeder held up 2.5 s for a test still left 0.5 s and more that the control did not share.
MIN_CONTROL_SHARE = 0.5


class InstallThatLasts(unittest.TestCase):
    def test_window_answers_shows_progress_plays_on_and_refuses_a_second_install(self):
        # The music can only be judged while the control plays: when the sound server (or Wine's, which the
        # control shares) stalls the control for more than half of the install, it could have hidden a gap
        # of the program's, so the whole install is run again (and said so). Every other check counts on
        # every attempt.
        for attempt in range(1, ATTEMPTS + 1):
            share = self.install_once()
            if share is None:
                return
            print(
                "\nattempt %d: the control played only %.2f of the install, so the sound server stalled; %s"
                % (attempt, share, "repeating the install" if attempt < ATTEMPTS else "giving up")
            )
        self.fail("the sound server did not play the control through any of %d installs" % ATTEMPTS)

    def install_once(self):
        """One install, checked; None when the music was judged, else the control's sounding share."""
        shutil.rmtree(e2e.stand_dir(), ignore_errors=True)
        os.makedirs(e2e.scripts_dir())
        e2e.move_pointer_away()
        recorder = audio.Recorder(os.path.join(e2e.Config.artifacts, "install.raw"))
        control = link = None
        try:
            control = audio.Control(
                e2e.Config.extra["control_player"],
                e2e.Config.extra["music"],
                os.path.join(e2e.Config.artifacts, "control.raw"),
                900,
            )
            link = audio.ClockLink(recorder, control.recorder)
            recorder.wait_for_data()
            run = e2e.Installer(exe=e2e.Config.extra["slow_program"])
            x, y, w, h = run.client_origin()
            time.sleep(1.5)  # the music is well under way

            run.click(e2e.INSTALL)
            started = recorder.now()
            e2e.move_pointer_away()
            # Windows' own checks, all through the install: the window answers within 250 ms every time.
            watcher = e2e.Background("responsive", "Lumo", 5000, 250)
            panel = run.client_place(e2e.PROGRESS)
            shots = []
            for i in range(3):
                time.sleep(1.0)
                shots.append(e2e.screenshot("install-progress-%d" % i).crop(x, y, w, h))
            # A second click on the install button does nothing; an Esc asks whether to cancel, and No lets
            # the install go on.
            run.click(e2e.INSTALL)
            e2e.press_key("Escape")
            asked = e2e.probe("msgbox", "取消安装", 10000, "no")
            self.assertEqual(asked.get("found"), "1", "the Esc during the install asked nothing")
            answers = watcher.result(60)
            self.assertEqual(answers.get("found"), "1")
            self.assertGreater(int(answers["sent"]), 20)
            # A send that times out while the probe's own control window is held up as well is the system's
            # stall (Wine's server or a busy machine), not the window's: it is printed, not counted.
            print(
                "\nanswers during the install: %s sent, worst %s ms; control worst %s ms; excused %s (at %s)"
                % (
                    answers["sent"],
                    answers["worst_ms"],
                    answers["control_worst_ms"],
                    answers["excused"],
                    answers["excused_at"] or "-",
                )
            )
            self.assertEqual(answers["failed"], "0", "the window did not answer during the install")
            self.assertEqual(answers["hung"], "0", "Windows took the window for hung")

            lengths = [bar_length(s, panel) for s in shots]
            self.assertGreater(lengths[0], 0, "no progress bar")
            self.assertTrue(lengths[0] < lengths[1] < lengths[2], "the bar did not advance: %s" % lengths)

            box = e2e.probe("msgbox", INFO_CAPTION, 180000, timeout=240)
            finished = recorder.now()
            self.assertEqual(box.get("found"), "1")
            self.assertEqual(e2e.first_line(box["text"]), "安装完成")
            self.assertEqual(box["main_window_enabled"], "0")
            self.assertGreater(finished - started, 3.0, "the install was too short to show anything")

            # The music went on for the whole install. A feeder held up by the install would leave a gap as
            # long as the 1.7 s the device has queued; the way from Wine to the sound server drops a few tens
            # of milliseconds now and then on its own, which this does not count, and on a very busy
            # machine sometimes more, which the control then shows at the same time: a gap counts only
            # for the part of it that the control played through. The control's own stalls can outlast
            # the program's (0.52 s against 0.11 s once), so it need only have played part of the time.
            recorder.wait_until(finished + 0.5)
            music, heard, offset = recorder.sound(), control.recorder.sound(), link.offset()
            gaps = [
                (first, frames, audio.shared_silence(heard, first, frames, offset))
                for first, frames in audio.silences(music, started, finished, audio.RATE // 20)
            ]
            print(
                "\nmusic during the install: longest silence %d frames; silences over 50 ms (at s, frames, "
                "the control silent too): %s"
                % (
                    audio.longest_silence(music, started, finished),
                    [(round(f / audio.RATE, 3), n, c) for f, n, c in gaps],
                )
            )
            share = audio.sounding_share(heard, started - offset, finished - offset)
            print("the control played %.2f of the install" % share)
            if share >= MIN_CONTROL_SHARE:
                share = None
                silence = max((frames - shared for _, frames, shared in gaps), default=0)
                self.assertLess(silence, audio.RATE // 4, "a gap of %d frames in the music" % silence)

            e2e.click_screen(int(box["button_x"]), int(box["button_y"]))
            self.assertTrue(e2e.wait_until(lambda: run.window().get("enabled") == "1", 10))
            time.sleep(3)
            self.assertEqual(
                e2e.probe("count-windows", INFO_CAPTION).get("count"), "0", "the second click started another install"
            )
            self.assertEqual(run.window().get("found"), "1", "the Esc during the install closed the window")

            # The panel is gone, the tree is the archive's, and the window works as before.
            after = e2e.screenshot("install-done").crop(x, y, w, h)
            self.assertEqual(bar_length(after, panel), 0)
            reference = e2e.reference_window(w, h, "PauseIcon")
            self.assertLess(after.difference(reference, *panel)[0], 4.0, "the progress panel stayed")
            differences = ziptree.compare_tree(e2e.Config.extra["payload"], e2e.scripts_dir(), ignore=(e2e.RECORD,))
            self.assertEqual(differences[:10], [])

            run.click(e2e.MUSIC_OFF)
            e2e.move_pointer_away()
            time.sleep(0.5)
            muted = e2e.screenshot("install-done-muted").crop(x, y, w, h)
            play = e2e.reference_window(w, h, "PlayIcon")
            self.assertLess(
                muted.difference(play, *run.client_place(e2e.MUSIC))[0], 6.0, "the mute button did not work"
            )
            e2e.press_key("Escape")
            self.assertEqual(run.exit_code(), 0)
            return share
        finally:
            if link is not None:
                link.stop()
            if control is not None:
                control.stop()
            recorder.stop()


if __name__ == "__main__":
    e2e.main(extra=("--payload", "--slow-program", "--music", "--control-player"))
