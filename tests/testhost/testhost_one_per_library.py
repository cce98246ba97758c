#!/usr/bin/env python3
"""One process per library: a second test host on a data directory in use exits with a message and
touches nothing there, the first keeps serving; a lock left by a killed host does not block the next.

usage: testhost_one_per_library.py <velmora-testhost> <scratch dir>
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys

import hostlib

host_binary, scratch = sys.argv[1], sys.argv[2]
shutil.rmtree(scratch, ignore_errors=True)
data = os.path.join(scratch, "data")
checks = hostlib.Checks()
check = checks.check


def files_of(directory):
    """Every file below the directory with its size, change time and content digest."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            info = os.stat(path)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            found[os.path.relpath(path, directory)] = (info.st_size, info.st_mtime_ns, info.st_ctime_ns, digest)
    return found


def second_start():
    """A test host started on the library in use: (exit status, standard error)."""
    proc = subprocess.run([host_binary, "--data-dir", data, "--port", "0"], capture_output=True, text=True,
                          timeout=60)
    return proc.returncode, proc.stderr


first = hostlib.Host(host_binary, data)
try:
    books = first.ok(checks, "get_books")
    first.ok(checks, "create_node", bookId=books[0]["id"], parentId=None, title="Kept",
                       type="chapter", orderIndex=99)
    before = files_of(data)

    status, error = second_start()
    check(status not in (0, None), f"second host exits non-zero: {status}")
    check("Velmora is already running with the library at" in error and data in error,
          f"second host says why: {error!r}")
    check("listening" not in error, "second host never served")
    check(files_of(data) == before, "second host left the library untouched")

    check(first.proc.poll() is None, "first host still runs")
    titles = [node["title"] for node in first.ok(checks, "get_nodes", bookId=books[0]["id"])]
    check("Kept" in titles, f"first host still serves its library: {titles}")
finally:
    check(first.stop() == 0, "first host stops cleanly")

# Once the first has ended, the library opens again; so it does after a host killed outright.
killed = hostlib.Host(host_binary, data)
killed.proc.send_signal(signal.SIGKILL)
killed.proc.wait()
killed.stop()
after_kill = hostlib.Host(host_binary, data)
try:
    titles = [node["title"] for node in after_kill.ok(checks, "get_nodes", bookId=books[0]["id"])]
    check("Kept" in titles, f"the library opens after its holder was killed: {titles}")
finally:
    after_kill.stop()

shutil.rmtree(scratch, ignore_errors=True)
checks.finish("testhost one per library")
