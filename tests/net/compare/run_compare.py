#!/usr/bin/env python3
"""Runs random 68000 instruction cases under qemu-m68k -cpu m68000 and under m68krun and compares them.

CI runs a fixed seed (see tests/net/CMakeLists.txt):
    run_compare.py --m68krun build/tools/m68krun/m68krun --seed 1 --cases 3000

A longer run with a new seed, by hand (or through CTest:
VESK_M68K_COMPARE_CASES=100000 VESK_M68K_COMPARE_SEED=$RANDOM ctest -R m68k_compare):
    run_compare.py --m68krun build/tools/m68krun/m68krun --seed $RANDOM --cases 100000 --keep /tmp/m68kcmp

The first case whose record differs is printed with its instructions and
every field that differs, and the run fails; the program's source stays in
--keep (or a temporary folder that is named). What qemu is no reference for
is listed at the top of gen.py.

--text links the code elsewhere (CI also runs it at 0x80001000, where the
program counter's top byte is set); the data stays low.

--qemu-only runs the programs under qemu alone, to check that every
generated case is one qemu runs (no signal, every record written).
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

FIELDS = ["D%d" % n for n in range(8)] + ["A%d" % n for n in range(7)]


def records(data):
    return [data[k:k + gen.RECORD_BYTES] for k in range(0, len(data), gen.RECORD_BYTES)]


def differences(case, ref, got):
    out = []
    r_regs, g_regs = struct.unpack(">15I", ref[:60]), struct.unpack(">15I", got[:60])
    for name, a, b in zip(FIELDS, r_regs, g_regs):
        if a != b:
            out.append("%s: qemu %08X, ours %08X" % (name, a, b))
    mask = case.mask
    r_sr, g_sr = struct.unpack(">H", ref[60:62])[0], struct.unpack(">H", got[60:62])[0]
    if case.overflow_masks_nz and r_sr & 2:
        mask &= ~0x0C
    if (r_sr ^ g_sr) & mask:
        out.append("CCR: qemu %02X, ours %02X (compared bits %02X)" % (r_sr & 0x1F, g_sr & 0x1F, mask))
    for k in range(64, gen.RECORD_BYTES):
        if ref[k] != got[k]:
            out.append("scratch+%d: qemu %02X, ours %02X" % (k - 64, ref[k], got[k]))
    return out


def run_program(args, folder, index, cases):
    name = os.path.join(folder, "p%d" % index)
    with open(name + ".s", "w") as f:
        f.write(gen.program(cases))
    subprocess.run([args.as_, "-m68000", name + ".s", "-o", name + ".o"], check=True)
    subprocess.run([args.ld, "-Ttext=0x%x" % args.text, "-Tdata=0x%x" % gen.DATA, name + ".o", "-o", name],
                   check=True)
    ref = subprocess.run([args.qemu, "-cpu", "m68000", name], capture_output=True, timeout=120)
    if ref.returncode != 0 or len(ref.stdout) != gen.RECORD_BYTES * len(cases):
        return "qemu failed on %s.s (status %d, %d records): %s" % (
            name, ref.returncode, len(ref.stdout) // gen.RECORD_BYTES, ref.stderr.decode(errors="replace"))
    if args.qemu_only:
        return None
    got = subprocess.run([args.m68krun, name], capture_output=True, timeout=120)
    r_records, g_records = records(ref.stdout), records(got.stdout)
    for n, case in enumerate(cases):
        if n >= len(g_records):
            return "m68krun stopped before case %d of %s.s (status %d): %s\n%s" % (
                n, name, got.returncode, got.stderr.decode(errors="replace"), "\n".join(case.lines))
        diff = differences(case, r_records[n], g_records[n])
        if diff:
            return "case %d (%s) of %s.s differs:\n    %s\n  %s" % (
                n, case.kind, name, "\n    ".join(l.replace("%CASE%", str(n)) for l in case.lines), "\n  ".join(diff))
    if got.returncode != 0:
        return "m68krun ended with status %d on %s.s: %s" % (got.returncode, name, got.stderr.decode(errors="replace"))
    return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--m68krun")
    p.add_argument("--qemu", default="qemu-m68k")
    p.add_argument("--as", dest="as_", default="m68k-linux-gnu-as")
    p.add_argument("--ld", default="m68k-linux-gnu-ld")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--cases-from-environment", action="store_true",
                   help="VESK_M68K_COMPARE_CASES and VESK_M68K_COMPARE_SEED, when set, replace --cases and --seed")
    p.add_argument("--cases", type=int, default=3000)
    p.add_argument("--per-program", type=int, default=60)
    p.add_argument("--text", type=lambda t: int(t, 0), default=gen.TEXT,
                   help="the address the code is linked at (the data stays at its low address)")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--keep")
    p.add_argument("--qemu-only", action="store_true")
    args = p.parse_args()
    if args.cases_from_environment:
        args.cases = int(os.environ.get("VESK_M68K_COMPARE_CASES", args.cases))
        args.seed = int(os.environ.get("VESK_M68K_COMPARE_SEED", args.seed))
    if not args.qemu_only and not args.m68krun:
        p.error("--m68krun is needed unless --qemu-only")
    import random
    rng = random.Random(args.seed)
    kinds = sorted(gen.KINDS)
    cases = [gen.make_case(rng, kinds[n % len(kinds)]) for n in range(args.cases)]
    programs = [cases[k:k + args.per_program] for k in range(0, len(cases), args.per_program)]
    folder = args.keep or tempfile.mkdtemp(prefix="m68kcmp")
    os.makedirs(folder, exist_ok=True)
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(lambda item: run_program(args, folder, item[0], item[1]), enumerate(programs)):
            if result:
                failures.append(result)
    if failures:
        print(failures[0])
        print("%d of %d programs differ; sources in %s" % (len(failures), len(programs), folder))
        return 1
    print("%d cases in %d programs agree (%s)" % (len(cases), len(programs),
                                                  "qemu alone" if args.qemu_only else "qemu and m68krun"))
    if not args.keep:
        shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
