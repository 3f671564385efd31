#!/usr/bin/env python3
"""Runs a command with a pty as its terminal (under Wine: its console), types
Ctrl+C on it after DELAY seconds (or, with @FILE, once FILE exists), and
prints the command's exit status.

    ctrl_c.py DELAY|@FILE|@FILE+SECONDS COMMAND [ARG...]
"""
import os
import pty
import select
import sys
import time

LIMIT = 60  # seconds after Ctrl+C before the command counts as hung


def main():
    when = sys.argv[1]
    go_file = when[1:] if when.startswith("@") else None
    after = 0.0  # @FILE+SECONDS: that much longer once FILE exists
    if go_file and "+" in go_file:
        go_file, extra = go_file.rsplit("+", 1)
        after = float(extra)
    delay = LIMIT if go_file else float(when)
    argv = sys.argv[2:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)

    open_fd = [fd]

    # Reads what the command writes (so that it never blocks on its
    # terminal) until it ends or the time is up: its wait status, or None.
    def drain(seconds, until=None):
        end = time.time() + seconds
        while time.time() < end and not (until and os.path.exists(until)):
            ready, _, _ = select.select(open_fd, [], [], 0.1)
            if ready:
                try:
                    if not os.read(fd, 4096):
                        open_fd.clear()
                except OSError:
                    open_fd.clear()
            elif not open_fd:
                time.sleep(0.1)
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return status
        return None

    status = drain(delay, go_file)
    if status is None and after > 0:
        status = drain(after)
    if status is None and open_fd:
        os.write(fd, b"\x03")
        status = drain(LIMIT)
    if status is None:
        os.kill(pid, 9)
        print("hung")
        return 1
    print(os.waitstatus_to_exitcode(status))
    return 0


sys.exit(main())
