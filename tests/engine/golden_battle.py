#!/usr/bin/env python3
# The expected values of tests/engine/GoldenNumbers_test.cpp, worked out outside the engine: an
# independent model of the match rules (mt19937 and the draws, judging, wife points, junk, attacks
# and counters, bot and autoplay, the frame order of an update, the win rules) that shares no code
# with the engine and runs none of it, plus two digests over many wife values and normal draws.
#
#   python3 tests/engine/golden_battle.py
#
# It prints the numbers in the test's own notation; they were pasted into the test by hand. Plain
# Python floats are IEEE doubles that are never fused into multiply-adds, and math.exp, math.log
# and math.sqrt come from the same C library the game links, so the engine must agree bit for bit.
# Only what these two battles reach is modelled: taps, a chart, bot battle mode, junk on.
import math
import struct

# ------------------------------------------------------------------ mt19937 and the draws


class MT19937:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            prev = self.mt[i - 1]
            self.mt[i] = (1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF
        self.index = 624

    def twist(self):
        mt = self.mt
        for i in range(624):
            y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
            mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
        self.index = 0

    def __call__(self):
        if self.index >= 624:
            self.twist()
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF


def check_mt():
    # The C++ standard fixes the 10000th output of a default-seeded mt19937.
    rng = MT19937(5489)
    for _ in range(9999):
        rng()
    assert rng() == 4123659995


def uniform(rng):
    a = rng()
    b = rng()
    u = (a + b * 2**32) / 2**64  # exact integer, one correctly rounded division
    if u >= 1.0:
        u = math.nextafter(1.0, 0.0)
    return u


def normal(rng):
    while True:
        x = 2.0 * uniform(rng) - 1.0
        y = 2.0 * uniform(rng) - 1.0
        r2 = x * x + y * y
        if r2 > 1.0 or r2 == 0.0:
            continue
        return y * math.sqrt(-2.0 * math.log(r2) / r2)


def lane_draw(rng):
    return rng() >> 30


# ------------------------------------------------------------------ judging rules

LEFT, DOWN, UP, RIGHT = 0, 1, 2, 3
DANCE, ATTACK, DEFENSE = 0, 1, 2
EMPTY, MISS, BAD, GOOD, GREAT, PERFECT, MARVELOUS = range(7)
RATING_NAMES = ["Empty", "Miss", "Bad", "Good", "Great", "Perfect", "Marvelous"]
KIND_NAMES = ["Dance", "Attack", "Defense"]
LANE_NAMES = ["Left", "Down", "Up", "Right"]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def wife_points(e):
    if e <= 5.0:
        return 2.0
    if e <= 65.0:
        x = (65.0 - e) / 22.7
        t = 1.0 / (0.3275911 * x + 1.0)
        a1, a2, a3, a4, a5 = 0.254829592, -0.284496736, 1.421413741, -1.453152027, 1.061405429
        return 2.0 * (1.0 - ((((a5 * t + a4) * t + a3) * t + a2) * t + a1) * t * math.exp(-x * x))
    if e <= 180.0:
        return (e - 65.0) * (-5.5) / 115.0
    return -5.5


def rate(d):
    if d <= 0.0225:
        return MARVELOUS
    if d <= 0.045:
        return PERFECT
    if d <= 0.09:
        return GREAT
    if d <= 0.135:
        return GOOD
    return BAD


BURST_GAIN = {
    DANCE: {MARVELOUS: 5, PERFECT: 4, GREAT: 3, GOOD: 1},
    ATTACK: {MARVELOUS: 10, PERFECT: 9, GREAT: 6, GOOD: 3},
    DEFENSE: {MARVELOUS: 8, PERFECT: 7, GREAT: 5, GOOD: 2},
}


def burst_gain(rating, kind):
    default = 0 if kind == DANCE else 1
    return BURST_GAIN[kind].get(rating, default)


class Note:
    def __init__(self, time, lane, beat):
        self.time = time
        self.lane = lane
        self.beat = beat
        self.kind = DANCE
        self.judged = False


class Event:
    def __init__(self):
        self.rating = EMPTY
        self.kind = ATTACK
        self.lane = LEFT
        self.offset = 0.0
        self.power = 0
        self.cleared = 0


class Board:
    def __init__(self):
        self.notes = []
        self.queue = []  # [lane, count, landTime], ordered by landTime, ties in queueing order
        self.junk = [0, 0, 0, 0]
        self.junk_enabled = True
        self.score = 0
        self.combo = 0
        self.max_combo = 0
        self.counts = [0] * 7
        self.wife = 0.0
        self.wife_max = 0.0
        self.health = 100
        self.burst = 0.0  # single precision
        self.log = []  # (rating, offset, lane, kind) of every judged note, in judging order

    def heal(self, n):
        self.health = min(100, self.health + max(0, n))

    def damage(self, n):
        self.health = max(0, self.health - max(0, n))

    def add_burst(self, amount):
        self.burst = min(100.0, max(0.0, f32(self.burst + amount)))

    def refresh_score(self):
        if self.wife_max <= 0.0:
            self.score = 1000000
            return
        r = self.wife / self.wife_max
        if not math.isfinite(r) or r < 0.0:
            self.score = 0
        elif r >= 1.0:
            self.score = 1000000
        else:
            self.score = int(math.floor((r + 2.220446049250313e-16) * 1000000.0))

    def total_junk(self):
        return sum(self.junk)

    def total_queued(self):
        return sum(entry[1] for entry in self.queue)

    def pressure(self):
        return self.total_junk() + self.total_queued()

    def land(self, lane, count):
        before = self.junk[lane]
        after = min(before + count, 8)
        added = max(0, after - before)
        self.junk[lane] = max(before, after)
        self.damage((count - added) * 8)
        return added

    def add_junk_to_lane(self, lane, count):
        if not self.junk_enabled or count < 1:
            return 0
        return self.land(lane, count)

    def queue_junk(self, lane, count, now, delay):
        if not self.junk_enabled or count < 1:
            return 0
        land_time = now + max(0.0, delay)
        at = len(self.queue)
        while at > 0 and self.queue[at - 1][2] > land_time:
            at -= 1
        self.queue.insert(at, [lane, count, land_time])
        return count

    def clear_queued(self, lane, count):
        if not self.queue:
            return 0
        n = max(0, count)
        taken = 0
        for entry in self.queue:
            if n <= 0:
                break
            if entry[0] != lane or entry[1] <= 0:
                continue
            take = min(n, entry[1])
            entry[1] -= take
            n -= take
            taken += take
        self.queue = [entry for entry in self.queue if entry[1] > 0]
        return taken

    def most_queued_lane(self):
        best, best_units = None, 0
        for lane in range(4):
            units = sum(entry[1] for entry in self.queue if entry[0] == lane)
            if units > best_units:
                best, best_units = lane, units
        return best

    def most_landed_lane(self):
        best, best_units = None, 0
        for lane in range(4):
            if self.junk[lane] > best_units:
                best, best_units = lane, self.junk[lane]
        return best

    def clear_pressure(self, lane, count):
        if count <= 0:
            return 0
        remaining = count
        cleared = self.clear_queued(lane, remaining)
        remaining -= cleared
        while remaining > 0 and self.total_queued() > 0:
            taken = self.clear_queued(self.most_queued_lane(), remaining)
            remaining -= taken
            cleared += taken
        taken = min(remaining, self.junk[lane])
        self.junk[lane] -= taken
        remaining -= taken
        cleared += taken
        while remaining > 0 and self.total_junk() > 0:
            most = self.most_landed_lane()
            taken = min(remaining, self.junk[most])
            self.junk[most] -= taken
            remaining -= taken
            cleared += taken
        return cleared

    def clear_random_junk(self, count, rng):
        cleared = 0
        for _ in range(count):
            if self.total_junk() <= 0:
                break
            for _ in range(8):
                lane = lane_draw(rng)
                if self.junk[lane] > 0:
                    self.junk[lane] -= 1
                    cleared += 1
                    break
        return cleared

    def resolve_queued(self, now):
        waiting = []
        for entry in self.queue:
            if entry[2] > now:
                waiting.append(entry)
            else:
                self.land(entry[0], entry[1])
        self.queue = waiting

    def judge(self, index, time, override):
        note = self.notes[index]
        if override is not None and note.kind != DANCE:
            note.kind = override
        note.judged = True
        old_score = self.score
        offset = time - note.time
        d = abs(offset)
        e = abs(1000.0 * offset)
        rating = rate(d)
        self.counts[rating] += 1
        power = 2 if rating in (MARVELOUS, PERFECT) else 1
        self.wife += wife_points(e)
        self.wife_max += 2.0
        if rating in (GREAT, PERFECT, MARVELOUS):
            self.combo += 1
        else:
            self.combo = 0
        self.max_combo = max(self.max_combo, self.combo)
        self.refresh_score()
        event = Event()
        event.rating = rating
        event.kind = note.kind
        event.lane = note.lane
        event.offset = offset
        if note.kind == ATTACK:
            event.power = power
        elif note.kind == DEFENSE:
            event.cleared = self.clear_pressure(note.lane, power)
            self.heal(2 if power == 2 else 1)
        elif power == 2:
            self.heal(1)
        self.add_burst(burst_gain(rating, note.kind))
        self.log.append((rating, offset, note.lane, note.kind))
        return event

    def miss(self, index):
        note = self.notes[index]
        note.judged = True
        self.combo = 0
        self.counts[MISS] += 1
        self.wife += -5.5
        self.wife_max += 2.0
        self.refresh_score()
        self.damage(7 if note.kind == DEFENSE else 5)
        self.add_burst(-8.0)
        if note.kind in (ATTACK, DEFENSE):
            self.add_junk_to_lane(note.lane, 1)
        event = Event()
        event.rating = MISS
        event.kind = note.kind
        event.lane = note.lane
        event.offset = 0.18
        self.log.append((MISS, 0.18, note.lane, note.kind))
        return event

    def update_misses(self, time):
        for i, note in enumerate(self.notes):
            if not note.judged and time - note.time > 0.18:
                self.miss(i)

    def due(self, time):
        for i, note in enumerate(self.notes):
            if not note.judged and note.time <= time:
                return i
        return None

    def auto_resolve(self, time, skill, rng, override):
        index = self.due(time)
        if index is None:
            return Event()
        note = self.notes[index]
        if note.kind == DANCE:
            override = None
        u = uniform(rng)
        if u > skill:
            return self.miss(index)
        if skill >= 0.999:
            return self.judge(index, note.time, override)
        sigma = (1.0 - skill) * 0.07 + 0.04
        offset = normal(rng) * sigma
        if abs(offset) > 0.18:
            return self.miss(index)
        return self.judge(index, note.time + offset, override)

    def has_unjudged(self):
        return any(not note.judged for note in self.notes)


STEADY, AGGRESSIVE, DEFENSIVE, CHAOTIC = range(4)
PERSONALITY_NAMES = ["Steady", "Aggressive", "Defensive", "Chaotic"]


class Match:
    def __init__(self, chart, personality, skill, autoplay, no_fail_p1):
        self.rng = MT19937(20260514)
        self.p1 = Board()
        self.p2 = Board()
        self.song_time = 0.0
        self.personality = personality
        self.bot_skill = skill
        self.autoplay = autoplay
        self.no_fail_p1 = no_fail_p1
        self.running = True
        self.summary = None
        self.bursts = 0
        self.last_note_time = max(t for t, _, _ in chart)
        for board in (self.p1, self.p2):
            board.notes = [Note(t, lane, beat) for t, lane, beat in chart]
            counter, remembered = 0, -1.0
            for note in board.notes:
                if abs(note.beat - remembered) > 0.0001:
                    counter += 1
                    remembered = note.beat
                note.kind = DEFENSE if counter % 5 == 0 else ATTACK

    # -- attacks and defense
    def apply_attack(self, attacker, opponent, event):
        if event.kind != ATTACK:
            return
        if event.power > 0:
            n = event.power
            top = event.rating in (PERFECT, MARVELOUS)
            if attacker.combo >= 12 and top:
                event.power = opponent.queue_junk(event.lane, n, self.song_time, 2.2575)
            elif n == 1:
                event.power = opponent.queue_junk(event.lane, 1, self.song_time, 2.15)
            else:
                q = opponent.queue_junk(event.lane, 1, self.song_time, 2.15)
                q += opponent.queue_junk(3 - event.lane, 1, self.song_time, 2.15 + 0.3)
                event.power = q
            if top:
                attacker.heal(1)
        else:
            event.power = 0

    def apply_counter(self, defender, opponent, event):
        if event.kind != DEFENSE or event.cleared <= 0 or not (BAD <= event.rating <= MARVELOUS):
            return
        stressed = defender.pressure() > 2 or defender.health <= 40
        if event.rating in (PERFECT, MARVELOUS):
            n = 2 if (stressed and event.cleared > 1) else 1
        elif stressed and event.cleared > 1:
            n = 1
        else:
            return
        event.power = opponent.queue_junk(event.lane, n, self.song_time, 1.892)

    # -- bot
    def bot_choice(self, kind):
        if kind not in (ATTACK, DEFENSE):
            return None
        threshold = {STEADY: 2, AGGRESSIVE: 4, DEFENSIVE: 1, CHAOTIC: 3}[self.personality]
        pressure = self.p2.pressure()
        if pressure > 0 and pressure >= threshold:
            return DEFENSE
        if pressure > 0 and self.p2.health <= 55:
            return DEFENSE
        return ATTACK

    def autoplay_choice(self):
        return DEFENSE if self.p1.pressure() > 0 else ATTACK

    def bot_skill_for(self, kind):
        skill = self.bot_skill
        if self.personality == AGGRESSIVE:
            skill += 0.10 if kind == ATTACK else -0.06
        elif self.personality == DEFENSIVE:
            skill += 0.12 if kind == DEFENSE else -0.05
        elif self.personality == CHAOTIC:
            skill += uniform(self.rng) * 0.4 - 0.22
        return min(1.0, max(0.1, skill))

    def bot_should_burst(self):
        if not self.running or self.p2.burst < 100.0:
            return False
        pressure = self.p2.pressure()
        if self.personality == STEADY:
            return pressure > 3 or self.p1.health < 36
        if self.personality == AGGRESSIVE:
            return self.p1.health < 81 or self.p2.combo > 11
        if self.personality == DEFENSIVE:
            return pressure > 1 or self.p2.health < 71
        if pressure > 4 or self.p1.health < 46:
            return True
        return uniform(self.rng) < 0.16

    def bot_burst(self):
        self.bursts += 1
        self.p2.burst = 0.0
        self.p2.clear_random_junk(3, self.rng)
        for i in range(5):
            self.p1.queue_junk(i % 4, 1, self.song_time, 1.65 + 0.16 * i)
        self.resolve_win()

    def update_bot(self):
        while True:
            index = self.p2.due(self.song_time)
            if index is None:
                break
            choice = self.bot_choice(self.p2.notes[index].kind)
            skill = self.bot_skill_for(choice if choice is not None else DANCE)
            event = self.p2.auto_resolve(self.song_time, skill, self.rng, choice)
            if BAD <= event.rating <= MARVELOUS:
                self.apply_attack(self.p2, self.p1, event)
                self.apply_counter(self.p2, self.p1, event)
        if self.bot_should_burst():
            self.bot_burst()

    def update_automated(self):
        while True:
            i1 = self.p1.due(self.song_time)
            i2 = self.p2.due(self.song_time)
            if i1 is None and i2 is None:
                break
            c1 = self.autoplay_choice() if i1 is not None else None
            c2 = self.bot_choice(self.p2.notes[i2].kind) if i2 is not None else None
            e1, e2 = Event(), Event()
            if i1 is not None:
                e1 = self.p1.auto_resolve(self.song_time, 1.0, self.rng, c1)
            if i2 is not None:
                skill = self.bot_skill_for(c2 if c2 is not None else DANCE)
                e2 = self.p2.auto_resolve(self.song_time, skill, self.rng, c2)
            if e1.rating == EMPTY and e2.rating == EMPTY:
                break
            if BAD <= e1.rating <= MARVELOUS:
                self.apply_attack(self.p1, self.p2, e1)
                self.apply_counter(self.p1, self.p2, e1)
            if BAD <= e2.rating <= MARVELOUS:
                self.apply_attack(self.p2, self.p1, e2)
                self.apply_counter(self.p2, self.p1, e2)
        if self.bot_should_burst():
            self.bot_burst()

    # -- rounds
    @staticmethod
    def value(board):
        v = board.health * 25 + board.score + board.max_combo * 12 - 55 * board.pressure()
        return (v + 2**31) % 2**32 - 2**31

    def finish(self, winner, reason):
        self.running = False
        self.summary = dict(
            duration=self.song_time, reason=reason, winner=winner,
            playerValue=self.value(self.p1), opponentValue=self.value(self.p2),
            playerPressure=self.p1.pressure(), opponentPressure=self.p2.pressure(),
            playerScore=self.p1.score, opponentScore=self.p2.score,
            playerMaxCombo=self.p1.max_combo, opponentMaxCombo=self.p2.max_combo)

    def tiebreak_winner(self):
        return 2 if self.value(self.p1) < self.value(self.p2) else 1

    def resolve_win(self):
        if not self.running:
            return
        if self.p1.health <= 0 and not self.no_fail_p1:
            self.finish(2 if self.p2.health > 0 else 1, "health")
            return
        if self.p2.health <= 0:
            self.finish(1, "OpponentHealthDepleted")
            return
        if self.song_time > self.last_note_time + 2.0 and not self.p1.has_unjudged() and not self.p2.has_unjudged():
            self.finish(self.tiebreak_winner(), "ChartComplete")
            return
        if self.song_time >= 120.0:
            self.finish(self.tiebreak_winner(), "TimeLimit")

    def update(self, dt):
        if not self.running:
            return
        self.song_time += dt
        if self.autoplay:
            self.update_automated()
        else:
            self.update_bot()
        if not self.running:
            return
        self.p1.update_misses(self.song_time)
        self.p2.update_misses(self.song_time)
        self.p1.resolve_queued(self.song_time)
        self.p2.resolve_queued(self.song_time)
        self.resolve_win()


# ------------------------------------------------------------------ output

FRAME = 1.0 / 64.0


def cxx_double(x):
    return repr(float(x))


def run(name, chart, personality, skill, autoplay, no_fail_p1):
    match = Match(chart, personality, skill, autoplay, no_fail_p1)
    frames = 0
    while match.running and frames < 100000:
        match.update(FRAME)
        frames += 1
    print(f"// ---- {name}: {PERSONALITY_NAMES[personality]} bot at skill {skill}, autoplay {autoplay}")
    for label, board in (("P1", match.p1), ("P2", match.p2)):
        print(f"// {label} notes in judging order: rating, offset (s), lane, kind")
        for rating, offset, lane, kind in board.log:
            print(f"    {{HitRating::{RATING_NAMES[rating]}, {cxx_double(offset)}, Direction::{LANE_NAMES[lane]}, "
                  f"NoteKind::{KIND_NAMES[kind]}}},")
        print(f"//   end: {{{board.health}, {board.burst!r}f, {{{', '.join(map(str, board.junk))}}}, "
              f"{board.total_queued()}, {board.wife!r}, {board.score}, {board.max_combo}}}")
    m = match.summary
    print(f"// summary: {{{m['duration']!r}, RoundEndReason::{m['reason']}, {m['winner']}, {m['playerValue']}, "
          f"{m['opponentValue']}, {m['playerPressure']}, {m['opponentPressure']}, {m['playerScore']}, "
          f"{m['opponentScore']}, {m['playerMaxCombo']}, {m['opponentMaxCombo']}}}, bot bursts {match.bursts}")
    print()


def fnv1a(values):
    h = 0xCBF29CE484222325
    for v in values:
        for byte in struct.pack("<d", v):
            h ^= byte
            h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def digests():
    wife = [wife_points(abs(1000.0 * (i * 1e-6))) for i in range(180001)]
    rng = MT19937(20260514)
    normals = [normal(rng) for _ in range(200000)]
    print(f"// wife points of offsets i * 1e-6 s, i = 0..180000: FNV-1a 64 {fnv1a(wife):#018x}")
    print(f"//   samples: i=5001 {wife[5001]!r}, i=30000 {wife[30000]!r}, i=64999 {wife[64999]!r}")
    print(f"// 200,000 standard normals from mt19937(20260514): FNV-1a 64 {fnv1a(normals):#018x}")
    print(f"//   first three: {normals[0]!r} {normals[1]!r} {normals[2]!r}")
    print()


# The chart of both battles: (time s, lane, beat), 120 BPM from 2 s, chords on beats 3 and 9.
# Battle kinds by distinct beat: the 5th and 10th distinct beats (beats 4 and 9) are defense notes.
CHART = []
LANES = [LEFT, DOWN, UP, RIGHT, UP, DOWN, LEFT, RIGHT, DOWN, UP, LEFT, RIGHT, UP, DOWN]
for beat, lane in enumerate(LANES):
    CHART.append((2.0 + 0.5 * beat, lane, float(beat)))
    if beat in (3, 9):
        CHART.append((2.0 + 0.5 * beat, 3 - lane, float(beat)))
CHART.sort(key=lambda note: (note[0], note[1]))  # a chart's order: time, then lane

if __name__ == "__main__":
    check_mt()
    digests()
    run("battle A", CHART, CHAOTIC, 0.5, autoplay=True, no_fail_p1=False)
    run("battle B", CHART, DEFENSIVE, 0.5, autoplay=False, no_fail_p1=True)
