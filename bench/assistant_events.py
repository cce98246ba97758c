#!/usr/bin/env python3
"""A streamed piece's way through the test host: from the fake local model server releasing a piece to the
"ai-stream-token" event reaching a reader of /events, inside ai_continue_writing_stream with the guard
already released. The release is asked for over HTTP, so its own round trip (timed alone, with nothing
held) is printed beside it.

usage: assistant_events.py <velmora-testhost> <velmora-fakes> [rounds]
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "testhost"))
import hostlib  # noqa: E402

host_binary, fakes_binary = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 200


def line(text, done=False):
    return json.dumps({"model": "m", "response": text, "done": done}) + "\n"


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


scratch = tempfile.mkdtemp(prefix="velmora-bench-")
fakes = hostlib.Fakes(fakes_binary, ["ollama"])
host = hostlib.Host(host_binary, os.path.join(scratch, "data"), services=fakes.services())
events = host.events()
ollama = fakes["ollama"]
try:
    book = host.call("create_book", {"title": "Bench"})["value"]
    chapter = host.call("create_node", {"bookId": book, "type": "chapter", "title": "One", "orderIndex": 0})["value"]
    host.call("set_llm_provider", {"providerConfig": json.dumps(
        {"type": "Ollama", "base_url": ollama.url, "model": "m"})})
    args = {"bookId": book, "nodeId": chapter, "textBefore": "Night fell.", "textAfter": ""}
    through, release_alone = [], []
    for _ in range(rounds):
        ollama.script("POST", "/api/generate", [{"chunked": True, "hold_from": 1,
                                                 "content_type": "application/x-ndjson",
                                                 "pieces": [line("The harbour lights came on one by one, "),
                                                            line("slowly."), line("", True)]}])
        call = threading.Thread(target=host.call, args=("ai_continue_writing_stream", args))
        call.start()
        first = events.next()
        assert first and first["event"] == "ai-stream-token", first
        start = time.perf_counter()
        ollama.release()
        second = events.next()
        through.append((time.perf_counter() - start) * 1e6)
        assert second and second["payload"] == "slowly.", second
        events.until("ai-stream-done")
        call.join()
        start = time.perf_counter()
        ollama.release()
        release_alone.append((time.perf_counter() - start) * 1e6)
    print(f"piece to /events reader: median {statistics.median(through):.0f} us, "
          f"p99 {percentile(through, 0.99):.0f} us ({rounds} pieces)")
    print(f"the release request alone: median {statistics.median(release_alone):.0f} us, "
          f"p99 {percentile(release_alone, 0.99):.0f} us")
finally:
    events.close()
    host.stop()
    fakes.stop()
    shutil.rmtree(scratch, ignore_errors=True)
