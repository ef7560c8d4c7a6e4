#!/usr/bin/env python3
"""Bounds of every cost on hostile inputs and on the fuzz seeds.

    python3 bench/bounds.py [--tool build/release/mmlscribe] [--seeds fuzz/corpus] [--quick]

Runs the command line on each input under /usr/bin/time -v, in a folder of
its own under build/bounds/, with the switches that make it costly, and
prints one row per run: exit status, input bytes, events, output bytes,
wall time, peak resident memory and the memory bound input + 48 B/event +
64 MiB. Each fuzz seed is run with the switches of its first line
(fuzz/fuzzcase.h). Then scaling series: each hostile shape at
1x, 2x and 4x its size, with the time per MiB of input + output, which
stays flat when the time is linear in input + output.

Each hostile input is also run on one processor (taskset -c 0), and the
run on every processor must take at most 1.5 times as long (and 0.1 s);
those marked so must end at the default output limit, however much padding
follows their music. The sixteen conversions at once (bench/convertmany)
share one process: their peak must stay within sixteen bounds.

Exits 1 when a run passes the memory bound, ends by a signal, takes more
than 1.5 times its one-processor time, does not stop at the limit where it
should, or a series grows by more than 3x per MiB from 1x to 4x.
"""

import argparse
import os
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20


# --- Standard MIDI File bytes -------------------------------------------------

def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data


def smf(fmt, tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(
        chunk(b"MTrk", t) for t in tracks)


END = b"\x00\xff\x2f\x00"


def endless46(_scale):
    # division 8, a one-tick measure, one long delta: a block every tick.
    return bytes.fromhex("4d546864000000060000000100084d54726b0000001800ff58040105180800903c4001803c00"
                         "87ffffff7e903c40")


def endless34(_scale):
    return bytes.fromhex("4d546864000000060000000100014d54726b0000000c00903c4087ffffff7e803c00")


def stacked(scale, voices=2000, length=20000):
    # voices notes at once, twice, far apart, on one channel, over one-tick
    # measures: /V gives each a voice of its own, with a rest in every block
    # between.
    events = vlq(0) + b"\xff\x58\x04\x01\x05\x18\x08"
    for at in (0, length * scale):
        for i in range(voices):
            events += vlq(at if i == 0 else 0) + bytes([0x90, i % 128, 1 + i % 127])
        for i in range(voices):
            events += vlq(1 if i == 0 else 0) + bytes([0x80, i % 128, 0])
    return smf(0, [events + END], 8)


def stackedseries(scale):
    return stacked(scale, 500, 2000)


def stackedtempo(scale):
    # stacked notes under a tempo change every tick.
    n = 1000 * scale
    events = b""
    for i in range(n):
        events += vlq(0) + bytes([0x90, i % 128, 1 + i % 127])
    for _ in range(n):
        events += vlq(1) + b"\xff\x51\x03\x07\xa1\x20"
    for i in range(n):
        events += vlq(0) + bytes([0x80, i % 128, 0])
    return smf(0, [events + END], 96)


def ktracks(scale):
    # k tracks each with one long note, k tempo changes in track 0: every
    # tempo line is labelled with every track still sounding.
    k = 2000 * scale
    master = b"".join(vlq(1) + b"\xff\x51\x03\x07\xa1\x20" for _ in range(k)) + END
    track = vlq(0) + b"\x90\x3c\x40" + vlq(k + 1) + b"\x80\x3c\x00" + END
    return smf(1, [master] + [track] * k, 96)


def ktexts(scale):
    # k tracks each holding one note, k text events in track 0.
    k = 15000 * scale
    master = b"".join(vlq(1) + b"\xff\x01\x01\x41" for _ in range(k)) + END
    track = vlq(0) + b"\x90\x3c\x40" + vlq(k + 1) + b"\x80\x3c\x00" + END
    return smf(1, [master] + [track] * k, 96)


def regression(name):
    with open(os.path.join(ROOT, "fuzz", "regressions", name), "rb") as f:
        return seedcase(f.read())[1]


def slowunit(_scale):
    # The fuzzer's 491 bytes that took 417 MB and 16 to 35 s on threads.
    return regression("threads-slow-unit")


def padded(_scale):
    # 1 KiB of music (1.5 GB of output under /V), then 7 MiB of zeros.
    return regression("padded-music-voices") + bytes(7 << 20)


def opennotes(_scale, count=333000):
    # One track of notes that never end: under /V each is a voice of its
    # own, written in one block of one range.
    events = b"".join(vlq(1) + bytes([0x90, i % 128, 1 + i % 127]) for i in range(count))
    return smf(0, [events + END], 96)


# Those that must stop at the default output limit, with its diagnostic.
LIMITED = {"slowunit", "padded"}
OUTPUTLIMIT = "\u51fa\u529b\u304c\u4e0a\u9650".encode("shift_jis")

HOSTILE = [
    # name, maker, switch sets
    ("slowunit", slowunit, [["/V", "/Q"], ["/S1", "/V", "/Q"]]),
    ("padded", padded, [["/V"], []]),
    ("opennotes", opennotes, [["/V"]]),
    ("endless46", endless46, [[], ["/V", "/Q"], ["/S2147483647"], ["/M"]]),
    ("endless34", endless34, [[], ["/P"], ["/S2147483647"]]),
    ("stacked", stacked, [["/V"], ["/V", "/P"], ["/V", "/Q"], ["/M"]]),
    ("stackedtempo", stackedtempo, [["/V"], ["/V", "/P"]]),
    ("ktracks", ktracks, [[], ["/V"], ["/P"], ["/M"]]),
    ("ktexts", ktexts, [[], ["/P"]]),
]

SERIES = [("stacked", stackedseries, ["/V"]), ("ktracks", ktracks, []), ("ktexts", ktexts, [])]


# --- Events, counted as the reader counts them --------------------------------

def countevents(data):
    """Events the reader stores (meta and end of track included); stops
    where the reader would fail."""
    if len(data) < 14 or data[:4] != b"MThd":
        return 0
    tracks = struct.unpack(">H", data[10:12])[0]
    pos, events = 14, 0
    for _ in range(tracks):
        if pos + 8 > len(data) or data[pos:pos + 4] != b"MTrk":
            return events
        length = struct.unpack(">i", data[pos + 4:pos + 8])[0]
        pos += 8
        start, running = pos, None

        def quantity():
            nonlocal pos
            value = 0
            while pos < len(data):
                byte = data[pos]
                pos += 1
                value = ((value << 7) | (byte & 0x7F)) & 0xFFFFFFFF
                if byte < 0x80:
                    return value - (1 << 32) if value >= 1 << 31 else value
            raise IndexError

        try:
            while pos - start < length:
                quantity()
                if pos >= len(data):
                    return events
                status = data[pos]
                if status >= 0x80:
                    pos += 1
                    running = status
                elif running is None:
                    return events
                kind = running
                # Under running status the byte in status position begins
                # the rest of the event, so the rest is read from pos alike.
                if kind == 0xFF:
                    pos += 1  # the type
                    n = quantity()
                    pos += max(n, 0)
                elif kind >= 0xF0:
                    n = quantity()
                    pos += max(n, 0)
                else:
                    pos += 1 if 0xC0 <= kind <= 0xDF else 2
                if pos > len(data):
                    return events
                events += 1
        except IndexError:
            return events
    return events


# --- Fuzz seeds ----------------------------------------------------------------

def seedcase(case):
    """A fuzz case's switches (the words of its first line that begin with a
    slash; see fuzz/fuzzcase.h) and its file, or None without a first line."""
    end = case.find(b"\n")
    if end < 0:
        return None
    words = case[:end].decode("latin-1").split(" ")
    return [w for w in words if w.startswith("/")], case[end + 1:]


# --- Runs ----------------------------------------------------------------------

def run(tool, folder, name, data, switches, prefix=()):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".mid")
    with open(path, "wb") as f:
        f.write(data)
    out = path + ".mml"
    if os.path.exists(out):
        os.remove(out)
    report = os.path.join(folder, "time.txt")
    t0 = time.monotonic()
    command = list(tool) if isinstance(tool, list) else [tool]
    p = subprocess.run(list(prefix) + ["/usr/bin/time", "-v", "-o", report] + command + [path] + switches,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - t0
    rss = 0
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                rss = int(line.split(":")[1]) * 1024
            if "Command terminated by signal" in line:
                p.returncode = 128 + int(line.split()[-1])
    written = os.path.getsize(out) if os.path.exists(out) else 0
    if os.path.exists(out):
        os.remove(out)
    events = countevents(data)
    return {"status": p.returncode, "input": len(data), "events": events, "output": written,
            "time": wall, "rss": rss, "bound": len(data) + 48 * events + 64 * MIB,
            "limited": OUTPUTLIMIT in p.stderr}


def row(label, r):
    ok = r["rss"] <= r["bound"] and r["status"] in (0, 1)
    print("| %s | %d | %d | %d | %d | %.3f | %.1f | %.1f | %s |" % (
        label, r["status"], r["input"], r["events"], r["output"], r["time"], r["rss"] / MIB, r["bound"] / MIB,
        "ok" if ok else "PASSED THE BOUND"))
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/release/mmlscribe"))
    parser.add_argument("--seeds", default=os.path.join(ROOT, "fuzz/corpus"))
    parser.add_argument("--quick", action="store_true", help="hostile inputs only, no seeds, no series")
    args = parser.parse_args()
    folder = os.path.join(ROOT, "build/bounds")
    good = True

    print("| input, switches | status | input B | events | output B | time s | peak MiB | bound MiB | |")
    print("|---|---|---|---|---|---|---|---|---|")
    alone = ["taskset", "-c", "0"]
    for name, make, switchsets in HOSTILE:
        data = make(1)
        for switches in switchsets:
            label = "%s %s" % (name, " ".join(switches))
            r = run(args.tool, folder, name, data, switches)
            good &= row(label, r)
            one = run(args.tool, folder, name, data, switches, alone)
            good &= row(label + " (one processor)", one)
            if r["time"] > 1.5 * one["time"] + 0.1:
                print("%s: %.3f s on every processor, %.3f s on one" % (label, r["time"], one["time"]))
                good = False
            if name in LIMITED and not r["limited"]:
                print("%s did not stop at the default output limit" % label)
                good = False

    # Sixteen library conversions at once in one process.
    many = os.path.join(os.path.dirname(args.tool), "bench", "convertmany")
    if os.path.exists(many):
        for name, switches in (("slowunit", ["/V", "/Q"]), ("padded", ["/V"])):
            data = dict((n, m) for n, m, _ in HOSTILE)[name](1)
            r = run([many, "16"], folder, name, data, switches)
            r["bound"] *= 16
            good &= row("16 at once: %s %s" % (name, " ".join(switches)), r)

    if not args.quick:
        slowest = largest = None
        within = 0
        seeds = sorted(os.listdir(args.seeds))
        for seed in seeds:
            with open(os.path.join(args.seeds, seed), "rb") as f:
                case = f.read()
            if seedcase(case) is None:
                continue
            switches, data = seedcase(case)
            r = run(args.tool, folder, "seed", data, switches)
            if r["rss"] <= r["bound"] and r["status"] in (0, 1):
                within += 1
            else:
                good &= row("seed %s %s" % (seed, " ".join(switches)), r)
            if slowest is None or r["time"] > slowest[1]:
                slowest = (seed, r["time"])
            if largest is None or r["rss"] > largest[1]:
                largest = (seed, r["rss"])
        print()
        print("%d of %d fuzz seeds within their bounds; the slowest: %s, %.3f s; the largest peak: %s, %.1f MiB" % (
            within, len(seeds), slowest[0], slowest[1], largest[0], largest[1] / MIB))
        print()
        print("| series | scale | input B | output B | time s | s per MiB of input + output |")
        print("|---|---|---|---|---|---|")
        for name, make, switches in SERIES:
            perunit = []
            for scale in (1, 2, 4):
                r = run(args.tool, folder, name, make(scale), switches + ["/L0"])
                unit = r["time"] / ((r["input"] + r["output"]) / MIB)
                perunit.append(unit)
                print("| %s %s | %dx | %d | %d | %.3f | %.4f |" % (name, " ".join(switches), scale, r["input"],
                                                                   r["output"], r["time"], unit))
            if perunit[2] > 3 * perunit[0] and perunit[2] * (r["input"] + r["output"]) / MIB > 0.05:
                print("%s grows faster than its input + output" % name)
                good = False
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
