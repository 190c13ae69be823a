#!/bin/sh
# Checks the export table of the built library: exactly one symbol, reconvert_dxt3.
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
[ "$symbols" = "reconvert_dxt3" ] || { echo "expected exactly reconvert_dxt3"; exit 1; }
