#!/usr/bin/env python3
"""Compiles the Neon 250 shaders with glslangValidator in every variant the
drawings make: for OpenGL on the 4.3 version line (with and without
DEPTH_FROM_0, plain, NATIVE, LIST, NATIVE and LIST, and the sort pass),
linking each program's stages, and on the 4.1 line (no lists); for Vulkan
(GLSL 450, VULKAN defined) each module to SPIR-V, the four fragment modules
apart. Prints the failures and exits non-zero on any.

Usage: pmx_variants_check.py <shaders folder> <work folder>
"""
import os
import subprocess
import sys

GL43 = "#version 430\n"
GL41 = "#version 410\n#define PEELING 1\n"
VK = "#version 450\n"  # glslangValidator -V defines VULKAN itself


def main():
    shaders, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)

    def read(name):
        with open(os.path.join(shaders, name)) as f:
            return f.read()

    vert, geom, frag = read("pmx.vert"), read("pmx.geom"), read("pmx.frag")
    sort, picture = read("pmx_sort.frag"), read("picture.vert")
    jobs = []  # (name, extra arguments, [(suffix, text)])
    for line, lists in ((GL43, True), (GL41, False)):
        version = "gl43" if lists else "gl41"
        for depth_from_0 in (0, 1):
            v = ("#define DEPTH_FROM_0 1\n" if depth_from_0 else "") + vert
            for native in (0, 1):
                for listed in ((0, 1) if lists else (0,)):
                    d = ("#define NATIVE 1\n" if native else "") + ("#define LIST 1\n" if listed else "")
                    stages = [("vert", line + v), ("frag", line + d + frag)]
                    if native:
                        stages.append(("geom", line + geom))
                    name = "pmx_%s_d%d_n%d_l%d" % (version, depth_from_0, native, listed)
                    jobs.append((name, ["-l"], stages))
    jobs.append(("pmx_sort_gl43", ["-l"], [("vert", GL43 + picture), ("frag", GL43 + sort)]))
    jobs.append(("pmx_vk_vert", ["-V"], [("vert", VK + vert)]))
    jobs.append(("pmx_vk_geom", ["-V"], [("geom", VK + geom)]))
    jobs.append(("pmx_vk_sort", ["-V"], [("frag", VK + sort)]))
    for native in (0, 1):
        for listed in (0, 1):
            d = ("#define NATIVE 1\n" if native else "") + ("#define LIST 1\n" if listed else "")
            jobs.append(("pmx_vk_frag_n%d_l%d" % (native, listed), ["-V"], [("frag", VK + d + frag)]))

    failures = 0
    for name, arguments, stages in jobs:
        files = []
        for suffix, text in stages:
            path = os.path.join(work, name + "." + suffix)
            with open(path, "w") as f:
                f.write(text)
            files.append(path)
        command = ["glslangValidator"] + arguments
        if "-V" in arguments:
            command += ["--target-env", "vulkan1.1", "-o", os.path.join(work, name + ".spv")]
        result = subprocess.run(command + files, capture_output=True, text=True)
        if result.returncode != 0:
            failures += 1
            print("FAILED %s:\n%s%s" % (name, result.stdout, result.stderr))
    print("%d of %d Neon 250 shader variants failed" % (failures, len(jobs)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
