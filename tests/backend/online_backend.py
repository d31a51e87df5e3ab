#!/usr/bin/env python3
"""A stand-in for the Clankrow online backend, for tests on loopback. Standard library only.

It speaks the backend protocol over HTTPS: GET with query strings, POST with form bodies, replies as
key=value lines ("ok=1", "message=...", list lines such as "user=name|1234|1000", match state with
"event=" and "desync=" lines). State lives in memory in one Backend object and ends with the process.

    online_backend.py --cert CERT.pem --key KEY.pem [--port 0] [--log requests.jsonl]
                      [--account NAME:PASSWORD[:ANSWERED_NAME]] ... [--files DIR]
                      [--latest KEY=VALUE] ... [--input-delay-ms N] [--reply JSON] ...
                      [--first-event-id N] [--payload-hex] [--delay JSON] ...
                      [--pack-delay SECONDS] [--country NAME=CODE] ... [--online-line LINE] ...
                      [--desync-line FORMAT]

Accounts: a login with NAME and PASSWORD answers with ANSWERED_NAME (NAME when not given) as
"username" and a fresh random token; the answered name is the player's name in lists and matches.
A request with an unknown token gets 401 and ok=0. --country gives an account's online line that
country code; every --online-line is added to the online players' answer as it is (a player who is
always online, with a location, say).

Matches: the first two players who queue share a match, the first in slot 1 as its host. Every
match answer holds the whole state as the requester sees it (its "slot" and "opponent"), the chart
payload as uploaded (as hexadecimal with --payload-hex: a package's text has line breaks, which a
key=value line cannot carry), the events above "since" (POST answers: every event) and every
desync report of the match, in the order made, as "desync=<player>|<checksum>|<songTime>|<lastEvent>" (or as
--desync-line has it: a format of Python's str.format with the fields player (the slot), account (the
player's name), checksum, songTime and lastEvent; an empty FORMAT passes no report on). Event ids
come from one counter for all matches, starting at --first-event-id (64-bit values welcome). Only
the host locks a chart (which clears both ready flags) and starts, with a chart and both players
ready. A leave closes a lobby with a close reason; during play it only tells the other player
("opponentDisconnected"). A finish records a win or loss and answers with the new Elo; the match
closes once both players have finished, and a player who left or finished queues for a new one.

Once listening it prints "PORT <n>" on one line of stdout. Every request is appended to the --log
file as one JSON object per line ({"method", "path", "body", "contentType", "userAgent", "connection",
"tlsResumed", "at"}), written as it arrives, before the reply is sent, so a client that has its answer can read its
request back. "connection" numbers the TCP connections in the order accepted; "tlsResumed" is "1"
when that connection's handshake resumed an earlier TLS session; "at" is when it arrived, in seconds
of the backend's monotonic clock.

Behaviours for failure tests:
  --delay '{"path": "/matches/start", "user": "ana", "seconds": 2, "times": 1}'
      answers that route for that player (by the token of the request) only after the delay; the
      answer is made first, so the state has already changed when the delay begins. With
      "before": true the request is held instead, before it acts (a request slow to reach the
      backend); with "started": true only requests of a match that has started are held (a slow
      relay during play, the lobby as it is). "seconds" may be [low, high]: a delay drawn per
      request, so that requests overtake each other. With "after": n the rule lets the first n
      requests it would hold pass (to other rules) and holds the ones after them: with "times": 1,
      one request alone (the 20th press of a player: "after": 19).
  --reply '{"path": "/health", "status": 500, "body": "message=Busy\\n"}'
      answers that route (any method, or "method": "GET") with the given status, headers and body
      instead of the protocol's answer. Optional keys: "method", "delay" (seconds before the
      answer), "headers" (object), "bytes" (a generated body of that many bytes instead of "body"),
      "pad" (that many letters "a" after the body, for large replies), "lines" (that many copies
      of "line", default "a", each with its LF, after the body: replies of many short lines),
      "chunked" (no Content-Length), "times" (only the first n requests). "{base}" in the body or
      a header becomes https://127.0.0.1:<port>.
  Test routes, always present:
      /__test/slow?seconds=S           answers ok=1 after S seconds
      /__test/status?code=N            answers status N with "message=Status N"
      /__test/empty?code=N             answers status N with an empty body
      /__test/redirect?hops=N&final=P  redirects N times, then to P (a path or a full URL)
      /__test/bytes?n=N[&chunked=1]    N bytes of a fixed pattern
      /__test/stall?bytes=N&seconds=S  announces more than it sends: N bytes, then S seconds of silence
      /__test/counts                   "count=<path>|<n>" per path (query left out) asked so far
      /__test/avatar/<kind>/<name>     avatar images for the cache tests, by kind: "png" an 8x8 PNG,
                                       "missing" 404, "slow<S>" the PNG after S seconds, "text" a
                                       file that is not an image, "oversize" 3 MiB of bytes, "huge"
                                       a 20000x20000 PNG of zeros (a few kB; its header alone says so),
                                       "bomb" a 2048x2048 PNG whose data inflates to 128 MiB, "webp"
                                       a WebP image
  Files: /files/<name> from --files DIR; /avatars/<name> from uploaded avatars (from a player's
  second upload on the URL carries "?v=<n>", so a new image has a new URL).
  Pack archives, as the pack site serves them: /ranked/<name> (percent-decoded) from DIR/ranked/
  of --files DIR, 404 otherwise; --pack-delay S answers them only after S seconds.

New routes: add a method to Backend and a row to ROUTES.
"""
import argparse
import binascii
import struct
import zlib
import http.server
import json
import os
import random
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse

AVATAR_MAX_BYTES = 2 * 1024 * 1024
REPLAY_MAX_BYTES = 5 * 1024 * 1024
CHAT_KEEP = 200


class Body:
    """A reply body of pieces, each repeated so many times, made as it is sent: a canned reply of
    hundreds of MB costs the backend neither the memory nor the time to build it whole, so that a
    client which stops reading early gets the start of it at once, however busy the machine."""

    BLOCK = 65536

    def __init__(self, parts):
        self.parts = [(piece, count) for piece, count in parts if piece and count > 0]

    def __len__(self):
        return sum(len(piece) * count for piece, count in self.parts)

    def blocks(self):
        for piece, count in self.parts:
            per = max(1, self.BLOCK // len(piece))
            full = piece * min(per, count)
            while count >= per:
                yield full
                count -= per
            if count > 0:
                yield piece * count


class Reply:
    def __init__(self, status=200, body=b"", headers=None, delay=0.0, chunked=False, stall=None):
        self.status = status
        if isinstance(body, str):
            body = body.encode("utf-8", "surrogateescape")
        self.body = body  # bytes or a Body
        self.headers = headers or {}
        self.delay = delay
        self.chunked = chunked
        self.stall = stall  # (announced length, seconds of silence after the body)


def lines_reply(pairs, status=200):
    """A key=value reply from (key, value) pairs; values lose CR and LF so no value splits a line."""
    out = []
    for key, value in pairs:
        text = str(value).replace("\r", " ").replace("\n", " ")
        out.append(f"{key}={text}\n")
    return Reply(status, "".join(out))


def fail(status, message):
    return lines_reply([("ok", "0"), ("message", message)], status)


class Account:
    def __init__(self, login, password, name):
        self.login = login
        self.name = name
        self.password = password
        self.token = ""  # a fresh random one at each login
        self.rating = 1500
        self.elo = 1000
        self.xp = 0
        self.weighted_play_xp = 0
        self.wins = 0
        self.losses = 0
        self.avatar = None  # (file name, bytes)
        self.avatar_version = 0
        self.friends = []
        self.last_seen = 0.0
        self.country = ""
        self.plays = 0

    def level(self):
        return 1 + self.xp // 120

    def progress_pairs(self, base):
        pairs = [("username", self.name)]
        if self.avatar:
            version = f"?v={self.avatar_version}" if self.avatar_version > 1 else ""
            pairs.append(("avatarUrl", f"{base}/avatars/{self.avatar[0]}{version}"))
        level = self.level()
        pairs += [
            ("rating", self.rating),
            ("elo", self.elo),
            ("xp", self.xp),
            ("weightedPlayXp", self.weighted_play_xp),
            ("level", level),
            ("levelProgress", (self.xp % 120) * 100 // 120),
            ("nextLevelXp", 120 * level),
            ("achievementCount", len(self.achievements())),
            ("achievementPoints", 10 * len(self.achievements())),
        ]
        return pairs

    def achievements(self):
        earned = [("first_login", "First Login", "login", 10, "account", "1", "Logged in once")]
        if self.plays > 0:
            earned.append(("first_play", "First Play", "play", 20, "scores", "1", "Uploaded a score"))
        return earned


class Match:
    def __init__(self, match_id, host):
        self.match_id = match_id
        self.players = [host, None]  # slot 1, slot 2: account names
        self.ready = [False, False]
        self.left = [False, False]
        self.finished = [False, False]
        self.host = host
        self.status = "lobby"
        self.chart_id = ""
        self.chart_title = ""
        self.chart_payload = ""
        self.close_reason = ""
        self.events = []  # (id, player, text, action, direction, kind, songTime, stamp)
        self.desyncs = []
        self.spectators = 0

    def active_for(self, slot):
        """Whether the player of `slot` still takes part: not left and not finished."""
        return slot and not self.left[slot - 1] and not self.finished[slot - 1]

    def slot_of(self, name):
        for index, player in enumerate(self.players):
            if player == name:
                return index + 1
        return 0

    def add_event(self, event_id, player, action, text="", direction=0, kind=0, song_time=0.0):
        stamp = int(time.time() * 1000)
        self.events.append((event_id, player, text, action, direction, kind, song_time, stamp))

    def last_event(self):
        return self.events[-1][0] if self.events else 0


class Backend:
    """All state, behind one lock; each route method takes a Request and returns a Reply."""

    def __init__(self, args):
        self.lock = threading.Lock()
        self.base = ""
        self.accounts = {}  # by login name
        for spec in args.account:
            parts = spec.split(":")
            if len(parts) < 2:
                raise SystemExit(f"--account wants NAME:PASSWORD[:ANSWERED_NAME], got {spec!r}")
            answered = parts[2] if len(parts) > 2 and parts[2] else parts[0]
            self.accounts[parts[0]] = Account(parts[0], parts[1], answered)
        for spec in args.country:
            name, _, code = spec.partition("=")
            if name in self.accounts:
                self.accounts[name].country = code
        self.online_lines = args.online_line
        self.next_event_id = args.first_event_id
        self.payload_hex = args.payload_hex
        self.delays = [json.loads(item) for item in args.delay]
        self.delay_uses = [0] * len(self.delays)
        self.delay_passed = [0] * len(self.delays)  # requests let pass by "after"
        self.rng = random.Random(20261216)  # delays drawn from a range: the same draws every run
        self.files_dir = args.files
        self.pack_delay = args.pack_delay
        self.latest = [tuple(item.split("=", 1)) for item in args.latest] or [("version", "0.1.7")]
        self.input_delay_ms = args.input_delay_ms
        self.desync_line = args.desync_line
        self.chat = []  # (id, sender, text, stamp)
        self.scores = []  # dicts of the submitted fields
        self.matches = {}
        self.match_counter = 0
        self.counts = {}  # requests per path, query left out
        self.overrides = [json.loads(item) for item in args.reply]
        self.override_uses = [0] * len(self.overrides)

    # ------------------------------------------------------------------ helpers
    def account_for(self, token):
        for account in self.accounts.values():
            if token and account.token == token:
                return account
        return None

    def account_named(self, name):
        for account in self.accounts.values():
            if account.name == name:
                return account
        return None

    def add_event(self, match, player, action, text="", direction=0, kind=0, song_time=0.0):
        match.add_event(self.next_event_id, player, action, text, direction, kind, song_time)
        self.next_event_id += 1

    def delay_for(self, req, before):
        """Seconds to hold this request back, before it acts (`before`) or before its answer: the
        first --delay rule of that kind for its route and its player (found by the token of the
        query or the form) that applies and has uses left."""
        with self.lock:
            account = self.account_for(req.query1("token") or req.field("token"))
            for index, rule in enumerate(self.delays):
                if rule.get("path") != req.route or account is None or rule.get("user") != account.name:
                    continue
                if bool(rule.get("before", False)) != before:
                    continue
                if rule.get("started"):
                    match = self.matches.get(req.query1("matchId") or req.field("matchId"))
                    if match is None or match.status != "started":
                        continue
                if self.delay_passed[index] < int(rule.get("after", 0)):
                    self.delay_passed[index] += 1
                    continue
                times = rule.get("times")
                if times is not None and self.delay_uses[index] >= times:
                    continue
                self.delay_uses[index] += 1
                seconds = rule.get("seconds", 1.0)
                if isinstance(seconds, list):
                    return self.rng.uniform(float(seconds[0]), float(seconds[1]))
                return float(seconds)
        return 0.0

    def override_for(self, method, path):
        with self.lock:
            for index, rule in enumerate(self.overrides):
                if rule.get("path") != path or rule.get("method", method) != method:
                    continue
                times = rule.get("times")
                if times is not None and self.override_uses[index] >= times:
                    continue
                self.override_uses[index] += 1
                return rule
        return None

    def canned(self, rule):
        if "bytes" in rule:
            body = pattern_bytes(int(rule["bytes"]))
        else:
            body = Body([(rule.get("body", "").replace("{base}", self.base).encode("utf-8"), 1),
                         (b"a", int(rule.get("pad", 0))),
                         (rule.get("line", "a").encode("utf-8") + b"\n", int(rule.get("lines", 0)))])
        headers = {k: str(v).replace("{base}", self.base) for k, v in rule.get("headers", {}).items()}
        return Reply(int(rule.get("status", 200)), body, headers, float(rule.get("delay", 0)),
                     bool(rule.get("chunked", False)))

    # ------------------------------------------------------------------ account and lists
    def health(self, req):
        return lines_reply([("ok", "1"), ("message", "Online backend is healthy.")])

    def deployment(self, req):
        return lines_reply([("ok", "1"), ("message", "Matchmaking is open."), ("serverModel", "test-backend")])

    def latest(self, req):
        return lines_reply(self.latest)

    def login(self, req):
        account = self.accounts.get(req.field("username"))
        if account is None or account.password != req.field("password"):
            return fail(401, "Invalid username or password.")
        account.last_seen = time.time()
        account.token = secrets.token_hex(16)
        return lines_reply([("ok", "1"), ("message", f"Logged in as {account.name}."), ("token", account.token)]
                           + account.progress_pairs(self.base))

    def presence(self, req):
        account = self.account_for(req.field("token"))
        if account is None:
            return fail(401, "Login required.")
        account.last_seen = time.time()
        return lines_reply([("ok", "1"), ("message", "Presence updated.")] + account.progress_pairs(self.base))

    def avatar_upload(self, req):
        account = self.account_for(req.field("token"))
        if account is None:
            return fail(401, "Login required.")
        try:
            data = binascii.unhexlify(req.field("avatarHex"))
        except (binascii.Error, ValueError):
            return fail(400, "Avatar was not hexadecimal.")
        if not data or len(data) > AVATAR_MAX_BYTES:
            return fail(413, "Avatar must hold 1 byte to 2 MB.")
        extension = os.path.splitext(req.field("fileName"))[1].lower() or ".png"
        safe_name = "".join(c for c in account.name.lower() if c.isalnum() or c in "-_") or "player"
        account.avatar = (f"{safe_name}{extension}", data)
        account.avatar_version += 1
        return lines_reply([("ok", "1"), ("message", "Avatar updated.")] + account.progress_pairs(self.base))

    def friends_add(self, req):
        account = self.account_for(req.field("token"))
        if account is None:
            return fail(401, "Login required.")
        name = req.field("friend")
        if self.account_named(name) is None or name == account.name:
            return fail(404, "No such player.")
        if name not in account.friends:
            account.friends.append(name)
        return lines_reply([("ok", "1"), ("message", f"{name} added as a friend.")])

    def online_players(self, req):
        now = time.time()
        pairs = [("ok", "1"), ("message", "Online players loaded.")]
        for account in self.accounts.values():
            if account.last_seen and now - account.last_seen < 90:
                pairs.append(("user", f"{account.name}|{account.rating}|{account.elo}|online||{account.country}|||"
                                      f"||{account.level()}|0"))
        pairs += [tuple(line.split("=", 1)) for line in self.online_lines]
        return lines_reply(pairs)

    def friends(self, req):
        account = self.account_for(req.query1("token"))
        if account is None:
            return fail(401, "Login required.")
        now = time.time()
        pairs = [("ok", "1"), ("message", "Friends loaded.")]
        for name in account.friends:
            seen = self.account_named(name).last_seen
            pairs.append(("friend", f"{name}|{'online' if seen and now - seen < 90 else 'offline'}"))
        return lines_reply(pairs)

    def users(self, req):
        pairs = [("ok", "1"), ("message", "Users loaded.")]
        for account in self.accounts.values():
            pairs.append(("user", f"{account.name}|{account.rating}|{account.elo}"))
        return lines_reply(pairs)

    def charts(self, req):
        seen = {}
        for score in self.scores:
            seen.setdefault(score["chartId"], score["chartTitle"])
        pairs = [("ok", "1"), ("message", "Charts loaded.")]
        pairs += [("chart", f"{chart_id}|{title}") for chart_id, title in seen.items()]
        return lines_reply(pairs)

    def leaderboard(self, req):
        chart_id = req.query1("chartId")
        best = {}
        for score in self.scores:
            if score["chartId"] == chart_id and int(score["score"]) > int(best.get(score["user"], {"score": -1})["score"]):
                best[score["user"]] = score
        ranked = sorted(best.values(), key=lambda s: -int(s["score"]))
        pairs = [("ok", "1"), ("message", "Leaderboard loaded.")]
        for place, score in enumerate(ranked, 1):
            pairs.append(("entry", f"{place}|{score['user']}|{score['score']}|{score['accuracy']}|{score['mode']}"))
        return lines_reply(pairs)

    def rankings(self, req):
        ranked = sorted(self.accounts.values(), key=lambda a: (-a.rating, a.name))
        pairs = [("ok", "1"), ("message", "Rankings loaded.")]
        for place, account in enumerate(ranked, 1):
            pairs.append(("entry", f"{place}|{account.name}|{account.rating}|{account.elo}|{account.wins}|{account.losses}"))
        return lines_reply(pairs)

    def achievements(self, req):
        account = self.account_for(req.query1("token"))
        if account is None:
            return fail(401, "Login required.")
        pairs = [("ok", "1"), ("message", "Achievements loaded.")] + account.progress_pairs(self.base)
        pairs += [("achievement", "|".join(str(f) for f in entry)) for entry in account.achievements()]
        return lines_reply(pairs)

    def chat_fetch(self, req):
        account = self.account_for(req.query1("token"))
        if account is None:
            return fail(401, "Login required.")
        since = int_or(req.query1("since"), 0)
        pairs = [("ok", "1"), ("message", "Chat loaded.")]
        pairs += [("chat", f"{m[0]}|{m[1]}|{m[2]}|{m[3]}") for m in self.chat if m[0] > since]
        return lines_reply(pairs)

    def chat_send(self, req):
        account = self.account_for(req.field("token"))
        if account is None:
            return fail(401, "Login required.")
        text = req.field("text").replace("|", "/")
        if not text.strip():
            return fail(400, "Chat message was empty.")
        message_id = self.chat[-1][0] + 1 if self.chat else 1
        self.chat.append((message_id, account.name, text, int(time.time())))
        del self.chat[:-CHAT_KEEP]
        return lines_reply([("ok", "1"), ("message", "Message sent.")])

    def scores_submit(self, req):
        account = self.account_for(req.field("token"))
        if account is None:
            return fail(401, "Login required.")
        score = {key: req.field(key) for key in ("chartId", "chartTitle", "chartMeter", "score", "accuracy",
                                                  "autoplay", "failed", "mode")}
        score["user"] = account.name
        if int_or(score["score"], None) is None:
            return fail(400, "Score was not a number.")
        message = "Score saved."
        if req.has_field("replayHex"):
            try:
                replay = binascii.unhexlify(req.field("replayHex"))
            except (binascii.Error, ValueError):
                return fail(400, "Replay was not hexadecimal.")
            if not replay or len(replay) > REPLAY_MAX_BYTES:
                return fail(413, "Replay must hold 1 byte to 5 MB.")
            score["replayBytes"] = len(replay)
            message = "Score and replay saved."
        if score["autoplay"] != "1":
            self.scores.append(score)
            account.plays += 1
            account.xp += 10
            account.weighted_play_xp += 10
        return lines_reply([("ok", "1"), ("message", message)] + account.progress_pairs(self.base))

    # ------------------------------------------------------------------ matches
    def match_reply(self, match, account, since, message, spectator=False):
        slot = 0 if spectator else match.slot_of(account.name)
        other = match.players[1 if slot == 1 else 0] if slot else ""
        other_slot = 2 if slot == 1 else 1
        avatars = []
        for name in match.players:
            player = self.account_named(name) if name else None
            avatars.append(f"{self.base}/avatars/{player.avatar[0]}" if player and player.avatar else "")
        pairs = [
            ("ok", "1"),
            ("message", message),
            ("matchId", match.match_id),
            ("slot", slot),
            ("matchStatus", match.status),
            ("playerOne", match.players[0] or ""),
            ("playerTwo", match.players[1] or ""),
            ("playerOneAvatar", avatars[0]),
            ("playerTwoAvatar", avatars[1]),
            ("opponent", other or ""),
            ("host", match.host),
            ("chartId", match.chart_id),
            ("chartTitle", match.chart_title),
            ("chartPayload", match.chart_payload.encode("utf-8", "surrogateescape").hex() if self.payload_hex
             else match.chart_payload),
            ("closeReason", match.close_reason),
            ("serverModel", "test-backend"),
            ("inputDelayMs", self.input_delay_ms),
            ("spectatorCount", match.spectators),
            ("playerOneReady", "1" if match.ready[0] else "0"),
            ("playerTwoReady", "1" if match.ready[1] else "0"),
            ("opponentDisconnected", "1" if slot and match.left[other_slot - 1] else "0"),
            ("serverTime", int(time.time() * 1000)),
            ("lastEvent", match.last_event()),
        ]
        for event in match.events:
            if event[0] > since:
                event_id, player, text, action, direction, kind, song_time, stamp = event
                pairs.append(("event", f"{event_id}|{player}|{text}|{action}|{direction}|{kind}|{song_time:.4f}|{stamp}"))
        pairs += [("desync", text) for text in match.desyncs]
        return lines_reply(pairs)

    def match_of(self, req, token, match_id):
        """(account, match, slot) or a failure Reply."""
        account = self.account_for(token)
        if account is None:
            return fail(401, "Login required.")
        match = self.matches.get(match_id)
        if match is None:
            return fail(404, "No such match.")
        slot = match.slot_of(account.name)
        return account, match, slot

    def queue(self, req):
        account = self.account_for(req.field("token"))
        if account is None:
            return fail(401, "Login required.")
        current = next((m for m in self.matches.values()
                        if m.status != "closed" and m.active_for(m.slot_of(account.name))), None)
        chart_id = req.field("chartId")
        if current is not None:
            if chart_id:
                if current.host != account.name:
                    return fail(403, "Only the lobby host can pick the chart.")
                current.chart_id = chart_id
                current.chart_title = req.field("chartTitle")
                current.chart_payload = req.field("chartPayload")
                current.ready = [False, False]
                self.add_event(current, current.slot_of(account.name), "chart", current.chart_title)
                return self.match_reply(current, account, 0, "Lobby chart locked.")
            return self.match_reply(current, account, 0, "Rejoined the match.")
        waiting = next((m for m in self.matches.values() if m.status == "lobby" and m.players[1] is None
                        and m.players[0] != account.name), None)
        if waiting is not None:
            waiting.players[1] = account.name
            self.add_event(waiting, 2, "join", account.name)
            return self.match_reply(waiting, account, 0, "Joined a match.")
        self.match_counter += 1
        match = Match(f"m{self.match_counter}", account.name)
        self.matches[match.match_id] = match
        self.add_event(match, 1, "join", account.name)
        if chart_id:
            match.chart_id, match.chart_title, match.chart_payload = (chart_id, req.field("chartTitle"),
                                                                      req.field("chartPayload"))
        return self.match_reply(match, account, 0, "Waiting for an opponent.")

    def match_state(self, req):
        found = self.match_of(req, req.query1("token"), req.query1("matchId"))
        if isinstance(found, Reply):
            return found
        account, match, slot = found
        if not slot:
            return fail(403, "Not a player of this match.")
        return self.match_reply(match, account, int_or(req.query1("since"), 0), "Match state.")

    def spectate(self, req):
        found = self.match_of(req, req.query1("token"), req.query1("matchId"))
        if isinstance(found, Reply):
            return found
        account, match, _ = found
        return self.match_reply(match, account, int_or(req.query1("since"), 0), "Spectating.", spectator=True)

    def match_replay(self, req):
        found = self.match_of(req, req.query1("token"), req.query1("matchId"))
        if isinstance(found, Reply):
            return found
        account, match, _ = found
        return self.match_reply(match, account, 0, "Match replay.", spectator=True)

    def match_action(self, req):
        """The POST routes of a match a player takes part in."""
        found = self.match_of(req, req.field("token"), req.field("matchId"))
        if isinstance(found, Reply):
            return found
        account, match, slot = found
        if not slot:
            return fail(403, "Not a player of this match.")
        route = req.route
        if route == "/matches/ready":
            match.ready[slot - 1] = req.field("ready") == "1"
            self.add_event(match, slot, "ready" if match.ready[slot - 1] else "unready")
            return self.match_reply(match, account, 0, "Ready." if match.ready[slot - 1] else "Not ready.")
        if route == "/matches/start":
            if match.host != account.name:
                return fail(403, "Only the lobby host can start the match.")
            if match.players[1] is None or not all(match.ready):
                return fail(409, "Both players must be ready.")
            if not match.chart_id:
                return fail(409, "Pick a chart first.")
            match.status = "started"
            self.add_event(match, slot, "start")
            return self.match_reply(match, account, 0, "Match started.")
        if route == "/matches/input":
            self.add_event(match, slot, "input", "", int_or(req.field("direction"), 0), int_or(req.field("kind"), 0),
                           float_or(req.field("songTime")))
            return lines_reply([("ok", "1"), ("message", "Input received.")])
        if route == "/matches/burst":
            self.add_event(match, slot, "burst")
            return lines_reply([("ok", "1"), ("message", "Burst received.")])
        if route == "/matches/skip":
            action = req.field("action")
            if action not in ("request", "accept"):
                return fail(400, "Skip action must be request or accept.")
            self.add_event(match, slot, "skip_" + action, "", 0, 0, float_or(req.field("songTime")))
            return self.match_reply(match, account, 0, "Skip " + action + " sent.")
        if route == "/matches/desync":
            if self.desync_line:
                match.desyncs.append(self.desync_line.format(
                    player=slot, account=account.name, checksum=req.field("checksum"),
                    songTime=req.field("songTime"), lastEvent=req.field("lastEvent")))
            return lines_reply([("ok", "1"), ("message", "Desync noted.")])
        if route == "/matches/finish":
            won = req.field("result") == "win"
            account.elo = max(1, account.elo + (16 if won else -16))
            account.wins += 1 if won else 0
            account.losses += 0 if won else 1
            account.xp += 30 if won else 10
            match.finished[slot - 1] = True
            if all(match.finished):
                match.status = "closed"
                match.close_reason = "Match finished."
            self.add_event(match, slot, "finish", req.field("result"))
            return lines_reply([("ok", "1"), ("message", "Match recorded.")] + account.progress_pairs(self.base))
        if route == "/matches/leave":
            match.left[slot - 1] = True
            if match.status != "started" or all(match.left):
                if match.status != "closed":
                    match.close_reason = f"{account.name} left the match."
                match.status = "closed"
            self.add_event(match, slot, "leave")
            return lines_reply([("ok", "1"), ("message", "Left the match.")])
        return fail(404, "Unknown match route.")

    # ------------------------------------------------------------------ files
    def served_file(self, req):
        name = urllib.parse.unquote(req.route[len("/files/"):])
        if not self.files_dir or not name or "/" in name or name.startswith("."):
            return fail(404, "No such file.")
        path = os.path.join(self.files_dir, name)
        if not os.path.isfile(path):
            return fail(404, "No such file.")
        with open(path, "rb") as f:
            return Reply(200, f.read(), {"Content-Type": "application/octet-stream"})

    def served_pack(self, req):
        relative = urllib.parse.unquote(req.route).lstrip("/")
        parts = relative.split("/")
        if not self.files_dir or any(part in ("", ".", "..") for part in parts):
            return fail(404, "No such file.")
        path = os.path.join(self.files_dir, *parts)
        if not os.path.isfile(path):
            return fail(404, "No such file.")
        with open(path, "rb") as f:
            return Reply(200, f.read(), {"Content-Type": "application/zip"}, delay=self.pack_delay)

    def served_avatar(self, req):
        name = req.route[len("/avatars/"):]
        for account in self.accounts.values():
            if account.avatar and account.avatar[0] == name:
                return Reply(200, account.avatar[1], {"Content-Type": "application/octet-stream"})
        return fail(404, "No such avatar.")

    # ------------------------------------------------------------------ test routes
    def test_counts(self, req):
        with self.lock:
            pairs = [("count", f"{path}|{n}") for path, n in sorted(self.counts.items())]
        return lines_reply([("ok", "1"), ("message", "Counts.")] + pairs)

    def test_avatar(self, req):
        parts = req.route[len("/__test/avatar/"):].split("/", 1)
        kind = parts[0]
        if kind == "png" or kind.startswith("slow"):
            delay = float(kind[4:] or "3") if kind.startswith("slow") else 0.0
            return Reply(200, png_image(8, 8, 6, b"\xff\x20\x20\xff" * 8), {"Content-Type": "image/png"}, delay)
        if kind == "text":
            return Reply(200, "this is not an image\n", {"Content-Type": "image/png"})
        if kind == "oversize":
            return Reply(200, pattern_bytes(3 * 1024 * 1024), {"Content-Type": "image/png"})
        if kind == "huge":
            return Reply(200, huge_png(), {"Content-Type": "image/png"})
        if kind == "bomb":
            return Reply(200, bomb_png(), {"Content-Type": "image/png"})
        if kind == "webp":
            return Reply(200, WEBP_IMAGE, {"Content-Type": "image/webp"})
        return fail(404, "No such avatar.")

    def test_slow(self, req):
        return Reply(200, "ok=1\nmessage=Slow answer.\n", delay=float_or(req.query1("seconds"), 1.0))

    def test_status(self, req):
        code = int_or(req.query1("code"), 500)
        return Reply(code, f"message=Status {code}\n")

    def test_empty(self, req):
        return Reply(int_or(req.query1("code"), 200), b"")

    def test_redirect(self, req):
        hops = int_or(req.query1("hops"), 0)
        final = req.query1("final") or "/__test/bytes?n=16"
        if hops > 0:
            query = urllib.parse.urlencode({"hops": hops - 1, "final": final})
            location = f"{self.base}/__test/redirect?{query}"
        else:
            location = final if "://" in final else self.base + final
        return Reply(302, "message=Moved\n", {"Location": location})

    def test_bytes(self, req):
        return Reply(200, pattern_bytes(int_or(req.query1("n"), 0)), {"Content-Type": "application/octet-stream"},
                     chunked=req.query1("chunked") == "1")

    def test_stall(self, req):
        count = int_or(req.query1("bytes"), 16)
        return Reply(200, pattern_bytes(count), stall=(count * 1000 + 1000, float_or(req.query1("seconds"), 60.0)))


# Exact paths; prefixes (ending in "/") serve every path below them.
ROUTES = {
    ("GET", "/health"): Backend.health,
    ("POST", "/login"): Backend.login,
    ("POST", "/presence"): Backend.presence,
    ("GET", "/deployment"): Backend.deployment,
    ("GET", "/latest.txt"): Backend.latest,
    ("POST", "/account/avatar"): Backend.avatar_upload,
    ("POST", "/friends/add"): Backend.friends_add,
    ("GET", "/online"): Backend.online_players,
    ("GET", "/friends"): Backend.friends,
    ("GET", "/users"): Backend.users,
    ("GET", "/charts"): Backend.charts,
    ("GET", "/leaderboard"): Backend.leaderboard,
    ("GET", "/rankings"): Backend.rankings,
    ("GET", "/achievements"): Backend.achievements,
    ("GET", "/chat"): Backend.chat_fetch,
    ("POST", "/chat/send"): Backend.chat_send,
    ("POST", "/scores"): Backend.scores_submit,
    ("POST", "/matches/queue"): Backend.queue,
    ("GET", "/matches/state"): Backend.match_state,
    ("POST", "/matches/ready"): Backend.match_action,
    ("POST", "/matches/start"): Backend.match_action,
    ("POST", "/matches/burst"): Backend.match_action,
    ("POST", "/matches/finish"): Backend.match_action,
    ("GET", "/matches/spectate"): Backend.spectate,
    ("GET", "/matches/replay"): Backend.match_replay,
    ("POST", "/matches/leave"): Backend.match_action,
    ("POST", "/matches/skip"): Backend.match_action,
    ("POST", "/matches/desync"): Backend.match_action,
    ("POST", "/matches/input"): Backend.match_action,
    ("GET", "/files/"): Backend.served_file,
    ("GET", "/avatars/"): Backend.served_avatar,
    ("GET", "/ranked/"): Backend.served_pack,
    ("GET", "/__test/slow"): Backend.test_slow,
    ("GET", "/__test/counts"): Backend.test_counts,
    ("GET", "/__test/avatar/"): Backend.test_avatar,
    ("GET", "/__test/status"): Backend.test_status,
    ("GET", "/__test/empty"): Backend.test_empty,
    ("GET", "/__test/redirect"): Backend.test_redirect,
    ("GET", "/__test/bytes"): Backend.test_bytes,
    ("GET", "/__test/stall"): Backend.test_stall,
}

# Routes that only read or that sleep run outside the state lock.
UNLOCKED = {Backend.test_slow, Backend.test_status, Backend.test_empty, Backend.test_redirect,
            Backend.test_bytes, Backend.test_stall, Backend.served_file, Backend.served_pack,
            Backend.test_counts, Backend.test_avatar}


def find_route(method, route):
    handler = ROUTES.get((method, route))
    if handler is not None:
        return handler
    for (m, path), candidate in ROUTES.items():
        if m == method and path.endswith("/") and route.startswith(path):
            return candidate
    return None


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_image(width, height, colour_type, row, bit_depth=8, rows=None):
    """A PNG of `height` equal rows (each `row` bytes after its filter byte)."""
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    packer = zlib.compressobj(9)
    data = b"".join(packer.compress(b"\x00" + row) for _ in range(rows or height)) + packer.flush()
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", data)
            + png_chunk(b"IEND", b""))


HUGE_PNG = []


def huge_png():
    """20000 x 20000 grey pixels of one bit each, all zero: 50 MB of pixels in a few kilobytes."""
    if not HUGE_PNG:
        HUGE_PNG.append(png_image(20000, 20000, 0, b"\x00" * 2500, bit_depth=1))
    return HUGE_PNG[0]


BOMB_PNG = []


def bomb_png():
    """A 2048 x 2048 RGBA header over 128 MiB of zero bytes (8 times what the header needs) in ~130 kB."""
    if not BOMB_PNG:
        packer = zlib.compressobj(9)
        zeros = bytes(1 << 20)
        data = b"".join(packer.compress(zeros) for _ in range(128)) + packer.flush()
        header = struct.pack(">IIBBBBB", 2048, 2048, 8, 6, 0, 0, 0)
        BOMB_PNG.append(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", data)
                        + png_chunk(b"IEND", b""))
    return BOMB_PNG[0]


# A 1 x 1 lossless WebP: a format the game cannot decode.
WEBP_IMAGE = (b"RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88"
              b"\xfe\x07\x00")


def pattern_bytes(count):
    return Body([(bytes(range(256)), count // 256), (bytes(range(count % 256)), 1)])


def int_or(text, fallback):
    try:
        return int(text)
    except (TypeError, ValueError):
        return fallback


def float_or(text, fallback=0.0):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return fallback
    return value if value == value and abs(value) != float("inf") else fallback


class Request:
    def __init__(self, method, raw_path, body):
        self.method = method
        self.raw_path = raw_path
        parsed = urllib.parse.urlsplit(raw_path)
        self.route = parsed.path
        self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        self.body = body
        text = body.decode("latin-1")
        # Bytes that are not UTF-8 survive as surrogates, so a payload is served back as it came.
        self.fields = (urllib.parse.parse_qsl(text, keep_blank_values=True, encoding="utf-8", errors="surrogateescape")
                       if text else [])
        self.form = {}
        for key, value in self.fields:
            self.form.setdefault(key, value)

    def query1(self, key):
        values = self.query.get(key)
        return values[0] if values else ""

    def field(self, key):
        return self.form.get(key, "")

    def has_field(self, key):
        return key in self.form


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # answers "Expect: 100-continue" at once
    server_version = "ClankrowTestBackend/1"

    def log_message(self, format, *args):  # the JSON log replaces the access log
        pass

    def setup(self):
        super().setup()
        with self.server.log_lock:
            self.server.connections += 1
            self.connection_number = self.server.connections

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_PUT(self):
        self.serve("PUT")

    def do_DELETE(self):
        self.serve("DELETE")

    def serve(self, method):
        length = int_or(self.headers.get("Content-Length"), 0)
        body = self.rfile.read(length) if length > 0 else b""
        backend = self.server.backend
        backend_log(self.server, {
            "method": method,
            "path": self.path,
            "body": body.decode("latin-1"),
            "contentType": self.headers.get("Content-Type", ""),
            "userAgent": self.headers.get("User-Agent", ""),
            # Which TCP connection brought it (numbered from 1 in the order accepted), and whether
            # that connection's TLS handshake resumed an earlier session.
            "connection": str(self.connection_number),
            "tlsResumed": "1" if getattr(self.request, "session_reused", False) else "0",
            # When it arrived, seconds on the backend's monotonic clock.
            "at": f"{time.monotonic():.6f}",
        })
        req = Request(method, self.path, body)
        with backend.lock:
            backend.counts[req.route] = backend.counts.get(req.route, 0) + 1
        held = backend.delay_for(req, True)
        if held > 0:
            time.sleep(held)
        rule = backend.override_for(method, req.route)
        if rule is not None:
            reply = backend.canned(rule)
        else:
            handler = find_route(method, req.route)
            if handler is None:
                reply = fail(404, "Unknown route.")
            elif handler in UNLOCKED:
                reply = handler(backend, req)
            else:
                with backend.lock:
                    reply = handler(backend, req)
        # After the request has acted: a rule for started matches holds the answer that started one.
        reply.delay += backend.delay_for(req, False)
        self.send(reply)

    def send(self, reply):
        if reply.delay > 0:
            time.sleep(reply.delay)
        self.send_response(reply.status)
        for key, value in reply.headers.items():
            self.send_header(key, value)
        if "Content-Type" not in reply.headers:
            self.send_header("Content-Type", "text/plain; charset=utf-8")
        body = reply.body
        blocks = body.blocks() if isinstance(body, Body) else (body[at:at + Body.BLOCK]
                                                               for at in range(0, len(body), Body.BLOCK))
        if reply.chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in blocks:
                self.wfile.write(f"{len(piece):x}\r\n".encode() + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        announced = reply.stall[0] if reply.stall else len(body)
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        for piece in blocks:
            self.wfile.write(piece)
        if reply.stall:
            self.wfile.flush()
            time.sleep(reply.stall[1])
            self.close_connection = True


def backend_log(server, entry):
    if not server.log_path:
        return
    line = json.dumps(entry, ensure_ascii=True, separators=(",", ":")) + "\n"
    with server.log_lock:
        with open(server.log_path, "a", encoding="ascii") as f:
            f.write(line)


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, address, context, backend, log_path):
        self.context = context
        self.backend = backend
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.connections = 0
        super().__init__(address, Handler)

    def get_request(self):
        # The handshake happens in the handler's thread, so a client that never finishes it cannot
        # hold up the accept loop.
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped clients are part of the tests


def watch_parent(parent, lifetime):
    """Ends the process when the test that started it is gone, or after `lifetime` seconds."""
    deadline = time.time() + lifetime
    while time.time() < deadline:
        if os.getppid() != parent:
            break
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", default="")
    parser.add_argument("--account", action="append", default=[])
    parser.add_argument("--files", default="")
    parser.add_argument("--latest", action="append", default=[])
    parser.add_argument("--input-delay-ms", type=int, default=0)
    parser.add_argument("--reply", action="append", default=[])
    parser.add_argument("--delay", action="append", default=[])
    parser.add_argument("--first-event-id", type=int, default=1)
    parser.add_argument("--payload-hex", action="store_true")
    parser.add_argument("--pack-delay", type=float, default=0.0)
    parser.add_argument("--lifetime", type=float, default=900.0)
    parser.add_argument("--country", action="append", default=[])
    parser.add_argument("--online-line", action="append", default=[])
    parser.add_argument("--desync-line", default="{player}|{checksum}|{songTime}|{lastEvent}")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    backend = Backend(args)
    server = TlsServer((args.host, args.port), context, backend, args.log)
    port = server.server_address[1]
    backend.base = f"https://{args.host}:{port}"
    threading.Thread(target=watch_parent, args=(os.getppid(), args.lifetime), daemon=True).start()
    sys.stdout.write(f"PORT {port}\n")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
