#!/usr/bin/env python3
"""Writes the demo's COM.DAT (article records, code page 852, CR LF) and the
simulated register's memory zentar-sim.dat (takings of some articles)."""
import os

here = os.path.dirname(os.path.abspath(__file__))

# code (13 digits), price (10 digits), name (14 characters), 'T' mark, VAT (2 digits)
articles = [
    ("5900000000017", "0000000349", "Chleb żytni",    False, "07"),
    ("5901234101010", "0000001050", "Masło extra",    False, "10"),
    ("5900000000024", "0000000299", "Mleko 2%",       False, "07"),
    ("5900000000031", "0000012345", "Kawa ziarnista", False, "22"),
    ("5900000000048", "0000000180", "Bułka paryska",  False, "07"),
    ("5900000000055", "0000002499", "Łosoś wędzony",  False, "07"),
    ("5900000000062", "0000000599", "Żółty ser",      True,  "07"),
    ("5900000000079", "0000000129", "Jabłka",         False, "03"),
    ("5900000000086", "0000001999", "Wódka Ćma",      False, "22"),
    ("5900000000093", "0000000450", "Ogórki kiszone", False, "07"),
    ("5900000000109", "0000000899", "Źródlana woda",  False, "10"),
    ("5900000000116", "0000003210", "Śledź w oleju",  False, "07"),
]

records = []
for code, price, name, taxed, vat in articles:
    rec = (code.encode() + b"." * 8 + price.encode() + b"."
           + name.ljust(14)[:14].encode("cp852") + b"." * 17
           + (b"T" if taxed else b".") + b".." + vat.encode())
    assert len(rec) == 68, (name, len(rec))
    records.append(rec + b"\r\n")
with open(os.path.join(here, "COM.DAT"), "wb") as f:
    f.write(b"".join(records))

# takings: code, first number (4 digits), second number (10 digits)
takings = [
    ("5900000000017", "0012", "0000004188"),
    ("5901234101010", "0003", "0000003150"),
    ("5900000000031", "0001", "0000012345"),
    ("5900000000062", "0025", "0000014975"),
]
lines = ["zentar-sim memory 1"]
for code, first, second in takings:
    lines.append("E 0%s %s %s" % (code, first, second))
with open(os.path.join(here, "zentar-sim.dat"), "w") as f:
    f.write("\n".join(lines) + "\n")
