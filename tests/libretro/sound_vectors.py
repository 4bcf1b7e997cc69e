#!/usr/bin/env python3
# Expected outputs of the sound mixes, worked out here from the mixing rules
# alone (none of the core's code is run): python3 sound_vectors.py >
# sound_vectors.inc. The output is checked in beside this script.
#
# Rules: a level's gain is 10^(dB/20) * 32768 rounded half away from zero; a
# scaled sample is (s * gain) >> 15 (arithmetic) limited to 16 bits; the
# Hikaru "mix" adds board 1's (s * gain) >> 15 to board 0 and limits once
# after the sum; board 1 beyond its end is silence. The woofer filter is
# the second-order Butterworth low-pass whose 120 Hz coefficients are given
# as literals below; its output is rounded half away from zero and limited.
import math

def half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)

def limit(v):
    return max(-32768, min(32767, v))

def gain(db):
    return half_away(10 ** (db / 20) * 32768)

def scaled(s, g):
    return limit((s * g) >> 15)

def hikaru(mode, multichannel, g, b0, b1):
    b1x = lambda i: b1[i] if i < len(b1) else 0
    out = []
    if mode == "quad" and multichannel:
        for i in range(1, len(b0), 2):
            out += [b0[i - 1], b0[i], scaled(b1x(i - 1), g), scaled(b1x(i), g)]
        return 4, out
    for i in range(len(b0)):
        if mode == "option":
            out.append(b1x(i))
        elif mode in ("mix", "quad"):
            out.append(limit(b0[i] + ((b1x(i) * g) >> 15)))
        else:
            out.append(b0[i])
    return 2, out

B0, B1 = 0.00013461001265551405, 0.0002692200253110281
A1, A2 = -1.9669160329571955, 0.9674544730078176

class Filter:
    def __init__(self):
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0
    def step(self, x):
        x = float(x)
        y = B0 * x + B1 * self.x1 + B0 * self.x2 - A1 * self.y1 - A2 * self.y2
        self.x2, self.x1, self.y2, self.y1 = self.x1, x, self.y1, y
        return limit(half_away(y))

def gaelco(mode, multichannel, g, filt, m, s):
    if mode == "main": kind = "main"
    elif mode == "option": kind = "woofer"
    elif mode == "quad" and multichannel: kind = "four"
    else: kind = "both"
    filtered = kind in ("woofer", "both")
    w = []
    for k in range(len(s) // 2):
        v = filt.step(s[2 * k]) if filtered else s[2 * k]
        w += [v, v]
    w = [scaled(v, g) for v in w]
    wx = lambda i: w[i] if i < len(w) else 0
    out = []
    for i in range(1, len(m), 2):
        if kind == "main": out += [m[i - 1], m[i]]
        elif kind == "woofer": out += [wx(i - 1), wx(i)]
        elif kind == "both": out += [limit(m[i - 1] + wx(i - 1)), limit(m[i] + wx(i))]
        else: out += [m[i - 1], m[i], wx(i - 1), wx(i)]
    return (4 if kind == "four" else 2), out

def arr(v):
    return "{" + ", ".join(str(x) for x in v) + "}"

print("// Made by sound_vectors.py; do not edit.")
print("// clang-format off")
print("struct GainVector { double db; int64_t gain; };")
print("inline const GainVector kGainVectors[] = {" +
      ", ".join("{%d, %d}" % (db, gain(db)) for db in range(-24, 13)) + "};")
# Levels whose gain falls exactly on a half (checked here), where rounding
# half away from zero differs from rounding to even or truncating.
halves = []
for k in range(1, 200):
    db = 20 * math.log10((k + 0.5) / 32768)
    if 10 ** (db / 20) * 32768 == k + 0.5 and k % 2 == 0:
        halves.append("{%r, %d}" % (db, gain(db)))
    if len(halves) == 3:
        break
print("inline const GainVector kHalfGainVectors[] = {" + ", ".join(halves) + "};")

# Hikaru: two boards of one frame each.
b0 = [1000, -1000, 30000, -30000, 32767, -32768, -30000, 30000, 5, -5, 0, 0]
b1 = [2000, -2000, 5000, -5000, 1, -1, 20000, -20000, 16384, -16384]  # two samples short
cases = []
for mode, mc, db in [("mix", False, 0), ("mix", False, 12), ("mix", True, -12), ("quad", False, 12),
                     ("quad", True, 12), ("quad", True, 0), ("option", False, 12), ("option", True, -24),
                     ("main", False, 12), ("main", True, 0)]:
    ch, out = hikaru(mode, mc, gain(db), b0, b1)
    cases.append('{"%s", %s, %d, %d, %s}' % (mode, "true" if mc else "false", db, ch, arr(out)))
print("inline const std::vector<int16_t> kHikaruBoard0 = %s;" % arr(b0))
print("inline const std::vector<int16_t> kHikaruBoard1 = %s;" % arr(b1))
print("struct MixVector { const char* mode; bool multichannel; int db; uint32_t channels; std::vector<int16_t> out; };")
print("inline const MixVector kHikaruVectors[] = {\n  " + ",\n  ".join(cases) + "};")

# Gaelco: three frames in a row through one filter, the second pair one
# frame shorter in the last frame.
frames_m = [[(k * 997) % 20001 - 10000 for k in range(16)],
            [32000 if k % 2 == 0 else -32000 for k in range(16)],
            [(k * 331) % 4001 - 2000 for k in range(16)]]
frames_s = [[30000 if k % 4 < 2 else -30000 for k in range(16)],
            [20000] * 16,
            [-25000] * 12]
print("inline const std::vector<int16_t> kGaelcoMain[3] = {%s};" % ", ".join(arr(f) for f in frames_m))
print("inline const std::vector<int16_t> kGaelcoSecond[3] = {%s};" % ", ".join(arr(f) for f in frames_s))
gcases = []
for mode, mc, db in [("mix", False, 0), ("mix", True, 12), ("option", False, 6), ("quad", True, 0),
                     ("quad", False, -6), ("main", False, 12)]:
    filt = Filter()
    outs = []
    for fm, fs in zip(frames_m, frames_s):
        ch, out = gaelco(mode, mc, gain(db), filt, fm, fs)
        outs += out
    gcases.append('{"%s", %s, %d, %d, %s}' % (mode, "true" if mc else "false", db, ch, arr(outs)))
print("inline const MixVector kGaelcoVectors[] = {\n  " + ",\n  ".join(gcases) + "};")

# The filter alone on a step of full scale: 64 outputs.
filt = Filter()
print("inline const std::vector<int16_t> kFilterStep = %s;" % arr([filt.step(32767) for _ in range(64)]))
print("// clang-format on")
