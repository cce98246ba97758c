"""An independent reader and writer of the library archive, for tests.

Built on other implementations than the program's (PyNaCl's Argon2id and XChaCha20-Poly1305, the
zstandard module, Python's zipfile), so that a file both sides agree on is the format and not a shared
mistake:

    salt (16) | nonce (24) | ciphertext | tag (16)
    key = Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes, over the password's UTF-8 bytes
    plaintext = one zstd frame of a ZIP archive
"""

import io
import struct
import zipfile

import nacl.bindings
import nacl.pwhash
import nacl.utils
import zstandard

SALT = 16
NONCE = 24
TAG = 16
MEMORY = 19456 * 1024
PASSES = 2


def derive_key(password, salt):
    if isinstance(password, str):
        password = password.encode("utf-8")
    return nacl.pwhash.argon2id.kdf(32, password, salt, opslimit=PASSES, memlimit=MEMORY)


def decrypt(data, password):
    """The ZIP bytes inside an archive file; raises on a wrong password or a damaged file."""
    salt, nonce, sealed = data[:SALT], data[SALT:SALT + NONCE], data[SALT + NONCE:]
    key = derive_key(password, salt)
    frame = nacl.bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed, b"", nonce, key)
    # One frame, and it must say its length: the program's archives always do.
    params = zstandard.get_frame_parameters(frame)
    assert params.content_size > 0 or len(frame) < 64, "frame without its content size"
    return zstandard.ZstdDecompressor().decompress(frame)


def encrypt(zip_bytes, password, payload=None):
    """An archive file of these ZIP bytes; `payload` replaces the compressed frame when given."""
    salt = nacl.utils.random(SALT)
    nonce = nacl.utils.random(NONCE)
    key = derive_key(password, salt)
    frame = payload if payload is not None else zstandard.ZstdCompressor(level=3).compress(zip_bytes)
    return salt + nonce + nacl.bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(frame, b"", nonce, key)


def entries(zip_bytes):
    """Each entry as a dict: name, Unix mode, method, DOS date and time, extra, flags."""
    archive = zipfile.ZipFile(io.BytesIO(zip_bytes))
    out = []
    for info in archive.infolist():
        out.append({
            "name": info.filename,
            "mode": info.external_attr >> 16,
            "method": info.compress_type,
            "date_time": info.date_time,
            "extra": info.extra,
            "comment": info.comment,
            "flags": info.flag_bits,
            "size": info.file_size,
            "data": None if info.filename.endswith("/") else archive.read(info),
        })
    assert archive.comment == b"", "archive comment"
    return out


def is_zip64(zip_bytes):
    return zip_bytes.find(struct.pack("<I", 0x06064b50)) >= 0


def make_zip(members):
    """A ZIP of (name, bytes or None for a directory[, Unix mode]) in order, names stored exactly as given.

    A name may hold a NUL: zipfile cuts names there, so it is written with a stand-in byte that is
    swapped for the NUL afterwards.
    """
    buffer = io.BytesIO()
    swaps = []
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, data, *mode in members:
            stored = name
            if "\0" in name:
                stored = name.replace("\0", "\x01")
                swaps.append((stored.encode(), name.encode()))
            info = zipfile.ZipInfo(stored, date_time=(2024, 5, 6, 7, 8, 10))
            if data is None:
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = (mode[0] if mode else 0o100644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data)
    raw = buffer.getvalue()
    for stand_in, real in swaps:
        raw = raw.replace(stand_in, real)
    return raw
