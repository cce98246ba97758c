#!/usr/bin/env python3
"""Drives the real backend through velmora-testhost, as a script would: books, the tree, saves,
search by meaning, characters, timeline, tags, styles and snapshots, with their results and messages.

usage: testhost_e2e.py <velmora-testhost> <scratch dir>
"""
import os
import shutil
import sys

import hostlib

host_binary, scratch = sys.argv[1], sys.argv[2]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
checks = hostlib.Checks()
check = checks.check

host = hostlib.Host(host_binary, os.path.join(scratch, "data"))
try:
    def ok(cmd, **args):
        return host.ok(checks, cmd, **args)

    def err(cmd, **args):
        return host.err(checks, cmd, **args)

    # The events stream opens with where the numbering stands.
    host.events().close()

    # Dispatcher texts.
    check(err("getBooks") == "Command getBooks not found", "camelCase name")
    check(err("get_node") == "invalid args `nodeId` for command `get_node`: command get_node missing required key nodeId",
          "missing key")
    check(err("get_books_x") == "Command get_books_x not found", "unknown name")

    # The sample project is there on a fresh start.
    books = ok("get_books")
    check(len(books) == 1 and books[0]["title"] == "The Clockwork Heart", f"sample book: {books}")

    book_id = ok("create_book", title="Harbour Lights", author="A. Writer", projectType="fiction")

    part = ok("create_node", bookId=book_id, parentId=None, type="section", title="Part One", orderIndex=0)
    check(err("create_node", bookId=book_id, parentId=None, type="chapter", title="  ", orderIndex=0)
          == "Title cannot be empty", "blank node title refused")
    chapter = ok("create_node", bookId=book_id, parentId=part, type="chapter", title="The Storm", orderIndex=0)
    chapter2 = ok("create_node", bookId=book_id, parentId=part, type="chapter", title="The Garden", orderIndex=1)
    ok("update_node_content", nodeId=chapter,
       content="<p>The lighthouse keeper watched the storm roll over the harbour.</p>"
               "<script>alert(1)</script><a href=\"javascript:alert(1)\" onclick=\"x()\">link</a>")
    ok("update_node_content", nodeId=chapter2, content="<p>Roses and tulips bloomed in the quiet garden.</p>")
    node = ok("get_node", nodeId=chapter)
    check("<script" not in node["content"] and "javascript:" not in node["content"] and "onclick" not in node["content"],
          f"sanitised content: {node['content']}")
    # Ten words of the paragraph and the link's one; the script's text is gone with it.
    check(node["word_count"] == 11, f"word count stored: {node['word_count']}")

    # Search by meaning (the stand-in embedder): the storm chapter comes first for a storm query.
    hits = ok("search_vector_store", bookId=book_id, query="storm over the harbour lighthouse", limit=2)
    check(hits and "storm" in hits[0], f"search order: {hits}")
    refused = err("search_vector_store", bookId="not-a-uuid", query="x", limit=1)
    check(refused == "Validation Error: book_id must be a valid UUID", f"bad id refused: {refused}")

    # A node cannot be moved into its own subtree.
    moved = err("reorder_nodes", nodeId=part, newParentId=chapter, newOrderIndex=0)
    check(moved == "Validation Error: a node cannot be moved into itself or its descendants", f"move: {moved}")

    character = ok("create_character", bookId=book_id, title="Mara")
    ok("update_character_profile", nodeId=character, goals="Keep the light burning", personality="stubborn",
       appearance=None, allies=None, enemies=None)
    check(ok("get_character_profile", nodeId=character)["goals"] == "Keep the light burning", "profile stored")

    event = ok("create_timeline_event", bookId=book_id, title="The wreck", date="Autumn")
    ok("add_character_to_event", eventId=event, characterId=character, awarenessLevel="present",
       perspectiveNotes="Saw it happen", learnedAtOrder=None)
    check([c["character_name"] for c in ok("get_event_characters", eventId=event)] == ["Mara"], "perspective")

    tag = ok("create_tag", bookId=book_id, name="draft", color="#ff0000")
    ok("set_node_tags", nodeId=chapter, tagIds=[tag])
    check([t["name"] for t in ok("get_tags_for_node", nodeId=chapter)] == ["draft"], "tags")

    style = ok("create_project_style", bookId=book_id, name="Noir", prompt="high contrast ink")
    check([s["id"] for s in ok("get_project_styles", bookId=book_id)] == [style], "styles")

    snapshot = ok("create_project_snapshot", bookId=book_id, description="before the edit")
    ok("update_node_title", nodeId=chapter, title="The Calm")
    ok("restore_project_snapshot", snapshotId=snapshot)
    check(ok("get_node", nodeId=chapter)["title"] == "The Storm", "snapshot restored")
    check([c["character_name"] for c in ok("get_event_characters", eventId=event)] == ["Mara"],
          "perspective kept over a restore")

    # The file dialogs answer what the test queued, in order, then cancel; each one asked is recorded.
    check(ok("testhost:dialog|queue", answers=["/tmp/manuscript.docx", None]) is None, "answers queued")
    check(ok("open_file_dialog", label="Manuscript", extensions=["docx", "epub", "pdf"]) == "/tmp/manuscript.docx",
          "queued open answer")
    check(ok("save_file_dialog", defaultFilename="book.epub") is None, "queued cancel")
    check(ok("save_file_dialog", defaultFilename="book.pdf") is None, "nothing queued: cancelled")
    check(ok("testhost:dialog|asked") == [
        {"dialog": "open", "label": "Manuscript", "extensions": ["docx", "epub", "pdf"], "defaultName": None},
        {"dialog": "save", "label": None, "extensions": None, "defaultName": "book.epub"},
        {"dialog": "save", "label": None, "extensions": None, "defaultName": "book.pdf"},
    ], "dialogs asked")
    check(err("testhost:dialog|queue", answers=[3]) == "testhost:dialog|queue: each answer is a path or null",
          "bad answer refused")
    check(err("testhost:nothing") == "Command testhost:nothing not found", "unknown test operation")

    ok("delete_book", bookId=book_id)
    check(len(ok("get_books")) == 1, "book deleted")

    # Another origin is refused by the access check, also for the test's own operations.
    evil = {"Origin": "https://evil.example"}
    for cmd, args in [("get_books", {}), ("testhost:dialog|queue", {"answers": ["/x"]}),
                      ("testhost:session|set", {"token": "t"})]:
        answer = host.call(cmd, args, headers=evil)
        check(answer == {"ok": False, "error": f"Command {cmd} not allowed by ACL"}, f"acl: {answer}")
finally:
    check(host.stop() == 0, "test host stops on SIGTERM")

shutil.rmtree(scratch, ignore_errors=True)
checks.finish("testhost end-to-end")
