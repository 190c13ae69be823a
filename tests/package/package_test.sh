#!/bin/sh
# The package as its users get it. Natively: `cmake --install` into a fresh folder; for Windows: the zip `cpack`
# makes, unpacked. Checks it holds exactly the files it should, that the installed tool gives the build's version,
# then builds a small C host program against the package (never the build tree) with find_package(converter), and
# natively once more with pkg-config, and runs it (under wine for Windows) on a sample texture it writes itself.
#   package_test.sh linux   BUILD SOURCE WORK VERSION
#   package_test.sh windows BUILD SOURCE WORK VERSION TOOLCHAIN RUNNER
set -eu
kind=$1 build=$2 source=$3 work=$4 version=$5
toolchain=${6:-} runner=${7:-}
rm -rf "$work"
mkdir -p "$work/run"
root=$work/package

fail() {
  echo "package: $*"
  exit 1
}

# Every file and link of the package, relative to its top; the export file's build type is left out.
listing() {
  (cd "$1" && find . ! -type d | sed 's|^\./||; s|converterTargets-[a-z]*\.cmake$|converterTargets-CONFIG.cmake|' | sort)
}

config_files="lib/cmake/converter/converterConfig.cmake lib/cmake/converter/converterConfigVersion.cmake
lib/cmake/converter/converterTargets-CONFIG.cmake lib/cmake/converter/converterTargets.cmake"
case $kind in
linux)
  cmake --install "$build" --prefix "$root" >/dev/null
  expected="bin/reconvert include/reconvert.h $config_files lib/libconverter.so lib/libconverter.so.${version%%.*}
    lib/libconverter.so.$version lib/pkgconfig/converter.pc share/doc/converter/LICENSE share/doc/converter/README.md"
  exe=
  consumer_args="-DCMAKE_PREFIX_PATH=$root"
  ;;
windows)
  (cd "$work" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/cpack" >/dev/null)
  zip=$work/cpack/converter-$version-win64.zip
  [ -f "$zip" ] || fail "cpack wrote no $(basename "$zip")"
  mkdir -p "$root"
  (cd "$root" && cmake -E tar xf "$zip")
  expected="LICENSE README.md bin/converter.dll bin/reconvert.exe include/reconvert.h $config_files
    lib/converter.def lib/converter.lib lib/libconverter.dll.a"
  exe=.exe
  # The cross toolchain searches for packages below its own root only: name the package's folder outright.
  consumer_args="-DCMAKE_TOOLCHAIN_FILE=$toolchain -Dconverter_DIR=$root/lib/cmake/converter"
  ;;
*) fail "unknown kind $kind" ;;
esac

got=$(listing "$root")
want=$(echo $expected | tr ' ' '\n' | sort)
if [ "$got" != "$want" ]; then
  echo "package holds:"; echo "$got"; echo "expected:"; echo "$want"
  fail "unexpected contents"
fi
echo "package: $(echo "$got" | wc -l) files as expected"

tool_version=$(cd "$work/run" && $runner "$root/bin/reconvert$exe" --version | tr -d '\r')
[ "$tool_version" = "reconvert $version" ] || fail "the installed tool says '$tool_version'"

cmake -S "$source/tests/package/consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCONVERTER_EXPECTED_VERSION="$version" $consumer_args >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "the host program's configuration failed"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the host program did not build"; }
(cd "$work/run" && $runner "$work/consumer/consumer$exe") || fail "the host program built with find_package failed"

if [ "$kind" = linux ]; then
  # The tool's library search path, built and installed: only its own folders. An empty or relative entry is
  # searched from the current folder, so a library planted where the tool is started would be loaded.
  for tool in "$build/bin/reconvert" "$root/bin/reconvert"; do
    runpath=$(readelf -d "$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ -n "$runpath" ] || fail "$tool has no library search path"
    echo "$runpath:" | tr ':' '\n' | sed '$d' | while read -r entry; do
      case $entry in
      '$ORIGIN' | '$ORIGIN'/*) ;;
      *) fail "$tool searches '$entry' for libraries (search path '$runpath')" ;;
      esac
    done || exit 1
  done
  export PKG_CONFIG_PATH="$root/lib/pkgconfig"
  [ "$(pkg-config --modversion converter)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion converter)"
  # shellcheck disable=SC2046
  cc -std=c11 -o "$work/pc-consumer" "$source/tests/package/consumer/main.c" $(pkg-config --cflags --libs converter) \
    -Wl,-rpath,"$root/lib" || fail "the host program did not build with pkg-config"
  (cd "$work/run" && "$work/pc-consumer") || fail "the host program built with pkg-config failed"
else
  # The system-only import check catches a program that depends on a DLL of ours: the host program does (and so
  # does the tool, which calls the options export; its own check allows converter.dll by name).
  checks=$source/tests/check_exports.sh
  if sh "$checks" system-imports x86_64-w64-mingw32-objdump "$work/consumer/consumer.exe" >/dev/null; then
    fail "the import check let converter.dll through"
  fi
  sh "$checks" imports x86_64-w64-mingw32-objdump "$root/bin/converter.dll"
  sh "$checks" tool-imports x86_64-w64-mingw32-objdump "$root/bin/reconvert.exe"
  sh "$checks" dll x86_64-w64-mingw32-objdump "$root/bin/converter.dll" "$root/lib/converter.def"
fi
echo "package: the host program converted its sample through the installed package"
