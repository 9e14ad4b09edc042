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
FRAME_BYTES = 4
WINDOW = RATE // 100  # 10 ms
EXPECTED_SECONDS = 2.0
EXPECTED_HZ = 440.0
LOUD = 0.1  # RMS of a window, of full scale, that counts as the tone


def record_while(command, path):
    with open(path, "wb") as out:
        parec = subprocess.Popen(["parec", "-d", "cap.monitor", "--format=s16le", f"--rate={RATE}",
                                  "--channels=2", "--latency-msec=20"], stdout=out)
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


def windows_rms(left):
    rms = []
    for start in range(0, len(left) - WINDOW + 1, WINDOW):
        chunk = left[start:start + WINDOW]
        rms.append(math.sqrt(sum(s * s for s in chunk) / WINDOW) / 32768.0)
    return rms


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
    rms = windows_rms(left)
    loud = [i for i, value in enumerate(rms) if value > LOUD]
    if not loud:
        sys.exit(f"check-tone: silence in {len(left) / RATE:.2f} s of recording (peak window RMS "
                 f"{max(rms, default=0):.4f})")
    first, last = loud[0], loud[-1]
    seconds = (last - first + 1) * WINDOW / RATE
    tone = left[first * WINDOW:(last + 1) * WINDOW]
    # Whole periods between the first and the last upward zero crossing.
    ups = [i for i in range(1, len(tone)) if tone[i - 1] < 0 <= tone[i]]
    hz = (len(ups) - 1) * RATE / (ups[-1] - ups[0]) if len(ups) > 1 else 0.0
    inner = rms[first + 1:last]  # the edge windows hold part of the tone only
    level = sum(inner) / len(inner) if inner else 0.0
    lowest = min(inner, default=0.0)
    print(f"tone from {first * WINDOW / RATE:.3f} s to {(last + 1) * WINDOW / RATE:.3f} s of the recording: "
          f"{seconds:.3f} s, {hz:.1f} Hz, mean window RMS {level:.3f} (lowest {lowest:.3f}) of full scale")

    faults = []
    if abs(seconds - EXPECTED_SECONDS) > 0.05:
        faults.append(f"lasted {seconds:.3f} s instead of {EXPECTED_SECONDS} s")
    if abs(hz - EXPECTED_HZ) > 3:
        faults.append(f"pitch {hz:.1f} Hz instead of {EXPECTED_HZ} Hz")
    if lowest < level / 2:
        faults.append(f"a gap: a 10 ms window fell to RMS {lowest:.3f}")
    if faults:
        sys.exit("check-tone: " + "; ".join(faults))


if __name__ == "__main__":
    main()
