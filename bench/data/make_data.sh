#!/bin/sh
# Makes the benchmark textures from a real photograph (Debian package mate-backgrounds):
#   photo_2048.rgba        the photograph filled and centre-cropped to 2048 x 2048, raw 8-bit RGBA, alpha 255
#   photo_2048_dxt3.dds    that image as an opaque DXT3 texture with its full chain of 12 mip levels (nvcompress)
#   photo_2048_bcN.dds     top level only as BC1, BC3, BC4 and BC5, blocks for the decoder benchmarks
#   photo_4096_dxt3.dds    the 2048 texture's blocks tiled 2 x 2 and 4 x 4 at every level (bench/data/tile_dds.py):
#   photo_8192_dxt3.dds    the same texture at 4096 and 8192 pixels, for how the job grows with the size
#   collection/            48 textures in nested folders, 512 to 2048 pixels with mips, DXT1/DXT3/DXT5 with and
#                          without real alpha, from the photographs in the folder of PHOTO (nvcompress -fast)
#   photo_2048_bc7.dds     top level only as opaque BC7 (mode 6), written by bench/bc7_writer.cpp, whose path is
#                          given as $BC7_WRITER (the build passes it; without it this file is not made)
# Usage: [BC7_WRITER=PATH] make_data.sh OUTDIR [PHOTO]. Files already there are kept.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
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

for factor in 2 4; do
  size=$((2048 * factor))
  if [ ! -f photo_${size}_dxt3.dds ]; then
    python3 "$here/tile_dds.py" photo_2048_dxt3.dds photo_${size}_dxt3.tmp.dds "$factor"
    mv photo_${size}_dxt3.tmp.dds photo_${size}_dxt3.dds
  fi
done

# The collection: photograph i (of twelve) at three sizes and six kinds, so every size meets every kind. The alpha
# kinds take a soft vertical ramp as alpha (DXT1's one bit cuts it at half way), so their alpha is real.
if [ ! -f collection/.complete ]; then
  rm -rf collection collection.tmp
  mkdir -p collection.tmp/sources
  jobs_file=collection.tmp/jobs
  : >"$jobs_file"
  i=0
  for round in 0 1 2 3; do
    for source in "$(dirname "$photo")"/*.jpg; do
      size=$((512 << (i % 3)))
      base=$(basename "$source" .jpg | tr 'A-Z' 'a-z')
      case $((i % 6)) in
        0) kind="-bc1 no dxt1" ;;
        1) kind="-bc2 no dxt3" ;;
        2) kind="-bc3 no dxt5" ;;
        3) kind="-bc1a yes dxt1a" ;;
        4) kind="-bc2 yes dxt3a" ;;
        5) kind="-bc3 yes dxt5a" ;;
      esac
      set -- $kind
      side=$([ $((i % 2)) -eq 0 ] && echo world || echo actors)
      folder=collection.tmp/mods/mod$((i % 5))/textures/$side/set$((i % 3))
      mkdir -p "$folder"
      echo "$source $size $1 $2 collection.tmp/sources/$i.png $folder/${base}_${size}_$3.dds" >>"$jobs_file"
      i=$((i + 1))
    done
  done
  # One line per texture: picture, size, nvcompress format, real alpha, scratch PNG, the DDS to write.
  xargs -P "$(nproc)" -L 1 sh -c '
    if [ "$4" = yes ]; then
      '"$convert"' "$1" -resize "$2x$2^" -gravity center -extent "$2x$2" \( -size "$2x$2" gradient:white-black \) \
        -alpha off -compose CopyOpacity -composite "$5" && nvcompress -fast -alpha "$3" "$5" "$6" >/dev/null 2>&1
    else
      '"$convert"' "$1" -resize "$2x$2^" -gravity center -extent "$2x$2" -alpha off "$5" &&
        nvcompress -fast "$3" "$5" "$6" >/dev/null 2>&1
    fi || { echo "make_data.sh: could not make $6" >&2; exit 255; }' sh <"$jobs_file"
  rm -rf collection.tmp/sources "$jobs_file"
  touch collection.tmp/.complete
  mv collection.tmp collection
fi

if [ -n "${BC7_WRITER:-}" ] && [ ! -f photo_2048_bc7.dds ]; then
  "$BC7_WRITER" photo_2048.rgba 2048 photo_2048_bc7.dds.tmp
  mv photo_2048_bc7.dds.tmp photo_2048_bc7.dds
fi
