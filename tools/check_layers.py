#!/usr/bin/python3
"""Fails when a source file includes a header of a folder above its own layer.

Layers, lowest first; a file may include its own folder and any lower layer only.
"""
import pathlib
import re
import sys

LAYERS = [
    ["base"],                              # globals, logs, message catalogue
    ["jsonparser", "functions", "crypto"],  # helpers that know nothing of the sections
    ["linux"],                             # platform helpers, host seam, survey sections
    ["collect"],                           # child programs, wildcards, manifests
    ["qbx", "plw", "ovm"],                 # product sections
    ["main"],                              # run modes and start-up
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def violations(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            yield f"{path}: folder {folder} has no layer"
            continue
        for target in INCLUDE.findall(path.read_text()):
            if target == folder:
                continue
            if target not in RANK:
                yield f"{path}: includes {target}/, a folder with no layer"
            elif RANK[target] >= RANK[folder]:
                yield f"{path}: includes {target}/, which is not below {folder}/"


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    found = list(violations(src))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
