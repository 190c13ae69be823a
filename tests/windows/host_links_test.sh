#!/bin/sh
# A symbolic link made by the host (Linux) system, converted by the Windows build under wine through the link: the
# file it leads to is converted beside itself and the link stays the same link. Arguments: the wine runner, the test
# program, a scratch folder.
set -eu
runner=$1 program=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/store" "$scratch/mods"
ln -s ../store/a.dds "$scratch/mods/link.dds"
CONVERTER_HOST_LINKS="Z:$scratch" "$runner" "$program" --gtest_filter='ReliabilityLive.ALinkMadeByTheHost*'
test -L "$scratch/mods/link.dds" || { echo "the link was replaced by a file"; exit 1; }
[ "$(readlink "$scratch/mods/link.dds")" = ../store/a.dds ] || { echo "the link changed"; exit 1; }
[ "$(ls -A "$scratch/mods")" = link.dds ] || { echo "something was left beside the link"; ls -A "$scratch/mods"; exit 1; }
[ "$(ls -A "$scratch/store")" = a.dds ] || { echo "something was left beside the file"; ls -A "$scratch/store"; exit 1; }
rm -rf "$scratch"
echo "the link stayed a link and the file it leads to was converted"
