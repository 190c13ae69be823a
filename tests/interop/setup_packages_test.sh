# The package step of ./run.sh and ./test.sh (.ci/packages.sh) against stand-ins for dpkg-query, apt-get, sudo and
# id on PATH: it installs only what is missing, through sudo when not root, never reading standard input, and says
# what to do where it cannot install.
set -eu
script=$CONVERTER_SOURCE/.ci/packages.sh
work=$PWD/setup-packages
rm -rf "$work"
mkdir -p "$work/fake" "$work/bare"
log=$work/calls
fail() {
  echo "FAIL: $*" >&2
  [ -e "$log" ] && cat "$log" >&2
  exit 1
}

# dpkg-query: the packages named in $work/installed are installed. apt-get and sudo write what they were called
# with, the frontend and where their standard input comes from; id -u answers $FAKE_UID.
cat >"$work/fake/dpkg-query" <<FAKE
#!/bin/sh
for last; do :; done
grep -qx "\$last" "$work/installed" && printf 'install ok installed' && exit 0
exit 1
FAKE
cat >"$work/fake/apt-get" <<FAKE
#!/bin/sh
echo "apt-get \$* frontend=\${DEBIAN_FRONTEND:-} stdin=\$(readlink /proc/self/fd/0)" >>"$log"
FAKE
cat >"$work/fake/sudo" <<FAKE
#!/bin/sh
echo "sudo" >>"$log"
exec "\$@"
FAKE
cat >"$work/fake/id" <<FAKE
#!/bin/sh
echo "\${FAKE_UID:-0}"
FAKE
chmod +x "$work/fake/"*
# A PATH of the few commands the script uses besides those, without sudo, apt-get or a compiler.
for tool in bash env grep basename readlink cat; do ln -s "$(command -v $tool)" "$work/bare/$tool"; done
ln -s "$work/fake/id" "$work/bare/id"

run() {  # path, uid, list: runs the script, status in $status, messages in $work/err
  rm -f "$log"
  status=0
  # Standard input is a file here, so only the script's own redirection gives apt-get /dev/null.
  PATH=$1 FAKE_UID=$2 bash "$script" "$3" ./run.sh >"$work/out" 2>"$work/err" <"$script" || status=$?
  [ ! -s "$work/out" ] || fail "standard output is not the script's: $(cat "$work/out")"
}
installs() { grep '^apt-get install' "$log" | sed 's/^apt-get install -y -qq --no-install-recommends //; s/ frontend=.*//'; }

# Everything the full list names, when nothing is installed; the tool's list is part of it.
: >"$work/installed"
run "$work/fake:$work/bare" 0 all
[ "$status" -eq 0 ] || fail "status $status"
all=$(installs)
run "$work/fake:$work/bare" 0 tool
tool=$(installs)
for p in $tool; do echo " $all " | grep -q " $p " || fail "$p is in the tool's list only"; done
for p in cmake g++ make libcli11-dev nlohmann-json3-dev libstb-dev libgtest-dev; do
  echo " $tool " | grep -q " $p " || fail "the tool's list lacks $p"
done

# As root: apt-get update, then an install of just the missing packages, non-interactive, input from /dev/null.
printf '%s\n' cmake g++ make libgtest-dev libcli11-dev >"$work/installed"
run "$work/fake:$work/bare" 0 tool
[ "$status" -eq 0 ] || fail "status $status"
[ "$(installs)" = "nlohmann-json3-dev libstb-dev" ] || fail "installed: $(installs)"
grep -q '^apt-get update' "$log" || fail "no apt-get update"
[ "$(grep -c 'frontend=noninteractive stdin=/dev/null$' "$log")" -eq 2 ] || fail "interactive apt-get"
! grep -q '^sudo' "$log" || fail "sudo as root"
grep -q 'installing nlohmann-json3-dev libstb-dev' "$work/err" || fail "not said: $(cat "$work/err")"

# Not root: through sudo. Without sudo: nothing is tried, and the message says why.
run "$work/fake:$work/bare" 1000 tool
[ "$status" -eq 0 ] && [ "$(grep -c '^sudo' "$log")" -eq 2 ] || fail "not through sudo (status $status)"
rm "$work/fake/sudo"
run "$work/fake:$work/bare" 1000 tool
[ "$status" -eq 2 ] && [ ! -e "$log" ] || fail "status $status without sudo"
grep -q 'missing: nlohmann-json3-dev libstb-dev; run it once as root, or install sudo' "$work/err" ||
  fail "message: $(cat "$work/err")"

# Everything installed: no call at all, nothing said.
printf '%s\n' cmake g++ make libgtest-dev libcli11-dev nlohmann-json3-dev libstb-dev >"$work/installed"
run "$work/fake:$work/bare" 0 tool
[ "$status" -eq 0 ] && [ ! -e "$log" ] && [ ! -s "$work/err" ] || fail "status $status, $(cat "$work/err")"

# No apt-get: without a compiler it names the packages; with cmake and g++ it lets the build go on.
run "$work/bare" 0 tool
[ "$status" -eq 2 ] && grep -q 'no apt-get; install these' "$work/err" || fail "status $status without apt-get"
ln -s /bin/true "$work/bare/cmake"
ln -s /bin/true "$work/bare/g++"
run "$work/bare" 0 tool
[ "$status" -eq 0 ] || fail "status $status with cmake and g++ but no apt-get"

# Both commands take their packages from it.
grep -q '^"$root/.ci/packages.sh" tool ' "$CONVERTER_SOURCE/run.sh" || fail "run.sh does not call it"
grep -q '^.ci/packages.sh all ' "$CONVERTER_SOURCE/test.sh" || fail "test.sh does not call it"
echo "setup packages: ok"
