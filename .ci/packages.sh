#!/usr/bin/env bash
# The Debian packages of the two commands, installed when missing: apt-get as root, or through sudo, never asking
# (no standard input, DEBIAN_FRONTEND=noninteractive). Called by ./run.sh and ./test.sh.
#   .ci/packages.sh tool     what building and running reconvert needs
#   .ci/packages.sh all      that and everything the tests and their peer tools need
set -euo pipefail

# GoogleTest is in the tool's list because the build folder both commands share configures the tests too.
tool=(cmake g++ make libgtest-dev libcli11-dev nlohmann-json3-dev libstb-dev)
all=("${tool[@]}" libbenchmark-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 python3 python3-pil
  imagemagick libnvtt-bin libsquish-dev hyperfine clang libclang-rt-14-dev valgrind util-linux mate-backgrounds
  chromium pkgconf)

case ${1:-} in
tool) packages=("${tool[@]}") ;;
all) packages=("${all[@]}") ;;
*)
  echo "usage: $0 tool|all" >&2
  exit 2
  ;;
esac
who=${2:-$(basename "$0")}  # the command to name in messages

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  # Not Debian: what is there is taken as it is, and the build says what it misses.
  command -v cmake >/dev/null && command -v g++ >/dev/null && exit 0
  echo "$who: this system has no apt-get; install these (or what it calls them) first: ${packages[*]}" >&2
  exit 2
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$who: these packages are missing: ${missing[*]}; run it once as root, or install sudo" >&2
    exit 2
  fi
  as_root=(sudo)
fi
echo "== $who: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null >/dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
  </dev/null >/dev/null
