#!/bin/sh
# Only the AVX2 kernels may use AVX: the library must still run on a processor without it. Every object of the
# core except bc/simd_avx2.cpp's must be free of 256-bit (ymm) instructions, and that object must define no global or
# weak code symbol, so the linker can never pick one of its functions for a caller outside the CPU check.
set -eu
lib="$CONVERTER_BIN/../libconverter_core.a"
[ -f "$lib" ] || { echo "no core library at $lib"; exit 1; }
work=$(pwd)/objects
rm -rf "$work" && mkdir -p "$work" && cd "$work"
ar x "$lib"
avx2=$(ls | grep '^simd_avx2\.cpp\.o$' || true)
[ -n "$avx2" ] || { echo "the AVX2 kernels' object is missing"; exit 1; }
objdump -d "$avx2" | grep -q '%ymm' || { echo "$avx2 holds no AVX2 code"; exit 1; }
status=0
for o in *.o; do
  [ "$o" = "$avx2" ] && continue
  if objdump -d "$o" | grep -q '%ymm'; then echo "$o uses 256-bit instructions"; status=1; fi
done
exported=$(nm "$avx2" | awk '$2 ~ /^[TWV]$/ {print $3}')
if [ -n "$exported" ]; then echo "$avx2 exports code: $exported"; status=1; fi
[ $status -eq 0 ] && echo "only the AVX2 kernels use AVX; they export no code"
exit $status
