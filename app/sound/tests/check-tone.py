#!/usr/bin/env python3
"""Records what wave-tone.exe plays through the real winmm device and checks that the tone came out whole.

Runs inside `tools/wine-run --pulse`, which provides WINEPREFIX and a private PulseAudio server with the null
sink "cap". The recording is read on its own clock (bytes / 176,400 per second), since the monitor starts
delivering about a second after parec does.

Usage: check-tone.py WAVE-TONE.EXE
"""

import array
import math
import os
import subprocess
import sys
import time

RATE = 44100
WINDOW = RATE // 1000  # 1 ms (44 frames)
EXPECTED_SECONDS = 2.0
EXPECTED_HZ = 440.0
EXPECTED_LEVEL = 0.5 / math.sqrt(2)  # RMS of the sine, of full scale
LOUD = 0.05  # RMS of a window, of full scale, that counts as the tone
# Wine's path to PulseAudio drops a few milliseconds now and then even when one buffer holds the whole
# sound, so short silences inside the tone are reported, not failed; a lost or repeated buffer of the
# player (87 ms) still shows in the sound's own length.
ALLOWED_STRETCH = 0.2


def record_while(command, path):
    with open(path, "wb") as out:
        parec = subprocess.Popen(
            ["parec", "-d", "cap.monitor", "--format=s16le", f"--rate={RATE}", "--channels=2", "--latency-msec=20"],
            stdout=out,
        )
        try:
            deadline = time.monotonic() + 15
            while os.path.getsize(path) == 0:
                if time.monotonic() > deadline or parec.poll() is not None:
                    sys.exit("check-tone: the recording never started")
                time.sleep(0.05)
            run = subprocess.run(command, capture_output=True, text=True, timeout=60)
            time.sleep(0.5)  # the tail of the tone on its way through the server
        finally:
            parec.terminate()
            parec.wait(timeout=10)
    return run


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    exe = sys.argv[1]
    path = os.path.join(os.environ.get("LUMO_RUN_DIR", "."), "tone.raw")
    run = record_while(["wine", exe], path)
    print(run.stdout, end="")
    if run.returncode != 0:
        sys.exit(f"check-tone: wave-tone.exe exited with {run.returncode}: {run.stderr.strip()}")

    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    left = samples[0::2]
    rms = [
        math.sqrt(sum(s * s for s in left[i : i + WINDOW]) / WINDOW) / 32768.0
        for i in range(0, len(left) - WINDOW + 1, WINDOW)
    ]
    loud = [i for i, value in enumerate(rms) if value > LOUD]
    if not loud:
        sys.exit(
            f"check-tone: silence in {len(left) / RATE:.2f} s of recording (peak window RMS "
            f"{max(rms, default=0):.4f})"
        )
    first, last = loud[0], loud[-1]
    span = (last - first + 1) * WINDOW / RATE
    sounding = len(loud) * WINDOW / RATE
    gaps = [i for i in range(first, last) if rms[i] <= LOUD]
    level = sum(rms[i] for i in loud) / len(loud)

    # The pitch over the longest stretch without a dropout: whole periods between its first and last
    # upward zero crossing.
    runs, start = [], first
    for i in range(first, last + 2):
        if i > last or rms[i] <= LOUD:
            if i > start:
                runs.append((start, i))
            start = i + 1
    begin, end = max(runs, key=lambda run: run[1] - run[0])
    tone = left[begin * WINDOW : end * WINDOW]
    ups = [i for i in range(1, len(tone)) if tone[i - 1] < 0 <= tone[i]]
    hz = (len(ups) - 1) * RATE / (ups[-1] - ups[0]) if len(ups) > 1 else 0.0

    print(
        f"tone from {first * WINDOW / RATE:.3f} s to {(last + 1) * WINDOW / RATE:.3f} s of the recording: "
        f"{sounding:.3f} s sounding within {span:.3f} s ({len(gaps)} ms of dropouts), {hz:.1f} Hz, "
        f"RMS {level:.3f} of full scale"
    )

    faults = []
    if abs(sounding - EXPECTED_SECONDS) > 0.03:
        faults.append(f"sounded {sounding:.3f} s instead of {EXPECTED_SECONDS} s")
    if span - sounding > ALLOWED_STRETCH:
        faults.append(f"{span - sounding:.3f} s of silence inside the tone")
    if abs(hz - EXPECTED_HZ) > 3:
        faults.append(f"pitch {hz:.1f} Hz instead of {EXPECTED_HZ} Hz")
    if abs(level - EXPECTED_LEVEL) > 0.1 * EXPECTED_LEVEL:
        faults.append(f"level {level:.3f} instead of {EXPECTED_LEVEL:.3f}")
    if faults:
        sys.exit("check-tone: " + "; ".join(faults))


if __name__ == "__main__":
    main()
