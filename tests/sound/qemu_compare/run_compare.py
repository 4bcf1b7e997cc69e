#!/usr/bin/env python3
"""Runs random ARM instruction streams under qemu-arm -cpu ti925t and under arm7run and compares them.

CI runs a fixed seed and a small size (tests/sound/CMakeLists.txt):
    run_compare.py --arm7run build/tools/arm7run/arm7run --seed 1 --cases 2000

A longer run by hand takes its size from VESK_ARM7_COMPARE_CASES (or --cases)
and a new seed:
    VESK_ARM7_COMPARE_CASES=200000 run_compare.py --arm7run build/tools/arm7run/arm7run \\
        --seed $RANDOM --keep /tmp/arm7cmp

Each program (gen.py) is assembled with arm-linux-gnueabi-as -march=armv4t,
linked with one writable segment (the streams keep scratch words beside their
code), and run under qemu-arm and under arm7run, plainly, through the
decoded-page cache and translated. The first case whose registers, flags or memory region
differ is printed with its instructions and every field that differs, and the
run fails. --qemu-only runs the programs under qemu alone.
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

FIELDS = ["r%d" % i for i in range(15)] + ["NZCV"]


def build(folder, name, text, tools):
    source = os.path.join(folder, name + ".S")
    obj = os.path.join(folder, name + ".o")
    elf = os.path.join(folder, name + ".elf")
    with open(source, "w") as f:
        f.write(text)
    for command in ([tools.assembler, "-march=armv4t", "-o", obj, source], [tools.linker, "-N", "-o", elf, obj]):
        p = subprocess.run(command, capture_output=True)
        if p.returncode != 0:
            return None, "%s failed:\n%s" % (" ".join(command), p.stderr.decode(errors="replace"))
    return elf, None


def run(command, expected):
    p = subprocess.run(command, capture_output=True, timeout=120)
    if p.returncode != 0 or len(p.stdout) != expected:
        return None, "%s: exit %d, %d bytes of %d\n%s" % (" ".join(command), p.returncode, len(p.stdout),
                                                        expected, p.stderr.decode(errors="replace"))
    return p.stdout, None


def split(output, count):
    size = 4 * gen.RECORD_WORDS
    records = [struct.unpack_from("<%dI" % gen.RECORD_WORDS, output, k * size) for k in range(count)]
    regions = [output[count * size + k * gen.REGION: count * size + (k + 1) * gen.REGION] for k in range(count)]
    return records, regions


def differences(case, ref, got):
    out = []
    for i, (a, b) in enumerate(zip(ref, got)):
        if i == 15:
            a &= 0xF0000000  # NZCV: the mode and masks are user mode's on both
            b &= 0xF0000000
        if a != b:
            out.append("%s: qemu %08X, arm7 %08X" % (FIELDS[i], a, b))
    return out


def describe(case, lines):
    setup = " ".join("r%d=%08X" % (r, v) for r, v in enumerate(case.regs) if r != case.base)
    text = ["case %d (%s), NZCV=%X, base r%s" % (case.index, case.family, case.flags, case.base), "  " + setup]
    return "\n".join(text + ["    " + line for line in case.body] + lines)


def one_program(number, args, tools, folder):
    import random
    rng = random.Random(args.seed * 1000003 + number)
    first = number * args.per_program
    count = min(args.per_program, args.cases - first)
    text, cases = gen.program(rng, first, count, args.families)
    name = "p%05d" % number
    elf, error = build(folder, name, text, tools)
    if error:
        return error
    expected = count * (4 * gen.RECORD_WORDS + gen.REGION)
    ref, error = run([tools.qemu, "-cpu", "ti925t", elf], expected)
    if error:
        return "qemu failed on %s: %s" % (elf, error)
    if args.qemu_only:
        return None
    ref_records, ref_regions = split(ref, count)
    for flags in ([], ["--decoded"], ["--translated"]):
        got, error = run([args.arm7run] + flags + [elf], expected)
        if error:
            return "arm7run failed on %s: %s" % (elf, error)
        records, regions = split(got, count)
        for k, case in enumerate(cases):
            lines = differences(case, ref_records[k], records[k])
            if ref_regions[k] != regions[k]:
                for j in range(0, gen.REGION, 4):
                    if ref_regions[k][j:j + 4] != regions[k][j:j + 4]:
                        lines.append("region+%d (base - %d): qemu %s, arm7 %s" % (
                            j, 64 - j, ref_regions[k][j:j + 4].hex(), regions[k][j:j + 4].hex()))
            if lines:
                return "%s (%s) differs:\n%s" % (elf, " ".join(["arm7run"] + flags),
                                                 describe(case, ["  " + line for line in lines]))
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arm7run")
    parser.add_argument("--qemu", default="qemu-arm")
    parser.add_argument("--as", dest="assembler", default="arm-linux-gnueabi-as")
    parser.add_argument("--ld", dest="linker", default="arm-linux-gnueabi-ld")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cases", type=int, default=2000)
    parser.add_argument("--per-program", type=int, default=250)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--family", action="append", dest="families", choices=gen.FAMILIES)
    parser.add_argument("--keep")
    parser.add_argument("--qemu-only", action="store_true")
    args = parser.parse_args()
    env_cases = os.environ.get("VESK_ARM7_COMPARE_CASES")
    if env_cases:
        args.cases = int(env_cases)
    args.families = args.families or gen.FAMILIES
    if not args.qemu_only and not args.arm7run:
        parser.error("--arm7run is needed unless --qemu-only")
    tools = args
    for tool in (args.qemu, args.assembler, args.linker):
        if not shutil.which(tool):
            print("skipped: %s not found" % tool)
            return 77
    folder = args.keep or tempfile.mkdtemp(prefix="arm7cmp")
    os.makedirs(folder, exist_ok=True)
    programs = (args.cases + args.per_program - 1) // args.per_program
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(lambda n: one_program(n, args, tools, folder), range(programs)):
            if result:
                failures.append(result)
    if failures:
        print(failures[0])
        print("%d of %d programs differ; sources in %s" % (len(failures), programs, folder))
        return 1
    if not args.keep:
        shutil.rmtree(folder)
    print("%d cases in %d programs agree (seed %d)" % (args.cases, programs, args.seed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
