#!/usr/bin/env bash
# Runs one driver's demo against its embedded simulated register (PORT=sim):
# builds the driver, copies examples/DRIVER/ into a scratch folder, runs the
# job lines of demo.jobs there one after the other, after each run shows the
# exit status and the result files (code page 852 shown as UTF-8), and
# removes the scratch folder at the end.
#
#   examples/demo.sh trevok|sulvan|prokea|zentar [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
driver=${1:-}
build=${2:-$root/build}
case "$driver" in
  trevok|sulvan|prokea|zentar) ;;
  *) echo "usage: $0 trevok|sulvan|prokea|zentar [BUILD_DIR]" >&2; exit 2 ;;
esac
example=$root/examples/$driver
if [ ! -f "$example/demo.jobs" ]; then
  echo "$driver: no demo in $example yet" >&2
  exit 1
fi

echo "building $driver in $build ..."
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target "$driver" -j"$(nproc)" >/dev/null
exe=$build/$driver/$driver

scratch=$(mktemp -d "${TMPDIR:-/tmp}/$driver-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP PIPE
cp -r "$example"/. "$scratch"/
rm -f "$scratch/demo.jobs"
cd "$scratch"

# The exchange file named by FILE= (up to the line end or "*", used whole).
exchange=$(grep -a -o 'FILE=[^*]*' drv.ini | head -n 1 | sed 's/^FILE=//; s/\r$//')

show() {  # name: the file as UTF-8 text, line ends as they are shown by cat -A
  local name=$1
  if [ -f "$name" ]; then
    echo "--- $name ($(wc -c <"$name") bytes)"
    iconv -f CP852 -t UTF-8 <"$name" | sed 's/\r$//'
  else
    echo "--- $name: none"
  fi
}

echo "scratch folder: $scratch (removed at the end)"
while IFS= read -r job || [ -n "$job" ]; do
  [ -z "$job" ] && continue
  echo
  echo "=== $driver $job"
  status=0
  # shellcheck disable=SC2086
  "$exe" $job </dev/null || status=$?
  echo "exit status: $status"
  show status.dat
  show error.dat
  show name.dat
  [ -n "$exchange" ] && show "$exchange"
done < "$example/demo.jobs"
