#!/usr/bin/env python3
"""Writes examples/demo.mid: a short two-track tune (format 1, 480 ticks per
quarter note) to try mmlscribe on.

Track 0 holds the tempo, the time signature and the song's name; track 1 a
program change and an eight-bar melody with a rest. Run it again after a
change: python3 examples/makedemo.py
"""

import os
import struct

DIVISION = 480
QUARTER = DIVISION
HALF = 2 * DIVISION


def vlq(value):
    """A variable-length quantity in its shortest form."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data


def meta(delta, kind, data):
    return vlq(delta) + bytes([0xFF, kind]) + vlq(len(data)) + data


def conductor():
    events = meta(0, 0x03, b"mmlscribe demo")
    events += meta(0, 0x51, (500000).to_bytes(3, "big"))  # 120 quarter notes per minute
    events += meta(0, 0x58, bytes([4, 2, 24, 8]))  # 4/4
    events += meta(8 * 4 * QUARTER, 0x2F, b"")
    return events


# Eight bars of 4/4: (MIDI note, length in ticks); None is a rest.
C4, D4, E4, F4, G4, A4 = 60, 62, 64, 65, 67, 69
MELODY = [
    (C4, QUARTER), (C4, QUARTER), (G4, QUARTER), (G4, QUARTER),
    (A4, QUARTER), (A4, QUARTER), (G4, HALF),
    (F4, QUARTER), (F4, QUARTER), (E4, QUARTER), (E4, QUARTER),
    (D4, QUARTER), (D4, QUARTER), (C4, HALF),
    (G4, QUARTER), (G4, QUARTER), (F4, QUARTER), (F4, QUARTER),
    (E4, QUARTER), (E4, QUARTER), (D4, QUARTER), (None, QUARTER),
    (F4, QUARTER), (F4, QUARTER), (E4, QUARTER), (E4, QUARTER),
    (D4, QUARTER), (D4, QUARTER), (C4, HALF),
]


def melody():
    channel = 0
    events = meta(0, 0x03, b"Melody")
    events += vlq(0) + bytes([0xC0 | channel, 73])  # flute
    wait = 0
    status = None
    for note, length in MELODY:
        if note is None:
            wait += length
            continue
        # Note on, then a note on with velocity 0 as its end, both under one
        # running status as most sequencers write them.
        events += vlq(wait)
        if status != 0x90 | channel:
            status = 0x90 | channel
            events += bytes([status])
        events += bytes([note, 100])
        gate = length * 7 // 8
        events += vlq(gate) + bytes([note, 0])
        wait = length - gate
    events += meta(wait, 0x2F, b"")
    return events


def main():
    header = struct.pack(">HHH", 1, 2, DIVISION)
    data = chunk(b"MThd", header) + chunk(b"MTrk", conductor()) + chunk(b"MTrk", melody())
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.mid")
    with open(path, "wb") as f:
        f.write(data)
    print("wrote", path, len(data), "bytes")


if __name__ == "__main__":
    main()
