#!/usr/bin/python3
"""Prints the RGB of a picture at points given as fractions of its size.

Usage: picture_pixels.py PICTURE FX,FY [FX,FY ...]
PICTURE is any picture Pillow reads (RetroArch's PNG screenshots, the binary
PPM that vesk-testfe writes). First a line "size W H", then one line "R G B"
per point, the point being (int(FX * W), int(FY * H)) from the top left.
"""
import sys

from PIL import Image, UnidentifiedImageError


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        picture = Image.open(sys.argv[1]).convert("RGB")
    except (OSError, UnidentifiedImageError) as error:
        print(f"ERROR: {sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    width, height = picture.size
    print(f"size {width} {height}")
    for point in sys.argv[2:]:
        fx, fy = (float(v) for v in point.split(","))
        x = min(width - 1, max(0, int(fx * width)))
        y = min(height - 1, max(0, int(fy * height)))
        print("%d %d %d" % picture.getpixel((x, y)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
