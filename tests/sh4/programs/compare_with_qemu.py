#!/usr/bin/env python3
"""Runs one SH-4 test program under qemu-sh4 and under sh4run and compares
standard output, standard error and the exit status byte for byte.

usage: compare_with_qemu.py SH4RUN QEMU PROGRAM.elf
Exits 0 when both agree, 1 when they differ, 77 (skipped) when the program
or qemu-sh4 is missing because the cross tools are not installed.
"""
import os
import subprocess
import sys


def run(command):
    done = subprocess.run(command, capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def main():
    sh4run, qemu, program = sys.argv[1:4]
    if not qemu or not os.path.exists(qemu):
        print("SKIPPED: qemu-sh4 is not installed")
        return 77
    if not os.path.exists(program):
        print("SKIPPED: %s was not built (no sh4-linux-gnu-gcc)" % program)
        return 77
    reference = run([qemu, program])
    ours = run([sh4run, program])
    ok = True
    for name, index in (("exit status", 0), ("standard output", 1), ("standard error", 2)):
        if reference[index] != ours[index]:
            ok = False
            if index == 0:
                print("%s: qemu-sh4 %d, sh4run %d" % (name, reference[0], ours[0]))
            else:
                at = first_difference(reference[index], ours[index])
                print("%s differs at byte %d:\n  qemu-sh4: %r\n  sh4run:   %r" % (
                    name, at, reference[index][max(0, at - 40):at + 40], ours[index][max(0, at - 40):at + 40]))
    if ok:
        print("same %d bytes of output and exit status %d" % (len(reference[1]) + len(reference[2]), ours[0]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
