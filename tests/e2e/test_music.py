"""The background music as a user hears it, recorded from the sound server, and the group-link button.

MusicAndLink records one run from before the program starts until after it has ended, clicking through it
as a user would; its tests each read their part of that recording, on the recording's own clock. A control
player loops the same music on a second sink all the while, so that the sound server's own dropouts can be
told from the program's. The other classes run without a sound server (the ctest entry starts none) or
without a browser.
"""

import os
import shlex
import subprocess
import time
import unittest

import audio
import lumo_e2e as e2e

BUFFER_FRAMES = 15_360 // audio.FRAME_BYTES  # one device buffer: 3,840 frames, 87 ms
REACTION_S = 0.25  # the sound follows a click on the music buttons within this
SLIP_FRAMES = 441  # the most a dropout of the sound server moves the music (10 ms)
# The first two seams must each run from the last sample straight into the first: a player that lets the
# device run dry at the seam leaves a hole there most times, not every time (11 of 12 seams measured under
# load, every first one). A third seam is judged when the sound server spoiled one of them.
SEAMS_CLEAN = 2
SEAM_ATTEMPTS = 3
FADE_FRAMES = 882  # the player's fades in and out: 20 ms
EDGE_FRAMES = 441  # how far either side of a fade its steps are looked at: 10 ms


class Run:
    """One run of the installer, started through the probe so that its full exit code is known. A watcher
    that is already looking when the program starts gives the moment its window shows."""

    def __init__(self, clock=time.monotonic, env=None, stderr=subprocess.DEVNULL):
        probe = e2e.Config.probe
        watcher = subprocess.Popen(
            ["wine", probe, "watch-window", "Lumo", "20000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        try:
            if not watcher.stdout.readline().startswith(b"watching=1"):
                raise AssertionError("the window watcher did not start")
            self.launched = clock()
            self.launcher = subprocess.Popen(
                ["wine", probe, "launch", e2e.windows_path(e2e.Config.exe)],
                stdout=subprocess.PIPE,
                stderr=stderr,
                env=env,
            )
            found = watcher.stdout.readline()
            self.shown = clock()
        finally:
            watcher.stdout.close()
            watcher.wait(30)
        if not found.startswith(b"found=1"):
            self.kill()
            raise AssertionError("the window did not appear")
        self.info = None
        self.parts = e2e.Parts()

    def inspect(self):
        """Reads the window's place and process. Like every probe it keeps the Wine server busy for a
        moment, which can make the sound server drop a few milliseconds: the music tests call it only once
        the start of the sound is recorded."""
        self.info = e2e.probe("window", "Lumo")
        self.pid = self.info["pid"]
        self.origin = tuple(int(v) for v in self.info["client"].split(","))
        return self

    def point_at(self, part):
        """Moves the pointer to the middle of a part of the window, found by its name, so that a click
        that follows happens at once."""
        e2e.move_pointer(*e2e.centre(self.parts.screen(part)))

    def client_place(self, part):
        """Where a part of the window is, in client pixels. The first call reads them all (a probe)."""
        return self.parts.client(part, self.origin)

    def client_shot(self, name):
        """The client area as the screen shows it, with the pointer out of the way. Wine notices that the
        pointer has left a window on a timer of the hover time (400 ms): until then a button keeps its
        hover look."""
        e2e.move_pointer_away()
        time.sleep(0.6)
        x, y, w, h = self.origin
        return e2e.screenshot(name).crop(x, y, w, h)

    def own_windows(self):
        return int(e2e.probe("windows-of", self.pid)["count"])

    def focus(self):
        """A click on the title bar, as a user would before pressing a key."""
        if self.info is None:
            self.inspect()
        left, top, width, _ = (int(v) for v in self.info["outer"].split(","))
        e2e.click_screen(left + width // 3, top + 10)
        time.sleep(0.1)

    def exit_code(self, timeout=30):
        out, _ = self.launcher.communicate(timeout=timeout)
        values = e2e.parse_probe_output(out)
        return int(values["exit"]) if "exit" in values else None

    def kill(self):
        if self.launcher.poll() is None:
            self.launcher.kill()
            self.launcher.wait()

    def close(self):
        """Ends the run if a test left it open."""
        if self.launcher.poll() is None:
            self.focus()
            e2e.press_focused_key("Escape")
            try:
                self.launcher.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill()


def largest_step(sound, first, last):
    """The largest change from one sample to the next, either channel, between two frames of a sound (the
    frame before `first` included); positions past the end of a looped sound go round."""
    samples, frames = sound.samples, sound.frames
    steps = (
        abs(samples[2 * (f % frames) + c] - samples[2 * ((f - 1) % frames) + c])
        for f in range(max(first, 1), last)
        for c in (0, 1)
    )
    return max(steps, default=0)


def judge_transition(kind, at, music, rec, control, offset):
    """How the recording steps around the mute or unmute clicked at `at`: (verdict, text), the verdict
    "clean" (no step larger than the music's own over the same stretch of it), "click", or "spoiled"
    where the sound server is to blame. The server loses the first 5 ms or so of every new stream: an
    unmute whose fade-in it ate half of or more is its fault, as is any stretch where the control fell
    silent too (the way to the server stalled)."""
    if kind == "mute":
        stop = audio.sound_end(rec, at - 0.2, quiet_s=0.5)
        if stop is None:
            return "click", "mute at %.3f s: the sound did not stop" % at
        played = audio.trace(music, rec, at - 1.0, stop + 0.05)
        # Where the recording stops being the music: the fade's start (or, without one, the cut).
        begin, end = played.end, audio.frame_at(stop)
        if end - begin > 3 * FADE_FRAMES:
            return "click", "mute at %.3f s: %d frames that are not the music before the silence" % (at, end - begin)
        positions = (played.reached + 1 - EDGE_FRAMES, played.reached + 1 + end - begin + EDGE_FRAMES)
        lost = 0
    else:
        onset = audio.sound_start(rec, at - 0.1)
        if onset is None:
            return "click", "unmute at %.3f s: no sound" % at
        played = audio.trace(music, rec, at - 0.1, at + 1.0)
        begin, end = audio.frame_at(onset), played.onset
        lost = played.first - (end - begin)  # the music's first frames that never sounded
        positions = (0, played.first + EDGE_FRAMES)
    heard = largest_step(rec, begin - EDGE_FRAMES, end + EDGE_FRAMES)
    own = largest_step(music, *positions)
    text = "%s at %.3f s: largest step %d over %d frames, the music's own there %d" % (
        kind,
        at,
        heard,
        end - begin + 2 * EDGE_FRAMES,
        own,
    )
    if lost > FADE_FRAMES // 2:
        return "spoiled", text + "; the sound server lost the first %d frames" % lost
    span = ((begin - EDGE_FRAMES) / audio.RATE - offset, (end + EDGE_FRAMES) / audio.RATE - offset)
    if audio.silences(control, span[0], span[1], audio.RATE // 1000):
        return "spoiled", text + "; the control fell silent there too"
    return ("clean" if heard <= own else "click"), text


_references = {}


def music_button(client, place):
    """Which picture stands at the music buttons' place (client pixels): 'pause' (MuteButton), 'play'
    (UnmuteButton) or None. Both buttons shown at once, or neither, looks like neither single picture, so a
    close match to one picture and a clear difference from the other means exactly that one is visible."""
    size = (client.width, client.height)
    if size not in _references:
        _references[size] = {
            name: e2e.reference_window(client.width, client.height, icon)
            for name, icon in (("pause", "PauseIcon"), ("play", "PlayIcon"))
        }
    rendered = _references[size]
    means = {name: client.difference(ref, *place)[0] for name, ref in rendered.items()}
    best = min(means, key=means.get)
    other = "play" if best == "pause" else "pause"
    return best if means[best] < 4.0 and means[best] * 3 < means[other] else None


def set_browsers(value):
    """Wine's browser launcher runs the first program of this comma-separated list that it can start."""
    subprocess.run(
        ["wine", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/d", value, "/f"],
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=60,
    )


def capturing_browser(folder):
    """A stand-in browser that appends each call's arguments to a file: 'arg:<text>' lines, then 'end'."""
    script = os.path.join(folder, "capture-browser")
    calls = os.path.join(folder, "browser-calls.txt")
    if "," in script:
        raise AssertionError("the browser list is split at commas: %s" % script)
    with open(script, "w") as f:
        f.write(
            "#!/bin/sh\n"
            "{ for a in \"$@\"; do printf 'arg:%%s\\n' \"$a\"; done; printf 'end\\n'; } >> %s\n" % shlex.quote(calls)
        )
    os.chmod(script, 0o755)
    return script, calls


def read_calls(path):
    calls, current = [], []
    if not os.path.exists(path):
        return calls
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line == "end":
                calls.append(current)
                current = []
            elif line.startswith("arg:"):
                current.append(line[4:])
    return calls


def sink_inputs(sink="cap"):
    """The streams playing into a sink of the sound server now."""

    def short(what):
        out = subprocess.run(
            ["pactl", "list", "short", what], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10
        ).stdout.decode()
        return [line.split("\t") for line in out.splitlines() if line.strip()]

    index = [fields[0] for fields in short("sinks") if fields[1:2] == [sink]]
    return ["\t".join(fields) for fields in short("sink-inputs") if fields[1:2] == index]


def setUpModule():
    # As Windows is set up by default (Wine shows the cues always): the focus cue shows only once the
    # keyboard is used, so that a click, which moves the focus to its button, changes nothing on screen.
    if e2e.probe("keyboard-cues", "off").get("done") != "1":
        raise AssertionError("the keyboard cues could not be turned off")


class MusicAndLink(unittest.TestCase):
    """One recorded run: the start, the loop's seam, mute and unmute, alternating clicks, a group-link
    click, and the close."""

    @classmethod
    def setUpClass(cls):
        cls.music = audio.read_wav(e2e.Config.extra["music"])
        folder = os.environ.get("LUMO_RUN_DIR") or os.environ.get("TMPDIR", "/tmp")
        browser, cls.calls_path = capturing_browser(folder)
        set_browsers(browser)
        e2e.move_pointer_away()

        rec = audio.Recorder(os.path.join(e2e.Config.artifacts, "music.raw"))
        control = link = None
        cls.at = at = {}
        cls.shots = []  # (after which click, what stood at the music buttons' place), from the start on
        cls.clicks = []  # (mute or unmute, on the recording clock)
        cls.seams = []
        run = None
        try:
            # The control plays throughout, from before the program starts.
            control = audio.Control(
                e2e.Config.extra["control_player"],
                e2e.Config.extra["music"],
                os.path.join(e2e.Config.artifacts, "control.raw"),
                900,
            )
            link = audio.ClockLink(rec, control.recorder)
            rec.wait_for_data()
            run = Run(clock=rec.now)
            at["launched"], at["shown"] = run.launched, run.shown
            rec.wait_until(at["shown"] + 1.5)
            run.inspect()

            # The first pass and its seam undisturbed: screenshots and probes load the machine, which can
            # make the sound server drop a few milliseconds. A seam the server spoiled is judged again on
            # the next pass, before anything else happens.
            onset = audio.sound_start(rec.sound(), at["launched"])
            for number in range(1, SEAM_ATTEMPTS + 1):
                rec.wait_until((onset or at["shown"]) + number * cls.music.seconds() + 1.0)
                if onset is None:
                    break
                try:
                    program = audio.trace(cls.music, rec.sound(), onset, rec.now())
                    due = program.due_frame(number * cls.music.frames) / audio.RATE + 1.0
                    if due > rec.now() and due < rec.now() + 10:
                        rec.wait_until(due)  # the music came late: wait for the seam it is bringing
                        program = audio.trace(cls.music, rec.sound(), onset, rec.now())
                    heard = audio.trace(cls.music, control.recorder.sound(), 0, control.recorder.now())
                    seam = audio.judge_seam(number, program, heard, link.offset())
                except AssertionError as e:
                    seam = audio.Seam(number, "fault", "seam %d: %s" % (number, e))
                cls.seams.append(seam)
                cls.seams_end = rec.now()
                if seam.kind == "fault" or [s.kind for s in cls.seams].count("clean") == SEAMS_CLEAN:
                    break
                if seam.kind == "spoiled":
                    print("\n%s\nso one more seam is judged" % seam.text)
            start = run.client_shot("start")
            # Where the buttons are, read once now: from here on the recording is busy with clicks.
            music = run.client_place(e2e.MUSIC)
            cls.shots.append(("start", music_button(start, music)))
            for i, name in enumerate(("mute", "unmute", "mute", "unmute", "mute", "unmute")):
                run.point_at(e2e.MUSIC)
                at.setdefault(name, rec.now())  # the checks look at the first mute and unmute
                at["last " + name] = rec.now()
                cls.clicks.append((name, rec.now()))
                e2e.xdotool("click", 1)
                if i == 0:
                    rec.wait_until(at["mute"] + 0.5)
                    cls.streams_while_muted = sink_inputs()
                elif i == 1:
                    rec.wait_until(at["unmute"] + 1.5)  # nothing disturbs the restart while it is recorded
                cls.shots.append((name, music_button(run.client_shot("after-click-%d-%s" % (i + 1, name)), music)))
                if i == 0:
                    rec.wait_until(at["mute"] + 1.5)

            # The group link while the music plays on from the last unmute.
            cls.link_before = run.client_shot("link-before")
            cls.windows_before_link = run.own_windows()
            run.point_at(e2e.GROUP_LINK)
            at["link"] = rec.now()
            e2e.xdotool("click", 1)
            e2e.move_pointer_away()
            e2e.wait_until(lambda: read_calls(cls.calls_path), 10)
            rec.wait_until(at["link"] + 2.5)
            cls.link_after = run.client_shot("link-after")
            cls.windows_after_link = run.own_windows()

            run.focus()
            at["close"] = rec.now()
            e2e.press_focused_key("Escape")
            cls.exit_code = run.exit_code()
            at["exit"] = rec.now()
            rec.wait_until(at["exit"] + 1.0)
        finally:
            if run is not None:
                run.close()
            if link is not None:
                link.stop()
            if control is not None:
                control.stop()
            rec.stop()
        cls.rec = rec.sound()
        cls.heard, cls.offset = control.recorder.sound(), link.offset()
        print("\nevents on the recording clock (s): %s" % ", ".join("%s %.3f" % kv for kv in at.items()))

    def assert_silent(self, from_s, to_s, what):
        self.assertLessEqual(
            audio.peak(self.rec, from_s, to_s),
            2 * audio.QUIET,
            "%s: sound between %.3f s and %.3f s" % (what, from_s, to_s),
        )

    def control_played(self):
        """The control must have played most of the run for its silences to tell anything."""
        cls = type(self)
        if not hasattr(cls, "control_share"):
            cls.control_share = audio.sounding_share(
                self.heard, self.at["launched"] - self.offset, self.at["close"] - self.offset
            )
        self.assertGreater(self.control_share, 0.9, "the control did not play on")

    def longest_gap(self, from_s, to_s):
        """The longest silence between two points, counting only the frames that the control played
        through: where the way from Wine to the sound server stalls, both streams fall silent."""
        self.control_played()
        return max(
            (
                frames - audio.shared_silence(self.heard, first, frames, self.offset)
                for first, frames in audio.silences(self.rec, from_s, to_s, 44)
            ),
            default=0,
        )

    def assert_in_order(self, played, what):
        """The trace breaks only where the sound server dropped out: the music goes on within a few
        milliseconds of where it was, after no longer a silence than a buffer's but for what the control
        shares. A lost, repeated or late buffer, a restart or a stop is out of order."""
        self.control_played()
        stray = audio.out_of_order(played, BUFFER_FRAMES, SLIP_FRAMES, self.heard, self.offset)
        self.assertIsNone(stray, "%s is not in order: %s" % (what, stray and stray.describe()))

    def assert_plays_from_first_sample(self, onset):
        """The first second from onset on is the music from its first sample, in order, frame for frame. The
        sound server blanks the first few milliseconds of a new stream and, when the machine is busy, drops a
        few more here and there. Returns the recording frame where the first sample was due."""
        played = audio.trace(self.music, self.rec, onset, onset + 1.0)
        self.assertLessEqual(
            played.first,
            BUFFER_FRAMES,
            "at %.3f s the music begins at its frame %d" % (played.onset / audio.RATE, played.first),
        )
        self.assert_in_order(played, "the first second from %.3f s" % onset)
        self.assertLessEqual(self.longest_gap(onset, onset + 1.0), BUFFER_FRAMES)
        return played.onset - played.first

    def test_music_starts_from_its_first_sample_as_the_window_shows(self):
        onset = audio.sound_start(self.rec, self.at["launched"])
        self.assertIsNotNone(onset, "no sound at all")
        zero = self.assert_plays_from_first_sample(onset)
        print("\nfirst sample %.3f s after the window showed" % (zero / audio.RATE - self.at["shown"]))
        self.assertLessEqual(abs(zero / audio.RATE - self.at["shown"]), 1.0)

    def test_passes_play_in_order_and_run_from_their_last_sample_straight_into_their_first(self):
        self.assertTrue(self.seams, "no sound at all")
        print("\n" + "\n".join(seam.text for seam in self.seams))
        faults = [seam.text for seam in self.seams if seam.kind == "fault"]
        self.assertEqual(faults, [])
        self.assertEqual(
            [seam.kind for seam in self.seams].count("clean"), SEAMS_CLEAN, "the sound server spoiled too many seams"
        )
        final = self.seams[-1]
        # Up to the last seam judged, the music plays in order: where the sound server dropped out, it
        # went on within a few milliseconds of where it was, as no lost, repeated or late buffer would.
        onset = audio.sound_start(self.rec, self.at["launched"])
        frames = self.music.frames
        played = audio.trace(self.music, self.rec, onset, self.seams_end)
        self.assertGreater(played.reached, final.number * frames, "the trace ends early")
        self.assert_in_order(played, "the music")
        print(
            "\npasses: %d dropouts of the sound server, at most %d frames"
            % (len(played.breaks), max((b.hole for b in played.breaks), default=0))
        )

    def test_group_link_hands_exactly_the_invitation_to_the_browser(self):
        self.assertEqual(read_calls(self.calls_path), [[e2e.Config.extra["invitation_link"]]])

    def test_group_link_changes_nothing_in_the_window_or_the_sound(self):
        self.assertEqual(self.link_before.difference(self.link_after)[1], 0, "the window changed")
        self.assertEqual((self.windows_before_link, self.windows_after_link), (1, 1))
        # The music plays on in order from the last unmute through the click, without a stop.
        link = self.at["link"]
        onset = audio.sound_start(self.rec, self.at["last unmute"])
        self.assertIsNotNone(onset, "no sound after the last unmute")
        played = audio.trace(self.music, self.rec, onset, link + 2.0)
        self.assert_in_order(played, "the music from the last unmute through the group link")
        silence = self.longest_gap(link - 0.2, link + 2.0)
        print(
            "\ngroup link: longest silence %d frames (%d the control did not share), music %d frames later "
            "after the click"
            % (
                audio.longest_silence(self.rec, link - 0.2, link + 2.0),
                silence,
                sum(b.silence + b.garbled - b.lost for b in played.breaks if b.at >= link),
            )
        )
        self.assertLessEqual(silence, BUFFER_FRAMES, "the sound stopped")

    def test_mute_silences_the_sound_at_once_and_shows_unmute(self):
        mute, unmute = self.at["mute"], self.at["unmute"]
        self.assertGreater(audio.loudness(self.rec, mute - 0.5, mute), 0.02, "no sound before the mute click")
        stopped = audio.sound_end(self.rec, mute - 0.5, quiet_s=1.0)
        self.assertIsNotNone(stopped, "the sound did not stop")
        print(
            "\nmute: silent %.0f ms after the click (recording clock, monitor delay included)"
            % ((stopped - mute) * 1000)
        )
        self.assertLessEqual(stopped - mute, REACTION_S)
        self.assert_silent(stopped, unmute, "while muted")
        self.assertEqual(self.shots[1], ("mute", "play"))
        self.assertEqual(self.streams_while_muted, [], "the sound device is still held while muted")

    def test_unmute_plays_from_the_first_sample_and_shows_mute(self):
        unmute = self.at["unmute"]
        onset = audio.sound_start(self.rec, unmute - 0.3)
        self.assertIsNotNone(onset, "no sound after the unmute click")
        zero = self.assert_plays_from_first_sample(onset)
        print("\nunmute: first sample %.0f ms after the click" % ((zero / audio.RATE - unmute) * 1000))
        self.assertLessEqual(zero / audio.RATE - unmute, REACTION_S)
        self.assertEqual(self.shots[2], ("unmute", "pause"))

    def test_mute_and_unmute_step_no_further_than_the_music(self):
        # Each fades: no click where the wave is cut or begins. Every transition the sound server did not
        # spoil is judged, and at least one of each kind must be.
        self.control_played()
        verdicts = [
            judge_transition(kind, at, self.music, self.rec, self.heard, self.offset) for kind, at in self.clicks
        ]
        print("\n" + "\n".join("%s: %s" % v for v in verdicts))
        self.assertEqual([text for verdict, text in verdicts if verdict == "click"], [])
        for kind in ("mute", "unmute"):
            judged = [1 for (k, _), (verdict, _) in zip(self.clicks, verdicts) if k == kind and verdict == "clean"]
            self.assertTrue(judged, "the sound server spoiled every %s" % kind)

    def test_alternating_clicks_leave_exactly_one_music_button(self):
        expected = [(name, "play" if name == "mute" else "pause") for name, _ in self.shots]
        self.assertEqual(len(self.shots), 7)
        self.assertEqual(self.shots, expected)

    def test_closing_stops_the_sound_and_ends_with_0(self):
        close = self.at["close"]
        self.assertEqual(self.exit_code, 0)
        self.assertGreater(audio.loudness(self.rec, close - 0.5, close), 0.02, "no sound before the close")
        stopped = audio.sound_end(self.rec, close - 0.5, quiet_s=0.5)
        self.assertIsNotNone(stopped, "the sound did not stop")
        print(
            "\nclose: silent %.0f ms after Esc, exit seen %.0f ms after Esc"
            % ((stopped - close) * 1000, (self.at["exit"] - close) * 1000)
        )
        self.assertLessEqual(stopped, self.at["exit"], "the sound went on after the process ended")
        self.assert_silent(stopped, self.rec.seconds(), "after the close")


class NoSoundDevice(unittest.TestCase):
    """Without a sound server the program finds no wave device: it must work on in silence."""

    def test_window_opens_and_music_buttons_swap_without_a_message(self):
        self.assertEqual(e2e.probe("wave-devices").get("devices"), "0", "this run must have no sound device")
        e2e.move_pointer_away()
        run = Run().inspect()
        try:
            music = run.client_place(e2e.MUSIC)
            seen = [music_button(run.client_shot("no-device-start"), music)]
            for name in ("mute", "unmute"):
                run.point_at(e2e.MUSIC)
                e2e.xdotool("click", 1)
                seen.append(music_button(run.client_shot("no-device-" + name), music))
            self.assertEqual(seen, ["pause", "play", "pause"])
            self.assertEqual(run.own_windows(), 1, "the program showed a window of its own")
            run.focus()
            e2e.press_focused_key("Escape")
            self.assertEqual(run.exit_code(), 0)
        finally:
            run.close()


class GroupLinkWithoutBrowser(unittest.TestCase):
    """With no browser to be found, Wine's launcher gives up (it logs an error and ends with 1, showing
    nothing); the program shows no message of its own and still answers."""

    def test_program_goes_on_without_a_message(self):
        missing = os.path.join(os.environ.get("TMPDIR", "/tmp"), "no-such-browser")
        self.assertFalse(os.path.exists(missing))
        set_browsers(missing)
        log_path = os.path.join(e2e.Config.artifacts, "no-browser-wine.log")
        env = dict(os.environ, WINEDEBUG="-all,err+winebrowser")
        e2e.move_pointer_away()
        with open(log_path, "wb") as log:
            run = Run(env=env, stderr=log).inspect()
        try:
            before = run.client_shot("no-browser-before")
            run.point_at(e2e.GROUP_LINK)
            e2e.xdotool("click", 1)

            def refused():
                with open(log_path, "rb") as f:
                    return b"could not find a suitable app" in f.read()

            self.assertTrue(e2e.wait_until(refused, 15), "the request did not reach Wine's browser launcher")
            # Away from the button, whose tooltip would otherwise count as a window of the program's.
            e2e.move_pointer_away()
            time.sleep(1.0)
            self.assertEqual(run.own_windows(), 1, "the program showed a window of its own")
            self.assertEqual(before.difference(run.client_shot("no-browser-after"))[1], 0, "the window changed")
            run.focus()
            e2e.press_focused_key("Escape")
            self.assertEqual(run.exit_code(), 0)
        finally:
            run.close()


if __name__ == "__main__":
    e2e.main(extra=("--music", "--invitation-link", "--control-player"))
