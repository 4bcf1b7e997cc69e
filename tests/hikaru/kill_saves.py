#!/usr/bin/env python3
"""Kills vesk-runner at random moments while it writes its saves, many times.

    kill_saves.py RUNNER BOOTROM MIE_ROM [KILLS] [SEED]

Lays out the "bootrom" set (the test BOOTROM and MIE ROM) in a temporary
folder and runs the runner on it, writing its saves every frame, again and
again. Each run is killed with SIGKILL at a random moment after its first
save is on disk, so most kills fall inside a replacement (between the
temporary file's creation and its move over the save). After each kill every
save must be there at its exact size (never truncated, never empty), and the
next run must load it: a save that was ever damaged would be refused and
moved aside ("*.bad"). Prints the number of kills and how many of them left
a temporary file behind (kills inside a write). Exits 1 on the first fault.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SAVES = {"main_eeprom": 128, "nvram": 65536, "mie_eeprom": 128}


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    runner, bootrom, mie = sys.argv[1:4]
    kills = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 20261214)

    root = tempfile.mkdtemp(prefix="vesk-kill-")
    try:
        roms = os.path.join(root, "roms")
        for set_name, file_name, source in (("hikaru", "hikaru_0.96.bin", bootrom), ("mie", "315-6146.bin", mie)):
            os.makedirs(os.path.join(roms, set_name))
            shutil.copy(source, os.path.join(roms, set_name, file_name))
        os.makedirs(os.path.join(roms, "bootrom"))
        save = os.path.join(root, "save")
        folder = os.path.join(save, "vesk", "bootrom")
        command = [runner, "--frames", "100000000", "--save-every", "1", "--system", os.path.join(root, "system"),
                   "--save", save, os.path.join(roms, "bootrom")]

        inside_writes = 0
        seen = set()  # the saves written once
        temporaries_before = 0
        for kill in range(kills):
            log = open(os.path.join(root, "run.log"), "wb")
            process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
            # Wait for this run's first save (the files of the previous runs
            # are there already: wait for the nvram to change), then a random
            # moment within the next few writes.
            before = os.stat(os.path.join(folder, "nvram")).st_mtime_ns if kill else 0
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and process.poll() is None:
                try:
                    if os.stat(os.path.join(folder, "nvram")).st_mtime_ns != before:
                        break
                except FileNotFoundError:
                    pass
                time.sleep(0.002)
            if process.poll() is not None:
                log.close()
                print("kill_saves: the runner ended by itself:")
                print(open(os.path.join(root, "run.log"), "rb").read().decode(errors="replace"))
                return 1
            time.sleep(rng.uniform(0, 0.05))
            process.send_signal(signal.SIGKILL)
            process.wait()
            log.close()

            names = os.listdir(folder)
            temporaries = [n for n in names if ".new-" in n]
            if len(temporaries) > temporaries_before:
                inside_writes += 1
            temporaries_before = len(temporaries)
            refused = [n for n in names if ".bad" in n]
            if refused:
                print(f"kill_saves: kill {kill + 1}: a save was refused and moved aside: {refused}")
                return 1
            for name, size in SAVES.items():
                path = os.path.join(folder, name)
                if not os.path.exists(path):
                    # Only the first run may be killed before its first write of a save.
                    if name in seen:
                        print(f"kill_saves: kill {kill + 1}: {name} is missing")
                        return 1
                    continue
                seen.add(name)
                if os.path.getsize(path) != size:
                    print(f"kill_saves: kill {kill + 1}: {name} holds {os.path.getsize(path)} bytes, not {size}")
                    return 1
        print(f"kill_saves: {kills} kills, {inside_writes} of them inside a write (a temporary left behind); "
              f"every save whole after each")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
