#!/usr/bin/env python3
"""The generators and checkers through the test host, with the local model server of velmora-fakes
scripted per call: no provider, an unreadable stored configuration, malformed replies, a generated timeline
stored once with its descriptions and perspectives, and character suggestions that leave out the cast.

usage: assistant_generators.py <velmora-testhost> <velmora-fakes> <scratch dir>
"""
import glob
import json
import os
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testhost"))
import hostlib  # noqa: E402

host_binary, fakes_binary, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
checks = hostlib.Checks()
check = checks.check

NO_PROVIDER = "No LLM provider configured. Please configure in settings."

fakes = hostlib.Fakes(fakes_binary, ["ollama"])
host = None
try:
    data_dir = os.path.join(scratch, "data")
    host = hostlib.Host(host_binary, data_dir, services=fakes.services())
    model = fakes["ollama"]

    def reply(text):
        model.reply_with([text])

    def last_prompt():
        sent = model.requests_to("/api/generate")
        return json.loads(sent[-1]["body"])["prompt"] if sent else ""

    book = host.ok(checks, "create_book", title="The Keeper")
    chapter = host.ok(checks, "create_node", bookId=book, type="chapter", title="Arrival", orderIndex=0)
    host.ok(checks, "update_node_content", nodeId=chapter, content="<p>Mara came by boat. Jon lit the lamp.</p>")
    mara = host.ok(checks, "create_character", bookId=book, title="Mara")
    jon = host.ok(checks, "create_character", bookId=book, title="Jon")

    commands = [
        ("ai_generate_character_profile", {"bookId": book, "description": "a smuggler"}),
        ("ai_generate_lore", {"bookId": book, "prompt": "the lighthouse"}),
        ("ai_generate_timeline", {"bookId": book}),
        ("ai_analyze_timeline_consistency", {"bookId": book}),
        ("ai_suggest_characters", {"bookId": book}),
        ("ai_suggest_timeline_events", {"bookId": book}),
        ("ai_suggest_research_topics", {"bookId": book}),
        ("ai_extract_entities", {"text": "Mara met Jon."}),
        ("ai_test_language", {"language": "French"}),
    ]

    # Without a provider (the one set-up stores is removed behind the host's back), and with a stored
    # configuration that does not read, nothing reaches a model.
    databases = glob.glob(os.path.join(data_dir, "**", "velmora.db"), recursive=True)
    check(len(databases) == 1, f"database file: {databases}")
    with sqlite3.connect(databases[0]) as db:
        db.execute("DELETE FROM llm_settings")
    for name, args in commands:
        check(host.err(checks, name, **args) == NO_PROVIDER, f"{name}: no provider")
    with sqlite3.connect(databases[0]) as db:
        db.execute("INSERT INTO llm_settings (id, provider_type, config) VALUES (1, 'x', '{\"type\":\"Nope\"}')")
    for name, args in commands:
        error = host.err(checks, name, **args)
        check(error.startswith("Invalid provider config: unknown variant `Nope`"), f"{name}: bad config: {error}")
    check(model.requests() == [], "no request without a usable provider")

    host.ok(checks, "set_llm_provider",
            providerConfig=json.dumps({"type": "Ollama", "base_url": model.url, "model": "llama3"}))

    # Every command answers a well-formed reply.
    profile = {"name": "Ada", "role": "r", "personality": "p", "goals": "g", "appearance": "a", "allies": "al",
               "enemies": "e"}
    reply("```json\n" + json.dumps([profile]) + "\n```")
    check(host.ok(checks, "ai_generate_character_profile", bookId=book, description="a smuggler") ==
          {k: v for k, v in profile.items() if k != "role"}, "profile")
    reply('{"title":"Beacon","type":"Place","details":"d"}')
    check(host.ok(checks, "ai_generate_lore", bookId=book, prompt="the lighthouse") ==
          {"title": "Beacon", "type": "Place", "details": "d"}, "lore")
    issue = {"issue_type": "Inconsistency", "description": "d", "suggestion": "s", "severity": "High"}
    reply("```JSON\n" + json.dumps([issue]) + "\n```")
    check(host.err(checks, "ai_analyze_timeline_consistency", bookId=book).startswith(
        "Failed to parse AI response: invalid type: character `J`, expected a sequence at line 1 column 1. "
        "Response: JSON\n["), "capital fence is not a json fence")
    reply(json.dumps([issue]))
    check(host.ok(checks, "ai_analyze_timeline_consistency", bookId=book) == [issue], "consistency")
    check("The story is written in English. Ensure your analysis and response are also in English." in last_prompt(),
          "consistency in English")
    reply('Ideas: [{"title":"Lamps","query":"q","reason":"r"}] Enjoy.')
    check(host.ok(checks, "ai_suggest_research_topics", bookId=book) == [{"title": "Lamps", "query": "q", "reason": "r"}],
          "research topics")
    reply('[{"title":"Storm","date":3}]')
    check(host.ok(checks, "ai_suggest_timeline_events", bookId=book) ==
          [{"title": "Storm", "date": None, "description": None, "characters": None}], "suggested events")
    reply('[{"name":"Mara","type":"Character","context":"arrives"}]')
    check(host.ok(checks, "ai_extract_entities", text="Mara met Jon.") ==
          [{"name": "Mara", "type": "Character", "context": "arrives"}], "entities")
    reply("  Bonjour !  ")
    check(host.ok(checks, "ai_test_language", language="French") == "  Bonjour !  ", "language reply untrimmed")

    # Malformed replies: the reader's texts, or an empty list for the suggestions.
    for bad in ["", "[" * 100000, "[1,", "not json at all", "[" + json.dumps(issue)[:-1] + ',"severity":3}]']:
        reply(bad)
        error = host.err(checks, "ai_analyze_timeline_consistency", bookId=book)
        check(error.startswith("Failed to parse AI response: ") and " at line " in error, f"malformed: {error[:120]}")
        check(host.ok(checks, "ai_suggest_research_topics", bookId=book) == [], f"suggestions of {bad[:20]!r}")
    reply('[{"name":"Ada","personality":"p","goals":"g","appearance":"a","enemies":"e"}]')
    check(host.err(checks, "ai_generate_character_profile", bookId=book, description="x") ==
          "Failed to parse AI response: invalid type: map, expected a string at line 1 column 2. "
          'Response: [{"name":"Ada","personality":"p","goals":"g","appearance":"a","enemies":"e"}]',
          "profile list with a bad element")
    big = json.dumps([{"name": "n" * 1000, "type": "t", "context": "c" * 1000}] * 500)
    reply(big)
    check(len(host.ok(checks, "ai_extract_entities", text="x")) == 500, "a 1 MB reply reads")

    # A generated timeline is stored with descriptions and perspectives; a second run adds nothing.
    events = [
        {"title": "Arrival", "date": "Spring", "description": "Mara lands.",
         "characters": [{"name": "MARA", "awareness_level": "Present"}, {"name": "jon", "awareness_level": "unaware"}]},
        {"title": "The lamp", "description": "Jon lights it.", "characters": []},
    ]
    reply("```json\n" + json.dumps(events) + "\n```")
    stored = host.ok(checks, "ai_generate_timeline", bookId=book)
    check([(e["title"], e["description"], e["date"], e["order_index"]) for e in stored] ==
          [("Arrival", "Mara lands.", "Spring", -1), ("The lamp", "Jon lights it.", None, -1)], f"stored: {stored}")
    listed = host.ok(checks, "get_timeline_events", bookId=book)
    check([e["description"] for e in listed] == ["Mara lands.", "Jon lights it."], f"listed: {listed}")
    if stored:
        parts = host.ok(checks, "get_event_characters", eventId=stored[0]["id"])
        check(sorted((p["character_id"], p["awareness_level"]) for p in parts) ==
              sorted([(mara, "Present"), (jon, "unaware")]), f"perspectives: {parts}")
    check(host.ok(checks, "ai_generate_timeline", bookId=book) == [], "second run adds nothing")
    check(len(host.ok(checks, "get_timeline_events", bookId=book)) == 2, "still two events")
    reply("Here is the timeline:\n```json\n[]\n```")
    check(host.err(checks, "ai_generate_timeline", bookId=book) ==
          "Failed to parse AI response: invalid type: character `H`, expected a sequence at line 1 column 1. "
          "Response: Here is the timeline:\n```json\n[]", "prose before the fence")

    # Character suggestions leave out a name the book already has, in whatever case.
    suggestion = {"type": "character_suggestion", "role": "r", "description": "d", "personality": "p", "goals": "g",
                  "appearance": "a", "allies": "al", "enemies": "e"}
    reply("Found: " + json.dumps([dict(suggestion, name="mARA"), dict(suggestion, name="Old Tom")]))
    names = [s["name"] for s in host.ok(checks, "ai_suggest_characters", bookId=book)]
    check(names == ["Old Tom"], f"suggested: {names}")
finally:
    if host:
        host.stop()
    fakes.stop()
checks.finish("assistant_generators")
