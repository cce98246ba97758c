#!/usr/bin/python3
"""Smoke test of the real program: started by WebKitWebDriver under a virtual display (run it with
xvfb-run), on a fresh data directory.

    smoke_test.py <velmora binary> <output folder> <velmora-fakes binary>

Checks: a failed set-up shows no window and exits 101 with its message; the window shows the embedded
page with its content security policy in force; commands answered at once and as tasks round-trip
through the real bridge; an event reaches a listener before its command's answer; a rejected call
carries the plain message; local storage survives a restart; text typed in
the chapter editor shows "Saved" and is there after a restart; a continuation streamed from the model
fake is kept and saved; a second web view on a loopback page
cannot call commands; links go to the desktop's handler and the view stays on its page; a second
launch on the same library brings the running window to the front (or, without a session bus, says
why it ends) and leaves one program; a restart replaces the process. A screenshot of the window is left in the output folder.
"""

import base64
import fcntl
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib

CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
       "connect-src 'self' https: http://localhost:*; font-src 'self' data:; media-src 'self'")
VELMORA = os.path.abspath(sys.argv[1])
OUT = os.path.abspath(sys.argv[2])
FAKES = os.path.abspath(sys.argv[3])
failures = []
# The program's local model address is fixed, so every run binds the same port: runs from other build
# folders on this machine wait here for their turn instead of failing with "Address already in use".
PORT_LOCK = "/tmp/velmora-smoke-local-model-port.lock"


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """The few WebDriver commands the test needs, over the W3C protocol."""

    def __init__(self, env):
        self.port = free_port()
        # The program's own standard error ends up here too, for a look after a failure.
        self.log = open(os.path.join(OUT, "driver.log"), "wb")
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=self.log, stderr=self.log)
        for _ in range(200):
            try:
                self.request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as reply:
                return json.loads(reply.read() or b"null")["value"]
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.read().decode(errors='replace')}") from None

    def start_session(self):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": VELMORA, "args": ["--automation"]}}}}
        # A program that stops during start-up leaves the driver waiting; its own message says why.
        reply = {}
        starter = threading.Thread(target=lambda: reply.update(self.request("POST", "/session", caps)), daemon=True)
        starter.start()
        while starter.is_alive():
            starter.join(0.1)
            with open(self.log.name, "rb") as f:
                stopped = [line for line in f.read().decode(errors="replace").splitlines()
                           if line.startswith("Failed to")]
            if stopped:
                raise RuntimeError(f"the program stopped: {stopped[-1]}")
        self.session = reply["sessionId"]
        self.wait_for_page()

    def end_session(self):
        self.request("DELETE", f"/session/{self.session}")

    def run(self, script, *args):
        """Runs an async script; it reports through its last argument."""
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def element(self, css, using="css selector"):
        """The first element matching css (or another locator), waiting for it to appear."""
        end = time.monotonic() + 30
        while time.monotonic() < end:
            try:
                found = self.request("POST", f"/session/{self.session}/element", {"using": using, "value": css})
                return next(iter(found.values()))
            except RuntimeError:
                time.sleep(0.05)
        raise RuntimeError(f"no element {css}")

    def click(self, css, using="css selector"):
        self.request("POST", f"/session/{self.session}/element/{self.element(css, using)}/click", {})

    def keys(self, text):
        """Types into whatever has the focus, where its caret is."""
        strokes = [{"type": kind, "value": key} for key in text for kind in ("keyDown", "keyUp")]
        self.request("POST", f"/session/{self.session}/actions",
                     {"actions": [{"type": "key", "id": "keyboard", "actions": strokes}]})

    def keys_chord(self, *keys):
        """Presses the keys together, then lets them go."""
        strokes = ([{"type": "keyDown", "value": key} for key in keys]
                   + [{"type": "keyUp", "value": key} for key in reversed(keys)])
        self.request("POST", f"/session/{self.session}/actions",
                     {"actions": [{"type": "key", "id": "keyboard", "actions": strokes}]})

    def read(self, script, *args):
        """A synchronous script's result, or None when the driver could not read it: on a busy machine
        WebKitWebDriver sometimes answers "Could not parse script result" while the page is still
        settling, and a poll simply looks again."""
        try:
            return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})
        except RuntimeError as error:
            if "Could not parse script result" not in str(error):
                raise
            return None

    def text(self, css):
        """The text of the first element matching css, or "" while there is none."""
        found = self.read("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", css)
        return found or ""

    def wait_for_page(self):
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if self.read("return [document.readyState, typeof window.__VELMORA_BRIDGE__]") == ["complete", "object"]:
                return
            time.sleep(0.05)
        raise RuntimeError("the page did not load with the bridge")

    def quit(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


INVOKE = """
const [cmd, args, done] = arguments;
window.__VELMORA_BRIDGE__.invoke(cmd, args).then(
    (value) => done({ok: true, value}),
    (error) => done({ok: false, type: typeof error, error}));
"""


class FakeOllama(http.server.BaseHTTPRequestHandler):
    """The local model server's pull: progress as JSON lines."""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path != "/api/pull":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.end_headers()
        for line in [{"status": "pulling manifest"}, {"status": "downloading", "total": 10, "completed": 5},
                     {"status": "success"}]:
            self.wfile.write((json.dumps(line) + "\n").encode())
            self.wfile.flush()

    def log_message(self, *args):
        pass


class LoopbackPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>elsewhere</title><p>a page that is not the program's</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(handler, port):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def png_colours(png):
    """Distinct pixel byte values of an 8-bit PNG: a blank window has a handful."""
    pos, chunks = 8, b""
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        if kind == b"IDAT":
            chunks += png[pos + 8:pos + 8 + length]
        pos += 12 + length
    return len(set(zlib.decompress(chunks)))


def descendants(pid):
    """Every process below pid, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_process_setting(driver_pid):
    """WEBKIT_DISABLE_DMABUF_RENDERER as the page's web process sees it."""
    for pid in descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if "WebKitWebProces" not in f.read():
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                for item in f.read().split(b"\0"):
                    if item.startswith(b"WEBKIT_DISABLE_DMABUF_RENDERER="):
                        return item.split(b"=", 1)[1].decode()
        except OSError:
            pass
    return None


def desktop_handler(data_home, config_home):
    """A desktop handler for web and mail addresses that only writes down what it was given."""
    opened = os.path.join(data_home, "opened.txt")
    script = os.path.join(data_home, "record-address")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    os.chmod(script, 0o755)
    os.makedirs(os.path.join(data_home, "applications"))
    kinds = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"]
    with open(os.path.join(data_home, "applications", "velmora-smoke-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                f"Exec={script} %u\nMimeType={';'.join(kinds)};\n")
    with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"{kind}=velmora-smoke-opener.desktop\n" for kind in kinds))
    return opened


def wait_for_lines(path, count):
    """The handler runs as its own process; give it a moment to write."""
    for _ in range(100):
        if os.path.exists(path):
            with open(path) as f:
                lines = f.read().splitlines()
            if len(lines) >= count:
                return lines
        time.sleep(0.05)
    return open(path).read().splitlines() if os.path.exists(path) else []


def programs_on(data_home):
    """Pids of the program running on this data directory."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != VELMORA:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"XDG_DATA_HOME={data_home}".encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def wait_until(condition, seconds=10):
    """Polls condition until it holds or the time is up; a slow machine gets the full time."""
    end = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(0.05)


CONTROL, END = "\ue009", "\ue010"
ROW = '#chapter-tree [role="treeitem"][aria-label="{}"]'
TYPED = " Elias set it down and wrote the date in his ledger."
STORED_DEVICE = """
const done = arguments[0];
const bridge = window.__VELMORA_BRIDGE__;
bridge.invoke('get_books', {}).then((books) => bridge.invoke('get_nodes', {bookId: books[0].id})).then(
    (nodes) => done((nodes.find((n) => n.title === 'The Device') || {}).content || ''),
    (error) => done('failed: ' + error));
"""


def open_the_device(driver):
    """Opens the sample book's scene "The Device" in the chapter editor; returns the editor's text."""
    driver.click(ROW.format("Act 1: The Discovery") + " .tree-chevron")
    driver.click(ROW.format("The Device"))
    # The editor's code loads on the first opening; the text is there once it is editable.
    wait_until(lambda: "ponderous brass cube" in driver.text('.ProseMirror[contenteditable="true"]'), seconds=60)
    return driver.text(".ProseMirror")


# Every text the save status shows from now on, in order: "Saving..." may last only a moment, and a
# busy machine can be slower to look than the save is to finish.
WATCH_STATUS = """
const done = arguments[0];
const status = document.querySelector('[data-testid="save-status"]');
window.__statuses = [status.textContent];
new MutationObserver(() => {
    if (window.__statuses.at(-1) !== status.textContent) window.__statuses.push(status.textContent);
}).observe(status, {childList: true, characterData: true, subtree: true});
done(true);
"""

CARET_AT_END = """
const done = arguments[0];
setTimeout(() => {
    const editor = document.querySelector('.ProseMirror');
    const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
    let last = null;
    while (walker.nextNode()) last = walker.currentNode;
    const now = window.getSelection();
    done(document.activeElement === editor && now.focusNode === last && now.focusOffset === last.length);
}, 300);
"""


def typing_survives_restart(driver):
    """Typing in the window's editor is saved, and the program started anew shows it."""
    before = open_the_device(driver)
    check("ponderous brass cube" in before, "the sample scene opens in the chapter editor")
    # The caret goes after the scene's last word by a click on the scene's first paragraph (at the top,
    # where nothing covers it in the small default window) and Control+End. The view may still be
    # taking its first focus or scrolling after the load, so this repeats until it holds.
    def caret_at_end():
        try:
            driver.click(".ProseMirror p")
        except RuntimeError as error:  # something lay over the text for a moment
            print(f"      retrying the click: {str(error)[:200]}", flush=True)
            return False
        driver.keys_chord(CONTROL, END)
        return driver.run(CARET_AT_END)
    check(wait_until(caret_at_end, seconds=30), "the caret stays at the end of the scene")
    driver.run(WATCH_STATUS)
    driver.keys(TYPED)
    typed = wait_until(lambda: driver.text(".ProseMirror").endswith(TYPED), seconds=30)
    check(typed, f"every typed key reached the text ({driver.text('.ProseMirror')[-80:]})")
    saved = wait_until(lambda: driver.run("arguments[0](window.__statuses.at(-1));") == "Saved", seconds=30)
    statuses = driver.run("arguments[0](window.__statuses);")
    check(saved and "Saving..." in statuses, f"typing shows Saving... and then Saved ({statuses})")
    stored = driver.run(STORED_DEVICE)
    check(stored.endswith(TYPED.strip() + "</p>"),
          f"the typed text is stored at the end (found at {stored.find(TYPED.strip())} of {len(stored)})")
    driver.end_session()
    driver.start_session()
    after = open_the_device(driver)
    check(after == before + TYPED, f"the typed text is kept over a restart ({after[-80:]})")


# A chapter of blocks of every kind between runs of paragraphs, long enough for several sections.
KINDS = ["<h1>One</h1>", "<h2>Two</h2>", "<ul><li><p>a</p></li><li><p>b</p></li></ul>",
         "<blockquote><h1>Quoted</h1><p>q</p></blockquote>", "<hr>", "<pre><code>code</code></pre>", "<p></p>"]
KINDS_CHAPTER = "".join(
    "".join(f"<p>Line {i * 100 + n} of the chapter.</p>" for n in range(49 if i % 2 else 24)) + kind
    for i, kind in enumerate(KINDS)) + "".join(f"<p>Line {900 + n} of the chapter.</p>" for n in range(30))

# The layout measure the browser tests run too: each pair of blocks beside another kind or across a
# section edge, its gap and both heights with and without sections. An expression whose value is a promise.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "e2e", "sectionLayout.js"),
          encoding="utf-8") as measure:
    SECTION_LAYOUT = ("const done = arguments[0];\nPromise.resolve(" + measure.read() +
                      "\n).then(done, (error) => done({error: String(error)}));")


def long_chapter_laid_out_as_without_sections(driver):
    """A long chapter in the window's editor, whose blocks are held in sections drawn only near the
    screen, is laid out as the same blocks without sections, and a key at a section edge joins there."""
    books = driver.run(INVOKE, "get_books", {})["value"]
    made = driver.run(INVOKE, "create_node", {"bookId": books[0]["id"], "parentId": None, "type": "chapter",
                                               "title": "Kinds", "orderIndex": 99, "content": KINDS_CHAPTER})
    check(made.get("ok"), f"a long chapter is made ({str(made)[:120]})")
    driver.end_session()
    driver.start_session()
    driver.click(ROW.format("Kinds"))
    check(wait_until(lambda: "Line 929 of the chapter." in driver.text('.ProseMirror[contenteditable="true"]'),
                     seconds=60), "the long chapter opens in the editor")
    layout = driver.run(SECTION_LAYOUT)
    pairs = layout.get("pairs", [])
    print(f"      off-screen rule {layout.get('offScreenRule')} (supported: {layout.get('supported')}), "
          f"{len(pairs)} pairs measured", flush=True)
    edges = [entry["pair"] for entry in pairs if entry["pair"].endswith("(edge)")]
    check(len(edges) > 3 and all(pair == "P|P (edge)" for pair in edges),
          f"the chapter's section edges lie between two paragraphs ({edges}; {layout.get('error')})")
    differ = [entry for entry in pairs if entry["sectioned"] != entry["flat"]]
    check(len(pairs) > len(KINDS) * 2 and not differ,
          f"gaps and heights are those of the blocks without sections ({differ[:4]})")
    # Backspace at the start of a section's first paragraph joins it to the paragraph before.
    joined = driver.run("""
        const done = arguments[0];
        const text = document.querySelector('.ProseMirror');
        text.focus();
        const second = text.children[1];
        const first = second.firstElementChild;
        const before = second.previousElementSibling.lastElementChild.textContent;
        first.scrollIntoView({block: 'center'});
        const range = document.createRange();
        range.setStart(first.firstChild, 0);
        range.collapse(true);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        done(before + first.textContent);
    """)
    driver.keys("\ue003")  # Backspace
    check(wait_until(lambda: joined in driver.text(".ProseMirror")),
          f"Backspace at a section edge joins the paragraphs ({joined})")


class ModelFake:
    """The OpenAI-style model fake of velmora-fakes, a process of its own, scripted over its control routes."""

    def __init__(self):
        self.process = subprocess.Popen([FAKES, "openai"], stdout=subprocess.PIPE, text=True)
        # One "NAME URL" line; the output closes once the fake listens.
        lines = self.process.stdout.read().split()
        if len(lines) < 2:
            raise RuntimeError("velmora-fakes did not start")
        self.url = lines[1]

    def stream(self, pieces):
        """The next request answers with these pieces, one streamed event each."""
        events = [f"data: {json.dumps({'choices': [{'delta': {'content': piece}}]})}\n\n" for piece in pieces]
        body = json.dumps({"method": "POST", "path": "/v1/chat/completions", "replies": [
            {"content_type": "text/event-stream", "chunked": True, "pieces": events + ["data: [DONE]\n\n"]}]})
        req = urllib.request.Request(self.url + "/__script", data=body.encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as reply:
            reply.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


GENERATED = " The cube began to hum, low and steady, as if it had been waiting."


def continuation_kept(driver, model):
    """Continue writing from the model fake at the end of the open scene, Keep, and the text is saved."""
    model.stream([GENERATED[:40], GENERATED[40:]])
    provider = json.dumps({"type": "OpenAICompatible", "api_key": "smoke-key", "base_url": model.url + "/v1",
                           "model": "scripted"})
    set_up = driver.run(INVOKE, "set_llm_provider", {"providerConfig": provider})
    check(set_up.get("ok"), f"the model fake is set up as the provider ({set_up})")
    before = driver.text(".ProseMirror")

    def caret_at_end():
        try:
            driver.click(".ProseMirror p")
        except RuntimeError:
            return False
        driver.keys_chord(CONTROL, END)
        return driver.run(CARET_AT_END)
    check(wait_until(caret_at_end, seconds=30), "the caret is at the end of the scene again")
    driver.keys_chord(CONTROL, "j")
    driver.click("//button[normalize-space()='Continue']", using="xpath")
    driver.click("//button[normalize-space()='Keep']", using="xpath")
    shown = wait_until(lambda: driver.text(".ProseMirror") == before + GENERATED, seconds=30)
    check(shown, f"the continuation is in the text ({driver.text('.ProseMirror')[-90:]})")
    stored = wait_until(lambda: driver.run(STORED_DEVICE).endswith(GENERATED.strip() + "</p>"), seconds=30)
    check(stored, f"the kept continuation is saved ({driver.run(STORED_DEVICE)[-90:]})")


def manuscript_pdf(chapters):
    """A one-page PDF in the standard Helvetica: a large heading per chapter over lines of body text."""
    text, y = [], 740
    for title, lines in chapters:
        text.append(f"BT /F1 24 Tf 72 {y} Td ({title}) Tj ET")
        y -= 36
        for line in lines:
            text.append(f"BT /F1 11 Tf 72 {y} Td ({line}) Tj ET")
            y -= 14
        y -= 20
    stream = "\n".join(text)
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               "/Resources << /Font << /F1 5 0 R >> >> >>",
               f"<< /Length {len(stream)} >>\nstream\n{stream}\nendstream",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    pdf, offsets = "%PDF-1.4\n", []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += f"{number} 0 obj\n{body}\nendobj\n"
    xref = len(pdf)
    pdf += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    pdf += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return pdf.encode("latin-1")


def visible_windows(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True, timeout=30)
    return set(found.stdout.split())


def xdotool(*command):
    return subprocess.run(["xdotool", *command], check=True, capture_output=True, text=True, timeout=60).stdout.strip()


def pick_in_chooser(pid, window, path):
    """Types `path` into the open file chooser and takes it; True once the chooser has closed.

    Each step waits for what the chooser shows, not for a time: the keyboard goes to the chooser once X
    says it has the focus, and a path that was not taken (keys typed while a busy chooser was still
    setting up its location field) leaves the chooser open, so the field is emptied and typed again."""
    # A click and the X focus give the chooser the keyboard (there is no window manager to do it).
    xdotool("mousemove", "--window", window, "400", "300")
    xdotool("click", "1")
    closed = lambda: window not in visible_windows(pid)
    for attempt in range(3):
        try:
            xdotool("windowfocus", window)
            focused = wait_until(lambda: xdotool("getwindowfocus", "-f") == window, seconds=30)
            check(focused, f"the file chooser has the keyboard (attempt {attempt + 1})")
            # Ctrl+L opens the location field and selects what it holds; the path typed replaces it.
            xdotool("key", "--clearmodifiers", "ctrl+l")
            xdotool("type", "--delay", "60", path)
            xdotool("key", "Return")
        except subprocess.CalledProcessError:
            pass  # the chooser closed meanwhile: it took the path of the attempt before
        if wait_until(closed, seconds=20):
            return True
        print(f"note  the file chooser is still open after attempt {attempt + 1}; typing the path again", flush=True)
    return False


def pdf_imported_through_the_chooser(driver, data_home):
    """A PDF picked in the program's own file chooser, typed as an author would, becomes chapters through the
    page's bundled PDF reader."""
    folder = tempfile.mkdtemp(prefix="velmora-smoke-pdf-")
    try:
        path = os.path.join(folder, "Lighthouse.pdf")
        with open(path, "wb") as f:
            f.write(manuscript_pdf([("The Lamp", ["The keeper counted ships.", "None came that night."]),
                                    ("The Storm", ["Rain came sideways off the sea."])]))
        program = programs_on(data_home)
        check(len(program) == 1, f"one program runs ({program})")
        before = visible_windows(program[0])
        driver.click("#activity--summary")
        driver.click("#summary--import")
        driver.click("//button[contains(normalize-space(), 'Select Manuscript File')]", using="xpath")
        chooser = []
        opened = wait_until(lambda: chooser.extend(visible_windows(program[0]) - before) or chooser, seconds=30)
        check(opened, "the file chooser opens")
        if not opened:
            return
        check(pick_in_chooser(program[0], sorted(chooser)[0], path), "the file chooser takes the typed path")
        shown = wait_until(lambda: "Import successful! 2 chapters added." in driver.text("body"), seconds=60)
        check(shown, f"the PDF's two chapters are imported ({driver.text('body')[-300:]})")
        driver.click("#activity--chapters")
        check(wait_until(lambda: "The Storm" in driver.text("#chapter-tree"), seconds=30),
              "the imported chapters show in the tree")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def private_keyring(home):
    """A session bus of our own with an unlocked throwaway keyring on it, where the program keeps the provider's
    key; returns the bus address and the pids to stop."""
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, timeout=30, check=True).stdout.split()
    address, pids = bus[0], [int(bus[1])]
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DBUS_SESSION_BUS_ADDRESS=address,
               XDG_RUNTIME_DIR=home)
    env.pop("DISPLAY", None)
    keyring = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="throwaway",
                             capture_output=True, text=True, timeout=30, env=env)
    for line in keyring.stdout.splitlines():
        if line.startswith("GNOME_KEYRING_PID="):
            pids.append(int(line.split("=", 1)[1]))
    return address, pids


def velmora_windows():
    """The X ids of the visible windows titled "Velmora"."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmora$"], capture_output=True,
                           text=True)
    return found.stdout.split()


def focused_window():
    return subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()


def second_launch(driver, env, data_home):
    """A second start on the library in use: with the session bus it brings the running window to the
    front and ends; without one it ends with a message. Either way one program and one window remain."""
    windows = velmora_windows()
    check(len(windows) == 1, f"one window before the second launch ({windows})")
    root = subprocess.run(["xdotool", "search", "--maxdepth", "0", "--name", ""], capture_output=True,
                          text=True).stdout.split()[:1]
    subprocess.run(["xdotool", "windowfocus", "--sync", *root], capture_output=True)
    check(focused_window() not in windows, "the window has lost the focus to the desktop")
    first = programs_on(data_home)

    handed = subprocess.run([VELMORA], env=env, capture_output=True, text=True, timeout=60)
    check(handed.returncode == 0 and "its window was brought to the front" in handed.stderr,
          f"with a session bus a second launch hands over ({handed.returncode}, {handed.stderr.strip()!r})")
    check(wait_until(lambda: focused_window() in windows), "the running window came to the front")

    no_bus = {key: value for key, value in env.items() if key not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    refused = subprocess.run([VELMORA], env=no_bus, capture_output=True, text=True, timeout=60)
    check(refused.returncode == 1 and "Velmora is already running with the library at" in refused.stderr,
          f"without a session bus a second launch says why it ends ({refused.returncode}, {refused.stderr.strip()!r})")

    check(programs_on(data_home) == first and len(first) == 1, f"one program left ({programs_on(data_home)})")
    check(velmora_windows() == windows, f"one window left ({velmora_windows()})")
    books = driver.run(INVOKE, "get_books", {})
    check(books.get("ok") is True, f"the first window still answers ({str(books)[:80]})")


def failed_setup(env):
    blocker = os.path.join(env["XDG_DATA_HOME"], "not-a-folder")
    with open(blocker, "w") as f:
        f.write("x")
    broken = dict(env, XDG_DATA_HOME=blocker)
    result = subprocess.run([VELMORA], env=broken, capture_output=True, text=True, timeout=60)
    check(result.returncode == 101, f"a failed set-up exits 101 (got {result.returncode})")
    check("Failed to setup app: error encountered during setup hook: Failed to create app data dir at "
          in result.stderr, "a failed set-up says why on standard error")
    os.remove(blocker)


def main():
    os.makedirs(OUT, exist_ok=True)
    turn = open(PORT_LOCK, "a")
    fcntl.flock(turn, fcntl.LOCK_EX)  # held until the process exits
    data_home = tempfile.mkdtemp(prefix="velmora-smoke-")
    config_home = tempfile.mkdtemp(prefix="velmora-smoke-config-")
    opened = desktop_handler(data_home, config_home)
    keyring_home = tempfile.mkdtemp(prefix="velmora-smoke-keyring-")
    bus, bus_pids = private_keyring(keyring_home)
    env = dict(os.environ, XDG_DATA_HOME=data_home, XDG_CONFIG_HOME=config_home, WEBKIT_DISABLE_DMABUF_RENDERER="0",
               DBUS_SESSION_BUS_ADDRESS=bus)
    env.pop("VELMORA_LOG", None)
    servers = []
    driver = None
    try:
        failed_setup(env)

        servers.append(serve(FakeOllama, 11434))
        page_port = free_port()
        servers.append(serve(LoopbackPage, page_port))
        driver = Driver(env)
        driver.start_session()
        setting = web_process_setting(driver.process.pid)
        check(setting == "1", f"the web view runs with WEBKIT_DISABLE_DMABUF_RENDERER=1 over the user's 0 ({setting})")
        url = driver.request("GET", f"/session/{driver.session}/url")
        check(url == "velmora://localhost/index.html", f"the window shows the embedded page ({url})")
        check(driver.request("GET", f"/session/{driver.session}/title") == "Velmora", "the page has its title")
        sheets = driver.request("POST", f"/session/{driver.session}/execute/sync", {"script": """
            return Array.from(document.styleSheets).filter((sheet) => sheet.href)
                .map((sheet) => [sheet.href, sheet.cssRules.length]);""", "args": []})
        check(len(sheets) >= 1 and all(href.startswith("velmora://localhost/") and rules > 0 for href, rules in sheets),
              f"the page's style sheets load from the program ({sheets})")

        served = driver.run("""
            const done = arguments[0];
            Promise.all([fetch('/index.html'), fetch('/no-such-file.js')]).then(([page, missing]) => done({
                policy: page.headers.get('Content-Security-Policy'), type: page.headers.get('Content-Type'),
                missing: missing.status}), (error) => done({error: String(error)}));
        """)
        check(served.get("policy") == CSP and served.get("type") == "text/html",
              f"the page is served with its type and the content security policy ({served})")
        check(served.get("missing") == 404, f"a missing asset is a 404 ({served.get('missing')})")

        csp = driver.run("""
            const done = arguments[0];
            let refused = false;
            document.addEventListener('securitypolicyviolation', () => { refused = true; });
            const script = document.createElement('script');
            script.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(script);
            const probe = document.createElement('div');
            probe.setAttribute('style', 'width: 7px');
            document.body.appendChild(probe);
            setTimeout(() => done({ran: window.__inlineRan === true, refused, styled: probe.offsetWidth === 7}), 200);
        """)
        check(not csp["ran"] and csp["refused"], "an inline script does not run")
        check(csp["styled"], "an inline style applies")

        version = driver.run(INVOKE, "plugin:app|version", {})
        check(version == {"ok": True, "value": "0.2.0-beta.13"}, f"the shell answers its version ({version})")
        books = driver.run(INVOKE, "get_books", {})
        check(books.get("ok") and isinstance(books.get("value"), list) and len(books["value"]) >= 1,
              f"a command answered at once round-trips ({str(books)[:120]})")
        rejected = driver.run(INVOKE, "no_such_command", {})
        check(rejected == {"ok": False, "type": "string", "error": "Command no_such_command not found"},
              f"a rejected call carries the plain message ({rejected})")
        # Pictures: the page hands the arguments as a Blob of JSON text and reads the answer as bytes.
        picture = driver.run("""
            const done = arguments[0];
            const bridge = window.__VELMORA_BRIDGE__;
            (async () => {
                const [book] = await bridge.invoke('get_books', {});
                const nodeId = await bridge.invoke('create_character', {bookId: book.id, title: 'Smoke'});
                await bridge.invoke('upload_character_image',
                    new Blob(['{"nodeId":' + JSON.stringify(nodeId) + ',"imageData":[137,80,78,71,0,255]}']));
                const answer = await bridge.invokeBytes('get_character_profile', {nodeId});
                const refused = await bridge.invokeBytes('no_such_command', {}).then(() => null, (e) => e);
                return {image: JSON.parse(new TextDecoder().decode(answer)).image_data, bytes: answer instanceof Uint8Array,
                        refused};
            })().then(done, (error) => done({error: String(error)}));
        """)
        check(picture == {"image": [137, 80, 78, 71, 0, 255], "bytes": True,
                          "refused": "Command no_such_command not found"},
              f"a picture goes in as a Blob of its arguments and comes back as bytes ({picture})")

        stream = driver.run("""
            const done = arguments[0];
            const seen = [];
            window.__VELMORA_BRIDGE__.listen('ollama-pull-progress', (e) => seen.push(e.payload)).then((stop) =>
                window.__VELMORA_BRIDGE__.invoke('pull_ollama_model', {model: 'tiny'}).then(
                    (value) => { const before = seen.length; stop(); done({ok: true, value, before}); },
                    (error) => done({ok: false, error})));
        """)
        check(stream.get("ok") and stream.get("before", 0) >= 1,
              f"a task command answers after its events reached the listener ({stream})")

        # Links leave through the desktop's handler and the view stays on its page; other schemes go nowhere.
        driver.run("""
            const done = arguments[0];
            for (const href of ['file:///etc/hostname', 'https://example.org/from-a-link', 'ftp://example.org/x']) {
                const link = document.createElement('a');
                link.href = href;
                document.body.appendChild(link);
                link.click();
                link.remove();
            }
            setTimeout(() => done(true), 300);
        """)
        via_bridge = [driver.run(INVOKE, "plugin:opener|open_url", {"url": url})
                      for url in ["mailto:help@velmora.app", "file:///etc/hostname"]]
        check(via_bridge[0] == {"ok": True, "value": None} and not via_bridge[1]["ok"],
              f"the opener takes mail addresses and refuses files ({via_bridge})")
        lines = wait_for_lines(opened, 2)
        check(lines == ["https://example.org/from-a-link", "mailto:help@velmora.app"],
              f"only the web and mail addresses reached the desktop handler ({lines})")
        url = driver.request("GET", f"/session/{driver.session}/url")
        check(url == "velmora://localhost/index.html", f"the main view never navigated away ({url})")

        shot = base64.b64decode(driver.request("GET", f"/session/{driver.session}/screenshot"))
        with open(os.path.join(OUT, "velmora-window.png"), "wb") as f:
            f.write(shot)
        check(png_colours(shot) > 8, "the screenshot shows a drawn page")
        second_launch(driver, env, data_home)

        # The first start belongs to the guided tour, which opens the AI settings; an author who has
        # finished it comes back to the manuscript.
        first_view = driver.run("arguments[0](localStorage.getItem('velmora_active_view'));")
        check(first_view == "settings", f"the first start opens the settings for the tour ({first_view})")
        driver.run("""
            localStorage.setItem('velmora-tutorial-storage',
                JSON.stringify({state: {hasCompletedOnboarding: true, currentMission: 0}, version: 0}));
            localStorage.setItem('velmora_active_view', 'chapters');
            arguments[0](true);""")
        driver.end_session()
        driver.start_session()
        typing_survives_restart(driver)
        model = ModelFake()
        try:
            continuation_kept(driver, model)
        finally:
            model.stop()
        long_chapter_laid_out_as_without_sections(driver)
        pdf_imported_through_the_chooser(driver, data_home)

        driver.run("localStorage.setItem('velmora-smoke', 'kept'); arguments[0](true);")
        driver.end_session()
        driver.start_session()
        kept = driver.run("arguments[0](localStorage.getItem('velmora-smoke'));")
        check(kept == "kept", f"local storage survives a restart ({kept})")

        handle = driver.request("POST", f"/session/{driver.session}/window/new", {"type": "window"})["handle"]
        driver.request("POST", f"/session/{driver.session}/window", {"handle": handle})
        driver.request("POST", f"/session/{driver.session}/url", {"url": f"http://127.0.0.1:{page_port}/"})
        other = driver.run("""
            const done = arguments[0];
            const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
            if (!port) { done({bridge: typeof window.__VELMORA_BRIDGE__, reply: 'no handler'}); return; }
            port.postMessage({cmd: 'get_books', args: {}}).then(
                (reply) => done({bridge: typeof window.__VELMORA_BRIDGE__, reply}),
                (error) => done({bridge: typeof window.__VELMORA_BRIDGE__, reply: 'rejected ' + error}));
        """)
        check(other["bridge"] == "undefined", "a second view on a loopback page gets no bridge")
        check(other["reply"] == '0"Command get_books not allowed by ACL"',
              f"a second view on a loopback page cannot call commands ({other['reply']})")
        driver.end_session()

        # A restart starts the program anew and ends this one. The new one is ours to stop.
        driver.start_session()
        before = programs_on(data_home)
        try:
            driver.run(INVOKE, "plugin:process|restart", {})
        except RuntimeError:
            pass  # the page goes away with its process
        check(len(before) == 1 and wait_until(lambda: before[0] not in programs_on(data_home)),
              "a restart ends the running program")
        check(wait_until(lambda: len(programs_on(data_home)) == 1), "a restart starts the program anew")
    finally:
        for pid in programs_on(data_home):
            os.kill(pid, 15)
        if driver:
            driver.quit()
        for server in servers:
            server.shutdown()
        shutil.rmtree(data_home, ignore_errors=True)
        shutil.rmtree(config_home, ignore_errors=True)
        for pid in bus_pids:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        shutil.rmtree(keyring_home, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
