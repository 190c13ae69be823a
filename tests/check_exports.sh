#!/bin/sh
# Checks what the built libraries export and what the Windows programs import. The exports must be exactly the names
# listed in converter/converter.def, in every form of the library:
#   check_exports.sh so  nm libconverter.so converter.def
#   check_exports.sh dll x86_64-w64-mingw32-objdump converter.dll converter.def
#   check_exports.sh lib x86_64-w64-mingw32-nm converter.lib converter.def    (MSVC import library: NAME, __imp_NAME)
# Imports: the DLL may import KERNEL32 and msvcrt only; a program, Windows' own DLLs only (never a compiler runtime
# DLL such as libstdc++-6.dll or libwinpthread-1.dll); the tool those and converter.dll, whose options export it
# calls for every file, as host programs do.
#   check_exports.sh imports x86_64-w64-mingw32-objdump converter.dll
#   check_exports.sh system-imports x86_64-w64-mingw32-objdump program.exe
#   check_exports.sh tool-imports x86_64-w64-mingw32-objdump reconvert.exe
set -eu
kind=$1 tool=$2 lib=$3
def=${4:-}

imports() {  # allowed DLL names, lower case
  dlls=$("$tool" -p "$lib" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  echo "imports of $(basename "$lib"): $dlls"
  [ -n "$dlls" ] || { echo "no import table found"; exit 1; }
  for d in $dlls; do
    case " $* " in *" $d "*) ;; *) echo "unexpected import $d"; exit 1 ;; esac
  done
  exit 0
}

case $kind in
imports) imports kernel32.dll msvcrt.dll ;;
system-imports)
  imports kernel32.dll msvcrt.dll advapi32.dll shell32.dll user32.dll ole32.dll shlwapi.dll ntdll.dll bcrypt.dll
  ;;
tool-imports)
  imports kernel32.dll msvcrt.dll advapi32.dll shell32.dll user32.dll ole32.dll shlwapi.dll ntdll.dll bcrypt.dll \
    converter.dll
  ;;
esac

# The names after EXPORTS in the .def file, without comments.
expected=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d; s/;.*//' | awk 'NF {print $1}' | sort | tr '\n' ' ')
[ -n "$expected" ] || { echo "no export listed in $def"; exit 1; }
case $kind in
so)
  symbols=$("$tool" -D --defined-only "$lib" | awk '{print $NF}' | sort)
  ;;
dll)
  # The "[Ordinal/Name Pointer] Table" section lists one "[ n] name" line per exported name.
  symbols=$("$tool" -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | sort)
  ;;
lib)
  # Each import member defines the function's stub (T NAME) and its import slot (I __imp_NAME).
  listing=$("$tool" "$lib")
  symbols=$(echo "$listing" | awk '$2 == "T" {print $3}' | sort)
  for name in $expected; do
    echo "$listing" | awk '$2 == "I" {print $3}' | grep -qx "__imp_$name" || { echo "no __imp_$name in $lib"; exit 1; }
  done
  ;;
*) echo "unknown check $kind"; exit 2 ;;
esac
symbols=$(echo "$symbols" | tr '\n' ' ')
echo "exports of $(basename "$lib"): $symbols"
[ "$symbols" = "$expected" ] || { echo "expected exactly: $expected"; exit 1; }
