#!/usr/bin/env python3
"""The loop the model scripts stand on: velmora-fakes serving the services, the test host pointed at
them with --service, replies scripted over HTTP, and the requests the commands sent read back.

usage: testhost_fakes.py <velmora-testhost> <velmora-fakes> <scratch dir>
"""
import json
import os
import shutil
import sys
import threading

import hostlib

host_binary, fakes_binary, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
checks = hostlib.Checks()
check = checks.check

fakes = hostlib.Fakes(fakes_binary)
host = None
try:
    check(sorted(fakes.services()) == ["anthropic", "cloud", "gemini", "models", "ollama", "openai", "openrouter", "search"],
          f"services: {fakes.services()}")
    host = hostlib.Host(host_binary, os.path.join(scratch, "data"), services=fakes.services())
    openai = fakes["openai"]

    # The recommended local models: the list the fake serves, and the built-in one when it fails.
    listed = host.call("get_recommended_models", {})
    check(listed.get("ok") and [m["name"] for m in listed["value"]] == ["qwen2.5:3b", "mistral"],
          f"recommended list: {listed}")
    fakes["models"].script("GET", "/recommended_models.json", [{"status": 500, "pieces": ["{}"]}])
    built_in = host.call("get_recommended_models", {})
    check(built_in.get("ok") and built_in["value"][0]["name"] == "gemma3:4b", f"built-in list: {built_in}")

    def validate(config):
        return host.call("validate_llm_connection", {"providerConfig": json.dumps(config)})

    # A scripted reply reaches the command; the request it answered is read back whole.
    compatible = {"type": "OpenAICompatible", "api_key": "sk-test", "base_url": openai.url + "/v1", "model": "m"}
    scripted = json.dumps({"choices": [{"message": {"role": "assistant", "content": "Scripted"}}]})
    openai.script("POST", "/v1/chat/completions", [{"pieces": [scripted]}])
    check(validate(compatible) == {"ok": True, "value": "Scripted"}, "scripted reply answered")
    sent = openai.requests_to("/v1/chat/completions")
    check(len(sent) == 1, f"one request: {sent}")
    if sent:
        body = json.loads(sent[0]["body"])
        check(sent[0]["method"] == "POST", "method recorded")
        check(sent[0]["headers"].get("authorization") == "Bearer sk-test", f"headers: {sent[0]['headers']}")
        check(body["model"] == "m" and body["messages"][-1]["content"] == "Test", f"body: {body}")
        check(sent[0]["body_bytes"] == sent[0]["body"].encode(), "exact bytes")
    check(all(not r["path"].startswith("/__") for r in openai.requests()), "control calls are not recorded")

    # Scripted replies are taken in order, the last one repeating: a refusal, then a broken-off body.
    openai.script("POST", "/v1/chat/completions", [
        {"status": 401, "pieces": ['{"error":{"message":"bad key"}}']},
        {"chunked": True, "pieces": ['{"choices":'], "drop_after_pieces": True},
    ])
    refused = validate(compatible)
    check(not refused["ok"] and refused["error"].startswith("Connection failed:") and "bad key" in refused["error"],
          f"401: {refused}")
    for _ in range(2):
        broken = validate(compatible)
        check(not broken["ok"] and broken["error"].startswith("Connection failed:"), f"dropped: {broken}")
    openai.script("POST", "/v1/chat/completions", [])  # back to the fake's own answer
    openai.reply_with(["Own", " answer"])
    check(validate(compatible) == {"ok": True, "value": "Own answer"}, "reply_with")

    # A held reply answers only after the release.
    openai.script("POST", "/v1/chat/completions", [{"chunked": True, "hold_from": 1, "pieces": [
        scripted[:10], scripted[10:]]}])
    held = {}
    waiting = threading.Thread(target=lambda: held.update(validate(compatible)))
    waiting.start()
    hostlib.wait_for(lambda: openai.held() == 1, "the reply held after its first piece")
    check(waiting.is_alive() and not held, "held reply waits")
    openai.release()
    waiting.join(20)
    check(held == {"ok": True, "value": "Scripted"}, f"released: {held}")
    openai.script("POST", "/v1/chat/completions", [])

    # --service points each hosted provider at its fake.
    fakes["gemini"].reply_with(["Gemini"], model="gm")
    hosted = [({"type": "OpenAI", "api_key": "k", "model": "gpt"}, "openai", "/v1/chat/completions", "Own answer"),
              ({"type": "OpenRouter", "api_key": "k", "model": "r"}, "openai", "/v1/chat/completions", "Own answer"),
              ({"type": "Anthropic", "api_key": "k", "model": "c"}, "anthropic", "/v1/messages", "Hello"),
              ({"type": "GoogleGemini", "api_key": "k", "model": "gm"}, "gemini",
               "/v1beta/models/gm:generateContent", "Gemini")]
    for config, fake, path, text in hosted:
        fakes[fake].clear_requests()
        answer = validate(config)
        check(answer == {"ok": True, "value": text}, f"{config['type']}: {answer}")
        check(len(fakes[fake].requests_to(path)) == 1, f"{config['type']} reached {fake}{path}")

    # The cloud provider sends the session a script set; the cloud fake accepts it once told to.
    cloud = fakes["cloud"]
    cloud_config = {"type": "Cloud", "model": "velmora-auto"}
    signed_out = validate(cloud_config)
    check(not signed_out["ok"], f"signed out: {signed_out}")
    check(all(r["headers"].get("authorization", "") == "" for r in cloud.requests_to("/ai/chat")),
          "no session sent while signed out")
    host.set_session("tok-1")
    cloud.accept_token("tok-1")
    cloud.reply_with(["From", " the cloud"])
    check(validate(cloud_config) == {"ok": True, "value": "From the cloud"}, "cloud with a session")
    last = cloud.requests_to("/ai/chat")[-1]
    check(last["headers"].get("authorization") == "Bearer tok-1", f"session sent: {last['headers']}")
    check(host.err(checks, "testhost:session|set", token=3) == 'testhost:session|set needs {"token": "…"}',
          "session token must be text")

    # A command's events reach the event stream ahead of its answer.
    events = host.events()
    progress = [json.dumps({"status": "pulling manifest"}) + "\n",
                json.dumps({"status": "downloading", "digest": "sha256:ab", "total": 100, "completed": 40}) + "\n"]
    fakes["ollama"].script("POST", "/api/pull", [{"chunked": True, "content_type": "application/x-ndjson",
                                                  "pieces": progress + ['{"error":"disk full"}\n']}])
    pulled = host.call("pull_ollama_model", {"model": "llama3.2:3b"})
    check(pulled == {"ok": False, "error": "disk full"}, f"pull with an error line fails: {pulled}")
    seen = events.up_to(host.last_event_seq)
    check([e["event"] for e in seen] == ["ollama-pull-progress"] * 2, f"pull events: {seen}")
    check(seen and seen[-1]["payload"]["completed"] == 40 and seen[0]["seq"] == events.start_seq + 1,
          f"payloads and numbering: {seen}")
    check(events.next(timeout=0.3) is None, "no event after the answer")
    events.close()
    check(json.loads(fakes["ollama"].requests_to("/api/pull")[-1]["body"])["name"] == "llama3.2:3b", "pull body")

    # A control call that cannot be read is refused with its reason, and changes nothing.
    for bad in [{"method": "POST", "path": "/x"}, {"method": "POST", "path": "/x", "replies": [{"status": 42}]},
                {"method": "POST", "path": "/x", "replies": [{"pieces": "one"}]},
                {"method": "POST", "path": "/x", "replies": [{"hold_from": 0}]}]:
        status, body = hostlib.http_request(openai.url + "/__script", json.dumps(bad).encode(), "POST")
        check(status == 400 and "error" in json.loads(body), f"{bad} -> {status} {body!r}")
finally:
    if host:
        check(host.stop() == 0, "test host stops on SIGTERM")
    check(fakes.stop() == 0, "fakes stop on SIGTERM")

shutil.rmtree(scratch, ignore_errors=True)
checks.finish("testhost with fakes")
