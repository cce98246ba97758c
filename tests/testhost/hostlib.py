"""What the end-to-end scripts share: starting and stopping velmora-testhost and velmora-fakes, calling
commands, reading the event stream, scripting the fakes and reading what they were sent, and counting
failed checks.

A script beside this file imports it directly; one elsewhere adds this folder first:
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testhost"))
    import hostlib
"""
import base64
import http.client
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request


def wait_for(condition, what, timeout=30):
    """Polls `condition` until it holds. The timeout only ends a broken run; it is never what a test
    waits for."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what}: not within {timeout} s")
        time.sleep(0.01)


class Checks:
    """Collects failed checks, so one run reports all of them."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL:", what, file=sys.stderr)
        return condition

    def finish(self, name):
        """Exits 1 when a check failed, else prints "<name>: ok"."""
        if self.failures:
            sys.exit(1)
        print(f"{name}: ok")


def _stop(proc, timeout):
    """SIGTERM, then the exit status; None when the process had to be killed."""
    if proc.poll() is not None:
        return proc.returncode
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def http_request(url, data=None, method="GET", headers=None, timeout=60):
    """(status, body bytes) of one request, also for a status outside 2xx."""
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as e:  # a status outside 2xx still has its body
        return e.code, e.read()


class Events:
    """One open /events stream, read on a thread of its own. Each message is the parsed JSON
    {"seq", "event", "payload"}; the opening hello is kept apart."""

    def __init__(self, base):
        host, port = base[len("http://"):].rsplit(":", 1)
        connection = http.client.HTTPConnection(host, int(port), timeout=600)
        connection.request("GET", "/events")
        # Kept to unblock the reading thread at close: closing the response alone waits for its read.
        self._socket = connection.sock
        self._response = connection.getresponse()
        first = self._response.readline().decode()
        hello = json.loads(first[len("data: "):])
        assert hello.get("hello") is True, first
        self.start_seq = hello["seq"]
        self._queue = queue.Queue()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        try:
            for raw in self._response:
                line = raw.decode()
                if line.startswith("data: "):
                    self._queue.put(json.loads(line[len("data: "):]))
        except Exception:  # closed by close() or by the host stopping
            pass

    def next(self, timeout=10):
        """The next event, or None after `timeout` seconds without one."""
        try:
            return self._queue.get(timeout=timeout)
        except queue.Empty:
            return None

    def until(self, name, timeout=10):
        """Every event up to and including the first named `name`; stops early after `timeout` seconds
        without any event (then the last one is not `name`)."""
        seen = []
        while True:
            event = self.next(timeout)
            if event is None:
                return seen
            seen.append(event)
            if event["event"] == name:
                return seen

    def up_to(self, seq, timeout=10):
        """Every event numbered up to `seq` (a call's "X-Velmora-Event-Seq"), in order."""
        seen = []
        while not seen or seen[-1]["seq"] < seq:
            event = self.next(timeout)
            if event is None:
                break
            seen.append(event)
        return seen

    def close(self):
        try:
            self._socket.shutdown(socket.SHUT_RDWR)
        except OSError:  # already closed by the host
            pass
        self._thread.join(10)
        self._response.close()


class Host:
    """A running velmora-testhost. `services` maps names to addresses: {"openai": "http://…/v1"}."""

    def __init__(self, binary, data_dir, services=None, ui=None, port=0, flags=(), log_filter=None, log_path=None):
        args = [binary, "--data-dir", data_dir, "--port", str(port), *flags]
        if ui:
            args += ["--ui", ui]
        for name, url in (services or {}).items():
            args += ["--service", f"{name}={url}"]
        env = dict(os.environ, VELMORA_LOG=log_filter) if log_filter else None
        self._log = open(log_path, "w") if log_path else None
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self._log, text=True, env=env)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("listening on http://127.0.0.1:"):
            _stop(self.proc, 10)
            raise RuntimeError(f"velmora-testhost did not start: {line!r}")
        self.base = line[len("listening on "):]
        self.port = int(self.base.rsplit(":", 1)[1])
        self.last_event_seq = 0

    def call(self, cmd, args=None, timeout=60, headers=None):
        """The whole answer: {"ok": True, "value": …} or {"ok": False, "error": "…"}. The answer's
        X-Velmora-Event-Seq is kept in last_event_seq."""
        request = urllib.request.Request(self.base + "/invoke/" + cmd, data=json.dumps(args or {}).encode(),
                                         method="POST",
                                         headers={"Content-Type": "application/json", **(headers or {})})
        with urllib.request.urlopen(request, timeout=timeout) as response:
            self.last_event_seq = int(response.headers.get("X-Velmora-Event-Seq", "0"))
            return json.loads(response.read())

    def ok(self, checks, cmd, **args):
        """The value of a call that must succeed (a failure is counted in `checks`)."""
        answer = self.call(cmd, args)
        checks.check(answer.get("ok") is True, f"{cmd} {args} -> {answer}")
        return answer.get("value")

    def err(self, checks, cmd, **args):
        """The error text of a call that must fail (a success is counted in `checks`)."""
        answer = self.call(cmd, args)
        checks.check(answer.get("ok") is False, f"{cmd} should fail -> {answer}")
        return answer.get("error")

    def events(self):
        return Events(self.base)

    def set_session(self, token):
        """The cloud session a sign-in would give (testhost:session|set)."""
        answer = self.call("testhost:session|set", {"token": token})
        assert answer == {"ok": True, "value": None}, answer

    def stop(self, timeout=20):
        """SIGTERM; the exit status, or None when the host had to be killed."""
        status = _stop(self.proc, timeout)
        if self._log:
            self._log.close()
        return status


class Fake:
    """One fake served by velmora-fakes: its address and its control routes."""

    def __init__(self, name, url):
        self.name = name
        self.url = url

    def _control(self, method, route, body=None):
        data = None if body is None else json.dumps(body).encode()
        status, payload = http_request(self.url + route, data=data, method=method,
                                   headers={"Content-Type": "application/json"}, timeout=10)
        if status != 200:
            raise RuntimeError(f"{self.name} {method} {route}: {status} {payload.decode(errors='replace')}")
        return json.loads(payload)

    def script(self, method, path, replies):
        """The next requests to `path` get these replies in order; the last one repeats. A reply is a dict
        of {"status", "content_type", "pieces", "chunked", "drop_after_pieces", "hold_from"}."""
        self._control("POST", "/__script", {"method": method, "path": path, "replies": replies})

    def reply_with(self, pieces, **extra):
        """The fake's own answer in its wire format: the joined text, or one event per piece when
        streamed (the Gemini fake needs model=…)."""
        self._control("POST", "/__reply_with", {"pieces": pieces, **extra})

    def requests(self):
        """Every request recorded, oldest first; "body_bytes" holds the exact body."""
        recorded = self._control("GET", "/__requests")
        for request in recorded:
            request["body_bytes"] = base64.b64decode(request["body_base64"])
        return recorded

    def requests_to(self, path):
        return [r for r in self.requests() if r["path"] == path]

    def clear_requests(self):
        self._control("DELETE", "/__requests")

    def release(self):
        """Sends the pieces held back by "hold_from"."""
        self._control("POST", "/__release")

    def held(self):
        """How many replies wait for release() now."""
        return self._control("GET", "/__held")["held"]

    def accept_token(self, token):
        """The cloud fake lets this session token pass."""
        self._control("POST", "/__accept_token", {"token": token})

    def expire_token(self, token):
        self._control("POST", "/__expire_token", {"token": token})

    def image_reply(self, reply, file="a.png"):
        """The cloud fake's "/ai/image" answer: "url" (of its /files/{file}), "empty_list", "empty_url",
        "busy" or "not_json"."""
        self._control("POST", "/__image", {"reply": reply, "file": file})

    def knowledge_reply(self, reply):
        """The cloud fake's research knowledge answer: "answer", "bad_gateway", "no_choices" or "junk"."""
        self._control("POST", "/__knowledge", {"reply": reply})

    def tavily_reply(self, reply, web):
        """The cloud fake's web search: "twelve", "ten", "five_rendered" (script-rendered pages), "duplicate",
        "none", "server_error" or "file_url", its results on the pages of the web fake at `web`."""
        self._control("POST", "/__tavily", {"reply": reply, "web": web})

    def search_variant(self, variant, web):
        """The search fake's results page ("results", "ads", "error", "latin1", "utf16"), linking to `web`."""
        self._control("POST", "/__variant", {"variant": variant, "web": web})

    def answer_by_marker(self):
        """The Ollama fake answers a research run's prompts by their markers."""
        self._control("POST", "/__answer_by_marker", {})


# The address each service takes on the test host's command line, from the fake serving it.
_SERVICE_PATHS = {"cloud": ("cloud", ""), "openai": ("openai", "/v1"), "openrouter": ("openai", "/v1"),
                  "anthropic": ("anthropic", "/v1"), "gemini": ("gemini", "/v1beta"), "ollama": ("ollama", ""),
                  "search": ("search", ""), "models": ("models", "")}


class Fakes:
    """A running velmora-fakes; `fakes["openai"]` is that Fake."""

    def __init__(self, binary, names=()):
        self.proc = subprocess.Popen([binary, *names], stdout=subprocess.PIPE, text=True)
        self._fakes = {}
        # One line per fake once all listen, then the output closes.
        for line in self.proc.stdout:
            name, url = line.strip().split(" ", 1)
            self._fakes[name] = Fake(name, url)
        if not self._fakes or any(name not in self._fakes for name in names):
            _stop(self.proc, 10)
            raise RuntimeError("velmora-fakes did not start")

    def __getitem__(self, name):
        return self._fakes[name]

    def services(self):
        """The test host's `services` for every service one of these fakes can stand in for."""
        return {service: self._fakes[fake].url + path for service, (fake, path) in _SERVICE_PATHS.items()
                if fake in self._fakes}

    def stop(self, timeout=10):
        return _stop(self.proc, timeout)
