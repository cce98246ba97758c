#!/usr/bin/env python3
"""A research run over five script-rendered pages through the program's own hidden windows: the cloud search
hands back five pages whose text only their scripts write, so each is fetched, found too short and opened in
a window of its own, all at once. The whole run is timed (the model answers at once), after one run that
starts the web process. Needs a display: run under xvfb-run.

usage: research_windows.py <velmora-testhost> <velmora-fakes> [rounds]
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "testhost"))
import hostlib  # noqa: E402

host_binary, fakes_binary = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3

scratch = tempfile.mkdtemp(prefix="velmora-bench-")
fakes = hostlib.Fakes(fakes_binary, ["ollama", "cloud", "web"])
host = hostlib.Host(host_binary, os.path.join(scratch, "data"), services=fakes.services(),
                    flags=["--scrape-windows", "--allow-loopback-fetch"])
model, cloud, web = fakes["ollama"], fakes["cloud"], fakes["web"]
failed = False
try:
    model.answer_by_marker()
    host.call("set_llm_provider", {"providerConfig": json.dumps(
        {"type": "Ollama", "base_url": model.url, "model": "m"})})
    book = host.call("create_book", {"title": "Bench"})["value"]
    cloud.accept_token("bench")
    host.set_session("bench")

    def timed_run():
        start = time.monotonic()
        answer = host.call("run_research_task", {"query": "harbour history", "bookId": book}, timeout=120)
        took = time.monotonic() - start
        return took, answer

    cloud.tavily_reply("five_rendered", web.url)
    timed_run()  # the web process's first start is not counted
    together = []
    for _ in range(rounds):
        took, answer = timed_run()
        sources = answer.get("value") or []
        if len(sources) != 5 or any(len(s["raw_content"].split()) < 300 for s in sources):
            print(f"the run did not read five rendered pages: {str(answer)[:300]}")
            failed = True
        together.append(took)
    load = os.getloadavg()[0]
    print(f"five rendered pages through hidden windows: median {statistics.median(together):.2f} s, "
          f"worst {max(together):.2f} s over {rounds} runs (goal under 4 s), load {load:.1f}")
finally:
    host.stop()
    fakes.stop()
    shutil.rmtree(scratch, ignore_errors=True)
sys.exit(1 if failed else 0)
