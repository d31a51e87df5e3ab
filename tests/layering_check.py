#!/usr/bin/env python3
"""Fails when a layer includes a higher layer's header, or a windowless layer includes raylib."""
import pathlib
import re
import sys

LAYERS = ["charts", "engine", "records", "net", "ui", "online", "app"]
# records may use raylib's key-code constants only; the others below ui stay windowless.
RAYLIB_ALLOWED = {"ui", "online", "app", "records"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)

src = pathlib.Path(sys.argv[1])
problems = []
for rank, layer in enumerate(LAYERS):
    for path in sorted((src / layer).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            head = target.split("/")[0]
            if head in LAYERS and LAYERS.index(head) > rank:
                problems.append(f"{path}: includes {target} from a higher layer")
            if target in ("raylib.h", "rlgl.h", "raymath.h") and layer not in RAYLIB_ALLOWED:
                problems.append(f"{path}: includes {target} in a windowless layer")
for p in problems:
    print(p)
print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
sys.exit(1 if problems else 0)
