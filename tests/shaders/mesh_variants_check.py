#!/usr/bin/env python3
"""Compiles the mesh shaders for a reduced set of variants, on both version
lines (4.3, and 4.1 with peeling), with glslangValidator, linking the stages of
each program; the picture shaders on both, the sort pass on 4.3 and the
peeling passes on 4.1. Prints the first failures and exits non-zero on any.

Each group of switches is covered pairwise (every value of each switch meets
every value of every other at least once), which is what the tests run; --all
compiles the full cross-product of each group (some 700 programs, minutes of
glslangValidator), to be run by hand after changing the shaders' switches.

Usage: mesh_variants_check.py [--all] <shaders folder> <work folder>
"""
import concurrent.futures
import itertools
import os
import subprocess
import sys

VERSIONS = {"gl43": "#version 430\n", "gl41": "#version 410\n#define PEELING 1\n"}


def defines(v):
    # The order the drawing writes them in.
    names = ["HAS_TEXTURE", "HAS_LIGHTING", "SHADING_MODE", "ALPHA_MODE", "TEX_MODE"]
    values = [v["tex"], v["lit"], v["shading"], v["alpha_mode"], v["tex_mode"]]
    for n in range(4):
        names += ["HAS_LIGHT%d" % n, "LIGHT%d_TYPE" % n, "LIGHT%d_ATT_TYPE" % n]
        values += list(v["lights"][n])
    names += ["HAS_FOG", "HAS_CUE", "COLLECT", "HAS_PATTERN", "NATIVE_2D", "FAMILIES"]
    values += [v["fog"], v["cue"], v["collect"], v["pattern"], v["native"], v["families"]]
    return "".join("#define %s %d\n" % nv for nv in zip(names, values))


def variant(**changes):
    v = dict(tex=0, lit=0, shading=0, alpha_mode=0, tex_mode=0, lights=[(0, 0, 0)] * 4, fog=0, cue=0,
             collect=0, pattern=0, native=0, families=0)
    v.update(changes)
    return v


def pairwise(*factors):
    """Rows of the cross-product of the factors, chosen greedily until every
    pair of values of two factors is in some row; always the same rows."""
    rows = list(itertools.product(*factors))
    wanted = {(i, a, j, b) for i, j in itertools.combinations(range(len(factors)), 2)
              for a in factors[i] for b in factors[j]}

    def pairs(row):
        return {(i, row[i], j, row[j]) for i, j in itertools.combinations(range(len(row)), 2)}

    chosen = []
    while wanted:
        best = max(rows, key=lambda row: len(pairs(row) & wanted))
        chosen.append(best)
        wanted -= pairs(best)
    return chosen


def variants(every):
    cover = (lambda *f: list(itertools.product(*f))) if every else pairwise
    # How texels and colours combine, with fog, cue and stipple.
    for tex, am, tm, fog, cue, pat in cover((0, 1), (0, 1), range(5), (0, 1), (0, 1), (0, 1)):
        yield variant(tex=tex, alpha_mode=am, tex_mode=tm, fog=fog, cue=cue, pattern=pat)
    # Every light type and attenuation in every shading mode, alone and with
    # the other three lights on.
    others = [(0, 0, 0)] * 3, [(1, 2, 1), (1, 0, 4), (1, 3, 0)]
    for shading, t, a, rest in cover(range(4), range(4), range(5), (0, 1)):
        yield variant(tex=1, tex_mode=1, lit=1, shading=shading, lights=[(1, t, a)] + others[rest])
    # The stages and outputs: collecting, native 2D, families.
    for collect, native, families, tex, lit in cover(*[(0, 1)] * 5):
        yield variant(collect=collect, native=native, families=families, tex=tex, lit=lit,
                      lights=[(lit, 1, 0)] + [(0, 0, 0)] * 3)


def check(job):
    name, stages = job
    files = []
    for suffix, text in stages:
        path = name + "." + suffix
        with open(path, "w") as f:
            f.write(text)
        files.append(path)
    result = subprocess.run(["glslangValidator", "-l"] + files, capture_output=True, text=True)
    return name, result.returncode, result.stdout + result.stderr


def main():
    args = sys.argv[1:]
    every = "--all" in args
    shaders, work = [a for a in args if a != "--all"]
    os.makedirs(work, exist_ok=True)

    def read(name):
        with open(os.path.join(shaders, name)) as f:
            return f.read()

    vert, geom = read("mesh.vert"), read("mesh.geom")
    frag = read("fragment_lists.glsl") + read("mesh.frag")
    jobs = []
    for i, v in enumerate(variants(every)):
        d = defines(v)
        for version, line in VERSIONS.items():
            stages = [("vert", line + d + vert), ("frag", line + d + frag)]
            if v["native"]:
                stages.append(("geom", line + geom))
            jobs.append((os.path.join(work, "mesh-%04d-%s" % (i, version)), stages))
    pictures = [("picture.vert", "blend.frag"), ("picture.vert", "present.frag"), ("compose.vert", "compose.frag")]
    for vs, fs in pictures:
        for version, line in VERSIONS.items():
            jobs.append((os.path.join(work, "%s-%s" % (fs.split(".")[0], version)),
                         [("vert", line + read(vs)), ("frag", line + read(fs))]))

    # The translucent passes: the sort with fragment lists (4.3), the peeling
    # passes on 4.1.
    jobs.append((os.path.join(work, "sort-gl43"),
                 [("vert", VERSIONS["gl43"] + read("picture.vert")),
                  ("frag", VERSIONS["gl43"] + read("fragment_lists.glsl") + read("sort.frag"))]))
    for fs in ("peel_blend.frag", "peel_show.frag"):
        jobs.append((os.path.join(work, "%s-gl41" % fs.split(".")[0]),
                     [("vert", VERSIONS["gl41"] + read("picture.vert")), ("frag", VERSIONS["gl41"] + read(fs))]))

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for name, code, output in pool.map(check, jobs):
            if code != 0:
                failures.append((name, output))
    for name, output in failures[:5]:
        print("FAILED: %s\n%s" % (name, output[:3000]))
    print("%d programs checked, %d failed" % (len(jobs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
