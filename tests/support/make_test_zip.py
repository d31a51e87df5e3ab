#!/usr/bin/env python3
"""Builds a ZIP archive for the pack collection tests, as pack sites and hostile archives make them.

    make_test_zip.py OUT.zip ENTRIES.json

ENTRIES.json holds a JSON list of entries, written in order:
    {"name": "Pack/song.sm", "text": "..."}          a file (deflated)
    {"name": "Pack/link.sm", "link": "/etc/passwd"}  a symbolic link stored the Unix way
    {"name": "secret.sm", "text": "...", "password": "pw"}
                                                     a file encrypted with the traditional PKWARE
                                                     cipher (python's zipfile cannot write one)
    {"name": "Pack/bomb.bin", "zeros": 67108864, "claim": 1000}
                                                     that many zero bytes, deflated; its headers say
                                                     it holds `claim` bytes (default: the truth),
                                                     through a ZIP64 extra field above 4 GiB
    {"name": "Pack/empty-", "many": 100001}          that many empty files, the number after the name
    {"name": "c", "many": 100000, "chain": 6}        that many empty files, each at the end of its own
                                                     chain of that many new folders (c0/d/d/d/d/d/f)
or a JSON object {"entries": [...], "zip64_end": true, "prefix": "..."} whose archive ends with the
ZIP64 end records whatever its size and is written after the prefix's bytes (a self-extractor).
Names are stored as given, "../" and leading "/" included. Archives with an encrypted, zero-filled
or repeated entry, or with archive options, are written by hand (text stored, no compression);
the others through zipfile.
"""
import binascii
import json
import os
import stat
import struct
import sys
import zipfile
import zlib


class ZipCrypto:
    """The traditional PKWARE stream cipher (APPNOTE 6.1)."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self.update(byte)

    @staticmethod
    def crc(value, byte):
        return binascii.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, byte):
        self.keys[0] = self.crc(self.keys[0], byte)
        self.keys[1] = (self.keys[1] + (self.keys[0] & 0xFF)) & 0xFFFFFFFF
        self.keys[1] = (self.keys[1] * 134775813 + 1) & 0xFFFFFFFF
        self.keys[2] = self.crc(self.keys[2], self.keys[1] >> 24)

    def encrypt(self, data):
        out = bytearray()
        for byte in data:
            temp = (self.keys[2] | 2) & 0xFFFF
            out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
            self.update(byte)
        return bytes(out)


def entry_bytes(entry):
    if "link" in entry:
        return entry["link"].encode("utf-8"), (stat.S_IFLNK | 0o777) << 16
    return entry.get("text", "").encode("utf-8"), (stat.S_IFREG | 0o644) << 16


def expand(entries):
    """The entries with every "many" entry written out."""
    for entry in entries:
        if "many" in entry:
            chain = "/d" * (entry["chain"] - 1) + "/f" if entry.get("chain") else ""
            for i in range(entry["many"]):
                yield {"name": f"{entry['name']}{i}{chain}", "text": ""}
        else:
            yield entry


def zeros_deflated(count):
    """`count` zero bytes as a raw deflate stream and their CRC, made a mebibyte at a time."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    out = bytearray()
    crc = 0
    left = count
    while left > 0:
        piece = chunk[:min(left, len(chunk))]
        out += compressor.compress(piece)
        crc = binascii.crc32(piece, crc)
        left -= len(piece)
    out += compressor.flush()
    return bytes(out), crc & 0xFFFFFFFF


def write_by_hand(path, entries, zip64_end=False, prefix=b""):
    local = bytearray()
    central = bytearray()
    count = 0
    for entry in expand(entries):
        count += 1
        name = entry["name"].encode("utf-8")
        flags = 0
        method = 0
        if "zeros" in entry:
            data, crc = zeros_deflated(entry["zeros"])
            method = 8
            size = entry.get("claim", entry["zeros"])
        else:
            data, attributes = entry_bytes(entry)
            crc = binascii.crc32(data) & 0xFFFFFFFF
            size = len(data)
        attributes = (stat.S_IFLNK | 0o777) << 16 if "link" in entry else (stat.S_IFREG | 0o644) << 16
        if "password" in entry:
            flags = 1
            cipher = ZipCrypto(entry["password"].encode("utf-8"))
            header = os.urandom(11) + bytes([crc >> 24])
            data = cipher.encrypt(header + data)
        offset = len(local)
        extra = b""
        listed = size
        if size >= 0xFFFFFFFF:
            extra = struct.pack("<HHQQ", 1, 16, size, len(data))
            listed = 0xFFFFFFFF
        packed = 0xFFFFFFFF if extra else len(data)
        version = (3 << 8) | 45  # made by Unix, so unzip honours the attributes
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, flags, method, 0, 0, crc, packed, listed,
                             len(name), len(extra)) + name + extra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, 45, flags, method, 0, 0, crc, packed,
                               listed, len(name), len(extra), 0, 0, 0, attributes, offset) + name + extra
    start = len(prefix) + len(local)
    tail = b""
    if zip64_end or count >= 0xFFFF:
        end64 = len(prefix) + len(local) + len(central)
        tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), start)
        tail += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
        tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), start, 0)
    with open(path, "wb") as f:
        f.write(prefix + bytes(local) + bytes(central) + tail)


def write_with_zipfile(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            data, attributes = entry_bytes(entry)
            info = zipfile.ZipInfo(entry["name"])
            info.create_system = 3
            info.external_attr = attributes
            info.compress_type = zipfile.ZIP_STORED if "link" in entry else zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[2], encoding="utf-8") as f:
        listing = json.load(f)
    options = listing if isinstance(listing, dict) else {}
    entries = listing["entries"] if isinstance(listing, dict) else listing
    by_hand = (options.get("zip64_end") or options.get("prefix")
               or any(key in entry for entry in entries for key in ("password", "zeros", "many")))
    if by_hand:
        write_by_hand(sys.argv[1], entries, options.get("zip64_end", False),
                      options.get("prefix", "").encode("utf-8"))
    else:
        write_with_zipfile(sys.argv[1], entries)


if __name__ == "__main__":
    main()
