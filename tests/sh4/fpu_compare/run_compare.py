#!/usr/bin/env python3
"""Runs random SH-4 instruction cases under qemu-sh4 and under sh4run and compares them.

CI runs a fixed seed (see tests/sh4/CMakeLists.txt):
    run_compare.py --sh4run build/tools/sh4run --seed 1 --cases 3000

A longer run with a new seed, by hand:
    run_compare.py --sh4run build/tools/sh4run --seed $RANDOM --cases 100000 --keep /tmp/sh4cmp

Each program holds --per-program cases (gen.py). The first case whose record
differs is printed with its instructions and every field that differs, and
the run fails; the program's source stays in --keep (or a temporary folder
that is named). Known differences of qemu are listed in gen.QEMU_NOT_A_REFERENCE
and are either never generated or tolerated as the comparison below says.

--qemu-only runs the programs under qemu alone, to check that every generated
case is one qemu can run (no illegal instruction, every record written).
"""

import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

FIELDS = (["window+0x%02X" % (4 * i) for i in range(64)] + ["R%d" % i for i in range(16)] +
          ["T", "MACH", "MACL", "PR", "GBR", "FPUL", "FPSCR"] + ["FR%d" % i for i in range(16)] +
          ["XF%d" % i for i in range(16)])
assert len(FIELDS) == gen.RECORD_WORDS
I_FPUL, I_FPSCR, I_FR, I_XF = 64 + 16 + 5, 64 + 16 + 6, 64 + 16 + 7, 64 + 16 + 7 + 16


def nan32(v):
    return (v & 0x7FFFFFFF) > 0x7F800000


def nan64(v):
    return (v & 0x7FFFFFFFFFFFFFFF) > 0x7FF0000000000000


def differences(kind, ref, got):
    """Fields that differ between qemu's record (ref) and sh4run's (got)."""
    out = []
    arith = kind.startswith("farith")
    for i, (a, b) in enumerate(zip(ref, got)):
        if a == b:
            continue
        if arith and i == I_FPSCR and (a & ~0x3FFFC) == (b & ~0x3FFFC):
            continue  # qemu's flag and cause bits
        if arith and i == I_FPUL and (nan32(a) and nan32(b) or (a, b) == (0x7FFFFFFF, 0x80000000)):
            continue  # NaN payload; FTRC's answer out of range
        if kind == "farith_s" and i >= I_FR and nan32(a) and nan32(b):
            continue
        if kind == "farith_d" and i >= I_FR:
            even = i - ((i - I_FR) & 1)
            pa = (ref[even] << 32) | ref[even + 1]
            pb = (got[even] << 32) | got[even + 1]
            if nan64(pa) and nan64(pb):
                continue
        out.append((FIELDS[i], a, b))
    return out


def records(data):
    n = len(data) // gen.RECORD_BYTES
    return [struct.unpack_from("<%dI" % gen.RECORD_WORDS, data, k * gen.RECORD_BYTES) for k in range(n)]


def run(cmd, timeout=120):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return None, b"", b"timed out"


def one_program(args, folder, number):
    first = number * args.per_program
    count = min(args.per_program, args.cases - first)
    seed = args.seed * 1000003 + number
    asm, cases = gen.make_program(seed, first, count)
    src = os.path.join(folder, "p%05d.S" % number)
    elf = os.path.join(folder, "p%05d.elf" % number)
    with open(src, "w") as f:
        f.write(asm)
    rc, _, err = run([args.gcc, "-nostdlib", "-static", "-ffreestanding", "-o", elf, src])
    if rc != 0:
        return number, "assembling %s failed:\n%s" % (src, err.decode(errors="replace")), cases
    qrc, qout, qerr = run([args.qemu, elf])
    if qrc != 0 or len(qout) != count * gen.RECORD_BYTES:
        return number, ("qemu-sh4 did not run %s through (exit %s, %d of %d records): a generated case is "
                        "not one qemu serves\n%s" % (src, qrc, len(qout) // gen.RECORD_BYTES, count,
                                                     qerr.decode(errors="replace")[-2000:])), cases
    if args.qemu_only:
        return number, None, cases
    src_rc, sout, serr = run([args.sh4run, elf])
    ref, got = records(qout), records(sout)
    for k, case in enumerate(cases):
        if k >= len(got):
            return number, ("sh4run stopped before case %d of %s (exit %s, %d records)\n%s\n%s" % (
                case.index, src, src_rc, len(got), serr.decode(errors="replace")[-2000:],
                describe(case))), cases
        diff = differences(case.kind, ref[k], got[k])
        if diff:
            lines = ["case %d (%s) of %s differs:" % (case.index, case.kind, src), describe(case)]
            lines += ["  %-12s qemu 0x%08X  sh4run 0x%08X" % d for d in diff]
            return number, "\n".join(lines), cases
    if len(sout) != len(qout) or src_rc != qrc:
        return number, "sh4run printed %d bytes and exited %s; qemu-sh4 %d bytes and exit %s (%s)" % (
            len(sout), src_rc, len(qout), qrc, src), cases
    return number, None, cases


def describe(case):
    return "  instructions:\n" + "\n".join("    " + l for l in case.lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sh4run", help="path of the sh4run tool")
    ap.add_argument("--qemu", default="qemu-sh4")
    ap.add_argument("--gcc", default="sh4-linux-gnu-gcc")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cases", type=int, default=3000)
    ap.add_argument("--per-program", type=int, default=150)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--keep", help="folder for the programs (kept); default: a temporary one, removed on success")
    ap.add_argument("--qemu-only", action="store_true")
    args = ap.parse_args()
    if not args.qemu_only and not args.sh4run:
        ap.error("--sh4run is needed (or --qemu-only)")
    for tool in [args.qemu, args.gcc] + ([] if args.qemu_only else [args.sh4run]):
        if shutil.which(tool) is None:
            print("ERROR: %s not found" % tool)
            return 2

    folder = args.keep or tempfile.mkdtemp(prefix="sh4cmp-")
    os.makedirs(folder, exist_ok=True)
    programs = (args.cases + args.per_program - 1) // args.per_program
    failures = []
    kinds = {}
    shapes = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for number, problem, cases in pool.map(lambda n: one_program(args, folder, n), range(programs)):
            for c in cases:
                kinds[c.kind] = kinds.get(c.kind, 0) + 1
                shapes.update(filter(None, map(gen.shape, c.lines)))
            if problem:
                failures.append((number, problem))
    summary = ", ".join("%d %s" % (kinds[k], k) for k in sorted(kinds))
    missing = sorted(gen.EXPECTED_SHAPES - shapes)
    summary += "; %d of %d forms" % (len(gen.EXPECTED_SHAPES) - len(missing), len(gen.EXPECTED_SHAPES))
    if missing and args.cases >= 3000:
        # A run this long meets every form; missing ones mean the generator lost them.
        failures.append((-1, "forms never generated: " + ", ".join(missing)))
    if failures:
        print(failures[0][1])
        print("FAILED: %d of %d programs differ (seed %d; %s); programs kept in %s" % (
            len(failures), programs, args.seed, summary, folder))
        return 1
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    print("%d cases in %d programs %s (seed %d; %s)" % (
        args.cases, programs, "run under qemu-sh4" if args.qemu_only else "match qemu-sh4", args.seed, summary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
