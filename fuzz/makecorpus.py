#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harness into fuzz/corpus/.

Each seed is the harness's line of switches (see fuzz/fuzzcase.h) followed by
the bytes of a Standard MIDI File. The seeds reach every path of the reader
(running status after meta and system events, long quantities, time-code
division, zero-length and negative-length chunks, one track and many tracks,
every event and meta type, truncated and malformed files) and the writer
(time signatures, tempo maps, chords, overlaps, odd lengths, the layouts and
switch values), plus the test fixtures, the example and the cases the fuzzer
found (fuzz/regressions). The output depends on
nothing but this script and those files: run it again and the corpus is the
same, byte for byte.

Usage: python3 fuzz/makecorpus.py [output folder]
"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# --- switch line ---------------------------------------------------------------

def case(*switches, threads=1):
    """The harness's first line: the switches as the command line takes them
    and, with threads above 1, the case run on that many (1 to 4), every input
    counting as large."""
    words = list(switches) + (["threads=%d" % threads] if threads > 1 else [])
    return (" ".join(words) + "\n").encode()


DEFAULT = case()


# --- file bytes ----------------------------------------------------------------

def be(value, size):
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "big")


def vlq(value):
    """A variable-length quantity in its shortest form."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def header(fmt, tracks, division, length=6):
    return b"MThd" + be(length, 4) + be(fmt, 2) + be(tracks, 2) + be(division, 2)


def chunk(events, length=None):
    """A track chunk; length overrides the declared length."""
    if length is None:
        length = len(events)
    return b"MTrk" + be(length, 4) + events


def ev(delta, *rest):
    return vlq(delta) + bytes(rest)


def meta(delta, mtype, data=b""):
    return vlq(delta) + bytes([0xFF, mtype]) + vlq(len(data)) + bytes(data)


def tempo(delta, microseconds):
    return meta(delta, 0x51, be(microseconds, 3))


def timesig(delta, nn, dd, cc=24, bb=8):
    return meta(delta, 0x58, bytes([nn, dd, cc, bb]))


def eot(delta=0):
    return meta(delta, 0x2F)


def note(delta, channel, key, length, velocity=100):
    """Note on at delta, note off length ticks later."""
    return ev(delta, 0x90 | channel, key, velocity) + ev(length, 0x80 | channel, key, 64)


def smf(fmt, division, *tracks):
    return header(fmt, len(tracks), division) + b"".join(chunk(t) for t in tracks)


def single(events, division=480, fmt=0):
    return smf(fmt, division, events)


# --- seeds ---------------------------------------------------------------------

def reader_seeds():
    seeds = {}

    # The two worked examples of the reader.
    ex1 = (ev(0, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20) + ev(0, 0xC0, 0x05) + ev(0, 0x91, 0x40, 0x64) +
           ev(0, 0x90, 0x3C, 0x64) + bytes([0x60, 0x3C, 0x00]) + ev(0, 0x81, 0x40, 0x40) +
           bytes([0x83, 0x60, 0xFF, 0x2F, 0x00]))
    seeds["reader-example-format0"] = single(ex1, 96)
    t0 = timesig(0, 4, 2) + tempo(0, 500000) + eot()
    t1 = (meta(0, 0x21, b"\x00") + ev(0, 0xC3, 0x10) + ev(0, 0x93, 0x3C, 0x64) + ev(480, 0x3C, 0x00) +
          eot())
    seeds["reader-example-format1"] = smf(1, 480, t0, t1)

    # Running status after a meta event: the data byte is the next meta type.
    seeds["reader-runningstatus-meta"] = single(
        meta(0, 0x01, b"AB") + bytes([0x00, 0x03, 0x01, 0x43]) + bytes([0x10, 0x06, 0x02, 0x4D, 0x4B]) +
        note(0, 0, 60, 480) + eot(480))
    # Running status after system events: the data byte is the next length.
    seeds["reader-runningstatus-sysex"] = single(
        ev(0, 0xF0, 0x03, 0x43, 0x10, 0xF7) + bytes([0x00, 0x02, 0x01, 0x02]) + ev(0, 0xF7, 0x02, 0x01, 0x02) +
        bytes([0x00, 0x00]) + note(10, 1, 62, 240) + eot(240))
    # Running status across channel kinds, velocity-0 note on as note off.
    seeds["reader-runningstatus-notes"] = single(
        ev(0, 0x90, 60, 100) + ev(0, 64, 100) + ev(0, 67, 100) + ev(480, 60, 0) + ev(0, 64, 0) + ev(0, 67, 0) +
        ev(0, 0xB0, 7, 100) + ev(0, 10, 64) + ev(0, 0xE0, 0, 64) + ev(10, 0x7F, 0x7F) + ev(0, 0xC0, 1) +
        ev(0, 2) + ev(0, 0xD0, 50) + ev(5, 60) + eot(480))
    # Later tracks: their meta events and running meta status go to the track's list.
    seeds["reader-runningstatus-multitrack"] = smf(
        1, 480, tempo(0, 500000) + bytes([0x00, 0x01, 0x01, 0x41]) + eot(),
        meta(0, 0x03, b"T1") + bytes([0x00, 0x01, 0x01, 0x42]) + note(0, 5, 60, 480) + ev(0, 0x95, 62, 90) +
        ev(240, 62, 0) + eot(),
        ev(0, 0xF0, 0x01, 0xF7) + bytes([0x00, 0x01, 0xF7]) + note(0, 9, 36, 120) + eot())

    # Long quantities: four bytes, five bytes (bits lost, negative), and more.
    seeds["reader-quantity4-delta"] = single(bytes([0x81, 0x80, 0x80, 0x00, 0x90, 60, 100]) +
                                             ev(96, 0x80, 60, 0) + eot())
    seeds["reader-quantity4-metalength"] = single(bytes([0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x00]) +
                                                  note(0, 0, 60, 96) + eot())
    seeds["reader-quantity4-zero"] = single(bytes([0x80, 0x80, 0x80, 0x00, 0x90, 60, 100]) +
                                            ev(96, 0x80, 60, 0) + eot())
    seeds["reader-quantity5-negativedelta"] = single(
        note(960, 0, 60, 480) + bytes([0x8F, 0xFF, 0xFF, 0xFF, 0x7F]) + ev(0, 0x90, 62, 100) +
        ev(240, 0x80, 62, 0) + eot(960))
    seeds["reader-quantity5-negativemetalength"] = single(
        bytes([0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F]) + note(0, 0, 60, 96) + eot())
    seeds["reader-quantity5-negativesysexlength"] = single(
        bytes([0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F]) + note(0, 0, 60, 96) + eot())
    seeds["reader-quantity5-hugesysexlength"] = single(
        bytes([0x00, 0xF0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x02]))
    seeds["reader-quantity-long"] = single(
        bytes([0x00]) + bytes([0xFF, 0x01]) + bytes([0x80] * 12 + [0x02]) + b"AB" + bytes([0x80] * 20 + [0x10]) +
        bytes([0x90, 60, 100]) + ev(96, 0x80, 60, 0) + eot())
    # Running tick sums that pass bit 31.
    seeds["reader-tick-wrap"] = single(
        bytes([0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100]) + ev(0x7F, 0x80, 60, 0) +
        bytes([0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 62, 100]) + ev(10, 0x80, 62, 0) + eot())
    seeds["reader-tick-max"] = single(
        bytes([0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00]), 480)

    # Time-code division, and divisions at the edges.
    body = tempo(0, 500000) + note(0, 0, 60, 480) + note(0, 1, 64, 960) + eot(480)
    seeds["reader-division-timecode"] = single(body, 0xE728)
    seeds["reader-division-8000"] = single(body, 0x8000)
    seeds["reader-division-ffff"] = single(body, 0xFFFF)
    seeds["reader-division-0"] = single(body, 0)
    seeds["reader-division-1"] = single(note(0, 0, 60, 1) + note(1, 0, 62, 3) + eot(2), 1)
    seeds["reader-division-3"] = single(note(0, 0, 60, 1) + note(1, 0, 62, 5) + note(0, 0, 64, 7) + eot(2), 3)

    # Zero-length and negative-length chunks, declared lengths that end inside
    # an event, events after the end of track.
    seeds["reader-chunk-zerolength"] = (header(1, 3, 480) + chunk(tempo(0, 500000) + eot()) + chunk(b"") +
                                        chunk(note(0, 0, 60, 480) + eot()))
    seeds["reader-chunk-negativelength"] = (header(1, 3, 480) + chunk(tempo(0, 500000) + eot()) +
                                            b"MTrk" + be(0x80000000, 4) + chunk(note(0, 0, 60, 480) + eot()))
    seeds["reader-chunk-singlezero"] = header(0, 1, 480) + chunk(b"")
    inside = note(0, 0, 60, 480) + ev(0, 0xFF, 0x01, 0x05) + b"HELLO" + eot()
    seeds["reader-chunk-endsinsideevent"] = (header(1, 2, 480) + chunk(tempo(0, 500000) + eot()) +
                                             chunk(inside, len(inside) - 6) + eot(100))
    seeds["reader-chunk-shortlength"] = (header(1, 2, 480) + chunk(tempo(0, 500000), 1) +
                                         chunk(note(0, 0, 60, 480) + eot()))
    seeds["reader-events-after-eot"] = single(note(0, 0, 60, 480) + eot() + ev(0, 0x92, 60, 100) +
                                              ev(480, 0x82, 60, 0) + eot())
    seeds["reader-trailing-bytes"] = single(note(0, 0, 60, 480) + eot()) + b"MTrk\x00\x00\x00\x04junkmore"

    # Track counts: none, one in format 1, several in format 0, many.
    seeds["reader-tracks-0"] = header(1, 0, 480)
    seeds["reader-tracks-0-trailing"] = header(0, 0, 480) + chunk(note(0, 0, 60, 480))
    seeds["reader-tracks-1-format1"] = single(note(0, 3, 60, 480) + note(0, 15, 72, 240) + eot(), 480, 1)
    seeds["reader-tracks-3-format0"] = smf(0, 480, tempo(0, 500000) + eot(), note(0, 0, 60, 480) + eot(),
                                           note(240, 1, 64, 480) + eot())
    many = [tempo(0, 600000) + timesig(0, 3, 2) + eot()]
    for i in range(1, 64):
        many.append(note(i * 7, i % 16, 30 + i, 60 + i * 11) + eot())
    seeds["reader-tracks-64"] = smf(1, 96, *many)
    seeds["reader-tracks-300"] = smf(1, 96, *([eot()] + [note(i, 0, 60, 1) for i in range(1, 300)]))
    seeds["reader-tracks-300-empty"] = smf(1, 96, *([b""] * 300))

    # Every channel kind on every channel of a single track.
    allch = b""
    for c in range(16):
        allch += (ev(0, 0x90 | c, 40 + c, 100) + ev(1, 0xA0 | c, 40 + c, 30) + ev(1, 0xB0 | c, 7, c) +
                  ev(1, 0xC0 | c, c) + ev(1, 0xD0 | c, 64) + ev(1, 0xE0 | c, 0, 0x40) +
                  ev(10, 0x80 | c, 40 + c, 0))
    seeds["reader-channels-allkinds"] = single(allch + eot(10), 96)

    # Every system status 0xF0 to 0xFE with its length; in a single track
    # each lands in the channel list of its low four bits.
    sysall = b""
    for s in range(0xF0, 0xFF):
        sysall += ev(1, s, 3, 0x41, s & 0x7F, 0xF7)
    sysall += ev(0, 0xF0, 0) + ev(0, 0xF7, 0)
    seeds["reader-system-allstatus"] = single(sysall + note(0, 0, 60, 96) + eot(), 96)
    seeds["reader-system-multitrack"] = smf(1, 96, tempo(0, 500000) + eot(),
                                            ev(0, 0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7) + ev(0, 0xF5, 1, 0x00) +
                                            note(0, 0, 60, 96) + eot())
    return seeds


def meta_seeds():
    seeds = {}
    # Every meta type 0 to 255 in the master list, with data, then empty.
    allmeta = b""
    for t in range(256):
        allmeta += meta(t % 3, t, bytes([0x41 + t % 26, t, 0x30]))
    for t in range(256):
        allmeta += meta(0, t)
    seeds["meta-alltypes-master"] = single(allmeta + note(0, 0, 60, 480) + eot(480))
    # The same in a later track, where meta events go to the channel list.
    seeds["meta-alltypes-track"] = smf(1, 480, tempo(0, 500000) + eot(),
                                       allmeta + note(0, 0, 60, 480) + eot(480))
    # Texts with bytes that could break a comment or a line.
    texts = [b"plain", b"*/ closes", b"/* opens", b"line\nbreak", b"cr\r\nlf", b"\x00nul\x00", b"\x93\xFC\x97\xCD",
             b"\x82", b"\xff\xfe", b"", b"%d%s%x", b"\\", b"a" * 200]
    tx = b""
    for i, t in enumerate(texts):
        tx += meta(i, 1 + i % 15, t)
    tx += meta(0, 0x02, b"maker name") + meta(0, 0x02, b"") + meta(0, 0x02, b"two\nlines")
    tx += meta(0, 0x7F, bytes([0x00, 0x00, 0x41, 0x01, 0x02])) + meta(0, 0x20, b"\x05") + meta(0, 0x21, b"\x01")
    tx += meta(0, 0x54, bytes([0x60, 0, 3, 0, 0])) + meta(0, 0x00, b"\x00\x01")
    # Every text type with bytes that would close a comment early.
    for t in list(range(1, 16)) + [0x7F]:
        tx += meta(0, t, b"a*/b*/*/c/**/")
    seeds["meta-texts"] = single(tx + note(0, 0, 60, 480) + eot(480))
    # Data longer than any buffer of a single rendering.
    seeds["meta-long-data"] = single(ev(0, 0xF0, 0x84, 0x58) + bytes(range(256)) * 2 + bytes(88) +
                                     meta(0, 0x7F, bytes(range(256)) * 3) + meta(0, 0x01, b"x*/" * 200) +
                                     note(0, 0, 60, 480) + eot())
    seeds["meta-texts-tracks"] = smf(1, 480, tx + eot(), tx + note(0, 0, 60, 480) + eot(480))
    # Tempo events of odd lengths and values.
    tm = (meta(0, 0x51) + meta(0, 0x51, b"\x07") + meta(0, 0x51, b"\x07\xA1") + tempo(0, 0) + tempo(240, 1) +
          tempo(240, 0xFFFFFF) + meta(240, 0x51, b"\x07\xA1\x20\x00") + meta(240, 0x51, b"\x00\x00\x00\x01\x02") +
          tempo(240, 60000000 & 0xFFFFFF) + tempo(0, 250000) + tempo(0, 400000))
    seeds["meta-tempo-odd"] = single(tm + note(0, 0, 60, 1920) + note(0, 1, 64, 960) + eot(960))
    # Key signatures in and out of range.
    ks = b""
    for sf in (-7, -1, 0, 1, 7, -8, 8, 127, -128):
        for mi in (0, 1, 2):
            ks += meta(10, 0x59, bytes([sf & 0xFF, mi]))
    ks += meta(10, 0x59) + meta(10, 0x59, b"\x01") + meta(10, 0x59, b"\x01\x00\x05")
    seeds["meta-keysignatures"] = single(ks + note(0, 0, 60, 480) + eot())
    return seeds


def time_seeds():
    seeds = {}
    notes = b"".join(note(0, 0, 48 + i % 24, 120 + 60 * (i % 5)) for i in range(24))

    def withsig(nn, dd, division=480, extra=b""):
        return single(timesig(0, nn, dd) + extra + notes + eot(480), division)

    for nn, dd in ((4, 2), (3, 4 - 2), (6, 3), (5, 4), (7, 0), (1, 1), (2, 1), (9, 3), (15, 4), (3, 7)):
        seeds["time-signature-%d-%d" % (nn, 1 << dd)] = withsig(nn, dd)
    # Denominator powers that leave the usual range, numerators of 0 and 255.
    seeds["time-signature-dd8"] = withsig(4, 8)
    seeds["time-signature-dd31"] = withsig(4, 31)
    seeds["time-signature-dd32"] = withsig(4, 32)
    seeds["time-signature-dd255"] = withsig(4, 255)
    seeds["time-signature-nn0"] = withsig(0, 2)
    seeds["time-signature-nn255"] = withsig(255, 0)
    seeds["time-signature-nn255-dd255"] = withsig(255, 255, 0xFFFF)
    # Short and long time-signature events.
    seeds["time-signature-short"] = single(meta(0, 0x58) + meta(100, 0x58, b"\x03") + meta(100, 0x58, b"\x03\x02") +
                                           meta(100, 0x58, b"\x03\x02\x18") + notes + eot())
    seeds["time-signature-long"] = single(meta(0, 0x58, b"\x03\x02\x18\x08\x01\x02") + notes + eot())
    # Changes on and off measure boundaries, several at one tick.
    changes = (timesig(0, 4, 2) + timesig(1920, 3, 2) + timesig(1000, 5, 3) + timesig(0, 2, 2) +
               timesig(333, 7, 4) + timesig(1, 1, 0) + timesig(2000, 4, 2))
    seeds["time-signature-changes"] = single(changes + notes + notes + eot(480))
    seeds["time-signature-changes-tracks"] = smf(1, 480, changes + eot(), notes + eot(480), notes + eot(7))
    # A measure of one tick under a huge end tick: billions of blocks, which
    # the harness ends at its output cap.
    seeds["time-onetick-measure-hugeend"] = single(timesig(0, 1, 2) + note(0, 0, 60, 1) + eot(0x0FFFFFFF), 1)
    seeds["time-onetick-measure"] = single(timesig(0, 1, 2) + note(0, 0, 60, 3) + note(2, 1, 62, 5) + eot(20), 1)
    # Measure and beat lengths that come out as zero.
    seeds["time-zero-measure"] = single(timesig(0, 1, 3) + note(0, 0, 60, 3) + eot(20), 1)
    seeds["time-zero-beat"] = single(timesig(0, 4, 6) + note(0, 0, 60, 30) + eot(20), 4)

    # Tempo maps: changes inside notes, on splits, repeated, in later tracks.
    tmap = b""
    for i in range(16):
        tmap += tempo(0 if i == 0 else 240 + 37 * i, 300000 + 25000 * i)
    tmap += tempo(0, 500000) + tempo(0, 500001)
    seeds["tempo-map"] = single(tmap + notes + eot(480))
    seeds["tempo-map-tracks"] = smf(1, 480, timesig(0, 3, 2) + tmap + eot(), notes + eot(),
                                    tempo(0, 400000) + notes + eot(100), b"")
    seeds["tempo-at-end"] = single(tempo(0, 500000) + note(0, 0, 60, 960) + tempo(2880, 400000) + eot())
    seeds["tempo-at-split-inside-note"] = single(
        timesig(0, 4, 2) + ev(2400, 0x90, 60, 100) + tempo(480, 500000) + ev(480, 0x80, 60, 0) + eot(480))
    seeds["marker-inside-note"] = single(
        ev(2400, 0x90, 60, 100) + meta(480, 0x06, b"B") + ev(480, 0x80, 60, 0) + eot(480))
    return seeds


def note_seeds():
    seeds = {}
    # Chords: several notes at one tick ending at different ticks.
    chord = (ev(0, 0x90, 60, 100) + ev(0, 0x90, 64, 100) + ev(0, 0x90, 67, 100) + ev(480, 0x80, 67, 0) +
             ev(240, 0x80, 64, 0) + ev(240, 0x80, 60, 0))
    seeds["notes-chord"] = single(chord + chord + eot(480))
    # Overlaps, retriggers, offs without ons, ons never off, zero lengths.
    ov = (ev(0, 0x90, 60, 100) + ev(240, 0x90, 62, 100) + ev(240, 0x80, 60, 0) + ev(240, 0x80, 62, 0) +
          ev(0, 0x90, 65, 100) + ev(10, 0x90, 65, 100) + ev(10, 0x80, 65, 0) + ev(10, 0x80, 65, 0) +
          ev(0, 0x80, 70, 0) + ev(0, 0x90, 71, 100) + ev(0, 0x80, 71, 0) + ev(0, 0x90, 72, 0) +
          ev(100, 0x90, 0, 1) + ev(100, 0x80, 0, 0) + ev(0, 0x90, 127, 127) + ev(100, 0x80, 127, 127) +
          ev(0, 0x90, 50, 100) + ev(100, 0xA0, 50, 20) + ev(900, 0x90, 52, 100))
    seeds["notes-overlap"] = single(ov + eot(480))
    seeds["notes-overlap-tracks"] = smf(1, 480, eot(), ov + eot(480), chord + ov + eot(3))
    # Every length from 1 to 130 ticks, then long ones: odd, dotted, tied.
    ln = b""
    for i in range(1, 131):
        ln += note(i % 2, 0, 60 + i % 12, i)
    for d in (479, 481, 720, 1440, 1919, 1921, 3840, 7680, 12345, 100000):
        ln += note(1, 0, 48, d)
    seeds["notes-lengths"] = single(ln + eot(1))
    seeds["notes-lengths-96"] = single(ln + eot(1), 96)
    seeds["notes-lengths-7"] = single(ln + eot(1), 7)
    # Triplets and other grid-off durations.
    tr = b"".join(note(0, 0, 60 + i, 160) for i in range(12)) + b"".join(note(0, 1, 60, 53) for i in range(9))
    seeds["notes-triplets"] = single(tr + eot())
    # Other events inside and between notes, on every list.
    mixed = (ev(0, 0x90, 60, 100) + ev(100, 0xB0, 1, 20) + ev(100, 0xE0, 0, 0x50) + ev(100, 0xC0, 7) +
             ev(100, 0xD0, 3) + ev(80, 0x80, 60, 0) + ev(0, 0xF0, 2, 0x01, 0xF7) + meta(0, 0x01, b"mid"))
    seeds["notes-with-events"] = smf(1, 480, tempo(0, 500000) + eot(), mixed * 3 + eot(), mixed + eot())
    return seeds


def error_seeds():
    seeds = {}
    good = note(0, 0, 60, 480) + eot()
    seeds["error-empty"] = b""
    seeds["error-mthd-only"] = b"MThd"
    seeds["error-riff"] = b"RIFF\x00\x00\x00\x04RMID"
    seeds["error-header-length-8"] = header(0, 1, 480, 8) + b"\x00\x00" + chunk(good)
    seeds["error-format-2"] = header(2, 1, 480) + chunk(good)
    seeds["error-format-3"] = header(3, 1, 480) + chunk(good)
    seeds["error-format-ffff"] = header(0xFFFF, 1, 480) + chunk(good)
    seeds["error-header-truncated"] = header(0, 1, 480)[:11]
    seeds["error-not-mtrk"] = header(1, 2, 480) + chunk(good) + header(0, 1, 480)
    seeds["error-not-mtrk-single"] = header(0, 1, 480) + b"MTrx" + be(4, 4) + good
    seeds["error-track-truncated"] = header(0, 1, 480) + chunk(good, len(good) + 40)
    seeds["error-track-header-truncated"] = header(0, 1, 480) + b"MTr"
    seeds["error-track-length-truncated"] = header(0, 1, 480) + b"MTrk\x00\x00"
    seeds["error-event-truncated"] = header(0, 1, 480) + chunk(ev(0, 0x90, 60))
    seeds["error-meta-truncated"] = header(0, 1, 480) + chunk(ev(0, 0xFF, 0x01, 0x10, 0x41))
    seeds["error-quantity-truncated"] = header(0, 1, 480) + chunk(bytes([0x81, 0x80]))
    seeds["error-tracks-missing"] = header(1, 3, 480) + chunk(good)
    seeds["error-no-running-status"] = single(ev(0, 0x3C, 0x64) + eot())
    seeds["error-no-running-status-track1"] = smf(1, 480, eot(), ev(0, 0x3C, 0x64) + eot())
    return seeds


def switch_seeds(files):
    """The same rich files under other switch values and layouts."""
    seeds = {}
    variants = {
        "p": case("/P"),
        "s0": case("/S0"),
        "s-2": case("/S-2"),
        "s4": case("/S4"),
        "s32767": case("/S32767"),
        "s-huge": case("/S-2147483648"),
        "s-max": case("/S2147418112"),
        "o3": case("/O3"),
        "o-neg": case("/O-5"),
        "o-huge": case("/O2147418112"),
        "s3-o2-p": case("/P", "/S3", "/O2"),
        "t2": case("/T2/1"),
        "t3-2": case("/T3/2"),
        "t1-2": case("/T1/2"),
        "t-1-1": case("/T-1/-1"),
        "t1000": case("/T1000/1"),
        "t0": case("/T0/1"),
        "t-1": case("/T-1/1"),
        "t1-32767": case("/T1/32767"),
        "t32767": case("/T32767/1"),
        "v": case("/V"),
        "q": case("/Q"),
        "vq": case("/V", "/Q"),
        "vq-p": case("/P", "/V", "/Q"),
        "vq-t1-1000": case("/T1/1000", "/V", "/Q"),
        "q-t7": case("/T480/7", "/Q"),
        "m": case("/M"),
        "mq": case("/Q", "/M"),
        "mq384": case("/Q384", "/M"),
        "mq64": case("/Q64", "/M"),
        "mq12-t3-2": case("/T3/2", "/Q12", "/M"),
        "m-pv-t1-1000": case("/P", "/T1/1000", "/V", "/M"),
        "q-threads3": case("/Q", threads=3),
    }
    for name in files:
        for tag, pre in variants.items():
            seeds["switch-%s-%s" % (tag, name)] = pre + files[name]
    return seeds


def cost_seeds():
    """Whole seeds, switches included, whose cost must stay that of their output."""
    seeds = {}
    # Many lists waiting for one far event through blocks too short for a rest
    # (division 1, /T1/1000: 4-tick measures, rests below 31 ticks unwritten):
    # a block must cost its output, not every waiting list.
    waiting = [tempo(0, 500000) + tempo(4000, 400000) + eot()]
    waiting += [eot(0x0FFFFFFF)] * 120 + [ev(0, 0x90, 60, 100) + ev(0x0FFFFFF, 0x80, 60, 0)] * 120
    seeds["cost-waiting-lists-short-blocks"] = case("/T1/1000") + smf(1, 1, *waiting)
    # The same with whole-measure blocks: the sounding notes are carried over
    # unwritten, and some lists end with their note never written.
    sounding = [timesig(0, 1, 6) + eot()]
    sounding += [ev(0, 0x90, 60, 100) + ev(0x0FFFFFF, 0xB0, 7, 1)] * 200
    seeds["cost-sounding-lists"] = DEFAULT + smf(1, 96, *sounding)
    # Every note kept: a thousand notes at one tick never ended give a
    # thousand voices, each sounding to the end through tempo cuts.
    chord = b"".join(ev(0, 0x90, 40 + k % 60, 100) for k in range(1000))
    voices = tempo(0, 500000) + tempo(100, 400000) + tempo(100, 300000) + eot()
    seeds["cost-many-voices"] = case("/V", "/Q") + smf(1, 96, voices, chord + ev(300, 0xB0, 7, 1) + eot())
    # The same for /M: a thousand voices, each a track, and a command that no
    # voice can take.
    seeds["cost-many-voices-m"] = case("/M") + smf(1, 96, voices, chord + ev(300, 0xB0, 7, 1) + eot())
    # A controller on every tick while the thousand voices sound: each one
    # must cost the same however many voices there are.
    curve = b"".join(ev(1, 0xB0, 1, k % 128) for k in range(20000))
    seeds["cost-many-voices-commands-m"] = case("/M") + smf(1, 96, voices, chord + curve + eot())
    return seeds


def fixture_seeds():
    """The test fixtures and the example, under the default switches."""
    seeds = {}
    found = []
    for base in ("tests/fixtures", "examples"):
        top = os.path.join(ROOT, base)
        for folder, dirs, names in os.walk(top):
            dirs.sort()
            for n in sorted(names):
                if n.lower().endswith((".mid", ".midi", ".smf")):
                    found.append(os.path.join(folder, n))
    for path in sorted(found):
        rel = os.path.relpath(path, ROOT).replace(os.sep, "-")
        with open(path, "rb") as f:
            data = f.read()
        if len(data) <= 64 * 1024:
            seeds["fixture-" + rel] = DEFAULT + data
    return seeds


def regression_seeds():
    """Cases the fuzzer found, kept as it found them (switch line included)
    in fuzz/regressions."""
    seeds = {}
    top = os.path.join(ROOT, "fuzz", "regressions")
    if os.path.isdir(top):
        for n in sorted(os.listdir(top)):
            with open(os.path.join(top, n), "rb") as f:
                seeds["regression-" + n] = f.read()
    return seeds


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "corpus")
    files = {}
    for part in (reader_seeds(), meta_seeds(), time_seeds(), note_seeds(), error_seeds()):
        files.update(part)
    seeds = {name: DEFAULT + data for name, data in files.items()}
    rich = ["reader-example-format1", "reader-tracks-64", "time-signature-changes-tracks", "tempo-map-tracks",
            "notes-overlap-tracks", "notes-with-events", "reader-channels-allkinds", "marker-inside-note"]
    seeds.update(switch_seeds({name: files[name] for name in rich}))
    # Decreasing ticks (from quantities past 32 bits) under every note kept, on the grid.
    for name in files:
        if name.startswith("reader-quantity"):
            seeds["switch-vq-" + name] = case("/V", "/Q") + files[name]
    # The paths on threads: single-track files stored in stretches, tracks
    # read apart, voices split apart, blocks written in windows.
    threaded = {"2": case(threads=2), "4-p": case("/P", threads=4), "3-vq": case("/V", "/Q", threads=3),
                "4-s0": case("/S0", threads=4)}
    for name in rich + ["reader-example-format0", "notes-chord", "tempo-map"]:
        for tag, pre in threaded.items():
            seeds["threads%s-%s" % (tag, name)] = pre + files[name]
    seeds.update(cost_seeds())
    seeds.update(fixture_seeds())
    seeds.update(regression_seeds())

    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        path = os.path.join(out, old)
        if os.path.isfile(path):
            os.remove(path)
    for name in sorted(seeds):
        with open(os.path.join(out, name), "wb") as f:
            f.write(seeds[name])
    print("wrote %d seeds to %s" % (len(seeds), out))


if __name__ == "__main__":
    main()
