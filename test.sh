#!/usr/bin/env bash
# Installs what is missing (Debian), builds the Linux and Windows targets and runs every test:
# native release, native under AddressSanitizer + UndefinedBehaviorSanitizer, and the Windows build under wine.
#   ./test.sh            everything
#   ./test.sh linux      only the native release build and its tests (quick loop while working)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
what=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake g++ make libgtest-dev libbenchmark-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 python3 python3-pil imagemagick libnvtt-bin libsquish-dev libstb-dev hyperfine clang libclang-rt-14-dev
  valgrind util-linux mate-backgrounds)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    </dev/null >/dev/null
fi

build_and_test() {  # name, cmake arguments...
  local name=$1
  shift
  echo "== $name: build"
  cmake -S "$root" -B "$root/build/$name" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs" >/dev/null
  echo "== $name: test"
  ctest --test-dir "$root/build/$name" --output-on-failure -j "$jobs" </dev/null
}

build_and_test linux
[ "$what" = linux ] && exit 0

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test asan -DTEXCONV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Windows: one wine prefix in the build folder, created once before the tests, and a server that outlives each
# test program so CTest is not left waiting on wine's background processes.
wdir=$root/build/windows
mkdir -p "$wdir"
export WINEPREFIX=$wdir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d" LC_ALL=C.UTF-8
unset DISPLAY
/usr/lib/wine/wineserver64 -p30 </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
trap '/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true' EXIT
build_and_test windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake"
echo "== all tests passed"
