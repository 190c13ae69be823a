#!/usr/bin/env bash
# Installs what is missing (Debian), builds the Linux and Windows targets and runs every test: native release,
# native under AddressSanitizer + UndefinedBehaviorSanitizer with the vector paths off, the reliability runs
# (fuzzing, file faults, ThreadSanitizer, valgrind), and the Windows build under wine.
#   ./test.sh            everything
#   ./test.sh linux      only the native release build and its tests (quick loop while working)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
what=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)

.ci/packages.sh all ./test.sh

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

# The sanitizer build uses -O1 with line tables only: it is built for its checks, and compiles faster.
checked_flags=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1")
# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, with the vector paths switched off: this is
# also the suite's run on the plain scalar code that the vector paths must match. The vector paths are checked for
# memory errors by valgrind on the release build below, and bit for bit against the scalar code natively and under
# wine. The same build holds the file-fault tests (a seam in front of the POSIX file layer, with the power cuts of
# the tool over a small folder).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test asan -DCONVERTER_SANITIZE=ON -DCONVERTER_SCALAR_ONLY=ON -DCONVERTER_FILE_FAULTS=ON "${checked_flags[@]}"

# Reliability. The fuzz targets for a fixed number of executions from the committed seeds (clang, libFuzzer,
# ASan + UBSan; 5 to 10 s each), the concurrency, pool and split-walk tests under ThreadSanitizer, and the unit tests
# under valgrind memcheck.
echo "== fuzz"
fuzz/run --runs 50000 header=3000000 load=150000 job mip_drop=1000000

echo "== tsan: build"
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERTER_TSAN=ON >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target concurrency_test pool_test split_walks_test >/dev/null
echo "== tsan: test"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -R '^(Concurrency|Pool|SplitWalks)\.' \
  </dev/null

# Every unit test program of the release build above (vector paths on, no sanitizers) once more under valgrind
# memcheck, one per core at a time. Left out there: exhaustive enumerations and equivalence sweeps over many random
# blocks or large textures (tens of seconds to minutes under valgrind; each repeats the same memory accesses, and all
# run under ASan above) and the photograph quality floor.
valgrind_skip='SimdBc1Encoder.FloatBlocksMatchTheScalarEncoderInEveryShape'
valgrind_skip+=':SimdBc1Encoder.RgbaRunsMatchTheScalarEncoderOnUnpackedPixels'
valgrind_skip+=':SimdDecode.ColourBlocksReencodeToTheBytesOfDecodingThenEncoding'
valgrind_skip+=':SimdDecode.RandomBlocksDecodeToTheBytesOfDecodingAndPacking'
valgrind_skip+=':SimdDecode.Bc7BlocksDecodeToTheBytesOfDecodingAndPacking'
valgrind_skip+=':SrgbCurve.CorrectlyRoundedOverTheWholePowerBranch'
valgrind_skip+=':SrgbCurve.EverySystemGivesTheCommittedBitsOverTheWholePowerBranch'
valgrind_skip+=':Rows.LumaChromaBytesMatchRuleForEveryYuvCombination:Rows.SixteenBitChannelsMatchRuleForEveryChannelValue'
valgrind_skip+=':Rows/WordFormats.*:Bc1Quality.*'
valgrind_skip+=':SimdBc1HqEncoder.RunsAndFloatBlocksMatchTheScalarEncoderInEveryShape'
valgrind_skip+=':Bc1HqEncoder.AlphaAndFloatInputsGiveTheBytesOfTheRgbaForm:Bc1HqEncoder.OneColourBlocksDecodeWithinOneOfTheirColour'
valgrind_skip+=':Bc1HqEncoder.EveryBlockDecodesOpaqueInTheModeItsEndpointsSelect:Bc1HqEncoder.GoldenDigestOfAFixedCorpus'
valgrind_skip+=':SplitWalks.LargeTexturesOfEveryBlockFormatGiveTheirOneThreadResult:SplitWalks.UncompressedTexturesGiveTheirOneThreadAnswersAndFigures'
valgrind_skip+=':Bc3AlphaEncoder.RandomBlocksReachTheLeastErrorOfAllPairs:Bc3AlphaEncoder.PhotographBlocksReachTheLeastErrorOfAllPairs'
# The forked children of this one exit holding what the parent's threads owned, which memcheck counts as lost in
# each child; the pool's own memory use is checked by the other pool tests.
valgrind_skip+=':Pool.AForkedChildStartsAFreshPool'
valgrind_tests() {  # build folder
  local dir=$1
  echo "== valgrind: test (the unit test programs of $(basename "$dir"))"
  rm -rf "$dir/valgrind"
  mkdir -p "$dir/test-work" "$dir/valgrind"
  local program name running=0 count=0
  for program in "$dir"/bin/*_test; do
    name=$(basename "$program")
    (cd "$dir/test-work" && valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite --quiet \
      "$program" --gtest_filter="-$valgrind_skip" >"$dir/valgrind/$name.log" 2>&1 </dev/null ||
      touch "$dir/valgrind/$name.failed") &
    running=$((running + 1))
    count=$((count + 1))
    if [ $running -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
  done
  wait
  local failures=("$dir"/valgrind/*.failed)
  if [ -e "${failures[0]}" ]; then
    for program in "${failures[@]}"; do
      name=$(basename "$program" .failed)
      echo "-- valgrind: $name"
      tail -n 40 "$dir/valgrind/$name.log"
    done
    echo "== valgrind: ${#failures[@]} of $count programs failed"
    return 1
  fi
  echo "== valgrind: $count programs, no error and no leak"
}
valgrind_tests "$root/build/linux"

# Windows: one wine prefix in the build folder, created once before the tests, and a server that outlives each
# test program so CTest is not left waiting on wine's background processes.
wdir=$root/build/windows
mkdir -p "$wdir"
export WINEPREFIX=$wdir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d" LC_ALL=C.UTF-8
unset DISPLAY
/usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
trap '/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true' EXIT
build_and_test windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake"
echo "== all tests passed"
