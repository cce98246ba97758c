#!/usr/bin/env python3
"""The library archive end to end: cloud_backup to the cloud fake, the upload read back by the
independent reader (vault.py), restores of archives it wrote, and the restored library after a restart.

usage: archive_e2e.py <velmora-testhost> <velmora-fakes> <scratch dir>
"""
import datetime
import os
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testhost"))
import hostlib  # noqa: E402
import vault  # noqa: E402

host_binary, fakes_binary, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
data_dir = os.path.join(scratch, "data")
checks = hostlib.Checks()
check = checks.check

PASSWORD = " a long pass phrase "  # used with its spaces


def titles(host):
    return sorted(book["title"] for book in host.ok(checks, "get_books"))


def database_titles(db_bytes):
    path = os.path.join(scratch, "inspect.db")
    with open(path, "wb") as f:
        f.write(db_bytes)
    connection = sqlite3.connect(path)
    try:
        return sorted(row[0] for row in connection.execute("SELECT title FROM books"))
    finally:
        connection.close()
        os.remove(path)


fakes = hostlib.Fakes(fakes_binary, ["cloud"])
cloud = fakes["cloud"]
host = hostlib.Host(host_binary, data_dir, services=fakes.services())
try:
    host.ok(checks, "create_book", title="Archived Book", author=None)
    archived = titles(host)

    # Without a session the cloud refuses the upload address, and nothing is uploaded.
    refused = host.err(checks, "cloud_backup", password=PASSWORD)
    check(refused == "Failed to get upload URL: 401 Unauthorized", f"401: {refused}")
    host.set_session("backup-session")
    cloud.accept_token("backup-session")
    cloud._control("POST", "/__backup_replies", {"address": "without_file_key"})
    keyless = host.err(checks, "cloud_backup", password=PASSWORD)
    check(keyless == "error decoding response body: missing field `file_key`", f"no file_key: {keyless}")
    check(not [r for r in cloud.requests() if r["method"] == "PUT"], "nothing uploaded after a failure")
    cloud._control("POST", "/__backup_replies", {"address": "address", "upload": "keep"})

    # A backup: the upload is the archive, readable by the independent reader.
    cloud.clear_requests()
    began = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    answer = host.ok(checks, "cloud_backup", password=PASSWORD)
    ended = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    check(answer == {"success": True, "message": "Consolidated backup uploaded successfully"}, f"backup: {answer}")
    asked = cloud.requests_to("/backup/presigned-url")
    check(len(asked) == 1 and asked[0]["headers"].get("authorization") == "Bearer backup-session",
          f"upload address asked once with the session: {asked}")
    puts = [r for r in cloud.requests() if r["method"] == "PUT"]
    check(len(puts) == 1, f"one upload: {puts}")
    uploaded = puts[0]["body_bytes"] if puts else b""
    if puts:
        check("authorization" not in puts[0]["headers"], f"no session on the upload: {puts[0]['headers']}")
        check("content-type" not in puts[0]["headers"], f"no content type of ours: {puts[0]['headers']}")
        check(puts[0]["headers"].get("content-length") == str(len(uploaded)), "length sent")
    zip_bytes = vault.decrypt(uploaded, PASSWORD)
    check(not vault.is_zip64(zip_bytes), "no ZIP64")
    entries = vault.entries(zip_bytes)
    names = [e["name"] for e in entries]
    check(names[:1] == ["velmora.db"], f"database first: {names}")
    check("vector_store/vectors.sqlite3" in names, f"the store's file: {names}")
    check(not [n for n in names if n.endswith(("-journal", "-wal", "-shm"))], f"no journals: {names}")
    check(all(n == "velmora.db" or n.startswith("vector_store/") for n in names), f"only the library: {names}")
    low = (began - datetime.timedelta(seconds=2)).replace(microsecond=0)
    for entry in entries:
        directory = entry["name"].endswith("/")
        check(entry["mode"] == (0o40755 if directory else 0o100755), f"mode of {entry}")
        check(entry["method"] == (0 if directory else 8), f"method of {entry['name']}")
        check(entry["extra"] == b"" and entry["comment"] == b"", f"no extra fields: {entry['name']}")
        check(entry["flags"] & 0x1 == 0, f"not encrypted inside: {entry['name']}")
        stamp = datetime.datetime(*entry["date_time"])
        check(low <= stamp <= ended, f"UTC start time {stamp} within {began}..{ended}")
    check(len({e["date_time"] for e in entries}) == 1, "one moment for every entry")
    if names[:1] == ["velmora.db"]:
        check(database_titles(entries[0]["data"]) == archived, "the database copy holds the library")

    # The library moves on after the backup.
    host.ok(checks, "create_book", title="Written After", author=None)
    before_restore = titles(host)

    # Damaged and wrong-password archives change nothing.
    members = [(e["name"], e["data"]) for e in entries] + [
        ("../escape.txt", b"x"), ("/tmp/velmora-e2e-absolute", b"x"), ("a/../b.txt", b"kept as b")]
    good = vault.encrypt(vault.make_zip(members), PASSWORD)
    tampered = bytearray(good)
    tampered[len(good) // 2] ^= 0x40
    for what, content, password in [("tampered", bytes(tampered), PASSWORD), ("wrong password", good, "a long pass"),
                                    ("without spaces", good, PASSWORD.strip())]:
        path = os.path.join(scratch, what.replace(" ", "_") + ".enc")
        with open(path, "wb") as f:
            f.write(content)
        error = host.err(checks, "restore_backup", backupPath=path, password=password)
        check(error == "Decryption failed: the password is wrong or the file is damaged", f"{what}: {error}")
        check(not os.path.exists(os.path.join(data_dir, "restore-staging")), f"{what}: nothing staged")
    # Archives that decrypt but hold no library the program may adopt.
    for what, content in [("a link entry", vault.make_zip(members + [("a-link", b"/etc/hostname", 0o120777)])),
                          ("no database", vault.make_zip([m for m in members if m[0] != "velmora.db"])),
                          ("an empty archive", vault.make_zip([]))]:
        path = os.path.join(scratch, what.replace(" ", "_") + ".enc")
        with open(path, "wb") as f:
            f.write(vault.encrypt(content, PASSWORD))
        error = host.err(checks, "restore_backup", backupPath=path, password=PASSWORD)
        check(error == "This backup does not contain a Velmora library", f"{what}: {error}")
        check(not os.path.exists(os.path.join(data_dir, "restore-staging")), f"{what}: nothing staged")
    missing = host.err(checks, "restore_backup", backupPath=os.path.join(scratch, "gone.enc"), password=PASSWORD)
    check(missing == f'Backup file not found: "{os.path.join(scratch, "gone.enc")}"', f"missing: {missing}")
    check(titles(host) == before_restore, "the live library is untouched by refused restores")

    # A good archive made by the independent writer restores at the next start.
    path = os.path.join(scratch, "good.enc")
    with open(path, "wb") as f:
        f.write(good)
    restored = host.ok(checks, "restore_backup", backupPath=path, password=PASSWORD)
    check(restored == {"success": True,
                       "message": "Backup restored successfully. Please restart the app to apply changes."},
          f"restore: {restored}")
    staged = os.path.join(data_dir, "restore-staging", "library")
    check(os.path.isfile(os.path.join(staged, "b.txt")), "a/../b written as b")
    check(not os.path.exists(os.path.join(scratch, "data", "restore-staging", "escape.txt")), "../ skipped")
    check(not os.path.exists("/tmp/velmora-e2e-absolute"), "absolute name skipped")
    check(titles(host) == before_restore, "the open library is unchanged until the restart")
finally:
    check(host.stop() == 0, "host stopped cleanly")

host = hostlib.Host(host_binary, data_dir, services=fakes.services())
try:
    check(titles(host) == archived, f"the archived library after the restart: {titles(host)}")
    previous = os.path.join(data_dir, "restore-previous")
    check(os.path.isfile(os.path.join(previous, "velmora.db")), "the replaced database is kept")
    check(os.path.isdir(os.path.join(previous, "vector_store")), "the replaced vector store is kept")
    if os.path.isfile(os.path.join(previous, "velmora.db")):
        with open(os.path.join(previous, "velmora.db"), "rb") as f:
            check("Written After" in database_titles(f.read()), "the kept database is the replaced one")
    check(not os.path.exists(os.path.join(data_dir, "restore-staging")), "staging gone")
finally:
    check(host.stop() == 0, "host stopped cleanly after the restore")

# A later successful start lets the replaced library go.
host = hostlib.Host(host_binary, data_dir, services=fakes.services())
try:
    check(titles(host) == archived, "still the archived library")
    check(not os.path.exists(os.path.join(data_dir, "restore-previous")), "the replaced library goes")
finally:
    host.stop()
    fakes.stop()

checks.finish("archive_e2e")
