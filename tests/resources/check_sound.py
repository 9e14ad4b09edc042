#!/usr/bin/env python3
"""Checks the background music file: its exact RIFF/WAVE layout, no clipping, a loop seam the player can
run through without a click, and sound from the very first second (recordings are matched against it).

Usage: check_sound.py WAV_FILE    exit 0 when every check passes, 1 when one fails, 2 when unreadable
"""

import array
import math
import struct
import sys

RATE = 44100
FRAMES = 1_464_120
DATA_BYTES = FRAMES * 4
HEADER = (
    b"RIFF"
    + struct.pack("<I", 70 + DATA_BYTES)
    + b"WAVE"
    + b"fmt "
    + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16)
    + b"LIST"
    + struct.pack("<I", 26)
    + b"INFO"
    + b"ISFT"
    + struct.pack("<I", 14)
    + b"Lavf58.76.100\0"
    + b"data"
    + struct.pack("<I", DATA_BYTES)
)
FILE_BYTES = len(HEADER) + DATA_BYTES  # 5,856,558

NEAR = RATE // 100  # the seam is judged against the 10 ms either side of it
SEAM_FACTOR = 4
SEAM_FLOOR = 4  # in steps of the last bit, so that near-silence is not judged on rounding noise
QUIET_DBFS = -40


def layout_faults(blob):
    faults = []
    if len(blob) != FILE_BYTES:
        frames = max(0, len(blob) - len(HEADER)) // 4
        faults.append(f"file is {len(blob)} bytes ({frames} frames of sound), not {FILE_BYTES} ({FRAMES} frames)")
    head = blob[: len(HEADER)]
    if head != HEADER:
        at = next((i for i, (a, b) in enumerate(zip(head, HEADER)) if a != b), len(head))
        faults.append(f"header differs from the expected layout at byte {at}")
    return faults


def clipping_faults(name, x):
    faults = []
    full = 32767
    run = 0
    worst = 0
    if max(x) >= full or min(x) <= -full:
        for prev, cur in zip(x, x[1:]):
            run = run + 1 if abs(prev) >= full and abs(cur) >= full and (prev > 0) == (cur > 0) else 0
            worst = max(worst, run)
    if worst:
        faults.append(f"{name}: {worst + 1} samples in a row at full scale (clipped)")
    # Neighbours more than half the range apart only come from a sum that wrapped around.
    jump = max(abs(b - a) for a, b in zip(x, x[1:]))
    if jump > full:
        faults.append(f"{name}: a jump of {jump} between neighbouring samples (overflow)")
    return faults


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values))


def seam_faults(name, x):
    """The loop runs x[-1] straight into x[0]: that step and the change of slope there must look like
    their neighbours."""
    around = list(x[-NEAR:]) + list(x[:NEAR])  # the seam lies between NEAR - 1 and NEAR
    steps = [b - a for a, b in zip(around, around[1:])]
    bends = [b - a for a, b in zip(steps, steps[1:])]
    seam = NEAR - 1
    faults = []
    for what, values, at in (("jump", steps, [seam]), ("change of slope", bends, [seam - 1, seam])):
        near = [v for i, v in enumerate(values) if i not in at]
        limit = SEAM_FACTOR * rms(near) + SEAM_FLOOR
        worst = max(abs(values[i]) for i in at)
        if worst > limit:
            faults.append(f"{name}: {what} of {worst} at the loop seam, typical near it {rms(near):.0f}")
    return faults


def start_faults(left, right):
    faults = []
    quarter = RATE // 4
    for k in range(4):
        part = left[k * quarter : (k + 1) * quarter] + right[k * quarter : (k + 1) * quarter]
        level = rms(part) / 32768
        dbfs = 20 * math.log10(level) if level else -math.inf
        if dbfs < QUIET_DBFS:
            faults.append(f"{k * 250}-{(k + 1) * 250} ms is near silent ({dbfs:.1f} dBFS)")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            blob = f.read()
    except OSError as e:
        print(f"cannot read {sys.argv[1]}: {e.strerror}", file=sys.stderr)
        return 2
    faults = layout_faults(blob)
    if not faults:
        samples = array.array("h")
        samples.frombytes(blob[len(HEADER) :])
        if sys.byteorder == "big":
            samples.byteswap()
        left, right = samples[0::2], samples[1::2]
        for name, x in (("left", left), ("right", right)):
            faults += clipping_faults(name, x)
            faults += seam_faults(name, x)
        faults += start_faults(left, right)
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        return 1
    print(f"ok: {sys.argv[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
