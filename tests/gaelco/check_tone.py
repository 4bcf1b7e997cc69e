#!/usr/bin/env python3
"""Checks a recorded square wave: check_tone.py WAV RATE HZ LEVEL.

From the first non-zero sample on, the left channel must hold only +LEVEL and
-LEVEL, and its sign changes must give HZ within 1 %; the right channel must
equal the left. Computed here from the file alone, never by the emulator."""
import sys
import wave
import struct

path, rate, hz, level = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
with wave.open(path, "rb") as w:
    assert w.getframerate() == rate, f"rate {w.getframerate()}"
    assert w.getnchannels() == 2, f"{w.getnchannels()} channels"
    assert w.getsampwidth() == 2
    frames = w.readframes(w.getnframes())
samples = struct.unpack(f"<{len(frames) // 2}h", frames)
left, right = samples[0::2], samples[1::2]
assert left == right, "the two channels differ"
start = next(i for i, v in enumerate(left) if v != 0)
tone = left[start:]
assert len(tone) > rate // 2, f"only {len(tone)} samples of tone"
levels = set(tone)
assert levels == {level, -level}, f"levels {sorted(levels)[:6]}"
changes = [i for i in range(1, len(tone)) if (tone[i] > 0) != (tone[i - 1] > 0)]
measured = (len(changes) - 1) / 2 / ((changes[-1] - changes[0]) / rate)
assert abs(measured - hz) < hz / 100, f"{measured:.1f} Hz, not {hz}"
print(f"{measured:.2f} Hz at {level}, {len(tone)} samples")
