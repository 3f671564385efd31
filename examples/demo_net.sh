#!/usr/bin/env bash
# Runs one driver's demo with its register on the network: the simulated
# register serves a pty, ser2net serves that pty on a loopback port (its raw
# accepter), and the driver reaches it with PORT=tcp:127.0.0.1:N. Then, where
# the simulator command serves RFC 2217 itself, the same jobs again with
# PORT=rfc2217:127.0.0.1:N. After each run: the exit status and the result
# files, as examples/demo.sh shows them.
#
#   examples/demo_net.sh trevok|sulvan|prokea|zentar [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
driver=${1:-}
build=$(realpath -m "${2:-$root/build}")
case "$driver" in
  trevok) settings=9600o71 ;;
  sulvan) settings=9600e71 ;;
  prokea) settings=9600n81 ;;
  zentar) settings=9600e81 ;;
  *) echo "usage: $0 trevok|sulvan|prokea|zentar [BUILD_DIR]" >&2; exit 2 ;;
esac
example=$root/examples/$driver
ser2net=$(command -v ser2net || true)
[ -z "$ser2net" ] && [ -x /usr/sbin/ser2net ] && ser2net=/usr/sbin/ser2net
if [ -z "$ser2net" ]; then
  echo "$driver: ser2net is not installed (apt-get install ser2net): network demo skipped" >&2
  exit 0
fi

cmake -S "$root" -B "$build" >/dev/null
targets=("$driver" "sim-$driver")
has_kasa_sim=0
if grep -q 'add_executable(kasa-sim' "$root/sim/kasa/CMakeLists.txt" 2>/dev/null; then
  targets+=(kasa-sim)
  has_kasa_sim=1
fi
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null
exe=$build/$driver/$driver
sim=$(find "$build/sim" -type f -name "sim-$driver" -perm -u+x | head -n 1)
kasa_sim=$(find "$build/sim" -type f -name kasa-sim -perm -u+x 2>/dev/null | head -n 1)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/$driver-net-demo.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A loopback port nobody listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Wait until something listens on the loopback port (read from the kernel's
# table: a test connection would take the register's line).
wait_listening() {
  local hex
  hex=$(printf '%04X' "$1")
  for _ in $(seq 1 500); do
    if awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      return 0
    fi
    sleep 0.02
  done
  echo "nothing listens on port $1" >&2
  return 1
}

show() {  # name: the file as UTF-8 text
  local name=$1
  if [ -f "$name" ]; then
    echo "--- $name ($(wc -c <"$name") bytes)"
    iconv -f CP852 -t UTF-8 <"$name" | sed 's/\r$//'
  else
    echo "--- $name: none"
  fi
}

# run_jobs FOLDER PORT: the demo's jobs in FOLDER with PORT= naming PORT.
run_jobs() {
  local folder=$1 port=$2 job status exchange
  cp -r "$example"/. "$folder"/
  rm -f "$folder/demo.jobs"
  sed -i "s|^PORT=sim|PORT=$port|" "$folder/drv.ini"
  exchange=$(grep -a -o 'FILE=[^*]*' "$folder/drv.ini" | head -n 1 | sed 's/^FILE=//; s/\r$//' | cut -c1-19)
  while IFS= read -r job || [ -n "$job" ]; do
    [ -z "$job" ] && continue
    echo
    echo "=== $driver $job (PORT=$port)"
    status=0
    # shellcheck disable=SC2086
    (cd "$folder" && "$exe" $job </dev/null) || status=$?
    echo "exit status: $status"
    (cd "$folder" && show status.dat && show error.dat && show name.dat && { [ -z "$exchange" ] || show "$exchange"; })
    [ "$status" -eq 0 ] || { echo "$driver $job failed through PORT=$port" >&2; return 1; }
  done < "$example/demo.jobs"
}

echo "scratch folder: $scratch"

# Raw TCP through ser2net: the register on a pty, ser2net serving the pty
# with the driver's own settings (a raw client cannot send them).
mkdir -p "$scratch/tcp"
cp "$example/$driver-sim.dat" "$scratch/tcp/register.dat" 2>/dev/null || true
"$sim" --pty "$scratch/tcp/register.dat" >"$scratch/pty" 2>"$scratch/sim.log" &
pids+=($!)
for _ in $(seq 1 250); do [ -s "$scratch/pty" ] && break; sleep 0.02; done
pty=$(head -n 1 "$scratch/pty")
[ -n "$pty" ] || { echo "sim-$driver printed no pty" >&2; cat "$scratch/sim.log" >&2; exit 1; }
raw_port=$(free_port)
cat >"$scratch/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &register
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$pty,$settings,local
  options:
    kickolduser: false
EOF
"$ser2net" -n -d -u -c "$scratch/ser2net.yaml" -P "$scratch/ser2net.pid" >"$scratch/ser2net.log" 2>&1 &
pids+=($!)
wait_listening "$raw_port"
run_jobs "$scratch/tcp" "tcp:127.0.0.1:$raw_port"

# RFC 2217 straight to the simulator command, where it serves a port.
if [ "$has_kasa_sim" -eq 1 ] && "$kasa_sim" --help 2>&1 | grep -q -- '--rfc2217'; then
  mkdir -p "$scratch/rfc2217"
  rfc_port=$(free_port)
  cp "$example/$driver-sim.dat" "$scratch/rfc2217/register.dat" 2>/dev/null || true
  "$kasa_sim" --family "$driver" --rfc2217 "$rfc_port" --memory "$scratch/rfc2217/register.dat" --no-trace \
    2>"$scratch/kasa-sim.log" &
  pids+=($!)
  wait_listening "$rfc_port"
  run_jobs "$scratch/rfc2217" "rfc2217:127.0.0.1:$rfc_port"
else
  echo
  echo "($driver: the simulator command serves no RFC 2217 port here: rfc2217: demo left out)"
fi
