#!/bin/sh
# Checks the export table of the built library: exactly the two exports, reconvert_dxt3 and reconvert_with_options.
#   check_exports.sh so nm libconverter.so
#   check_exports.sh dll x86_64-w64-mingw32-objdump converter.dll
#   check_exports.sh imports x86_64-w64-mingw32-objdump converter.dll   (system DLLs only)
set -eu
kind=$1 tool=$2 lib=$3
case $kind in
so)
  symbols=$("$tool" -D --defined-only "$lib" | awk '{print $NF}' | sort)
  ;;
dll)
  # The "[Ordinal/Name Pointer] Table" section lists one "[ n] name" line per exported name.
  symbols=$("$tool" -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | sort)
  ;;
imports)
  dlls=$("$tool" -p "$lib" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  echo "imports: $dlls"
  for d in $dlls; do
    case $d in kernel32.dll|msvcrt.dll) ;; *) echo "unexpected import $d"; exit 1 ;; esac
  done
  exit 0
  ;;
esac
echo "exports: $symbols"
expected=$(printf 'reconvert_dxt3\nreconvert_with_options\n' | sort)
[ "$symbols" = "$expected" ] || { echo "expected exactly reconvert_dxt3 and reconvert_with_options"; exit 1; }
