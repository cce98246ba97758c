#!/usr/bin/env python3
"""What must never stop the test host: held event streams and calls that wait, paths that climb out of
its interface folder, pages of other origins, and a stop signal while a call hangs.

usage: testhost_robustness.py <velmora-testhost> <scratch dir>
"""
import http.client
import json
import os
import shutil
import socket
import sys
import threading
import time

import hostlib

host_binary, scratch = sys.argv[1], sys.argv[2]
shutil.rmtree(scratch, ignore_errors=True)
ui_dir = os.path.join(scratch, "ui")
os.makedirs(ui_dir)
os.makedirs(os.path.join(scratch, "ui-private"))
with open(os.path.join(ui_dir, "index.html"), "w") as f:
    f.write("<html><head></head><body>page</body></html>")
with open(os.path.join(scratch, "ui-private", "secret.txt"), "w") as f:
    f.write("private notes")

checks = hostlib.Checks()
check = checks.check


# A model service that takes connections and never answers.
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(64)
silent_port = silent.getsockname()[1]

host = hostlib.Host(host_binary, os.path.join(scratch, "data"), ui=ui_dir)
held = []
try:
    origin, port = host.base, host.port

    def raw_get(path, headers=None):
        """Sends the path as written (no client-side clean-up of '..'); answers (status, body)."""
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            extra = "".join(f"{k}: {v}\r\n" for k, v in (headers or {}).items())
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{extra}\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                if path == "/events" and b"hello" in data:
                    break
            head, _, body = data.partition(b"\r\n\r\n")
            return int(head.split(b" ")[1]), body.decode(errors="replace")

    def call(cmd, args, timeout=10):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        connection.request("POST", "/invoke/" + cmd, body=json.dumps(args),
                           headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        return response.status, response.read()

    # Files of the interface folder only: a sibling whose name starts alike is outside it.
    check(raw_get("/index.html")[0] == 200, "index.html served")
    for path in ["/../ui-private/secret.txt", "/%2e%2e/ui-private/secret.txt", "/../ui/../ui-private/secret.txt"]:
        status, body = raw_get(path)
        check(status == 404 and "private notes" not in body, f"{path} -> {status} {body[:40]!r}")

    # Another origin's page gets neither the event stream nor the files; our own page does.
    for path in ["/events", "/index.html"]:
        check(raw_get(path, {"Origin": "https://evil.example"})[0] == 403, f"{path} refused to another origin")
        check(raw_get(path, {"Origin": origin})[0] == 200, f"{path} served to its own page")

    # Many open event streams and calls that wait for a silent service: the host still answers.
    for _ in range(40):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        opening = b""
        while b"hello" not in opening:
            chunk = s.recv(65536)
            if not chunk:
                break
            opening += chunk
        check(b"hello" in opening, "event stream opens")
        held.append(s)
    config = json.dumps({"type": "OpenAICompatible", "api_key": "", "base_url": f"http://127.0.0.1:{silent_port}/",
                         "model": "m"})
    for _ in range(4):
        threading.Thread(target=lambda: call("validate_llm_connection", {"providerConfig": config}, timeout=120),
                         daemon=True).start()
    # Each call waits on a connection of its own to the silent service, held open unanswered.
    silent.settimeout(30)
    for _ in range(4):
        held.append(silent.accept()[0])
    try:
        status, body = call("get_books", {})
        check(status == 200 and json.loads(body)["ok"] is True, f"answer while streams are held: {status}")
    except Exception as e:  # a host that stopped answering times out here
        check(False, f"no answer while 40 streams and 4 calls are held: {e}")

    # A body past the limit of one call (64 MiB) is never taken whole: a declared 300 MiB is answered at once,
    # before any of it is sent, and a body sent in chunks is cut off where it passes the limit (what the
    # client goes on sending is read and dropped), so the host's memory stays far below the body's size.
    def oversize_request(head):
        return (f"POST /invoke/get_books HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"{head}\r\n\r\n").encode()

    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(oversize_request(f"Content-Length: {300 << 20}"))
        answer = b""
        try:
            while b"one call may carry" not in answer:  # the head and the body come as separate writes
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except OSError as e:
            answer += repr(e).encode()
        check(answer.startswith(b"HTTP/1.1 413") and b"more than the 67108864 bytes one call may carry" in answer,
              f"a declared 300 MiB body is refused unread: {answer[:200]!r}")

    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(oversize_request("Transfer-Encoding: chunked"))
        chunk = b"100000\r\n" + b" " * (1 << 20) + b"\r\n"
        try:
            for _ in range(300):
                s.sendall(chunk)
        except OSError:  # the host closed the connection
            pass
    with open(f"/proc/{host.proc.pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) << 10
    check(peak < 200 << 20, f"the host's memory peaked at {peak >> 20} MiB for a 300 MiB body")
finally:
    started = time.monotonic()
    code = host.stop()
    check(code == 0, f"exit status after SIGTERM: {code} (None: did not stop)")
    check(time.monotonic() - started < 15, "stopped promptly while calls hang")
    for s in held:
        s.close()
    silent.close()

shutil.rmtree(scratch, ignore_errors=True)
checks.finish("testhost robustness")
