#!/usr/bin/env python3
"""Seeds made from others. The file targets' (fuzz/corpus/<driver>_files/):
each example's drv.ini, its exchange file for the load side, and the
simulated register's own records (its memory file) for the read side. For
the link targets, a line-error variant of each recorded read (a framing
error and a break in the register's replies). The link targets' recordings
themselves come from the targets (KASY_FUZZ_RECORD, see CMakeLists.txt).
Run from anywhere."""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
READ = 0x80  # the first byte's bit for the read side (prokea: bit 0)
INI = 0xF0  # a first byte from here on: the rest is drv.ini


def memory_files(driver, tag, length):
    """The records of one kind in the register's memory file, joined."""
    out = b""
    for line in (ROOT / "examples" / driver / f"{driver}-sim.dat").read_bytes().splitlines():
        if line.startswith(tag + b" "):
            out += line[len(tag) + 1:][:length].ljust(length, b" ")
    return out


def seeds():
    ex = lambda d: (ROOT / "examples" / d / "COM.DAT").read_bytes()
    for driver in ("trevok", "sulvan", "prokea", "zentar"):
        yield driver, "drv.ini", bytes([INI]) + (ROOT / "examples" / driver / "drv.ini").read_bytes()
    yield "trevok", "load-plu", bytes([0]) + ex("trevok")
    yield "trevok", "load-ean", bytes([1]) + ex("trevok")
    yield "trevok", "read-plu-takings", bytes([READ | 3]) + memory_files("trevok", b"TKP", 26)
    yield "trevok", "read-ean-takings", bytes([READ | 4]) + memory_files("trevok", b"TKE", 34)
    yield "sulvan", "load-articles", bytes([0]) + ex("sulvan")
    yield "sulvan", "load-articles-ver2", bytes([0x40]) + ex("sulvan")
    yield "sulvan", "read-articles", bytes([READ]) + b"".join(
        line[:62] for line in (ROOT / "examples/sulvan/sulvan-sim.dat").read_bytes().splitlines()
        if len(line) >= 62)
    yield "prokea", "load-articles", bytes([0]) + ex("prokea")
    yield "prokea", "read-takings", bytes([1]) + b"".join(
        line.ljust(42, b" ")[:42] + line.ljust(43, b" ")[:43]
        for line in (ROOT / "examples/prokea/prokea-sim.dat").read_bytes().splitlines()
        if line.startswith(b"T "))
    yield "zentar", "load-articles", bytes([0]) + ex("zentar")
    yield "zentar", "read-articles", bytes([READ | 1]) + ex("zentar")[:26 * 4]


def replies(data):
    """The replies of a link seed (the bench's length-prefixed form)."""
    out, i = [], 0
    while i < len(data):
        n = data[i]
        i += 1
        if n >= 0xF0:
            n = ((n & 0x0F) << 8) | (data[i] if i < len(data) else 0)
            i += 1
        out.append(data[i:i + n])
        i += n
    return out


def encode(parts):
    out = b""
    for p in parts:
        out += (bytes([len(p)]) if len(p) < 0xF0 else bytes([0xF0 | len(p) >> 8, len(p) & 0xFF])) + p
    return out


def line_error_seeds():
    """Each read's longest reply with its second byte received with a
    framing error, and a break before it; 0xFF bytes doubled as a tty marks
    them."""
    for driver in ("trevok", "sulvan", "prokea", "zentar"):
        seed = ROOT / "fuzz" / "corpus" / f"{driver}_link" / ("read-articles" if driver != "prokea" else "read-takings")
        data = seed.read_bytes()
        parts = [p.replace(b"\xff", b"\xff\xff") for p in replies(data[1:])]
        longest = max(range(len(parts)), key=lambda i: len(parts[i]))
        p = parts[longest]
        parts[longest] = p[:1] + b"\xff\x00\x00" + b"\xff\x00" + p[1:]
        yield driver + "_link", seed.name + "-line-errors", bytes([data[0] | 0x80]) + encode(parts)


for driver, name, data in seeds():
    folder = ROOT / "fuzz" / "corpus" / f"{driver}_files"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)
    print(f"{folder / name}: {len(data)} bytes")

for target, name, data in line_error_seeds():
    path = ROOT / "fuzz" / "corpus" / target / name
    path.write_bytes(data)
    print(f"{path}: {len(data)} bytes")
