#!/usr/bin/env python3
"""The research cards through the test host: created as drafts, listed newest first, and their index rows
following their status: "canon" gives one set of rows under the card's id however often it is asked,
leaving canon or deleting the card removes them, and re-indexing the book keeps them.

usage: research_cards.py <velmora-testhost> <scratch dir>
"""
import glob
import json
import os
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testhost"))
import hostlib  # noqa: E402

host_binary, scratch = sys.argv[1], sys.argv[2]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
checks = hostlib.Checks()
check = checks.check

log_path = os.path.join(scratch, "host.log")
data_dir = os.path.join(scratch, "data")
host = hostlib.Host(host_binary, data_dir, log_filter="velmora_lib::research_commands=info", log_path=log_path)
try:
    def rows(card):
        """(chunk index, text) of the card's index rows, in index order."""
        stores = glob.glob(os.path.join(data_dir, "**", "vectors.sqlite3"), recursive=True)
        with sqlite3.connect(stores[0]) as db:
            return db.execute("SELECT chunk_index, text FROM vectors WHERE node_id = ? ORDER BY chunk_index, rowid",
                              (card,)).fetchall()

    def log_lines():
        with open(log_path) as f:
            return f.read()

    book = host.ok(checks, "create_book", title="The Keeper")
    long_text = " ".join(f"Fact {i} about lighthouses and their keepers." for i in range(40))  # about 1,800 chars
    sources = json.dumps(["https://a.example/", "https://b.example/"])

    card = host.ok(checks, "create_research_card", bookId=book, title="Lamps", query="How were lamps lit?",
                   content=long_text, sourceUrls=sources)
    other = host.ok(checks, "create_research_card", bookId=book, title="Capital", query="q", content="short text",
                    sourceUrls="not json at all")
    empty = host.ok(checks, "create_research_card", bookId=book, title="Empty", query="q", content="", sourceUrls="[]")

    listed = host.ok(checks, "get_research_cards", bookId=book)
    check([c["id"] for c in listed] == [empty, other, card], f"newest first: {listed}")
    first = listed[2]
    check(list(first) == ["id", "project_id", "title", "query", "content", "source_urls", "status", "created_at",
                          "updated_at"], f"keys: {list(first)}")
    check(first["status"] == "draft" and first["created_at"] == first["updated_at"], f"a new draft: {first}")
    check(first["source_urls"] == sources and listed[1]["source_urls"] == "not json at all", "sources as sent")
    check(host.ok(checks, "get_research_cards", bookId="no such book") == [], "no cards of an unknown book")

    # Canon: one set of rows under the card's id, chunk indexes from 0, however often it is asked.
    check(host.ok(checks, "update_research_card_status", cardId=card, status="canon") is None, "canon answers null")
    indexed = rows(card)
    check(len(indexed) >= 4, f"a long card gives several chunks: {len(indexed)}")
    check([i for i, _ in indexed] == list(range(len(indexed))), f"chunk indexes from 0: {indexed}")
    check(long_text.startswith(indexed[0][1]), "the first chunk is the content's start")
    check(f"Added research card {card} to vector DB" in log_lines(), "the indexing is logged")
    host.ok(checks, "update_research_card_status", cardId=card, status="canon")
    check(rows(card) == indexed, "canon twice still gives one set")
    host.ok(checks, "update_research_card_status", cardId=card, status="draft")
    check(rows(card) == [], "leaving canon removes the rows")
    check(f"Removed research card {card} from vector DB" in log_lines(), "the removal is logged")
    host.ok(checks, "update_research_card_status", cardId=card, status="canon")
    check(rows(card) == indexed, "canon, draft, canon gives one set")

    host.ok(checks, "update_research_card_status", cardId=other, status="Canon")
    check(rows(other) == [], "a capital Canon indexes nothing")
    check(host.ok(checks, "get_research_cards", bookId=book)[1]["status"] == "Canon", "any status is stored")
    host.ok(checks, "update_research_card_status", cardId=empty, status="canon")
    check(rows(empty) == [], "empty content gives no rows")
    check(f"Added research card {empty} to vector DB" in log_lines(), "and still logs the line")

    # Re-indexing the book rebuilds the canon card's rows, and only those.
    host.ok(checks, "reindex_project_vectors", bookId=book)
    check(rows(card) == indexed, "re-indexing keeps the canon card's rows")

    # Edits touch title and content only; the rows stay as they were until canon is asked again.
    host.ok(checks, "update_research_card", cardId=card, title="Lamps (edited)", content="A new text of the card.")
    edited = [c for c in host.ok(checks, "get_research_cards", bookId=book) if c["id"] == card][0]
    check(edited["title"] == "Lamps (edited)" and edited["query"] == "How were lamps lit?"
          and edited["status"] == "canon" and edited["source_urls"] == sources, f"edited: {edited}")
    host.ok(checks, "update_research_card_status", cardId=card, status="canon")
    check(rows(card) == [(0, "A new text of the card.")], f"canon again indexes the edited text: {rows(card)}")

    host.ok(checks, "delete_research_card", cardId=card)
    check(rows(card) == [], "deleting a canon card removes its rows")
    check([c["id"] for c in host.ok(checks, "get_research_cards", bookId=book)] == [empty, other], "the card is gone")

    # Unknown ids: the edits succeed without effect, the status change fails.
    check(host.ok(checks, "update_research_card", cardId="nope", title="t", content="c") is None, "update unknown")
    check(host.ok(checks, "delete_research_card", cardId="nope") is None, "delete unknown")
    check(host.err(checks, "update_research_card_status", cardId="nope", status="canon")
          == "Card not found: Query returned no rows", "status of an unknown card")
    check(host.err(checks, "create_research_card", bookId="no such book", title="t", query="q", content="c",
                   sourceUrls="[]") == "Failed to create research card: FOREIGN KEY constraint failed",
          "a card needs its book")
    check(host.err(checks, "create_research_card", bookId=book, title="t", query="q", content="c")
          == "invalid args `sourceUrls` for command `create_research_card`: "
             "command create_research_card missing required key sourceUrls", "every key is required")

    # A deleted book takes its cards with it.
    host.ok(checks, "update_research_card_status", cardId=other, status="canon")
    host.ok(checks, "delete_book", bookId=book)
    check(host.ok(checks, "get_research_cards", bookId=book) == [], "cards go with their book")
    check(rows(other) == [], "and so do their rows")
finally:
    host.stop()
checks.finish("research_cards")
