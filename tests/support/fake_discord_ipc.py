#!/usr/bin/env python3
"""A stand-in for the Discord desktop client's rich-presence IPC socket, for tests.

Listens on a Unix stream socket, reads IPC frames (opcode and length as unsigned 32-bit
little-endian, then the payload), answers like Discord does (a READY dispatch after the handshake,
a reply carrying the nonce after each command), and logs everything it receives to a file:

    ready /run/user/1000/discord-ipc-0
    open 1
    frame 1 0 41 0000000029000000 json
    {"v":1,"client_id":"1290417735561216000"}
    frame 1 1 120 0100000078000000 json
    {"cmd":"SET_ACTIVITY",...}
    end 1 client

Each "frame <connection> <opcode> <length> <header as hex> <json|not-json>" line is followed by
exactly <length> payload bytes and a line feed ("json" when the payload is UTF-8 that a strict JSON
parser accepts). "end <connection> client" means the client closed, "end <connection> server" that
this server closed it (--close-after), "end <connection> oversized" a frame above 1 MiB.
The log is flushed after every entry, so a test can poll it while the server runs.

Usage: fake_discord_ipc.py --socket PATH --log PATH [--close-after N] [--uid UID]
  --close-after N  close each connection after its Nth frame, as a Discord that quits would
  --uid UID        (as root) listen as that user, e.g. to play another local user's socket
Stops on SIGTERM or SIGINT and removes its socket file.
"""
import argparse
import json
import os
import pwd
import selectors
import signal
import socket
import struct
import sys

MAX_PAYLOAD = 1 << 20


def strict_json(payload):
    try:
        text = payload.decode("utf-8")

        def refuse(constant):
            raise ValueError(constant)

        json.loads(text, parse_constant=refuse)
        return True
    except ValueError:
        return False


class Connection:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.buffer = b""
        self.frames = 0


class Server:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.selector = selectors.DefaultSelector()
        self.next_number = 1

    def write(self, data):
        self.log.write(data)
        self.log.flush()

    def reply(self, conn, obj):
        body = json.dumps(obj, separators=(",", ":")).encode()
        try:
            conn.sock.sendall(struct.pack("<II", 1, len(body)) + body)
        except OSError:
            pass

    def end(self, conn, why):
        self.selector.unregister(conn.sock)
        conn.sock.close()
        self.write(f"end {conn.number} {why}\n".encode())

    def accept(self, listener):
        sock, _ = listener.accept()
        conn = Connection(self.next_number, sock)
        self.next_number += 1
        self.selector.register(sock, selectors.EVENT_READ, conn)
        self.write(f"open {conn.number}\n".encode())

    def read(self, conn):
        try:
            data = conn.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.end(conn, "client")
            return
        conn.buffer += data
        while len(conn.buffer) >= 8:
            opcode, length = struct.unpack("<II", conn.buffer[:8])
            if length > MAX_PAYLOAD:
                self.end(conn, "oversized")
                return
            if len(conn.buffer) < 8 + length:
                return
            header, payload = conn.buffer[:8], conn.buffer[8:8 + length]
            conn.buffer = conn.buffer[8 + length:]
            conn.frames += 1
            valid = strict_json(payload)
            self.write(f"frame {conn.number} {opcode} {length} {header.hex()} {'json' if valid else 'not-json'}\n"
                       .encode() + payload + b"\n")
            if opcode == 0:
                self.reply(conn, {"cmd": "DISPATCH", "evt": "READY", "data": {"v": 1}, "nonce": None})
            elif valid:
                command = json.loads(payload.decode("utf-8"))
                if isinstance(command, dict):
                    self.reply(conn, {"cmd": command.get("cmd"), "evt": None, "data": {},
                                      "nonce": command.get("nonce")})
            if self.args.close_after and conn.frames >= self.args.close_after:
                self.end(conn, "server")
                return

    def run(self, listener):
        self.selector.register(listener, selectors.EVENT_READ, None)
        while True:
            for key, _ in self.selector.select():
                if key.data is None:
                    self.accept(listener)
                else:
                    self.read(key.data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--socket", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--close-after", type=int, default=0)
    parser.add_argument("--uid", type=int)
    args = parser.parse_args()

    log = open(args.log, "ab")
    if args.uid is not None:
        try:
            gid = pwd.getpwuid(args.uid).pw_gid
        except KeyError:
            gid = args.uid
        os.setgroups([])
        os.setgid(gid)
        os.setuid(args.uid)

    def stop(signum, frame):
        try:
            os.unlink(args.socket)
        except OSError:
            pass
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        os.unlink(args.socket)
    except OSError:
        pass
    listener.bind(args.socket)
    listener.listen(16)
    log.write(f"ready {args.socket}\n".encode())
    log.flush()
    Server(args, log).run(listener)


if __name__ == "__main__":
    main()
