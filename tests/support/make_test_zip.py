#!/usr/bin/env python3
"""Builds a ZIP archive for the pack collection tests, as pack sites and hostile archives make them.

    make_test_zip.py OUT.zip ENTRIES.json

ENTRIES.json holds a JSON list of entries, written in order:
    {"name": "Pack/song.sm", "text": "..."}          a file (deflated)
    {"name": "Pack/link.sm", "link": "/etc/passwd"}  a symbolic link stored the Unix way
    {"name": "secret.sm", "text": "...", "password": "pw"}
                                                     a file encrypted with the traditional PKWARE
                                                     cipher (python's zipfile cannot write one)
Names are stored as given, "../" and leading "/" included. Archives with an encrypted entry are
written by hand (stored, no compression); the others through zipfile.
"""
import binascii
import json
import os
import stat
import struct
import sys
import zipfile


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


def write_by_hand(path, entries):
    local = bytearray()
    central = bytearray()
    for entry in entries:
        data, attributes = entry_bytes(entry)
        name = entry["name"].encode("utf-8")
        crc = binascii.crc32(data) & 0xFFFFFFFF
        flags = 0
        if "password" in entry:
            flags = 1
            cipher = ZipCrypto(entry["password"].encode("utf-8"))
            header = os.urandom(11) + bytes([crc >> 24])
            data = cipher.encrypt(header + data)
        offset = len(local)
        version = (3 << 8) | 20  # made by Unix, so unzip honours the attributes
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0, 0, crc, len(data),
                             len(data) - (12 if flags else 0), len(name), 0) + name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, 20, flags, 0, 0, 0, crc, len(data),
                               len(data) - (12 if flags else 0), len(name), 0, 0, 0, 0, attributes,
                               offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(bytes(local) + bytes(central) + end)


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
        entries = json.load(f)
    if any("password" in entry for entry in entries):
        write_by_hand(sys.argv[1], entries)
    else:
        write_with_zipfile(sys.argv[1], entries)


if __name__ == "__main__":
    main()
