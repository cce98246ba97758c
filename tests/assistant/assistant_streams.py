#!/usr/bin/env python3
"""The writing and chat streams end to end: velmora-testhost with its model services at velmora-fakes,
the page's view of a stream read from /events beside each call's answer.

usage: assistant_streams.py <velmora-testhost> <velmora-fakes> <scratch dir>
"""
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testhost"))
import hostlib  # noqa: E402

host_binary, fakes_binary, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
checks = hostlib.Checks()
check = checks.check


def ollama_line(text, done=False):
    return json.dumps({"model": "m", "response": text, "done": done}) + "\n"


fakes = hostlib.Fakes(fakes_binary)
host = None
events = None
try:
    host = hostlib.Host(host_binary, os.path.join(scratch, "data"), services=fakes.services())
    ollama, cloud = fakes["ollama"], fakes["cloud"]
    events = host.events()

    def stream(cmd, **args):
        """(answer, the events the call sent before its answer) with nothing sent after it."""
        answer = host.call(cmd, args)
        seen = events.up_to(host.last_event_seq)
        check(events.next(timeout=0.2) is None, f"{cmd}: no event after the answer")
        return answer, [(e["event"], e["payload"]) for e in seen]

    def tokens(seen):
        return [payload for name, payload in seen if name == "ai-stream-token" and payload != ""]

    book = host.ok(checks, "create_book", title="The Harbour")
    chapter = host.ok(checks, "create_node", bookId=book, type="chapter", title="One", orderIndex=0)
    host.ok(checks, "set_llm_provider", providerConfig=json.dumps(
        {"type": "Ollama", "base_url": ollama.url, "model": "llama3"}))
    writing = {"bookId": book, "nodeId": chapter, "textBefore": "The lighthouse keeper had not slept for days.",
               "textAfter": "Mara opened the door and stepped out into the storm."}

    # Tokens, then the end, then the answer with the joined text.
    ollama.reply_with(["Rain fell on the harbour ", "all night, ", "and the boats rocked."])
    answer, seen = stream("ai_continue_writing_stream", **writing)
    check(answer == {"ok": True, "value": "Rain fell on the harbour all night, and the boats rocked."},
          f"continue answer: {answer}")
    check(tokens(seen) == ["Rain fell on the harbour ", "all night, ", "and the boats rocked."], f"tokens: {seen}")
    check(seen and seen[-1] == ("ai-stream-done", None), f"done last: {seen}")
    check(sum(1 for name, _ in seen if name == "ai-stream-done") == 1, f"one done: {seen}")
    prompt = json.loads(ollama.requests_to("/api/generate")[-1]["body"])["prompt"]
    check("Write the missing bridge scene" in prompt, "bridge request sent")

    # A reply that repeats the text after the cursor, or the start of the text before: only the end.
    for echo in (["  Mara opened the door and ", "stepped out into the storm."],
                 ["The lighthouse keeper had not ", "slept for days."]):
        ollama.reply_with(echo)
        answer, seen = stream("ai_continue_writing_stream", **writing)
        check(answer == {"ok": True, "value": ""}, f"echo answer: {answer}")
        check(seen == [("ai-stream-done", None)], f"echo events: {seen}")

    # An error half-way: the released tokens, one error, and a rejected call.
    ollama.script("POST", "/api/generate", [{"chunked": True, "drop_after_pieces": True,
                                             "content_type": "application/x-ndjson",
                                             "pieces": [ollama_line("Somewhere past the breakwater "),
                                                        ollama_line("a bell rang")]}])
    answer, seen = stream("ai_continue_writing_stream", **writing)
    check(answer.get("ok") is False and answer.get("error", "").startswith("Stream error: "), f"error: {answer}")
    check(tokens(seen) == ["Somewhere past the breakwater ", "a bell rang"], f"released tokens: {seen}")
    check([name for name, _ in seen if name != "ai-stream-token"] == ["ai-stream-error"], f"one error: {seen}")
    check(seen and seen[-1] == ("ai-stream-error", answer.get("error")), f"error payload: {seen}")
    ollama.script("POST", "/api/generate", [])

    # The rewrite stream with the cloud provider and a session.
    host.set_session("session-7")
    cloud.accept_token("session-7")
    cloud.reply_with(["The gulls ", "screamed."])
    host.ok(checks, "set_llm_provider", providerConfig=json.dumps({"type": "Cloud", "model": "velmora-pro"}))
    answer, seen = stream("ai_rewrite_selection_stream", bookId=book, nodeId=chapter, selectedText="Birds called.",
                          instruction="Louder", textBefore="Before.", textAfter="After.")
    check(answer == {"ok": True, "value": "The gulls screamed."}, f"rewrite answer: {answer}")
    check(tokens(seen) == ["The gulls ", "screamed."] and seen[-1] == ("ai-stream-done", None), f"rewrite: {seen}")
    sent = cloud.requests_to("/ai/rewrite")
    check(len(sent) == 1, f"one rewrite request: {[r['path'] for r in cloud.requests()]}")
    if sent:
        check(json.loads(sent[0]["body"])["model"] == "velmora-rewrite", f"rewrite model: {sent[0]['body']}")
        check(sent[0]["headers"].get("authorization") == "Bearer session-7", "session sent")

    # An editor and a character conversation after two turns each.
    host.ok(checks, "set_llm_provider", providerConfig=json.dumps(
        {"type": "Ollama", "base_url": ollama.url, "model": "llama3"}))
    editor = host.ok(checks, "create_book_conversation", bookId=book)
    character = host.ok(checks, "create_character", bookId=book, title="Ada")
    chat = host.ok(checks, "create_character_conversation", characterId=character)
    for turn, reply in ((1, "First reply."), (2, "Second reply.")):
        ollama.reply_with([reply])
        answer, seen = stream("send_editor_message_stream", conversationId=editor, bookId=book,
                              userMessage=f"Question {turn}")
        check(answer == {"ok": True, "value": reply} and seen[-1] == ("ai-stream-done", None), f"editor: {answer}")
        answer, seen = stream("send_character_message_stream", conversationId=chat, characterId=character,
                              userMessage=f"Question {turn}")
        check(answer == {"ok": True, "value": reply} and seen[-1] == ("ai-stream-done", None), f"character: {answer}")
    expected = [("user", "Question 1"), ("assistant", "First reply."), ("user", "Question 2"),
                ("assistant", "Second reply.")]
    for cmd, conversation in (("get_book_conversation_messages", editor), ("get_conversation_messages", chat)):
        messages = host.ok(checks, cmd, conversationId=conversation)
        check([(m["role"], m["content"]) for m in messages] == expected, f"{cmd}: {messages}")
finally:
    if events:
        events.close()
    if host:
        check(host.stop() == 0, "test host stops on SIGTERM")
    check(fakes.stop() == 0, "fakes stop on SIGTERM")

shutil.rmtree(scratch, ignore_errors=True)
checks.finish("assistant streams")
