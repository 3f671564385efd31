#!/usr/bin/env python3
"""A null-modem pair of serial lines made of two ptys: prints the two
slaves' paths, one a line, then copies every byte written to one to the
other until it is ended or LIMIT seconds passed.

    null_modem.py
"""
import os
import pty
import select
import sys
import time
import tty

LIMIT = 300  # seconds: the pair never outlives the run that made it


def main():
    ends = []
    for _ in range(2):
        master, slave = pty.openpty()
        tty.setraw(slave)
        ends.append((master, slave))
    print(os.ttyname(ends[0][1]), flush=True)
    print(os.ttyname(ends[1][1]), flush=True)
    other = {ends[0][0]: ends[1][0], ends[1][0]: ends[0][0]}
    end = time.time() + LIMIT
    while time.time() < end:
        ready, _, _ = select.select(list(other), [], [], 1.0)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue  # no one holds that end at the moment
            if data:
                os.write(other[fd], data)
    return 0


sys.exit(main())
