#!/usr/bin/env bash
# The Windows drivers under Wine against the Linux simulator, job for job
# the same as the Linux drivers:
#
#   tests/win/e2e_wine.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#
# For each driver, the jobs of examples/DRIVER/demo.jobs run twice from the
# same start (the example folder, the simulated register's memory): once
# the Linux program on the simulator's pty, once DRIVER.exe under Wine on
# COM5, where the prefix's dosdevices/com5 links to a fresh simulator's pty.
# After every job the exit status, status.dat, error.dat, name.dat, the
# exchange file and scr must be the same byte for byte. The same again with
# DRIVER.exe on PORT=rfc2217:127.0.0.1:N against the Linux simulator on a
# TCP port (Winsock), and with kasa-sim.exe under Wine on a TCP port serving
# the Linux driver on PORT=tcp:127.0.0.1:N (then ended by Ctrl+C, its memory
# saved as the Linux simulator's). Then: a COM port
# that another program holds and one that does not exist are refused as on
# Linux, and the CPU time a driver uses while it waits for a silent register
# is measured (at most 1 % of a core).
#
# WINEPREFIX may name a prefix to use; otherwise one is made in a scratch
# folder. Wine's own messages stay out of the log (WINEDEBUG=-all), and the
# prefix's wineserver is ended at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=$(cd "${1:?usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
win_build=$(cd "${2:?usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
max_cpu_percent=1

scratch=$(mktemp -d "${TMPDIR:-/tmp}/e2e-wine.XXXXXX")
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$scratch/prefix}
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
checks=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
same_file() {  # both missing, or both there with the same bytes
  if [ -e "$1" ] || [ -e "$2" ]; then cmp -s "$1" "$2"; fi
}
pass() { checks=$((checks + 1)); }

if [ ! -d "$WINEPREFIX/dosdevices" ]; then
  "$wine" wineboot -i >"$scratch/wineboot.log" 2>&1
fi
"$wineserver" -p 2>/dev/null || true  # one server for every run below

# start_sim DRIVER MEMORYFILE: the simulator on a new pty; sets sim_pid and sim_pty.
start_sim() {
  local driver=$1 memory=$2 out=$scratch/sim.$RANDOM
  "$linux_build/sim/kasa/kasa-sim" --family "$driver" --pty --memory "$memory" --no-trace >"$out" 2>&1 &
  sim_pid=$!
  sims+=("$sim_pid")
  for _ in $(seq 100); do
    sim_pty=$(head -n 1 "$out" 2>/dev/null || true)
    [ -n "$sim_pty" ] && [ -e "$sim_pty" ] && return 0
    sleep 0.05
  done
  echo "kasa-sim --family $driver gave no pty: $(cat "$out")" >&2
  return 1
}

# start_net_sim DRIVER MEMORYFILE: the simulator on a loopback TCP port
# speaking RFC 2217; sets sim_pid and sim_address (127.0.0.1:N).
start_net_sim() {
  local driver=$1 memory=$2 out=$scratch/sim.$RANDOM
  "$linux_build/sim/kasa/kasa-sim" --family "$driver" --rfc2217 0 --memory "$memory" --no-trace >"$out" 2>&1 &
  sim_pid=$!
  sims+=("$sim_pid")
  for _ in $(seq 100); do
    sim_address=$(head -n 1 "$out" 2>/dev/null || true)
    [ -n "$sim_address" ] && return 0
    sleep 0.05
  done
  echo "kasa-sim --family $driver --rfc2217 0 gave no address: $(cat "$out")" >&2
  return 1
}

# listening PORT: whether a socket on this machine listens on the TCP port.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" '$2 ~ p"$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}

# set_port FOLDER VALUE: PORT= in the folder's drv.ini (CR LF kept).
set_port() {
  sed -i "s|^PORT=[^\r]*|PORT=$2|" "$1/drv.ini"
}

exchange_of() {  # the exchange file FILE= names
  grep -a -o 'FILE=[^*]*' "$1/drv.ini" | head -n 1 | sed 's/^FILE=//; s/\r$//' | cut -c1-19
}

# run_jobs DRIVER FOLDER KIND: every demo job in FOLDER; after each one the
# result files are kept in FOLDER.results/N/.
run_jobs() {
  local driver=$1 dir=$2 kind=$3 n=0 status job
  local exchange
  exchange=$(exchange_of "$dir")
  while IFS= read -r job || [ -n "$job" ]; do
    [ -z "$job" ] && continue
    n=$((n + 1))
    status=0
    # shellcheck disable=SC2086
    if [ "$kind" = linux ] || [ "$kind" = linux-tcp ]; then
      (cd "$dir" && timeout 120 "$linux_build/$driver/$driver" $job </dev/null >/dev/null 2>&1) || status=$?
    else
      (cd "$dir" && timeout 120 "$wine" "$win_build/$driver/$driver.exe" $job </dev/null >/dev/null 2>&1) ||
        status=$?
    fi
    mkdir -p "$dir.results/$n"
    echo "$job -> $status" >"$dir.results/$n/exit"
    for f in status.dat error.dat name.dat "$exchange" scr; do
      if [ -f "$dir/$f" ]; then cp "$dir/$f" "$dir.results/$n/$f"; fi
    done
  done <"$root/examples/$driver/demo.jobs"
}

for driver in trevok sulvan prokea zentar; do
  example=$root/examples/$driver
  [ -f "$example/demo.jobs" ] || continue
  for kind in linux windows linux-rfc2217 windows-rfc2217; do
    dir=$scratch/$driver-$kind
    mkdir -p "$dir"
    cp -r "$example"/. "$dir"/
    rm -f "$dir/demo.jobs"
    cp "$example/$driver-sim.dat" "$scratch/$driver-$kind-memory.dat" 2>/dev/null || true
    case $kind in
      linux)
        start_sim "$driver" "$scratch/$driver-$kind-memory.dat"
        set_port "$dir" "$sim_pty"
        ;;
      windows)
        start_sim "$driver" "$scratch/$driver-$kind-memory.dat"
        ln -sfn "$sim_pty" "$WINEPREFIX/dosdevices/com5"
        set_port "$dir" COM5
        ;;
      linux-rfc2217 | windows-rfc2217)
        start_net_sim "$driver" "$scratch/$driver-$kind-memory.dat"
        set_port "$dir" "rfc2217:$sim_address"
        ;;
    esac
    run_jobs "$driver" "$dir" "${kind%-rfc2217}"
    stop_sim
  done
  # A register on a network port is made anew for each connection (a pty's
  # lives for the whole run): each Windows run is compared with the Linux
  # run on the same kind of line.
  for kind in windows windows-rfc2217; do
    line=COM5 linux=linux
    [ "$kind" = windows ] || { line=rfc2217:127.0.0.1:N; linux=linux-rfc2217; }
    if diff -r "$scratch/$driver-$linux.results" "$scratch/$driver-$kind.results" >"$scratch/diff" 2>&1; then
      pass
      echo "ok: $driver on $line: $(ls "$scratch/$driver-$linux.results" | wc -l) jobs, every result file the same as on Linux"
      cat "$scratch/$driver-$linux.results"/*/exit | sed 's/^/    /'
    else
      fail "$driver on $line: the Windows run differs from the Linux run"
      head -n 40 "$scratch/diff"
      for n in "$scratch/$driver-$kind.results"/*/; do cat "$n/exit"; done
    fi
  done
done

# kasa-sim.exe: its help, and a register of each of two families on a TCP
# port under Wine serving the Linux driver (PORT=tcp:127.0.0.1:N) through
# the demo jobs (a load and a read among them), the same results as
# against the Linux simulator on a network port; then Ctrl+C on its console ends it in order
# (exit 130 as SIGINT on Linux) with its memory saved, the same bytes as
# the Linux simulator's memory after the same jobs, and its trace written.
sim_exe=$win_build/sim/kasa/kasa-sim.exe
help=$("$wine" "$sim_exe" --help </dev/null 2>&1 | tr -d '\r' || true)
if grep -q -- "--family trevok|sulvan|prokea|zentar" <<<"$help" && grep -q -- "--device PORT    serve on a COM port" <<<"$help" &&
   grep -q -- "--rfc2217 PORT" <<<"$help"; then
  pass
  echo "ok: kasa-sim.exe --help"
else
  fail "kasa-sim.exe --help says: $help"
fi
pty_said=$("$wine" "$sim_exe" --family trevok --pty </dev/null 2>&1 | tr -d '\r' || true)
if grep -q "^kasa-sim: --pty is not available on Windows" <<<"$pty_said"; then
  pass
  echo "ok: kasa-sim.exe --pty: $pty_said"
else
  fail "kasa-sim.exe --pty says: $pty_said"
fi
for driver in trevok prokea; do
  example=$root/examples/$driver
  [ -f "$example/demo.jobs" ] || continue
  dir=$scratch/$driver-linux-tcp
  mkdir -p "$dir"
  cp -r "$example"/. "$dir"/
  rm -f "$dir/demo.jobs"
  memory=$scratch/$driver-simexe-memory.dat
  cp "$example/$driver-sim.dat" "$memory" 2>/dev/null || true
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  go=$scratch/$driver-simexe-go
  (cd "$scratch" && exec python3 "$root/tests/win/ctrl_c.py" "@$go" "$wine" "$sim_exe" --family "$driver" \
     --tcp "$port" --memory "$(basename "$memory")" --trace "$driver-simexe-trace.txt" >"$scratch/$driver-simexe-exit") &
  sim_exe_run=$!
  sims+=("$sim_exe_run")
  for _ in $(seq 300); do listening "$port" && break; sleep 0.05; done
  set_port "$dir" "tcp:127.0.0.1:$port"
  run_jobs "$driver" "$dir" linux-tcp
  touch "$go"
  wait "$sim_exe_run" || true
  sim_ok=1
  diff -r "$scratch/$driver-linux-rfc2217.results" "$dir.results" >"$scratch/diff" 2>&1 ||
    { fail "$driver against kasa-sim.exe on tcp: the run differs from the one against the Linux simulator"; head -n 40 "$scratch/diff"; sim_ok=0; }
  exit_status=$(tr -d '\r' <"$scratch/$driver-simexe-exit")
  [ "$exit_status" = 130 ] || { fail "kasa-sim.exe after Ctrl+C: exit $exit_status, not 130"; sim_ok=0; }
  cmp -s "$memory" "$scratch/$driver-linux-rfc2217-memory.dat" ||
    { fail "kasa-sim.exe: its memory after the jobs differs from the Linux simulator's"; sim_ok=0; }
  grep -q "host>" "$scratch/$driver-simexe-trace.txt" 2>/dev/null ||
    { fail "kasa-sim.exe: no message in its trace"; sim_ok=0; }
  if [ $sim_ok = 1 ]; then
    pass
    echo "ok: kasa-sim.exe --family $driver --tcp N: the Linux driver's $(ls "$dir.results" | wc -l) jobs as against the Linux simulator on a network port; Ctrl+C: exit 130, memory saved"
  fi
done

# kasa-sim.exe on a COM port: COM7 is one end of a null-modem pair of
# ptys, the Linux driver on the other; the demo jobs give what they give
# against the Linux simulator on a pty, and Ctrl+C saves the memory.
driver=trevok
dir=$scratch/$driver-linux-com7
mkdir -p "$dir"
cp -r "$root/examples/$driver"/. "$dir"/
rm -f "$dir/demo.jobs"
memory=$scratch/$driver-com7-memory.dat
cp "$root/examples/$driver/$driver-sim.dat" "$memory" 2>/dev/null || true
python3 "$root/tests/win/null_modem.py" >"$scratch/null-modem" &
null_modem=$!
sims+=("$null_modem")
for _ in $(seq 100); do [ "$(wc -l <"$scratch/null-modem")" -ge 2 ] && break; sleep 0.05; done
ln -sfn "$(sed -n 1p "$scratch/null-modem")" "$WINEPREFIX/dosdevices/com7"
go=$scratch/com7-go
(cd "$scratch" && exec python3 "$root/tests/win/ctrl_c.py" "@$go" "$wine" "$sim_exe" --family "$driver" \
   --device COM7 --memory "$(basename "$memory")" --no-trace >"$scratch/com7-exit") &
sim_exe_run=$!
sims+=("$sim_exe_run")
sleep 3  # past Wine's start: the port is open
set_port "$dir" "$(sed -n 2p "$scratch/null-modem")"
run_jobs "$driver" "$dir" linux
touch "$go"
wait "$sim_exe_run" || true
kill "$null_modem" 2>/dev/null || true
com_ok=1
diff -r "$scratch/$driver-linux.results" "$dir.results" >"$scratch/diff" 2>&1 ||
  { fail "$driver against kasa-sim.exe on COM7: the run differs from the one against the Linux simulator"; head -n 40 "$scratch/diff"; com_ok=0; }
exit_status=$(tr -d '\r' <"$scratch/com7-exit")
[ "$exit_status" = 130 ] || { fail "kasa-sim.exe on COM7 after Ctrl+C: exit $exit_status, not 130"; com_ok=0; }
cmp -s "$memory" "$scratch/$driver-linux-memory.dat" ||
  { fail "kasa-sim.exe on COM7: its memory after the jobs differs from the Linux simulator's"; com_ok=0; }
if [ $com_ok = 1 ]; then
  pass
  echo "ok: kasa-sim.exe --family $driver --device COM7: the Linux driver's $(ls "$dir.results" | wc -l) jobs through a null-modem pair as against the Linux simulator; Ctrl+C: exit 130, memory saved"
fi

# A port that another program holds, and one that does not exist: the same
# error line and exit status as on Linux, and a sentence naming the port.
driver=trevok
refusal() {  # refusal KIND PORT: runs a link test, keeps error.dat, exit status, stderr
  local kind=$1 port=$2 dir=$scratch/refused-$1-$RANDOM status=0
  mkdir -p "$dir"
  cp -r "$root/examples/$driver"/. "$dir"/
  set_port "$dir" "$port"
  if [ "$kind" = linux ]; then
    (cd "$dir" && timeout 60 "$linux_build/$driver/$driver" U 1 </dev/null >/dev/null 2>"$dir/stderr") || status=$?
  else
    (cd "$dir" && timeout 60 "$wine" "$win_build/$driver/$driver.exe" U 1 </dev/null >/dev/null 2>"$dir/stderr") ||
      status=$?
  fi
  refused_dir=$dir
  refused_status=$status
}

compare_refusals() {  # compare_refusals WHAT LINUX_DIR LINUX_STATUS WINDOWS_DIR WINDOWS_STATUS EXPECTED_REASON
  local what=$1 ldir=$2 lstatus=$3 wdir=$4 wstatus=$5 reason=$6
  local ok=1
  [ "$lstatus" = "$wstatus" ] || { fail "$what: exit $wstatus on Windows, $lstatus on Linux"; ok=0; }
  for f in status.dat error.dat; do
    same_file "$ldir/$f" "$wdir/$f" || { fail "$what: $f differs"; ok=0; }
  done
  grep -a -q "cannot be opened: $reason" "$wdir/stderr" ||
    { fail "$what: standard error says: $(cat "$wdir/stderr")"; ok=0; }
  if [ $ok = 1 ]; then
    pass
    echo "ok: $what refused as on Linux (exit $wstatus): $(tr -d '\r' <"$wdir/stderr")"
  fi
}

# Held by another program: another copy of the driver holds the port (on
# Linux the device, on Windows COM5) while it waits for a silent register.
silent_pty_early() {  # as silent_pty below; sets holder_pty, holder_pid
  python3 -c '
import os, pty, time
m, s = pty.openpty()
print(os.ttyname(s), flush=True)
time.sleep(120)
' >"$scratch/holder-pty.$1" &
  holder_pid=$!
  sims+=("$holder_pid")
  for _ in $(seq 100); do [ -s "$scratch/holder-pty.$1" ] && break; sleep 0.05; done
  holder_pty=$(head -n 1 "$scratch/holder-pty.$1")
}
hold_port() {  # hold_port KIND PORT: a driver waiting on PORT; sets holder
  local dir=$scratch/holder-$1
  mkdir -p "$dir"
  cp -r "$root/examples/$driver"/. "$dir"/
  set_port "$dir" "$2"
  if [ "$1" = linux ]; then
    (cd "$dir" && exec "$linux_build/$driver/$driver" U 1 </dev/null >/dev/null 2>&1) &
  else
    (cd "$dir" && exec "$wine" "$win_build/$driver/$driver.exe" U 1 </dev/null >/dev/null 2>&1) &
  fi
  holder=$!
  sims+=("$holder")
  sleep 2.5  # the port is open once the driver waits for the register
}
silent_pty_early windows
ln -sfn "$holder_pty" "$WINEPREFIX/dosdevices/com5"
hold_port windows COM5
refusal windows COM5
wdir=$refused_dir wstatus=$refused_status
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
kill "$holder_pid" 2>/dev/null || true
silent_pty_early linux
hold_port linux "$holder_pty"
refusal linux "$holder_pty"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
kill "$holder_pid" 2>/dev/null || true
compare_refusals "a port in use" "$refused_dir" "$refused_status" "$wdir" "$wstatus" "in use by another program"

rm -f "$WINEPREFIX/dosdevices/com9"
refusal windows COM9
wdir=$refused_dir wstatus=$refused_status
refusal linux /dev/ttyNoSuchPort9
compare_refusals "a port that does not exist" "$refused_dir" "$refused_status" "$wdir" "$wstatus" \
  "No such file or directory"

# Ctrl+C on the console while the driver waits for a silent register (a
# second after its result files exist, so Wine's slower start does not
# matter): the run ends in order with the same exit status and result files as SIGINT
# from the terminal on Linux.
silent_pty() {  # a pty whose master nobody reads and whose slave stays open; sets silent_holder, silent_path
  python3 -c '
import os, pty, time
m, s = pty.openpty()
print(os.ttyname(s), flush=True)
time.sleep(120)
' >"$scratch/silent-pty.$1" &
  silent_holder=$!
  sims+=("$silent_holder")
  for _ in $(seq 100); do [ -s "$scratch/silent-pty.$1" ] && break; sleep 0.05; done
  silent_path=$(head -n 1 "$scratch/silent-pty.$1")
}
for kind in linux windows; do
  dir=$scratch/ctrl-c-$kind
  mkdir -p "$dir"
  cp -r "$root/examples/$driver"/. "$dir"/
  silent_pty "$kind"
  if [ "$kind" = linux ]; then
    set_port "$dir" "$silent_path"
    status=$(cd "$dir" && python3 "$root/tests/win/ctrl_c.py" "@$dir/error.dat+1" "$linux_build/$driver/$driver" U 1)
  else
    ln -sfn "$silent_path" "$WINEPREFIX/dosdevices/com5"
    set_port "$dir" COM5
    status=$(cd "$dir" && python3 "$root/tests/win/ctrl_c.py" "@$dir/error.dat+1" "$wine" "$win_build/$driver/$driver.exe" U 1)
  fi
  echo "$status" >"$dir/exit"
  kill "$silent_holder" 2>/dev/null || true
done
ctrl_ok=1
for f in exit status.dat error.dat; do
  same_file "$scratch/ctrl-c-linux/$f" "$scratch/ctrl-c-windows/$f" || { fail "Ctrl+C: $f differs"; ctrl_ok=0; }
done
if [ "$(cat "$scratch/ctrl-c-windows/exit")" != 130 ]; then
  fail "Ctrl+C: exit $(cat "$scratch/ctrl-c-windows/exit") on Windows, not 130"
  ctrl_ok=0
fi
if [ $ctrl_ok = 1 ]; then
  pass
  echo "ok: Ctrl+C on the console ends the run as SIGINT does on Linux (exit 130, the same result files)"
fi

# The far end gone mid-run (the pty's master closed, as a pulled USB
# adapter): the exchange ends at once, as on Linux, with the same exit
# status and result files and a sentence naming the line.
for kind in linux windows; do
  dir=$scratch/lost-$kind
  mkdir -p "$dir"
  cp -r "$root/examples/$driver"/. "$dir"/
  silent_pty "lost-$kind"
  if [ "$kind" = linux ]; then
    set_port "$dir" "$silent_path"
    (cd "$dir" && exec timeout 60 "$linux_build/$driver/$driver" U 1 </dev/null >/dev/null 2>"$dir/stderr") &
  else
    ln -sfn "$silent_path" "$WINEPREFIX/dosdevices/com5"
    set_port "$dir" COM5
    (cd "$dir" && exec timeout 60 "$wine" "$win_build/$driver/$driver.exe" U 1 </dev/null >/dev/null 2>"$dir/stderr") &
  fi
  run=$!
  sleep 3
  kill "$silent_holder" 2>/dev/null || true
  lost_at=$(date +%s.%N)
  status=0
  wait "$run" || status=$?
  echo "$status" >"$dir/exit"
  awk -v s="$lost_at" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }' >"$dir/seconds"
done
lost_ok=1
for f in exit status.dat error.dat; do
  same_file "$scratch/lost-linux/$f" "$scratch/lost-windows/$f" || { fail "line lost: $f differs"; lost_ok=0; }
done
grep -a -q "the line COM5 was lost" "$scratch/lost-windows/stderr" ||
  { fail "line lost: standard error says: $(cat "$scratch/lost-windows/stderr")"; lost_ok=0; }
if [ $lost_ok = 1 ]; then
  pass
  echo "ok: a line lost mid-run ends it as on Linux (exit $(cat "$scratch/lost-windows/exit"), $(cat "$scratch/lost-windows/seconds") s after the loss): $(tr -d '\r' <"$scratch/lost-windows/stderr")"
fi

# CPU while waiting for a silent register: the far end of COM5 is a pty
# nobody reads or answers. The driver's process time over a window in the
# middle of its wait.
silent_dir=$scratch/silent
mkdir -p "$silent_dir"
cp -r "$root/examples/$driver"/. "$silent_dir"/
set_port "$silent_dir" COM5
# Five tries of about 4 s each: long enough for a window of 6 s.
sed -i 's|^REPEAT=[^\r]*|REPEAT=05|' "$silent_dir/drv.ini"
silent_pty cpu
ln -sfn "$silent_path" "$WINEPREFIX/dosdevices/com5"
(cd "$silent_dir" && exec "$wine" "$win_build/$driver/$driver.exe" U 1 </dev/null >/dev/null 2>&1) &
silent_pid=$!
ticks=$(getconf CLK_TCK)
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
sleep 2.5  # past Wine's start
before=$(cpu_of "$silent_pid")
start=$(date +%s.%N)
sleep 6
after=$(cpu_of "$silent_pid")
end=$(date +%s.%N)
alive=$([ -d "/proc/$silent_pid" ] && echo yes || echo no)
wait "$silent_pid" 2>/dev/null || true
kill "$silent_holder" 2>/dev/null || true
percent=$(awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$start" -v e="$end" \
  'BEGIN { printf "%.2f", 100 * (a - b) / t / (e - s) }')
if [ "$alive" = yes ] && awk -v p="$percent" -v m="$max_cpu_percent" 'BEGIN { exit !(p <= m) }'; then
  pass
  echo "ok: CPU while waiting for a silent register under Wine: $percent % of a core"
else
  fail "CPU while waiting for a silent register under Wine: $percent % of a core (still waiting: $alive)"
fi

echo "$checks passed, $failures failed"
[ "$failures" -eq 0 ]
