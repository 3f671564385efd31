#!/usr/bin/env python3
"""Writes COM.DAT (the demo's exchange file: job "U" article records of 68
characters, code page 852, CR LF) and trevok-sim.dat (the simulated
register's memory: no articles yet, takings of a day)."""

ARTICLES = [
    # code (13), name (at most 15 shown by the register), price, VAT, weighted
    ("0000000000101", "Chleb żytni", "00000450", "A1", False),
    ("0000000000102", "Bułka kajzerka", "00000060", "A1", False),
    ("0000000000103", "Masło ekstra", "00000799", "B2", False),
    ("0000000000104", "Ser żółty", "00002999", "B2", True),
    ("0000000000105", "Łosoś wędzony", "00006990", "B2", False),
    ("0000000000106", "Jabłka", "00000349", "A1", False),
    ("0000000000107", "Śliwki węgierki", "00000599", "A1", False),
    ("0000000000108", "Mąka pszenna", "00000289", "A1", False),
    ("0000000000109", "Ćwikła z chrzan", "00000550", "B2", False),
    ("5901234123457", "Woda Źródlana", "00000199", "A1", False),
    ("5900000000017", "Sok pomarańcz.", "00000499", "B2", False),
    ("4006381333931", "Długopis", "00000450", "C3", False),
]


def record(code, name, price, vat, weighted):
    r = ["."] * 68
    r[0:13] = code
    r[14] = "W" if weighted else " "
    r[21:31] = "00" + price
    r[32:62] = name.ljust(30)[:30]
    r[66:68] = vat
    return "".join(r)


def main():
    lines = [record(*a) for a in ARTICLES]
    assert all(len(l) == 68 for l in lines)
    with open("COM.DAT", "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode("cp852"))
    takings = [
        "TKP 000101 0000004500D0000010 ",
        "TKP 000103 0000002397D0000003 ",
        "TKP 000106 0000001047N0000003 ",
        "TKE 05901234123457 0000000995D0000005 ",
    ]
    with open("trevok-sim.dat", "wb") as f:
        f.write(b"# simulated S-family register: articles and takings\n")
        f.write("".join(t + "\n" for t in takings).encode("ascii"))


if __name__ == "__main__":
    main()
