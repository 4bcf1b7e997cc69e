#!/usr/bin/env python3
"""The 68000 core's speed against qemu-m68k on the same program in the same run.

    m68k_bench.py --m68krun build/tools/m68krun/m68krun [--runs 5]

Builds work.c (a mixed integer load of 68000 code) with the m68k cross
compiler, runs it under qemu-m68k -cpu m68000 and under m68krun --stats, checks
that both print the same line, and prints the best wall time of each, the
emulated clock (cycles counted by the core over m68krun's time), its factor
over the network board's 10 MHz and m68krun's time as a ratio to qemu's.
--check makes a short run that only compares the output (a test).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def best(command, runs):
    times, out, err = [], None, None
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, capture_output=True, check=True)
        times.append(time.perf_counter() - start)
        out, err = done.stdout, done.stderr
    return min(times), out, err


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--m68krun", required=True)
    p.add_argument("--qemu", default="qemu-m68k")
    p.add_argument("--gcc", default="m68k-linux-gnu-gcc")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--check", action="store_true", help="a short run that only compares the output")
    args = p.parse_args()
    if args.check:
        args.runs = 1
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "work")
        subprocess.run([args.gcc, "-m68000", "-O2", "-ffreestanding", "-nostdlib", "-static", "-Wl,-Ttext=0x1000",
                        "-DROUNDS=%d" % (4 if args.check else 160), os.path.join(HERE, "start.S"), os.path.join(HERE, "work.c"), "-o", program], check=True)
        qemu_time, qemu_out, _ = best([args.qemu, "-cpu", "m68000", program], args.runs)
        ours_time, ours_out, ours_err = best([args.m68krun, "--stats", program], args.runs)
    if qemu_out != ours_out:
        print("ERROR: m68krun printed %r, qemu-m68k %r" % (ours_out, qemu_out))
        return 1
    if args.check:
        print("m68krun and qemu-m68k agree: %s" % ours_out.decode().strip())
        return 0
    cycles = int(re.search(rb"(\d+) cycles", ours_err).group(1))
    mhz = cycles / ours_time / 1e6
    print("qemu-m68k: %.3f s; m68krun: %.3f s for %d cycles" % (qemu_time, ours_time, cycles))
    print("emulated clock %.0f MHz, %.1f times the network board's 10 MHz" % (mhz, mhz / 10))
    print("m68krun takes %.2f times qemu-m68k's time" % (ours_time / qemu_time))
    return 0


if __name__ == "__main__":
    sys.exit(main())
