"""Records what the program plays and finds a known sound in the recording, for the end-to-end tests.

The recording comes from the null sink's monitor through parec, into a file. Its own clock is the number of
bytes written so far: events are placed on it by reading the file's size at the moment they happen, never
by wall-clock time, since the monitor starts late and delivers in chunks.

The null sink records a stream at its own format and full volume unchanged, so `trace` follows a recording
frame for frame through a sound played over and over and places every break in it. The sound server is no
perfect tape: a new stream loses its first few milliseconds, and when the machine is busy the way from Wine
to the server falls silent for a while or drops a few frames. A `Control` player on a second sink, recorded
over the same time, shows which breaks that way made: those that it shares. `judge_seam` says whether a
loop ran from its last sample into its first, `out_of_order` whether a stretch played in order.

    python3 audio.py --self-test     checks the tracing and the judgement on recordings made here
"""

import array
import math
import operator
import os
import statistics
import subprocess
import sys
import threading
import time
import wave

RATE = 44100
CHANNELS = 2
FRAME_BYTES = 4
BYTES_PER_SECOND = RATE * FRAME_BYTES
QUIET = 8  # largest |sample| still counted as silence (-72 dBFS): the null sink gives exact zeros


def frame_at(seconds):
    """The frame at a point of a recording's clock; rounded, since such points often come from frames."""
    return int(round(seconds * RATE))


class Sound:
    """16-bit stereo frames, interleaved, with the views the matching needs."""

    def __init__(self, samples):
        self.samples = samples  # array('h'), left then right
        self._mono = None

    @property
    def frames(self):
        return len(self.samples) // CHANNELS

    def mono(self):
        """Left plus right, one value per frame."""
        if self._mono is None:
            self._mono = list(map(operator.add, self.samples[0::2], self.samples[1::2]))
        return self._mono

    def seconds(self):
        return self.frames / RATE


def read_wav(path):
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (CHANNELS, 2, RATE):
            raise ValueError("%s is not 44.1 kHz stereo 16-bit" % path)
        data = w.readframes(w.getnframes())
    samples = array.array("h")
    samples.frombytes(data)
    if sys.byteorder != "little":
        samples.byteswap()
    return Sound(samples)


def sound_bytes(sound):
    """The frames as s16le bytes, as a recording holds them."""
    samples = array.array("h", sound.samples)
    if sys.byteorder != "little":
        samples.byteswap()
    return samples.tobytes()


class Recorder:
    """parec on a monitor source, writing raw s16le stereo at 44.1 kHz into a file."""

    def __init__(self, path, source="cap.monitor"):
        self.path = path
        self._out = open(path, "wb")
        self.process = subprocess.Popen(
            [
                "parec",
                "-d",
                source,
                "--format=s16le",
                "--rate=%d" % RATE,
                "--channels=%d" % CHANNELS,
                "--latency-msec=20",
            ],
            stdout=self._out,
            stderr=subprocess.DEVNULL,
        )

    def wait_for_data(self, timeout=10.0):
        """The monitor delivers its first bytes about a second after parec starts: wait for them, so that
        nothing the program plays is missed."""
        deadline = time.monotonic() + timeout
        while os.path.getsize(self.path) == 0:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("parec delivered nothing from the monitor")
            time.sleep(0.01)

    def now(self):
        """Where the recording is now, in seconds of its own clock."""
        return os.path.getsize(self.path) / BYTES_PER_SECOND

    def wait_until(self, seconds, timeout=None):
        """Waits until the recording holds that many seconds."""
        deadline = time.monotonic() + (timeout if timeout is not None else seconds * 2 + 10)
        while self.now() < seconds:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("the recording stopped growing at %.2f s" % self.now())
            time.sleep(0.01)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._out.close()

    def sound(self):
        """What was recorded so far, whole frames only."""
        with open(self.path, "rb") as f:
            data = f.read()
        data = data[: len(data) - len(data) % FRAME_BYTES]
        samples = array.array("h")
        samples.frombytes(data)
        if sys.byteorder != "little":
            samples.byteswap()
        return Sound(samples)


def joined(*sounds):
    samples = array.array("h")
    for sound in sounds:
        samples.extend(sound.samples)
    return Sound(samples)


def sound_start(recording, from_s):
    """Seconds on the recording clock of the first sound at or after from_s; None if there is none."""
    mono = recording.mono()
    for f in range(frame_at(from_s), len(mono)):
        if not -2 * QUIET <= mono[f] <= 2 * QUIET:
            return f / RATE
    return None


def sound_end(recording, from_s, quiet_s=0.5):
    """Seconds on the recording clock where the sound stops: the first frame at or after from_s that is
    followed by at least quiet_s of silence. None if the sound never stops for that long."""
    mono = recording.mono()
    need = int(quiet_s * RATE)
    run = 0
    for f in range(frame_at(from_s), len(mono)):
        if -2 * QUIET <= mono[f] <= 2 * QUIET:
            run += 1
            if run >= need:
                return (f - run + 1) / RATE
        else:
            run = 0
    return None


def longest_silence(recording, from_s, to_s):
    """The longest run of silent frames between two points, in frames."""
    mono = recording.mono()
    longest = run = 0
    for value in mono[frame_at(from_s) : frame_at(to_s)]:
        if -2 * QUIET <= value <= 2 * QUIET:
            run += 1
            longest = max(longest, run)
        else:
            run = 0
    return longest


def silences(recording, from_s, to_s, at_least):
    """The runs of at least `at_least` silent frames between two points: (first frame, frames) each."""
    mono = recording.mono()
    first, last = frame_at(from_s), min(frame_at(to_s), len(mono))
    found, run = [], 0
    for f in range(first, last):
        if -2 * QUIET <= mono[f] <= 2 * QUIET:
            run += 1
            continue
        if run >= at_least:
            found.append((f - run, run))
        run = 0
    if run >= at_least:
        found.append((last - run, run))
    return found


def sounding_share(recording, from_s, to_s):
    """The share of the frames between two points that are not part of a silence of 1 ms or more."""
    frames = frame_at(to_s) - frame_at(from_s)
    silent = sum(n for _, n in silences(recording, from_s, to_s, RATE // 1000))
    return 1.0 - silent / frames if frames > 0 else 0.0


def shared_silence(other, first, frames, offset_s):
    """How many frames of a silence of the main recording, from its frame `first` on, the other recording
    was silent too; offset_s places the other's clock on the main one's (ClockLink.offset)."""
    mono = other.mono()
    start = max(first - frame_at(offset_s), 0)
    return sum(1 for v in mono[start : start + frames] if -2 * QUIET <= v <= 2 * QUIET)


def peak(recording, from_s, to_s):
    """The largest |left + right| over a span: at most 2 * QUIET where nothing plays."""
    return max((abs(v) for v in recording.mono()[frame_at(from_s) : frame_at(to_s)]), default=0)


def loudness(recording, from_s, to_s):
    """RMS of the mono mix over a span, in full-scale units of one channel (0..1)."""
    values = recording.mono()[frame_at(from_s) : frame_at(to_s)]
    if not values:
        return 0.0
    return math.sqrt(sum(v * v for v in values) / len(values)) / 65536.0


# Exact tracing. The null sink records a stream at its own format and full volume unchanged, sample for
# sample: where the program plays, the recording holds exactly the sound's frames. A break in that is a
# fault of the player or of the way to the sound server.

TRACE_PROBE = 32  # frames that must match where the sound resumes after a break
STOP_FRAMES = RATE // 2  # a silence this long at the end of a trace's span: the sound stopped


class Break:
    """Where a recording of a sound played over and over stops being the sound frame for frame. Positions
    in the sound count on across passes (pass * frames + frame). At recording frame `at` the sound's
    position `due` was due; `silence` frames of silence and then `garbled` frames that are not the sound
    follow, and at recording frame `back` the sound resumes at position `resumed` (None when it stopped)."""

    def __init__(self, at, due, silence, garbled, back, resumed):
        self.at, self.due, self.silence, self.garbled, self.back, self.resumed = (
            at,
            due,
            silence,
            garbled,
            back,
            resumed,
        )

    @property
    def lost(self):
        """Frames of the sound that never sounded (negative: sounded twice)."""
        return 0 if self.resumed is None else self.resumed - self.due

    @property
    def hole(self):
        """How far the recording strays from the due sound, in frames: the silence, what was not the
        sound, and the frames lost or played twice."""
        return self.silence + self.garbled + abs(self.lost)

    def touches(self, position):
        """Whether the frames before and at `position` failed to sound one right after the other."""
        if self.resumed is None:
            return self.due <= position
        return min(self.due, self.resumed) <= position <= max(self.due, self.resumed)

    def describe(self):
        text = "at %.4f s (position %d): %d frames of silence" % (self.at / RATE, self.due, self.silence)
        if self.garbled:
            text += ", %d frames not the sound" % self.garbled
        if self.resumed is None:
            return text + ", then no more sound"
        return text + ", then on at position %d (%+d frames)" % (self.resumed, self.lost)


class Trace:
    """A recording followed frame by frame through a sound played over and over."""

    def __init__(self, frames, onset, first, breaks, end):
        self.frames = frames  # of one pass
        self.onset = onset  # recording frame where the sound begins
        self.first = first  # the sound's position sounding there
        self.breaks = breaks
        self.end = end  # recording frame up to which the trace went
        self.reached = None  # the furthest position that sounded

    def touching(self, position):
        return [b for b in self.breaks if b.touches(position)]

    def due_frame(self, position):
        """The recording frame where a position after the last break sounds, or would sound if the music
        played on."""
        start, at = self.onset, self.first
        for b in self.breaks:
            if b.resumed is None:
                break
            start, at = b.back, b.resumed
        return start + position - at

    def frame_of(self, position):
        """The recording frame where a position sounded, if it sounded in the trace."""
        start, at = self.onset, self.first
        for b in self.breaks:
            if at <= position < b.due:
                return start + position - at
            if b.resumed is None:
                return None
            start, at = b.back, b.resumed
        return start + position - at if at <= position <= self.reached else None


def trace(sound, recording, from_s, to_s, search_s=1.0):
    """Follows the recording from its first sound at or after from_s up to to_s (or a stop) through
    `sound` played over and over, frame for frame. The first sound must be the sound's, exactly, within
    search_s; a recording that is not raises AssertionError. After a break the sound is looked for from
    a second before the position due to two seconds after it, then anywhere in it."""
    music = sound_bytes(sound)
    frames = len(music) // FRAME_BYTES
    loop = music + music[: FRAME_BYTES * (4 * RATE)]
    rec = sound_bytes(recording)
    end = min(frame_at(to_s), len(rec) // FRAME_BYTES)
    zero = b"\0" * FRAME_BYTES

    def at(frame, count=1):
        return rec[frame * FRAME_BYTES : (frame + count) * FRAME_BYTES]

    def sound_at(position, count=1):
        offset = position % frames
        return loop[offset * FRAME_BYTES : (offset + count) * FRAME_BYTES]

    def find(frame, low, high):
        """The positions low..high (within three seconds) where the probe at `frame` sounds."""
        probe = at(frame, TRACE_PROBE)
        if len(probe) < TRACE_PROBE * FRAME_BYTES:
            return []
        base = low - low % frames
        window = loop[(low - base) * FRAME_BYTES : (high - base + TRACE_PROBE) * FRAME_BYTES]
        found, i = [], window.find(probe)
        while i >= 0:
            if i % FRAME_BYTES == 0:
                found.append(low + i // FRAME_BYTES)
            i = window.find(probe, i + 1)
        return found

    def locate(frame, due):
        """Where the sound resumes at `frame`: the position nearest to the one due."""
        near = find(frame, max(due - RATE, 0), due + 2 * RATE)
        if not near:
            start = due - due % frames
            near = [p + k * frames for p in find(frame, start, start + frames - 1) for k in (-1, 0, 1)]
        near = [p for p in near if p >= 0]
        return min(near, key=lambda p: abs(p - due)) if near else None

    f = frame_at(from_s)
    while f < end and at(f) == zero:
        f += 1
    onset, limit = f, min(end, f + int(search_s * RATE))
    first = None
    while f < limit and first is None:
        located = find(f, 0, frames - 1)
        first = located[0] if located else None
        if first is None:
            f += 1
    if first is None:
        raise AssertionError("the sound from %.3f s on is not the music frame for frame" % (onset / RATE))
    result = Trace(frames, f, first, [], end)
    position = first
    while f < end:
        n = min(4096, end - f)
        if at(f, n) == sound_at(position, n):
            f += n
            position += n
            continue
        # The first frame that differs: the longest prefix that matches, by halving.
        lo, hi = 0, n
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if at(f, mid) == sound_at(position, mid):
                lo = mid
            else:
                hi = mid
        f += lo
        position += lo
        start, silence, garbled = f, 0, 0
        while f < end and at(f) == zero:
            f += 1
            silence += 1
        resumed = None
        while f < end and garbled <= RATE // 10:
            resumed = locate(f, position)
            if resumed is not None:
                break
            f += 1
            garbled += 1
        if resumed is None and f >= end and garbled <= RATE // 10 and (garbled or silence < STOP_FRAMES):
            f = start
            break  # the span ends inside a break: what follows is not known
        result.breaks.append(Break(start, position, silence, garbled, f, resumed))
        if resumed is None:
            break  # silent to the end of the span, or no sound of ours for 0.1 s
        position = resumed
    result.end = f
    result.reached = position - 1
    return result


def out_of_order(played, most_silence, most_slip, control=None, offset_s=0.0):
    """The first break of a trace that no dropout of the sound server explains: one that the music does
    not come through within most_silence frames of silence, or after which it goes on more than
    most_slip frames from where it was. With a control recording (placed on the trace's clock by
    offset_s), only the frames of a silence that the control played through count. None when the music
    played in order."""
    for b in played.breaks:
        if b.resumed is None or abs(b.lost) > most_slip:
            return b
        missing = b.silence + b.garbled
        if control is not None:
            missing -= shared_silence(control, b.at, missing, offset_s)
        if missing > most_silence:
            return b
    return None


# The seam: the frame after a pass's last is its first. A hole there this long fails whatever else is
# seen; a shorter one is the sound server's only when the control shows a dropout at the same moment.
SEAM_HOLE_FRAMES = RATE // 50  # 20 ms
SHARED_S = 0.1  # a dropout of the control this near in time has the same cause


class Seam:
    """How one seam of the loop sounded: 'clean', 'spoiled' (by the sound server: judge the next one) or
    'fault'."""

    def __init__(self, number, kind, text):
        self.number, self.kind, self.text = number, kind, text


def judge_seam(number, program, control, offset_s):
    """Judges seam `number` (1: from the first pass into the second) of the program's trace, against the
    control's trace placed on the program's clock by offset_s. A fault of the program's player shows in its
    stream only, and at every seam. Most dropouts of the way from Wine to the server under load hit every
    stream at once, to within a few milliseconds (9 of 13 in five loaded runs of 110 s); the others are as
    short, about 10 ms of sound, and so touch the one transition of a seam about once in 10,000 seams. So a
    short hole that the control shares spoils the seam, and any other hole is the player's."""
    seam = number * program.frames
    name = "seam %d" % number
    if program.reached < seam + RATE // 2:
        stop = program.breaks[-1] if program.breaks and program.breaks[-1].resumed is None else None
        return Seam(
            number,
            "fault",
            "%s: the sound did not play on to half a second after it%s"
            % (name, ": it stopped " + stop.describe() if stop else ""),
        )
    touching = program.touching(seam)
    if not touching:
        return Seam(
            number,
            "clean",
            "%s at %.4f s: the pass's last sample is followed straight by its first"
            % (name, program.frame_of(seam) / RATE),
        )
    hole = sum(b.hole for b in touching)
    what = "%s: a hole of %d frames (%.1f ms): %s" % (
        name,
        hole,
        hole * 1000 / RATE,
        "; ".join(b.describe() for b in touching),
    )
    if hole >= SEAM_HOLE_FRAMES:
        return Seam(number, "fault", what)
    shared = [c for c in control.breaks for b in touching if abs(c.at / RATE + offset_s - b.at / RATE) <= SHARED_S]
    if shared:
        return Seam(
            number,
            "spoiled",
            "%s; the control dropped out at the same time (%s): the sound server's" % (what, shared[0].describe()),
        )
    return Seam(number, "fault", "%s; the control played on: the player's" % what)


class ClockLink:
    """Two recordings, each on its own clock, sampled at the same moments, so that a point of one can be
    placed on the other's clock. Both run at the sample rate; they differ by when each monitor began to
    deliver. parec writes in chunks of some milliseconds, so one sample is off by up to a chunk; the
    median of many is not."""

    def __init__(self, main, other, every_s=0.05):
        self.main, self.other = main, other
        self.differences = []
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._sample, args=(every_s,), daemon=True)
        self._thread.start()

    def _sample(self, every_s):
        while not self._done.wait(every_s):
            main, other = self.main.now(), self.other.now()
            if min(main, other) >= 0.5:  # both monitors deliver in earnest
                self.differences.append(main - other)

    def offset(self):
        """Seconds to add to a point of the other recording's clock to place it on the main one's."""
        if not self.differences:
            raise AssertionError("the two recordings were never sampled together")
        return statistics.median(self.differences)

    def stop(self):
        self._done.set()
        self._thread.join()


CONTROL_SINK = "control"
CONTROL_DEVICE = "LumoControl"  # the sink's description, which Wine gives the wave device as its name


class Control:
    """A plain looping player of the same sound (loop-control.exe, through winmm, a whole pass always
    queued behind the one playing) on a null sink of its own on the same sound server, recorded over the
    same time. Its recording shows the dropouts of the way from Wine to the server at that time; a fault
    of the program's player cannot reach it."""

    def __init__(self, player, wav_path, path, seconds):
        module = subprocess.run(
            [
                "pactl",
                "load-module",
                "module-null-sink",
                "sink_name=" + CONTROL_SINK,
                "rate=%d" % RATE,
                "channels=%d" % CHANNELS,
                "sink_properties=device.description=" + CONTROL_DEVICE,
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=30,
        )
        if module.returncode != 0:
            raise AssertionError("no control sink: %s" % module.stderr.decode().strip())
        self.module = module.stdout.decode().strip()
        self.recorder = Recorder(path, source=CONTROL_SINK + ".monitor")
        self.process = None
        try:
            self.recorder.wait_for_data()
            windows_wav = "Z:" + os.path.abspath(wav_path).replace("/", "\\")
            self.process = subprocess.Popen(
                ["wine", player, windows_wav, CONTROL_DEVICE, str(int(seconds))],
                stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL,
            )
            said = []
            for line in self.process.stdout:
                said.append(line.decode(errors="replace").strip())
                if said[-1] == "playing=1":
                    break
            else:
                raise AssertionError("the control player did not start: %s" % "; ".join(said))
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process.stdout.close()
        self.recorder.stop()
        subprocess.run(
            ["pactl", "unload-module", self.module], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30
        )


def _self_test():
    """The tracing and the seam's judgement on recordings made here from a noise 'sound' of one second,
    as a null sink would record them: the player's faults and the sound server's dropouts, each where it
    tells the two apart."""
    import random

    frames = RATE
    noise = random.Random(14)
    sound = Sound(array.array("h", (noise.choice((-1, 1)) * noise.randint(1, 20000) for _ in range(2 * frames))))

    def play(start, stop):
        """The sound's positions start..stop-1, counted on across passes."""
        out = array.array("h")
        position = start
        while position < stop:
            offset = position % frames
            take = min(stop - position, frames - offset)
            out.extend(sound.samples[offset * CHANNELS : (offset + take) * CHANNELS])
            position += take
        return out

    def silence(count):
        return array.array("h", bytes(count * FRAME_BYTES))

    def recording(*pieces):
        return joined(*(Sound(piece) for piece in pieces))

    lead = RATE  # frames of silence before the sound: the recording starts before the program
    blank = 220  # the null sink blanks a new stream's first frames
    # A dropout of the way to the server: 440 frames of silence, and 100 frames of the sound lost.
    dropout_at = frames // 2

    def server_dropout(at):
        return [play(blank, at), silence(440), play(at + 100, 3 * frames)]

    control_shift = RATE // 2  # the control's recording starts half a second later

    def control_dropping_at(frame):
        """A control that drops out when the program's recording is at `frame`."""
        position = frame - lead
        return recording(
            silence(lead - control_shift), play(0, position), silence(440), play(position + 100, 4 * frames)
        )

    def control_stalling_at(frame, count):
        """A control that falls silent for `count` frames when the program's recording is at `frame`."""
        position = frame - lead
        return recording(silence(lead - control_shift), play(0, position), silence(count), play(position, 4 * frames))

    seam_frame = lead + frames - blank  # where seam 1 sounds in a program recording without breaks
    short_hole = [silence(lead), play(blank, frames), silence(600), play(frames, 3 * frames)]
    dry_seam = [silence(lead), play(blank, frames), silence(1103), play(frames, 3 * frames)]
    playing_on = recording(silence(lead - control_shift), play(0, 3 * frames))
    cases = [
        # name, program pieces, control, seam verdict, breaks (due, silence, lost), the pass in order
        (
            "straight through, with a server dropout inside the pass",
            [silence(lead)] + server_dropout(dropout_at),
            playing_on,
            "clean",
            [(dropout_at, 440, 100)],
            True,
        ),
        ("the device ran dry at the seam for 25 ms", dry_seam, playing_on, "fault", [(frames, 1103, 0)], True),
        (
            "a 25 ms hole at the seam fails though the control shares it",
            dry_seam,
            control_dropping_at(seam_frame),
            "fault",
            [(frames, 1103, 0)],
            True,
        ),
        (
            "a short hole at the seam that the control shares",
            short_hole,
            control_dropping_at(seam_frame + 100),
            "spoiled",
            [(frames, 600, 0)],
            True,
        ),
        (
            "a short hole at the seam that the control does not share",
            short_hole,
            control_dropping_at(seam_frame + RATE // 4),
            "fault",
            [(frames, 600, 0)],
            True,
        ),
        (
            "the frames around the seam blanked",
            [silence(lead), play(blank, frames - 200), silence(400), play(frames + 200, 3 * frames)],
            playing_on,
            "fault",
            [(frames - 200, 400, 400)],
            True,
        ),
        (
            "the last buffer of the pass lost",
            [silence(lead), play(blank, frames - 3840), play(frames, 3 * frames)],
            playing_on,
            "fault",
            [(frames - 3840, 0, 3840)],
            False,
        ),
        (
            "the last buffer of the pass played twice",
            [silence(lead), play(blank, frames), play(frames - 3840, 3 * frames)],
            playing_on,
            "fault",
            [(frames, 0, -3840)],
            False,
        ),
        # Inside a pass only the order tells: the seam itself is whole.
        (
            "a restart from the first sample inside the pass",
            [silence(lead), play(blank, dropout_at), play(0, 3 * frames)],
            playing_on,
            "clean",
            [(dropout_at, 0, -dropout_at)],
            False,
        ),
        (
            "a late buffer inside the pass",
            [silence(lead), play(blank, dropout_at), silence(4000), play(dropout_at, 3 * frames)],
            playing_on,
            "clean",
            [(dropout_at, 4000, 0)],
            False,
        ),
        (
            "a long stall of the way to the server inside the pass, which the control shares",
            [silence(lead), play(blank, dropout_at), silence(4000), play(dropout_at, 3 * frames)],
            control_stalling_at(lead + dropout_at - blank, 4000),
            "clean",
            [(dropout_at, 4000, 0)],
            True,
        ),
        (
            "the sound stops before the seam",
            [silence(lead), play(blank, frames - 1000), silence(frames)],
            playing_on,
            "fault",
            [(frames - 1000, frames, None)],
            False,
        ),
    ]
    failures = []
    offset_s = control_shift / RATE
    for name, pieces, control, verdict, breaks, in_order in cases:
        program = trace(sound, recording(*pieces), 0, 10)
        control_trace = trace(sound, control, 0, 10)
        got = [(b.due, b.silence, b.lost if b.resumed is not None else None) for b in program.breaks]
        if got != breaks:
            failures.append("%s: breaks %r, want %r" % (name, got, breaks))
        seam = judge_seam(1, program, control_trace, offset_s)
        if seam.kind != verdict:
            failures.append("%s: %s, want %s (%s)" % (name, seam.kind, verdict, seam.text))
        # Only a server's dropout passes as one: short, and the music on within a few milliseconds.
        stray = out_of_order(program, 3840, 441, control, offset_s)
        if (stray is None) != in_order:
            failures.append("%s: in order %s, want %s" % (name, stray is None, in_order))
        print("%s: %s%s" % (name, seam.text, "; out of order " + stray.describe() if stray else ""))
    # Where the seam sounded, through a dropout before it.
    program = trace(sound, recording(silence(lead), *server_dropout(dropout_at)), 0, 10)
    if program.frame_of(frames) != seam_frame + 440 - 100 or program.frame_of(dropout_at + 50) is not None:
        failures.append("frame_of: %r, %r" % (program.frame_of(frames), program.frame_of(dropout_at + 50)))
    try:
        trace(sound, recording(silence(lead), play(blank, frames)[::-1]), 0, 10)
        failures.append("a recording that is not the sound was traced")
    except AssertionError:
        pass
    for failure in failures:
        print("FAILED " + failure)
    print("audio self-test: %s" % ("%d failed" % len(failures) if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] != ["--self-test"]:
        sys.exit("usage: audio.py --self-test")
    sys.exit(_self_test())
