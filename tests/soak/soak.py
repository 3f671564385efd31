#!/usr/bin/env python3
"""Soak: many runs of mixed jobs of the four drivers against their simulated
registers, with faults chosen by a seeded random generator, then checks that
nothing leaked and that every register holds what the runs say it took.

    soak.py --build BUILD [--runs N | --full] [--seed S] [--keep DIR]

Each family has two registers: the one built into the driver (PORT=sim,
its memory in the run directory) and the simulator command on a pty, kept
running for the whole soak (its memory in a file of its own). Runs of one
family go one after another; the families run side by side.

Faults: SIGTERM, SIGINT or SIGHUP at a random moment; a damaged exchange
file for a load (cut short, a 0x00, 0x1A or 0xFF byte in it); IRQ=99 in
drv.ini; the simulator's pty closed mid-run (the command is started anew
afterwards); a fault of the simulator command (--fault: NAKs, bad checks,
silence, the line dropped, memory full); a small file-size limit.

Per run: bounded in time (over the bound: a hang); an exit status that fits
the fault; every article that status.dat acknowledges is in the register's
memory after the run, at most one article it does not acknowledge (the one
in flight) is new there, a clean load leaves every article of the exchange
file there, a read leaves whole records only and, when clean, exactly the
register's articles; no process of the run left. At the end: the soak's own
descriptors and children as at the start, the simulator commands'
descriptors as after their first run, each driver's peak memory per run
flat, the simulator commands' memory flat.

Last line: "soak: N runs, F faults, H hangs, L leaks, I inconsistencies".
Exit status 0 only when the last three are 0.
"""
import argparse
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN_BOUND = 90.0  # seconds; the slowest fault (a silent line, every retry) ends well within it
CODE = re.compile(rb"^\d{13}$")


# ---------------------------------------------------------------- families

def trevok_memory(text):
    codes = set()
    for line in text.splitlines():
        if line.startswith(b"PLU ") and len(line) >= 10:
            codes.add(b"0000000" + line[4:10])
        elif line.startswith(b"EAN ") and len(line) >= 18:
            codes.add(line[5:18])
    return codes


def sulvan_memory(text):
    return {line[4:17] for line in text.splitlines() if line.startswith(b"plu=") and len(line) >= 17}


def prokea_memory(text):
    return {line[2:15].strip().rjust(13, b"0") for line in text.splitlines()
            if line.startswith(b"A ") and len(line) >= 15}


def zentar_memory(text):
    """Codes are kept as the register's BCD digits, in hexadecimal; a read
    makes a digit of every half-byte (0x30 + its value), whatever it holds."""
    codes = set()
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[0] == b"A" and len(fields[2]) == 14:
            try:
                codes.add(bytes(0x30 + int(chr(c), 16) for c in fields[2][1:]))
            except ValueError:
                pass
    return codes


def trevok_weighted(code):
    """Weighted copies (the DELAY= prefix, 28 in the examples) are loaded
    without a status line and left out of a read."""
    return code.startswith(b"28")


def sulvan_deletion(record):
    return len(record) > 63 and record[63:64] == b"T"


def no_deletion(record):
    return False


def none_hidden(code):
    return False


# jobs: (arguments, kind, weight); kind: load, read (articles), takings, other;
# deletion: whether an exchange record of a load takes the article out;
# hidden: articles of the register that status.dat and reads leave out
FAMILIES = {
    "trevok": dict(memory=trevok_memory, deletion=no_deletion, hidden=trevok_weighted, jobs=[
        (["U", "1"], "load", 4), (["U", "0"], "read", 3), (["C", "0"], "takings", 2),
        (["C", "2"], "other", 1), (["T"], "other", 1)]),
    "sulvan": dict(memory=sulvan_memory, hidden=none_hidden, deletion=sulvan_deletion, jobs=[
        (["U", "1"], "load", 4), (["U", "0"], "read", 3), (["C", "0"], "takings", 2),
        (["C", "2"], "other", 1), (["="], "other", 1)]),
    "prokea": dict(memory=prokea_memory, hidden=none_hidden, deletion=no_deletion, jobs=[
        (["U", "1"], "load", 5), (["C", "0"], "takings", 3), (["T"], "other", 1)]),
    "zentar": dict(memory=zentar_memory, hidden=none_hidden, deletion=no_deletion, jobs=[
        (["U", "1"], "load", 4), (["U", "0"], "read", 3), (["C", "0"], "takings", 2),
        (["T"], "other", 1)]),
}

FAULTS = [("none", 10), ("signal", 5), ("fsize", 2), ("exchange", 2), ("irq", 1), ("pty-close", 1),
          ("register", 4)]
# Every fault by default: a file-size limit makes a write fail (SIGXFSZ is
# ignored), and the run ends as on a full disk.
DEFAULT_FAULTS = [name for name, _ in FAULTS]


def register_fault(rng):
    """A fault of the simulator command (--fault), for a run on its pty."""
    n = rng.randint(1, 12)
    return rng.choice([f"nak={n}", f"nak={n}x{rng.randint(2, 5)}", "nak=1x0", f"bad-checksum={n}",
                       f"silence-after={n}", f"drop-after={n}", "memory-full"])


def pick(rng, weighted):
    total = sum(w for *_, w in weighted)
    x = rng.uniform(0, total)
    for item in weighted:
        x -= item[-1]
        if x <= 0:
            return item
    return weighted[-1]


# ---------------------------------------------------------------- helpers

def status_codes(path):
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return set(), data_lines(b"")
    return {l for l in data.split(b"\r\n") if CODE.match(l)}, data_lines(data)


def data_lines(data):
    return [l for l in data.split(b"\r\n") if l]


def read_stable(path, settle=0.15, limit=3.0):
    """A file another process writes: its content once it stopped changing."""
    end = time.monotonic() + limit
    last = None
    if settle == 0:
        return path.read_bytes() if path.exists() else b""
    while True:
        try:
            st = path.stat()
            now = (st.st_mtime_ns, st.st_size)
        except FileNotFoundError:
            now = None
        if now == last or time.monotonic() > end:
            return path.read_bytes() if now else b""
        last = now
        time.sleep(settle)


def wait_saved(path, since_ns, limit=1.0):
    """The simulator command saves its memory when a driver has gone (and
    only when it changed; during a load at most once a second too): wait
    for a save after `since_ns`, the driver's end, or `limit` s."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if path.stat().st_mtime_ns >= since_ns:
                return
        except FileNotFoundError:
            pass
        time.sleep(0.02)


def fd_count(pid="self"):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def fd_names(pid):
    names = []
    try:
        for fd in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
            try:
                names.append(f"{fd}:{os.readlink(f'/proc/{pid}/fd/{fd}')}")
            except OSError:
                pass
    except OSError:
        pass
    return " ".join(names)


def rss_kb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return -1


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read()
                if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                    out.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return out


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


# ---------------------------------------------------------------- simulator

class SimCommand:
    """The simulator command (kasa-sim) serving the family on a pty, its
    memory in a file; it takes one driver after another and saves the
    memory as each one goes."""

    def __init__(self, build, family, memory):
        self.exe = str(build / "sim" / "kasa" / "kasa-sim")
        self.family = family
        self.memory = memory
        self.proc = None
        self.slave = None
        self.fault = None
        self.start()

    def start(self, fault=None):
        """False when the command would not start (a fault its family does not make)."""
        args = [self.exe, "--family", self.family, "--pty", "--memory", str(self.memory), "--no-trace"]
        if fault:
            args += ["--fault", fault]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.slave = self.proc.stdout.readline().decode().strip()
        self.fault = fault
        if self.slave.startswith("/dev/"):
            return True
        self.stop()
        if fault:
            return False
        raise RuntimeError(f"{self.exe} --family {self.family} printed no pty path")

    def stop(self):
        """Ends the command (its memory saved); its exit status."""
        status = None
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                status = self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                status = self.proc.wait()
        if self.proc:
            status = self.proc.returncode
            self.proc.stdout.close()
        self.proc = None
        return status


# ---------------------------------------------------------------- runs

class Soak:
    def __init__(self, args):
        self.args = args
        self.build = pathlib.Path(args.build).resolve()
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.runs = self.faults = self.hangs = self.leaks = self.inconsistencies = 0
        self.problems = []
        self.live_sims = set()   # simulator commands and driver process groups running now,
        self.live_runs = set()   # ended when the soak itself is stopped
        self.work = pathlib.Path(args.keep or tempfile.mkdtemp(prefix="kasy-soak."))
        self.work.mkdir(parents=True, exist_ok=True)
        chosen = [f for f, _ in FAULTS] if args.faults == "all" else args.faults.split(",")
        unknown = set(chosen) - {f for f, _ in FAULTS}
        if unknown:
            raise SystemExit(f"soak: no fault {', '.join(sorted(unknown))}; there are {', '.join(f for f, _ in FAULTS)}")
        self.faults_used = [(f, w) for f, w in FAULTS if f in chosen or f == "none"]

    def problem(self, kind, text, run_dir=None):
        if run_dir is not None:
            kept = self.work / ("failed-" + run_dir.name + "-" + str(len(self.problems)))
            shutil.copytree(run_dir, kept, dirs_exist_ok=True)
            text += f" (its files: {kept})" if self.args.keep else ""
        with self.lock:
            setattr(self, kind, getattr(self, kind) + 1)
            self.problems.append(f"{kind[:-1] if kind != 'leaks' else 'leak'}: {text}")
            print(f"soak: {kind}: {text}", flush=True)

    def family_plan(self, family, count):
        """The runs of one family, drawn from the soak's generator up front."""
        plan = []
        jobs = [j for j in FAMILIES[family]["jobs"] if not self.args.jobs or " ".join(j[0]) in self.args.jobs]
        for i in range(count):
            args, kind, _ = pick(self.rng, jobs)
            fault = pick(self.rng, self.faults_used)[0]
            pty = self.rng.random() < 0.5
            # A file-size limit would bind the register built into the
            # driver too: it goes to runs against the simulator command, as
            # the command's own faults do.
            plan.append(dict(n=i, args=args, kind=kind, fault=fault, pty=pty or fault in ("fsize", "register"),
                             register=register_fault(self.rng),
                             delay=self.rng.uniform(0.05, 1.5), sig=self.rng.choice(["TERM", "INT", "HUP"]),
                             fsize=self.rng.randint(100, 2000), damage=self.rng.choice(["cut", "nul", "eof", "ff"]),
                             at=self.rng.random()))
        return plan

    def run_family(self, family, plan):
        example = ROOT / "examples" / family
        exe = str(pathlib.Path(self.args.drivers).resolve() / family if self.args.drivers else self.build / family / family)
        memory_of = FAMILIES[family]["memory"]
        dirs = {}
        for mode in ("sim", "pty"):
            d = self.work / f"{family}-{mode}"
            shutil.rmtree(d, ignore_errors=True)
            shutil.copytree(example, d)
            dirs[mode] = d
        sim_memory = dirs["pty"] / f"{family}-kasa.dat"
        shutil.copy(dirs["pty"] / f"{family}-sim.dat", sim_memory)
        sim = SimCommand(self.build, family, sim_memory)
        self.live_sims.add(sim)
        sim_fds = []
        peaks = {}
        sim_rss = []
        try:
            for run in plan:
                mode = "pty" if run["pty"] else "sim"
                if run["fault"] == "pty-close" and mode != "pty":
                    run["fault"] = "signal"
                d = dirs[mode]
                memory_file = sim_memory if mode == "pty" else d / f"{family}-sim.dat"
                if run["fault"] == "register":
                    sim.stop()
                    if not sim.start(run["register"]):
                        run["fault"] = "none"
                        sim.start()
                self.one_run(family, exe, example, d, mode, sim, memory_file, memory_of, run, peaks)
                if run["fault"] == "register":
                    sim.stop()
                    sim.start()
                    run["restarted"] = True
                if run.get("restarted"):
                    sim_fds = []
                if sim.proc is None or sim.proc.poll() is not None:
                    sim.stop()
                    sim.start()
                    sim_fds = []
                else:
                    # Between two drivers the command holds the pty's far end
                    # and a wake-up pipe or not, as it noticed the last one go:
                    # a leak is a count past the first runs' most.
                    now = fd_count(sim.proc.pid)
                    if len(sim_fds) < 3:
                        sim_fds.append(now)
                    elif now > max(sim_fds) + 2:
                        time.sleep(0.5)
                        now = fd_count(sim.proc.pid)
                        if now > max(sim_fds) + 2:
                            self.problem("leaks", f"kasa-sim --family {family}: {now} descriptors after run "
                                         f"{run['n']}, at most {max(sim_fds)} after its first runs "
                                         f"({fd_names(sim.proc.pid)})")
                            sim_fds.append(now)
                if sim.proc:
                    sim_rss.append(rss_kb(sim.proc.pid))
        finally:
            sim.stop()
            self.live_sims.discard(sim)
        self.check_flat(f"{family} (peak memory per run)", peaks)
        if len(sim_rss) >= 8:
            warm, end = sim_rss[len(sim_rss) // 4], sim_rss[-1]
            if end > warm * 1.5 + 4096:
                self.problem("leaks", f"kasa-sim --family {family}: memory {warm} kB after warm-up, {end} kB at the end")

    def check_flat(self, what, peaks):
        for job, values in peaks.items():
            if len(values) < 8:
                continue
            q = len(values) // 4
            first, last = max(values[:q]), max(values[-q:])
            if last > first * 1.25 + 2048:
                self.problem("leaks", f"{what} {job}: {first} kB in the first runs, {last} kB in the last")

    def one_run(self, family, exe, example, d, mode, sim, memory_file, memory_of, run, peaks):
        fault = run["fault"]
        ini = (example / "drv.ini").read_bytes()
        if mode == "pty":
            ini = re.sub(rb"PORT=[^\r\n]*", b"PORT=" + sim.slave.encode(), ini)
        if fault == "irq":
            ini = re.sub(rb"IRQ=[^\r\n]*", b"IRQ=99", ini)
        (d / "drv.ini").write_bytes(ini)
        exchange = (example / "COM.DAT").read_bytes()
        if fault == "exchange" and run["kind"] == "load":
            at = int(run["at"] * len(exchange))
            damage = run["damage"]
            if damage == "cut":
                exchange = exchange[:at]
            else:
                exchange = exchange[:at] + {"nul": b"\0", "eof": b"\x1a", "ff": b"\xff"}[damage] + exchange[at:]
        elif fault == "exchange":
            fault = run["fault"] = "none"
        (d / "COM.DAT").write_bytes(exchange)
        for name in ("status.dat", "error.dat"):
            (d / name).unlink(missing_ok=True)
        hidden = FAMILIES[family]["hidden"]
        shown = lambda codes: {c for c in codes if not hidden(c)}
        before = shown(memory_of(read_stable(memory_file, 0.15 if mode == "pty" else 0)))

        limit = run["fsize"]
        preexec = (lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))) if fault == "fsize" else None
        start = time.monotonic()
        proc = subprocess.Popen([exe, *run["args"], str(d) + "/"], cwd=d, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                                preexec_fn=preexec)
        self.live_runs.add(proc.pid)
        sent = None
        status = None
        rusage = None
        while status is None:
            pid, st, rusage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                status = st
                break
            elapsed = time.monotonic() - start
            if fault in ("signal", "pty-close") and sent is None and elapsed >= run["delay"]:
                if fault == "signal":
                    sent = getattr(signal, "SIG" + run["sig"])
                    os.killpg(proc.pid, sent)
                else:
                    sim.stop()
                    sent = 0
            if elapsed > self.args.bound:
                os.killpg(proc.pid, signal.SIGKILL)
                os.waitpid(proc.pid, 0)
                self.live_runs.discard(proc.pid)
                with self.lock:
                    self.runs += 1
                self.problem("hangs", f"{family} {' '.join(run['args'])} ({mode}, fault {fault}) ran over "
                             f"{self.args.bound:.0f} s")
                return
            time.sleep(0.01)
        self.live_runs.discard(proc.pid)
        ended_ns = time.time_ns()
        proc.returncode = os.waitstatus_to_exitcode(status)
        code = proc.returncode if proc.returncode >= 0 else 128 - proc.returncode
        with self.lock:
            self.runs += 1
            if fault != "none":
                self.faults += 1
        peaks.setdefault(" ".join(run["args"]) + " " + mode, []).append(rusage.ru_maxrss)
        shown_fault = fault + (" " + sim.fault if fault == "register" and sim.fault else "")
        where = f"{family} {' '.join(run['args'])} run {run['n']} ({mode}, fault {shown_fault}, exit {code})"

        if group_alive(proc.pid):
            self.problem("leaks", f"{where}: a process of the run is still there")
            os.killpg(proc.pid, signal.SIGKILL)

        allowed = {0, 1}
        if fault == "signal":
            allowed |= {128 + sent} if sent else set()
        if fault == "irq":
            allowed = {1, 3}
        if code not in allowed:
            self.problem("inconsistencies", f"{where}: exit status {code}, expected one of {sorted(allowed)}", d)

        if mode == "pty" and fault == "pty-close" and sent is not None:
            sim.start()  # its memory file is as the register last saved it
            run["restarted"] = True
        elif mode == "pty" and code >= 128:
            # A driver stopped by a signal may leave the register inside its
            # dialogue, holding what it took without saving it yet: the
            # command ends (and saves) and starts anew.
            sim.stop()
            sim.start()
            run["restarted"] = True
        elif mode == "pty":
            wait_saved(memory_file, ended_ns)
        after = shown(memory_of(read_stable(memory_file, 0.05 if mode == "pty" else 0)))
        acked, lines = status_codes(d / "status.dat")
        if run["kind"] == "load":
            deletion = FAMILIES[family]["deletion"]
            deleted = {l[:13] for l in data_lines(exchange) if deletion(l)}
            kept = acked & deleted & after
            if kept:
                self.problem("inconsistencies", f"{where}: deletions acknowledged in status.dat but still in the "
                             "register: " + ", ".join(sorted(c.decode() for c in kept)[:5]), d)
            missing = (acked - deleted) - after
            if missing:
                self.problem("inconsistencies", f"{where}: acknowledged in status.dat but not in the register: "
                             + ", ".join(sorted(c.decode() for c in missing)[:5]), d)
            # A damaged record can reach the register with a code that is no
            # code (its status line then carries the same damage): only
            # well-formed codes are counted.
            unacked = {c for c in (after - before) - acked if CODE.match(c)}
            if len(unacked) > 1:
                self.problem("inconsistencies", f"{where}: {len(unacked)} articles new in the register that "
                             "status.dat does not acknowledge", d)
            if fault == "none" and code == 0:
                want = {l[:13] for l in data_lines(exchange) if CODE.match(l[:13])} - deleted
                if not want <= after:
                    self.problem("inconsistencies", f"{where}: a clean load left {len(want - after)} articles "
                                 "of the exchange file out of the register", d)
        elif run["kind"] in ("read", "takings") and fault != "irq":
            data = (d / "COM.DAT").read_bytes()
            records = data.split(b"\r\n")
            if records and records[-1] == b"":
                records.pop()
            else:
                records = records[:-1] if data else []
                if data:
                    self.problem("inconsistencies", f"{where}: the exchange file ends in a partial record", d)
            lengths = {len(r) for r in records}
            if len(lengths) > 1:
                self.problem("inconsistencies", f"{where}: records of lengths {sorted(lengths)} in the exchange file", d)
            # An empty register leaves the exchange file as it was (it is
            # opened without truncation, and cut only behind records read).
            if run["kind"] == "read" and fault == "none" and code == 0 and after:
                got = {r[:13] for r in records}
                if got != after:
                    self.problem("inconsistencies", f"{where}: the read gave {len(got)} articles, the register "
                                 f"holds {len(after)} ({len(got - after)} not there, {len(after - got)} left out)", d)
        if self.args.verbose:
            print(f"soak: {where}: {time.monotonic() - start:.2f} s", flush=True)

    def main(self):
        total = self.args.runs
        families = self.args.families.split(",") if self.args.families else list(FAMILIES)
        share = {f: total // len(families) + (1 if i < total % len(families) else 0) for i, f in enumerate(families)}
        plans = {f: self.family_plan(f, share[f]) for f in families}
        fds_start = fd_count()
        kids_start = set(children(os.getpid()))
        started = time.monotonic()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self.stopped)
        threads = [threading.Thread(target=self.guarded, args=(f, plans[f]), daemon=True) for f in families]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if fd_count() > fds_start:
            self.problem("leaks", f"the soak holds {fd_count()} descriptors at the end, {fds_start} at the start")
        left = set(children(os.getpid())) - kids_start
        if left:
            self.problem("leaks", f"processes left at the end: {sorted(left)}")
        if not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        print(f"soak: seed {self.args.seed}, {time.monotonic() - started:.0f} s")
        print(f"soak: {self.runs} runs, {self.faults} faults, {self.hangs} hangs, {self.leaks} leaks, "
              f"{self.inconsistencies} inconsistencies")
        return 0 if self.hangs == self.leaks == self.inconsistencies == 0 and self.runs == total else 1

    def stopped(self, sig, frame):
        """The soak stopped from outside: its drivers and simulators end with it."""
        for pgid in list(self.live_runs):
            try:
                os.killpg(pgid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for sim in list(self.live_sims):
            if sim.proc:
                sim.proc.send_signal(signal.SIGTERM)
        print(f"soak: stopped by signal {sig} after {self.runs} runs", flush=True)
        os._exit(128 + sig)

    def guarded(self, family, plan):
        try:
            self.run_family(family, plan)
        except Exception as e:  # a soak that broke is never a pass
            self.problem("inconsistencies", f"{family}: the soak itself failed: {e!r}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, help="the build directory with the drivers and simulators")
    p.add_argument("--runs", type=int, default=100)
    p.add_argument("--full", action="store_true", help="the full soak: 500 runs")
    p.add_argument("--seed", type=int, default=None, help="the generator's seed (default: from the clock, printed)")
    p.add_argument("--faults", default=",".join(DEFAULT_FAULTS),
                   help="faults to choose from, comma-separated, or all (default: %(default)s)")
    p.add_argument("--keep", help="keep the run directories here")
    p.add_argument("--families", help="only these families, comma-separated")
    p.add_argument("--jobs", action="append", help='only this job ("U 1"); may be given again')
    p.add_argument("--drivers", help="the drivers from this folder (default: the build's)")
    p.add_argument("--bound", type=float, default=RUN_BOUND, help="seconds a run may take (default: %(default)s)")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    if args.full:
        args.runs = 500
    if args.seed is None:
        args.seed = int(time.time()) % 100000
    print(f"soak: {args.runs} runs, seed {args.seed}", flush=True)
    return Soak(args).main()


if __name__ == "__main__":
    sys.exit(main())
