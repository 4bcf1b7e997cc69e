#!/usr/bin/env python3
"""Runs one freestanding ARM program under qemu-arm -cpu ti925t and under
arm7run (plain, through the decoded-page cache, translated) and compares standard
output, standard error and the exit status byte for byte.

usage: compare_with_qemu.py ARM7RUN QEMU PROGRAM.elf [arguments...]
Exits 0 when all agree, 1 when they differ, 77 (skipped) when the program or
qemu-arm is missing because the cross tools are not installed.
"""
import os
import subprocess
import sys


def run(command):
    done = subprocess.run(command, capture_output=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def main():
    arm7run, qemu, program = sys.argv[1:4]
    arguments = sys.argv[4:]
    if not qemu or not os.path.exists(qemu):
        print("SKIPPED: qemu-arm is not installed")
        return 77
    if not os.path.exists(program):
        print("SKIPPED: %s was not built (no arm-linux-gnueabi-gcc)" % program)
        return 77
    reference = run([qemu, "-cpu", "ti925t", program] + arguments)
    ok = True
    for flags in ([], ["--decoded"], ["--translated"]):
        ours = run([arm7run] + flags + [program] + arguments)
        for name, index in (("exit status", 0), ("standard output", 1), ("standard error", 2)):
            if reference[index] != ours[index]:
                ok = False
                print("%s differs (arm7run %s):\n  qemu-arm: %r\n  arm7run:  %r" % (
                    name, " ".join(flags), reference[index][:400], ours[index][:400]))
    if ok:
        print("same %d bytes of output and exit status %d" % (len(reference[1]) + len(reference[2]), reference[0]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
