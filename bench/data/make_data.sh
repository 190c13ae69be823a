#!/bin/sh
# Makes the benchmark textures from a real photograph (Debian package mate-backgrounds):
#   photo_2048.rgba        the photograph filled and centre-cropped to 2048 x 2048, raw 8-bit RGBA, alpha 255
#   photo_2048_dxt3.dds    that image as an opaque DXT3 texture with its full chain of 12 mip levels (nvcompress)
#   photo_2048_bcN.dds     top level only as BC1, BC3, BC4 and BC5, blocks for the decoder benchmarks
# Usage: make_data.sh OUTDIR [PHOTO]. Files already there are kept.
set -eu
out=${1:?usage: make_data.sh OUTDIR [PHOTO]}
photo=${2:-/usr/share/backgrounds/mate/nature/LadyBird.jpg}
convert=/usr/bin/convert
for tool in "$convert" nvcompress; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make_data.sh: $tool is missing (apt-get install imagemagick libnvtt-bin)" >&2
    exit 1
  fi
done
[ -f "$photo" ] || { echo "make_data.sh: $photo is missing (apt-get install mate-backgrounds)" >&2; exit 1; }
mkdir -p "$out"
cd "$out"

png=photo_2048.png
if [ ! -f "$png" ]; then
  "$convert" "$photo" -resize '2048x2048^' -gravity center -extent 2048x2048 -alpha off "$png.tmp.png"
  mv "$png.tmp.png" "$png"
fi
if [ ! -f photo_2048.rgba ]; then
  "$convert" "$png" -alpha opaque -depth 8 rgba:photo_2048.rgba.tmp
  mv photo_2048.rgba.tmp photo_2048.rgba
fi

# nvcompress prints a progress line per percent; only its failures matter here.
make_dds() {  # name, nvcompress options...
  name=$1
  shift
  [ -f "$name" ] && return 0
  if ! nvcompress "$@" "$png" "$name.tmp.dds" >"$name.log" 2>&1; then
    cat "$name.log" >&2
    exit 1
  fi
  rm -f "$name.log"
  mv "$name.tmp.dds" "$name"
}
make_dds photo_2048_dxt3.dds -bc2
make_dds photo_2048_bc1.dds -fast -nomips -bc1
make_dds photo_2048_bc3.dds -fast -nomips -bc3
make_dds photo_2048_bc4.dds -fast -nomips -bc4
make_dds photo_2048_bc5.dds -fast -nomips -bc5
