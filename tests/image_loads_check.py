#!/usr/bin/env python3
"""Fails when code outside the guarded decoder hands raylib an image to decode.

Every outside image (avatars, song art) is checked by the image guard (src/net/ImageGuard) before
raylib decodes it, and only the decoder in src/ui/ImageDecode.cpp does both in that order. A raylib
call that loads an image or texture from a file or from encoded bytes anywhere else would skip the
guard: a PNG bomb or a huge picture would reach raylib whole, on whatever thread made the call.
"""
import pathlib
import re
import sys

GUARDED = {pathlib.PurePosixPath("ui/ImageDecode.cpp")}
# raylib's loaders of files or encoded bytes (textures from decoded pixels are fine: LoadTextureFromImage).
LOADER = re.compile(r"\b(LoadTexture|LoadImage|LoadImageFromMemory|LoadImageAnim|LoadImageAnimFromMemory|"
                    r"LoadImageRaw|LoadImageSvg|LoadTextureCubemap)\s*\(")
COMMENT = re.compile(r"//.*?$|/\*.*?\*/", re.S | re.M)

src = pathlib.Path(sys.argv[1])
problems = []
for path in sorted(src.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
    if relative in GUARDED:
        continue
    # Comments go, their line breaks stay, so the line numbers below are the file's.
    code = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), path.read_text(errors="replace"))
    for match in LOADER.finditer(code):
        line = code.count("\n", 0, match.start()) + 1
        problems.append(f"{path}:{line}: {match.group(1)} decodes an image without the image guard")
for p in problems:
    print(p)
print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
sys.exit(1 if problems else 0)
