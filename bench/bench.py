#!/usr/bin/env python3
"""Benchmarks of the four drivers: one Markdown table of ratios measured in
this one run (never an absolute time as a goal); docs/performance.md says
what each one means.

For every driver, a load (U 1) and a read (U 0; prokea: the takings, C 0,
of a register that has sold each article it was loaded with) of 100,
1 000 and 10 000 articles, over a pty against the simulator command (one
for each job, on one memory file) and on PORT=sim:

  overhead     (wall time - the waits the protocol prescribes: the driver's
               delays and the simulated register's own pauses, the time the
               driver waits for the register to speak)
               / line time of every byte exchanged at the configured speed
  fixed cost   the host time of a one-article load over the pty (less the
               register's own pauses): the start and end of a run, which do
               not grow with it
  floor        what the machine costs any driver with those bytes
               (bench/pty_floor.cpp): a program's start and end, a delay's
               oversleep for each delay, and on the pty half a round trip
               for each change of direction on the line, / line time
  cpu/line     CPU time of the run / line time
  time/record  (wall - prescribed waits) per article at the largest count / at the smallest
  cpu/record   CPU time per article, the same way
  rss x        peak RSS at the largest count / at the smallest
  sim / pty    wall time on PORT=sim / over the pty

and per driver: the turnaround from the register's last answer byte to the
first byte of the driver's next message (median and 99th percentile, less
the prescribed delay in between), CPU while waiting for a silent register
/ wall time, and system calls per line byte (strace -c, when present).
A last table checks each goal against the worst figure of the run.

The prescribed waits come from the driver itself: with KASY_DELAY_LOG set,
the PC layer notes every delay() it makes (start on the monotonic clock and
the milliseconds asked) and writes them to that file at exit. The
register's pauses come from the simulated register: with
KASY_SIM_PAUSE_LOG set it notes each one (start and length, nanoseconds).
"""
import argparse
import os
import pty
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GNU_TIME = shutil.which("time", path="/usr/bin:/bin")  # the program, not the shell's word

# Bits per character on the line: start, data, parity, stop.
DRIVERS = {
    "trevok": {"bits": 1 + 7 + 1 + 1, "baud": 9600},
    "sulvan": {"bits": 1 + 7 + 1 + 1, "baud": 9600},
    "prokea": {"bits": 1 + 8 + 0 + 1, "baud": 9600},
    "zentar": {"bits": 1 + 8 + 1 + 1, "baud": 9600},
}
# The load and the read each driver has (prokea reads only the takings:
# before its read the register's memory gets one takings item for each
# article, as a register that has sold each of them once would report).
JOBS = {
    "trevok": [("load", ["U", "1"]), ("read", ["U", "0"])],
    "sulvan": [("load", ["U", "1"]), ("read", ["U", "0"])],
    "prokea": [("load", ["U", "1"]), ("read takings", ["C", "0"])],
    "zentar": [("load", ["U", "1"]), ("read", ["U", "0"])],
}


# The simulated registers' memory for the benchmark: room for the largest
# load (the command's --capacity, the embedded register's KASY_SIM_CAPACITY).
SIM_CAPACITY = 20000


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---- building

def build(build_dir):
    log(f"building Release in {build_dir} ...")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    # The machine is shared: four compile jobs at most.
    subprocess.run(["cmake", "--build", build_dir, "-j", str(min(4, os.cpu_count() or 2))],
                   check=True, stdout=subprocess.DEVNULL)


def floor_probe(build_dir):
    """The machine's own floor on a pty (bench/pty_floor.cpp), built beside
    the drivers with the system's compiler."""
    exe = os.path.join(build_dir, "pty_floor")
    src = os.path.join(ROOT, "bench", "pty_floor.cpp")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        cxx = os.environ.get("CXX") or shutil.which("c++") or "g++"
        subprocess.run([cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-o", exe, src], check=True)
    return exe


def machine_floor(probe, delay_ms=20, rounds=200):
    """(oversleep of a delay, pty round trip after it), microseconds, means."""
    out = subprocess.run([probe, str(delay_ms), str(rounds)], capture_output=True, text=True, check=True).stdout
    oversleep, round_trip = (float(w) for w in out.split())
    return oversleep, round_trip


def program_start(probe, scratch, runs=21):
    """How long starting and ending a program that does nothing takes here,
    started the way the drivers are (the same wrapper): microseconds, the
    median."""
    work = os.path.join(scratch, "start")
    os.makedirs(work, exist_ok=True)
    walls = [run_driver(probe, ["--start"], work)["wall"] for _ in range(runs)]
    return statistics.median(walls) * 1e6


def find_exe(build_dir, name):
    for dirpath, _, files in os.walk(build_dir):
        if name in files:
            path = os.path.join(dirpath, name)
            if os.access(path, os.X_OK):
                return path
    return None


def simulator_command(build_dir, family):
    """The command that serves a simulated register on a new pty and prints
    its path: the one simulator command if the build has it, else the
    family's own. The register keeps no trace (its cost is not the
    driver's) and holds every article a run loads where it can be told so."""
    kasa = find_exe(build_dir, "kasa-sim")
    if kasa:
        helptext = subprocess.run([kasa, "--help"], capture_output=True, text=True).stdout
        extra = ["--no-trace"] if "--no-trace" in helptext else []
        if "--capacity" in helptext:
            extra += ["--capacity", str(SIM_CAPACITY)]

        def command(memory, timing=None):
            return [kasa, "--family", family, "--memory", memory] + extra + (["--timing", timing] if timing else [])
        command.timing = "--timing" in helptext
        return command
    own = find_exe(build_dir, f"sim-{family}")
    if own:
        def own_command(memory, timing=None):
            return [own, "--pty", memory]
        own_command.timing = False
        return own_command
    raise SystemExit(f"no simulator command for {family} in {build_dir}")


# ---- exchange files

def ean13(body12):
    s = sum(int(d) * (3 if i % 2 else 1) for i, d in enumerate(body12))
    return body12 + str((10 - s % 10) % 10)


def articles(driver, count):
    """`count` article records built on the example's records, each with a
    code of its own in the style of the template's code."""
    with open(os.path.join(ROOT, "examples", driver, "COM.DAT"), "rb") as f:
        templates = [l for l in f.read().split(b"\r\n") if len(l) >= 13]
    out = bytearray()
    for i in range(count):
        rec = bytearray(templates[i % len(templates)])
        code = rec[:13].decode("ascii", "replace")
        if code.startswith("0000000"):
            new = f"{i + 1:013d}"
        else:
            new = ean13(f"59{i + 1:010d}")
        rec[:13] = new.encode("ascii")
        out += rec + b"\r\n"
    return bytes(out)


def takings(driver, count):
    """The prokea register's memory lines for `count` takings items, one for
    each article `articles` makes: its code as on the line (leading zeros
    as blanks) and two values."""
    lines = []
    for rec in articles(driver, count).split(b"\r\n"):
        if len(rec) < 13:
            continue
        code = rec[:13].decode("ascii").lstrip("0").rjust(13)
        lines.append(f"T {code}{'1.000':>10}{'12.50':>10}\r\n")
    return "".join(lines).encode("ascii")


# The file each simulated register keeps its memory in on PORT=sim (in the
# driver's folder); over the pty it is the one the benchmark names.
SIM_MEMORY = {"trevok": "trevok-sim.dat", "sulvan": "sulvan-sim.dat", "prokea": "prokea-sim.dat",
              "zentar": "zentar-sim.dat"}


def read_ini(driver):
    with open(os.path.join(ROOT, "examples", driver, "drv.ini"), "rb") as f:
        return f.read()


def ini_with_port(driver, port):
    text = read_ini(driver)
    text = re.sub(rb"PORT=[^\r\n*]*", b"PORT=" + port.encode(), text)
    return text


# ---- the trace

HEADERS = {b"\r\nPC : ": "pc", b"\r\nECR: ": "ecr"}


def line_bytes(scr):
    """Bytes each way in a trace, and the changes of direction on the line
    (the first message counts: each is one crossing of the pty between the
    driver and the register). Each message starts on a new line with
    "PC : " or "ECR: "; then every byte on the line is written followed by a
    blank, a byte zentar doubled or dropped as an escape with "E:" before
    it, and a line feed in the file's text mode as CR LF. Whatever stands
    before the first message (a help text) is no line byte."""
    sent = received = crossings = 0
    i, n = 0, len(scr)
    direction = None
    while i < n:
        header = next((h for h in HEADERS if scr.startswith(h, i)), None)
        if header is not None:
            if HEADERS[header] != direction:
                crossings += 1
            direction = HEADERS[header]
            i += len(header)
            continue
        if direction is None:
            i += 1
            continue
        j = i
        if scr.startswith(b"E:", j):
            j += 2
        j += 2 if scr.startswith(b"\r\n", j) else 1
        if j < n and scr[j] == 0x20:
            j += 1
        else:  # not a traced byte: the text between two messages
            i += 1
            continue
        if direction == "pc":
            sent += 1
        else:
            received += 1
        i = j
    return sent, received, crossings


def number_pairs(path):
    """The lines of two whole numbers in a log the drivers or the simulated
    registers wrote; none when it is missing."""
    out = []
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) == 2:
                    out.append((int(words[0]), int(words[1])))
    except FileNotFoundError:
        pass
    return out


def delays(path):
    """(start s, length s) of each delay() a driver made (KASY_DELAY_LOG)."""
    return [(start_ns / 1e9, ms / 1000.0) for start_ns, ms in number_pairs(path)]


def register_pauses(path):
    """The seconds the simulated register paused of its own accord (before
    it spoke first), from the file KASY_SIM_PAUSE_LOG named."""
    return sum(length_ns for _, length_ns in number_pairs(path)) / 1e9


def fresh(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    return path


# ---- one run

class Sim:
    """A simulator command on a new pty."""

    def __init__(self, argv, cwd, env_extra=None):
        env = dict(os.environ, **(env_extra or {}))
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        if not line.startswith("/dev/"):
            self.stop()
            raise SystemExit(f"simulator printed no pty: {line!r}")
        self.pty = line

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def run_driver(exe, args, cwd, env_extra=None, wrapper=None):
    env = dict(os.environ)
    env["KASY_DELAY_LOG"] = os.path.join(cwd, "delays.log")
    if env_extra:
        env.update(env_extra)
    fresh(env["KASY_DELAY_LOG"])
    # The peak RSS that wait4() reports for a child of this process counts
    # the pages of the forked copy of this interpreter before its exec, and
    # so grows with whatever the benchmark itself holds by then (a large
    # trace it has just read). GNU time forks the driver from a small
    # process and reports the driver's own peak.
    rss_file = None
    if not wrapper and GNU_TIME:
        rss_file = os.path.join(cwd, "rss.txt")
        wrapper = [GNU_TIME, "-f", "%M", "-o", rss_file]
    argv = (wrapper or []) + [exe] + args
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    rss_kb = usage.ru_maxrss
    if rss_file:
        try:
            with open(rss_file) as f:
                rss_kb = int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            pass
    return {
        "status": proc.returncode,
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        "rss_kb": rss_kb,
        "delays": delays(env["KASY_DELAY_LOG"]),
    }


def prepare(driver, work, count, port):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "drv.ini"), "wb") as f:
        f.write(ini_with_port(driver, port))
    with open(os.path.join(work, "COM.DAT"), "wb") as f:
        f.write(articles(driver, count))


def measure_jobs(driver, exe, simcmd, count, line, scratch, jobs=None):
    """A load then a read of `count` articles on one line ("pty" or "sim"),
    or the first `jobs` of them. Over the pty each job gets a simulator
    command of its own on the same memory file (the first one saves it when
    it ends). Returns {job: figures}."""
    work = os.path.join(scratch, f"{driver}-{line}-{count}")
    shutil.rmtree(work, ignore_errors=True)
    memory = os.path.join(work, "memory.dat")
    os.makedirs(work)
    if line == "sim":
        prepare(driver, work, count, "sim")
    results = {}
    pauses = os.path.join(work, "pauses.log")
    for n, (job, args) in enumerate(JOBS[driver][:jobs]):
        sim = None
        noted = {"KASY_SIM_PAUSE_LOG": fresh(pauses)}
        if job == "read takings":
            with open(memory if line == "pty" else os.path.join(work, SIM_MEMORY[driver]), "ab") as f:
                f.write(takings(driver, count))
        try:
            if line == "pty":
                sim = Sim(simcmd(memory), work, noted)
                if n == 0:
                    prepare(driver, work, count, sim.pty)
                else:
                    with open(os.path.join(work, "drv.ini"), "wb") as f:
                        f.write(ini_with_port(driver, sim.pty))
            r = run_driver(exe, args, work, noted if line == "sim" else None)
        finally:
            if sim:
                sim.stop()
        r["register_pauses"] = register_pauses(pauses)
        with open(os.path.join(work, "scr"), "rb") as f:
            sent, received, r["crossings"] = line_bytes(f.read())
        timing = DRIVERS[driver]
        r["line_time"] = (sent + received) * timing["bits"] / timing["baud"]
        r["delay_s"] = sum(length for _, length in r["delays"])
        r["waits"] = r["delay_s"] + r["register_pauses"]  # what the protocol prescribes
        r["bytes"] = sent + received
        results[job] = r
    return results


# ---- turnaround through a relay

def raw(fd):
    attrs = termios.tcgetattr(fd)
    tty.setraw(fd)
    return attrs


def turnaround(driver, exe, simcmd, count, scratch):
    """Each gap from the register's last answer byte to the first byte of
    the driver's next message, less the prescribed delays that started in
    it. Timed by the simulator itself where it can log its turns
    (--timing): the driver on the simulator's own pty, nothing between;
    else through a relay, whose own latency is then part of the figure."""
    if getattr(simcmd, "timing", False):
        return turnaround_timed(driver, exe, simcmd, count, scratch)
    return turnaround_relayed(driver, exe, simcmd, count, scratch)


def less_delays(gaps, work):
    """Each gap (start s, end s) less the prescribed delays that started in it."""
    prescribed = delays(os.path.join(work, "delays.log"))
    out = []
    for start, end in gaps:
        waited = sum(ms for t, ms in prescribed if start <= t < end)
        out.append(max(0.0, end - start - waited))
    return out


def turnaround_timed(driver, exe, simcmd, count, scratch):
    work = os.path.join(scratch, f"{driver}-turnaround")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    turns = os.path.join(work, "turns.log")
    sim = Sim(simcmd(os.path.join(work, "memory.dat"), turns), work)
    prepare(driver, work, count, sim.pty)
    try:
        run_driver(exe, ["U", "1"], work)
    finally:
        sim.stop()
    gaps = [(start_ns / 1e9, end_ns / 1e9) for start_ns, end_ns in number_pairs(turns)]
    return less_delays(gaps, work)


def turnaround_relayed(driver, exe, simcmd, count, scratch):
    """Relays the bytes between the driver's pty and the simulator's, and
    times each gap from the register's last byte to the driver's next one."""
    work = os.path.join(scratch, f"{driver}-turnaround")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sim = Sim(simcmd(os.path.join(work, "memory.dat")), work)
    master, slave = pty.openpty()
    raw(slave)
    slave_name = os.ttyname(slave)
    sim_fd = os.open(sim.pty, os.O_RDWR | os.O_NOCTTY)
    raw(sim_fd)
    prepare(driver, work, count, slave_name)
    env = dict(os.environ, KASY_DELAY_LOG=os.path.join(work, "delays.log"))
    proc = subprocess.Popen([exe, "U", "1"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(slave)
    gaps = []
    last_from_register = None
    try:
        while True:
            ready, _, _ = select.select([master, sim_fd], [], [], 0.2)
            now = time.monotonic()
            moved = False
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    continue
                moved = True
                if fd == sim_fd:
                    os.write(master, data)
                    last_from_register = now
                else:
                    if last_from_register is not None:
                        gaps.append((last_from_register, now))
                        last_from_register = None
                    os.write(sim_fd, data)
            if not moved and proc.poll() is not None:
                break
            if not moved and ready:
                time.sleep(0.01)  # the driver's end hung up; wait for it to exit
    finally:
        proc.wait()
        sim.stop()
        os.close(master)
        os.close(sim_fd)
    return less_delays(gaps, work)


# ---- a silent register

def idle_cpu(driver, exe, scratch):
    """CPU time / wall time of a link test against a pty nobody answers."""
    work = os.path.join(scratch, f"{driver}-silent")
    shutil.rmtree(work, ignore_errors=True)
    master, slave = pty.openpty()
    raw(slave)
    name = os.ttyname(slave)
    prepare(driver, work, 1, name)
    os.close(slave)
    try:
        r = run_driver(exe, ["T"], work)
    finally:
        os.close(master)
    return r["cpu"] / r["wall"] if r["wall"] > 0 else float("nan")


def syscalls_per_byte(driver, exe, simcmd, count, scratch):
    strace = shutil.which("strace")
    if not strace:
        return None, "strace is not installed"
    work = os.path.join(scratch, f"{driver}-strace")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sim = Sim(simcmd(os.path.join(work, "memory.dat")), work)
    prepare(driver, work, count, sim.pty)
    out = os.path.join(work, "strace.txt")
    try:
        run_driver(exe, ["U", "1"], work, wrapper=[strace, "-f", "-c", "-o", out])
    finally:
        sim.stop()
    total = None
    calls_column = None
    with open(out) as f:
        for line in f:
            words = line.split()
            if "calls" in words:
                calls_column = words.index("calls") - len(words)  # from the right: errors may be blank
            if words and words[-1] == "total" and calls_column is not None:
                # "% seconds usecs/call calls [errors] total": calls is the 4th number
                numbers = words[:-1]
                total = int(numbers[3]) if len(numbers) >= 4 else int(numbers[-1])
    with open(os.path.join(work, "scr"), "rb") as f:
        sent, received, _ = line_bytes(f.read())
    if total is None or sent + received == 0:
        return None, "strace gave no total"
    return total / (sent + received), ""


# ---- the table

def fmt(x, digits=3):
    if x is None or x != x:
        return "-"
    return f"{x:.{digits}f}"


# The goals, each a ratio measured in the same run.
GOAL_OVERHEAD = 0.01       # host overhead / line time, every driver and job
GOAL_PER_RECORD = 1.2      # CPU per record, largest count / smallest
GOAL_RSS = 1.1             # peak RSS, largest count / smallest
GOAL_IDLE = 0.01           # CPU / wall against a silent register
GOAL_TURNAROUND_MS = 1.0   # p99 beyond the prescribed delay, on a pty
GOAL_SIM_VS_PTY = 1.1      # wall on PORT=sim / wall on the pty


def per_record(r, count, key):
    value = r["wall"] - r["waits"] if key == "host" else r["cpu"]
    return value / count


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="100 and 1 000 articles, fewer extras")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"), type=os.path.abspath)
    ap.add_argument("--no-build", action="store_true", help="use the build folder as it is")
    ap.add_argument("--drivers", default=",".join(DRIVERS))
    ap.add_argument("--counts", default=None, help="article counts, e.g. 100,1000,10000")
    args = ap.parse_args()

    if not args.no_build:
        build(args.build)
    probe = floor_probe(args.build)
    counts = [int(c) for c in (args.counts or ("100,1000" if args.quick else "100,1000,10000")).split(",")]
    os.environ["KASY_SIM_CAPACITY"] = str(SIM_CAPACITY)  # the embedded registers (PORT=sim)
    scratch = tempfile.mkdtemp(prefix="kasy-bench.")
    rows = []
    extras = []
    checks = {"overhead": [], "beyond_floor": [], "per_record": [], "rss": [], "idle": [], "turnaround": [],
              "sim_vs_pty": [], "exit": []}
    try:
        for driver in args.drivers.split(","):
            exe = find_exe(args.build, driver)
            simcmd = simulator_command(args.build, driver)
            log(f"{driver}: this machine's floor ...")
            oversleep_us, round_trip_us = machine_floor(probe)
            start_us = program_start(probe, scratch)
            per = {}
            for line in ("pty", "sim"):
                per[line] = {}
                for count in counts:
                    log(f"{driver}: {count} articles on {line} ...")
                    per[line][count] = measure_jobs(driver, exe, simcmd, count, line, scratch)
            for line in ("pty", "sim"):
                for job, _ in JOBS[driver]:
                    lo, hi = per[line][counts[0]][job], per[line][counts[-1]][job]
                    for count in counts:
                        r = per[line][count][job]
                        over = (r["wall"] - r["waits"]) / r["line_time"] if r["line_time"] else None
                        # What the machine costs any driver with these bytes: a
                        # program's start, each delay's oversleep, and on the pty
                        # half a round trip for each crossing (the embedded
                        # register has no pty).
                        floor_us = start_us + len(r["delays"]) * oversleep_us
                        if line == "pty":
                            floor_us += r["crossings"] * round_trip_us / 2
                        floor = floor_us / 1e6 / r["line_time"] if r["line_time"] else None
                        cpu = r["cpu"] / r["line_time"] if r["line_time"] else None
                        rec = cpurec = rss = vs = None
                        if count == counts[-1] and len(counts) > 1:
                            rec = per_record(hi, counts[-1], "host") / per_record(lo, counts[0], "host")
                            cpurec = per_record(hi, counts[-1], "cpu") / per_record(lo, counts[0], "cpu")
                            rss = hi["rss_kb"] / lo["rss_kb"]
                            checks["per_record"].append((cpurec, f"{driver} {job} {line}"))
                            checks["rss"].append((rss, f"{driver} {job} {line}"))
                        if line == "sim":
                            vs = r["wall"] / per["pty"][count][job]["wall"]
                            checks["sim_vs_pty"].append((vs, f"{driver} {job} {count}"))
                        if over is not None:
                            checks["overhead"].append((over, f"{driver} {job} {line} {count}"))
                            checks["beyond_floor"].append((over - floor, f"{driver} {job} {line} {count}"))
                        checks["exit"].append((r["status"], f"{driver} {job} {line} {count}"))
                        rows.append([driver, job, line, str(count), str(r["status"]), str(r["bytes"]),
                                     fmt(r["line_time"], 2), fmt(r["delay_s"], 2), fmt(r["register_pauses"], 2),
                                     fmt(r["wall"], 2),
                                     fmt(over, 4), fmt(floor, 4), fmt(cpu, 4), fmt(rec, 2), fmt(cpurec, 2),
                                     fmt(rss, 2), fmt(vs, 2)])
            # The cost of a run that does not grow with it (the process's
            # start and end, the line's opening and closing): the host time
            # of a load of one article over the pty (less the register's own
            # pauses), the median of three.
            log(f"{driver}: a run's fixed cost ...")
            ones = []
            for _ in range(3):
                r = measure_jobs(driver, exe, simcmd, 1, "pty", scratch, jobs=1)[JOBS[driver][0][0]]
                ones.append(r["wall"] - r["waits"])
            fixed_ms = statistics.median(ones) * 1000
            log(f"{driver}: turnaround ...")
            gaps = turnaround(driver, exe, simcmd, counts[0] if args.quick else min(counts[-1], 1000), scratch)
            med = p99 = None
            if gaps:
                gaps.sort()
                med = statistics.median(gaps) * 1000
                p99 = gaps[min(len(gaps) - 1, int(len(gaps) * 0.99))] * 1000
                checks["turnaround"].append((p99, driver))
            log(f"{driver}: silent register ...")
            idle = idle_cpu(driver, exe, scratch)
            checks["idle"].append((idle, driver))
            log(f"{driver}: system calls ...")
            calls, why = syscalls_per_byte(driver, exe, simcmd, counts[0], scratch)
            extras.append([driver, str(len(gaps)), fmt(med, 3), fmt(p99, 3), fmt(idle, 4),
                           fmt(calls, 2) if calls is not None else f"- ({why})",
                           fmt(oversleep_us, 1), fmt(round_trip_us, 1), fmt(start_us / 1000, 1),
                           fmt(fixed_ms, 1)])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("| driver | job | line | articles | exit | line bytes | line time s | driver's delays s "
          "| register's pauses s | wall s | overhead ÷ line time | floor ÷ line time | CPU ÷ line time "
          "| host time/record × | CPU/record × | peak RSS × | wall sim ÷ pty |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print()
    print("| driver | gaps | turnaround median ms | turnaround p99 ms | CPU ÷ wall, silent register "
          "| system calls per line byte | delay oversleep us | pty round trip us | a program's start ms "
          "| a run's fixed cost ms |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in extras:
        print("| " + " | ".join(r) + " |")
    print()
    goals = [
        ("host overhead ÷ line time", "overhead", GOAL_OVERHEAD, 4),
        ("the same, less the floor of the machine (not the goal: where the rest goes)",
         "beyond_floor", GOAL_OVERHEAD, 4),
        ("CPU per record, largest ÷ smallest count", "per_record", GOAL_PER_RECORD, 2),
        ("peak RSS, largest ÷ smallest count", "rss", GOAL_RSS, 2),
        ("CPU ÷ wall, silent register", "idle", GOAL_IDLE, 4),
        ("turnaround p99 beyond the prescribed delay, ms", "turnaround", GOAL_TURNAROUND_MS, 3),
        ("wall on PORT=sim ÷ on the pty", "sim_vs_pty", GOAL_SIM_VS_PTY, 2),
    ]
    print("| goal | limit | worst | where | met |")
    print("|---|---|---|---|---|")
    for title, key, limit, digits in goals:
        if not checks[key]:
            print(f"| {title} | {limit} | - | - | - |")
            continue
        worst, where = max(checks[key])
        print(f"| {title} | {limit} | {fmt(worst, digits)} | {where} | {'yes' if worst <= limit else 'NO'} |")
    failed = [where for status, where in checks["exit"] if status != 0]
    print(f"| every run exits 0 | - | {len(failed)} failed | {', '.join(failed) or '-'} "
          f"| {'yes' if not failed else 'NO'} |")
    print()
    u = os.uname()
    print(f"machine: {u.sysname} {u.release} {u.machine}, {os.cpu_count()} CPUs, {cpu_model()}; "
          f"counts {counts}; × figures compare {counts[-1]} with {counts[0]} articles")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "processor unknown"


if __name__ == "__main__":
    main()
