#!/usr/bin/env python3
"""The sound of an AVI file with 16-bit PCM audio (as RetroArch's recording
writes it): prints its sample rate, channel count, the frames of sound and
the mean period in frames of the first channel's rising zero crossings
(skipping the first ten, where a resampler rings), or 0 without them.

Usage: avi_tone.py FILE.avi
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
audio = bytearray()
rate = channels = 0


def walk(start, end, stream_type):
    global rate, channels
    at = start
    while at + 8 <= end:
        cid = data[at:at + 4]
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:min(end, at + 8 + size)]
        if cid in (b"RIFF", b"LIST"):
            stream_type = walk(at + 12, min(end, at + 8 + size), stream_type)
        elif cid == b"strh":
            stream_type = body[0:4]
        elif cid == b"strf" and stream_type == b"auds" and len(body) >= 16:
            format_tag, channels, rate = struct.unpack("<HHI", body[0:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if format_tag != 1 or bits != 16:
                sys.exit("not 16-bit PCM sound")
        elif cid[2:] == b"wb":
            audio.extend(body)
        at += 8 + size + (size & 1)
    return stream_type


walk(0, len(data), b"")
if not channels:
    sys.exit("no sound stream")
samples = struct.unpack("<%dh" % (len(audio) // 2), audio[:len(audio) // 2 * 2])
first = samples[::channels]
rises = [i for i in range(1, len(first)) if first[i - 1] <= 0 < first[i]]
period = (rises[-1] - rises[10]) / (len(rises) - 11) if len(rises) > 20 else 0
print(rate, channels, len(first), "%.3f" % period)
