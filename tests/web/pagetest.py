#!/usr/bin/python3
"""The web page in a real browser: serves web/ on 127.0.0.1, drives Chromium
through chromedriver, converts files with several sets of switches through
the page's own controls, and compares the text shown and the file the save
button downloads with what the command line writes for the same file and
switches, byte for byte; damaged and non-MIDI files must show their
diagnostics as text; the page must work after a reload, with a second file,
and opened from disk (file://) as well as served.

    tests/web/pagetest.py --tool build/release/mmlscribe [--screenshot docs/webpage.png]
    tests/web/pagetest.py --tool build/release/mmlscribe --bench build/bench/dense16-1.mid [--large FILE]

--bench converts one file in the page a few times and prints the best time
of the conversion, as the page measures it, beside the command line's best
wall time on the same file; with --large, then the large file once: its
first text, the longest stand of the main thread and the renderer's peak;
with --manytracks, the longest stand under that file's track table and
under a million notes prepared to play, --rounds times each, with the
default switches and with /M, and under its game text's scroll list.
"""

import argparse
import base64
import contextlib
import io
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WEB = os.path.join(ROOT, "web")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

DEFAULTS = {"pertrack": False, "every": 1, "offset": 0, "tnum": 1, "tden": 1, "voices": False, "grid": False,
            "compiler": False, "gridnotes": 0, "limit": 512, "game": False, "rank": "1", "songpart": False}


def switchargs(run):
    """The command line's switches for one set of the page's settings."""
    args = []
    if run["pertrack"]:
        args.append("/P")
    args += ["/S%d" % run["every"], "/O%d" % run["offset"], "/T%d/%d" % (run["tnum"], run["tden"])]
    if run["voices"]:
        args.append("/V")
    if run["grid"]:
        args.append("/Q%s" % (run["gridnotes"] or "") if run["compiler"] else "/Q")
    if run["compiler"]:
        args.append("/M")
    if run["game"]:
        args.append("/Gmabinogi" + ("+song" if run["songpart"] else ""))
        if run["rank"] != "1":
            args.append("/R" + run["rank"])
    args.append("/L%d" % run["limit"])
    return args


def runtool(tool, name, data, run):
    """The command line on a copy of the file: (status, output bytes or None, stderr bytes)."""
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        done = subprocess.run([tool] + switchargs(run) + [name], cwd=work, capture_output=True)
        out = os.path.join(work, name + ".mml")
        output = None
        if os.path.exists(out):
            with open(out, "rb") as f:
                output = f.read()
        return done.returncode, output, done.stderr


def toolknows(tool, letter):
    """Whether the command line takes a switch: with no file name a known
    switch leads to the missing-input message, an unknown one to its own."""
    noinput = subprocess.run([tool], capture_output=True).stderr
    return subprocess.run([tool, "/" + letter], capture_output=True).stderr == noinput


def seed(name):
    """The file of a fuzz seed: every byte after its first line (its switches)."""
    with open(os.path.join(CORPUS, name), "rb") as f:
        data = f.read()
    return data[data.index(b"\n") + 1:]


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def smf(tracks, division=480, fmt=1):
    data = b"MThd" + (6).to_bytes(4, "big") + fmt.to_bytes(2, "big") + len(tracks).to_bytes(2, "big")
    data += division.to_bytes(2, "big")
    for events in tracks:
        body = b"".join(vlq(delta) + event for delta, event in events) + b"\x00\xff\x2f\x00"
        data += b"MTrk" + len(body).to_bytes(4, "big") + body
    return data


def readsmf(data):
    """An independent reader of a Standard MIDI File for the checks of the
    track table and the players: per list (the channel of a file of one
    track, else the track) its channels, name and notes, each note paired
    with the note-off that ends the oldest sounding note of its channel and
    number. Returns (single track, division, lists, tempos): lists maps a
    list number to {"channels", "name", "notes": [(start, end, channel,
    pitch, velocity)], "most"}; unended notes end at None."""
    ntracks = int.from_bytes(data[10:12], "big")
    division = int.from_bytes(data[12:14], "big")
    single = ntracks == 1
    lists = {}
    tempos = []
    at = 14
    for track in range(ntracks):
        size = int.from_bytes(data[at + 4:at + 8], "big")
        body = data[at + 8:at + 8 + size]
        at += 8 + size
        pos, tick, status = 0, 0, None
        sounding = {}
        live = {}
        while pos < len(body):
            delta = 0
            while True:
                byte = body[pos]
                pos += 1
                delta = (delta << 7) | (byte & 0x7F)
                if byte < 0x80:
                    break
            tick += delta
            if body[pos] >= 0x80:
                status = body[pos]
                pos += 1
            if status == 0xFF:
                kind, length = body[pos], 0
                pos += 1
                while True:
                    byte = body[pos]
                    pos += 1
                    length = (length << 7) | (byte & 0x7F)
                    if byte < 0x80:
                        break
                payload = body[pos:pos + length]
                pos += length
                if kind == 0x51:
                    tempos.append((tick, int.from_bytes(payload, "big")))
                if kind == 0x03:
                    number = 0 if single else track
                    if not single:
                        entry = lists.setdefault(number, {"channels": set(), "name": None, "notes": [], "most": 0})
                        if entry["name"] is None:
                            entry["name"] = payload
                if kind == 0x2F:
                    break
                continue
            if status in (0xF0, 0xF7):
                length = 0
                while True:
                    byte = body[pos]
                    pos += 1
                    length = (length << 7) | (byte & 0x7F)
                    if byte < 0x80:
                        break
                pos += length
                continue
            kind, channel = status >> 4, status & 0x0F
            size = 1 if kind in (0xC, 0xD) else 2
            args = body[pos:pos + size]
            pos += size
            number = channel if single else track
            entry = lists.setdefault(number, {"channels": set(), "name": None, "notes": [], "most": 0})
            entry["channels"].add(channel)
            key = (number, channel, args[0])
            if kind == 0x9 and args[1] > 0:
                entry["notes"].append([tick, None, channel, args[0], args[1]])
                sounding.setdefault(key, []).append(entry["notes"][-1])
                live[number] = live.get(number, 0) + 1
                entry["most"] = max(entry["most"], live[number])
            elif kind in (0x8, 0x9) and sounding.get(key):
                sounding[key].pop(0)[1] = tick
                live[number] -= 1
    return single, division, lists, tempos


def manynotes(count=200000):
    """A file of many short notes, whose text passes 1 MiB."""
    events = []
    for i in range(count):
        events += [(0, bytes([0x90, 48 + i % 24, 100])), (4, bytes([0x80, 48 + i % 24, 0]))]
    return smf([events])


def titled(title):
    """A short file whose first track is named with the given bytes."""
    return smf([[(0, b"\xff\x03" + vlq(len(title)) + title)],
                [(0, b"\xff\x03" + vlq(len(title)) + title), (0, b"\x90\x3c\x64"), (480, b"\x80\x3c\x00")]])


def encodings(page, ok):
    """A title shows as its own characters, whichever of UTF-8, Shift_JIS and
    Latin-1 it is written in; the choice of the person wins."""
    table = [("Ünïcödé ♪".encode("utf-8"), "Ünïcödé ♪", "UTF-8"), ("きらきら".encode("cp932"), "きらきら", "Shift_JIS"),
             ("Café crème".encode("latin1"), "Café crème", "Latin-1")]
    for title, text, name in table:
        shown = page.convert("titled.mid", titled(title), dict(DEFAULTS))
        found = page.js("return document.getElementById('encoding').options[0].textContent")
        problems = []
        if text not in shown["text"] or name not in found:
            problems.append("%r shown as %r (%s)" % (text, shown["text"][:60], found))
        ok = result(ok, "shown as %s" % name, problems, found)
    # A UTF-8 title shown as Latin-1 when chosen so: each byte one character.
    page.convert("titled.mid", titled(table[0][0]), dict(DEFAULTS))
    page.js("const e = document.getElementById('encoding'); e.value = 'latin1'; e.dispatchEvent(new Event('change'));")
    latin = page.js("return document.getElementById('mml').value")
    page.js("const e = document.getElementById('encoding'); e.value = 'auto'; e.dispatchEvent(new Event('change'));")
    return result(ok, "shown as chosen", [] if "Ãœ" in latin else [latin[:60]])


def japanesetexts():
    """A file whose name and texts are Shift_JIS, as Japanese sequencers write them."""
    name = "きらきら星".encode("cp932")
    maker = "作曲者".encode("cp932")
    conductor = [(0, b"\xff\x03" + vlq(len(name)) + name), (0, b"\xff\x02" + vlq(len(maker)) + maker),
                 (0, b"\xff\x51\x03\x07\xa1\x20"), (0, b"\xff\x58\x04\x03\x02\x18\x08")]
    melody = []
    for note in (60, 60, 67, 67, 69, 69, 67):
        melody += [(0, bytes([0x90, note, 100])), (240 if note == 67 else 480, bytes([0x80, note, 0]))]
    lyric = "ド".encode("cp932")
    melody.insert(0, (0, b"\xff\x05" + vlq(len(lyric)) + lyric))
    return smf([conductor, melody])


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def startbrowser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="pagetest-profile-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--window-size=1200,1100", "--autoplay-policy=no-user-gesture-required",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver, profile


class Page:
    def __init__(self, driver, url, files):
        self.driver = driver
        self.url = url
        self.files = files  # a folder for the files the page is given
        self.count = 0

    def load(self):
        self.driver.get(self.url)
        WebDriverWait(self.driver, 30).until(
            lambda d: d.find_element(By.ID, "status").get_attribute("data-state") in ("ready", "fault"))
        state = self.driver.find_element(By.ID, "status")
        if state.get_attribute("data-state") != "ready":
            raise AssertionError("the converter did not start: " + state.text)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def conversions(self):
        return int(self.js("return document.body.dataset.conversions"))

    def setswitches(self, run):
        """The switches through the form, as a person sets them: /M first,
        since it disables the controls that do nothing under it (those are
        left as they are: the page leaves their switches out, and they
        change nothing in the command line's output either)."""
        d = self.driver
        element = d.find_element(By.ID, "compiler")
        if element.is_selected() != run["compiler"]:
            element.click()
        wanted = d.find_element(By.ID, "pertrack" if run["pertrack"] else "interleaved")
        if not wanted.is_selected() and wanted.is_enabled():
            wanted.click()
        for field in ("every", "offset", "tnum", "tden", "limit"):
            element = d.find_element(By.ID, field)
            if element.get_attribute("value") != str(run[field]) and element.is_enabled():
                # Typed over, as a person does: select all, then the value.
                element.send_keys(Keys.CONTROL, "a")
                element.send_keys(str(run[field]))
        for box in ("voices", "grid"):
            element = d.find_element(By.ID, box)
            if element.is_selected() != run[box] and element.is_enabled():
                element.click()
        for box in ("game", "songpart"):
            element = d.find_element(By.ID, box)
            if element.is_selected() != run[box] and element.is_enabled():
                element.click()
        rank = d.find_element(By.ID, "rank")
        if rank.get_attribute("value") != run["rank"]:
            self.js("const r = arguments[0]; r.value = arguments[1]; r.dispatchEvent(new Event('input', {bubbles: true}));",
                    rank, run["rank"])
        grid = d.find_element(By.ID, "gridnotes")
        if grid.get_attribute("value") != str(run["gridnotes"]):
            self.js("const g = arguments[0]; g.value = arguments[1]; g.dispatchEvent(new Event('input', {bubbles: true}));",
                    grid, str(run["gridnotes"]))

    def convert(self, name, data, run):
        """Sets the switches, picks the file and waits for its conversion."""
        self.setswitches(run)
        self.count += 1
        folder = os.path.join(self.files, str(self.count))
        os.makedirs(folder)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        self.pick(path)
        return self.shown()

    def pick(self, path, timeout=60):
        """Picks a file and waits until the page has converted it."""
        before = int(self.js("return document.body.dataset.picked"))
        self.driver.find_element(By.ID, "file").send_keys(path)
        WebDriverWait(self.driver, timeout).until(lambda d: self.js("""
            const b = document.body.dataset;
            return Number(b.picked) > arguments[0] && b.pending === "false" && b.convertedfile === b.picked;""",
                                                                      before))

    def shown(self):
        return self.js("""
            const $ = (id) => document.getElementById(id);
            return {
                state: $("status").dataset.state,
                status: $("status").textContent,
                milliseconds: Number($("status").dataset.milliseconds),
                shown: Number($("status").dataset.shownmilliseconds),
                firsttext: Number($("status").dataset.firsttextmilliseconds),
                text: $("mml").value,
                more: $("more").hidden ? "" : $("more").textContent,
                diagnostics: $("diagnostictext").textContent,
                explanation: $("explanation").textContent,
                savable: !$("save").disabled,
                command: $("command").textContent,
            };""")

    def decoded(self, data, encoding="shift_jis"):
        """Bytes decoded by the browser, from Shift_JIS unless told."""
        return self.js("""return new TextDecoder(arguments[1]).decode(
            Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0)));""", base64.b64encode(data).decode(), encoding)

    def save(self, downloads, name):
        """Clicks the save button and reads the downloaded file."""
        target = os.path.join(downloads, name)
        if os.path.exists(target):
            os.remove(target)
        self.driver.find_element(By.ID, "save").click()
        deadline = time.time() + 30
        while time.time() < deadline:
            if os.path.exists(target) and not os.path.exists(target + ".crdownload"):
                with open(target, "rb") as f:
                    data = f.read()
                os.remove(target)
                return data
            time.sleep(0.05)
        raise AssertionError("no download of " + name + " (found: %s)" % os.listdir(downloads))


def encodingof(data):
    """The encoding the page shows a text in: the first of UTF-8 and
    Shift_JIS that decodes every byte, else Latin-1; plain ASCII as Shift_JIS."""
    if all(b < 0x80 for b in data):
        return "shift_jis"
    for name, codec in (("utf-8", "utf-8"), ("shift_jis", "cp932")):
        try:
            data.decode(codec)
            return name
        except UnicodeDecodeError:
            pass
    return "latin1"


def textarea(text):
    # A text area gives its value with every line break as LF.
    return text.replace("\r\n", "\n").replace("\r", "\n")


# The most lines the page shows of a text (Save writes all of it).
SHOWNLINES = 256


def shownpart(shown, text):
    """Whether the page shows the text: all of it, or, with its note of what
    more there is, its first lines up to a line end, at most SHOWNLINES."""
    if not shown["more"]:
        return shown["text"] == text
    part = shown["text"]
    return (part != "" and text.startswith(part) and part.endswith("\n") and part.count("\n") <= SHOWNLINES
            and "Save writes all of it" in shown["more"])


def voicelines(tool, name, data, run):
    """The lines /V writes per list, from the command line's own output: its
    voice comments, "/*Tr16: voice 1 of Tr00*/", one per further voice."""
    status, output, _ = runtool(tool, name, data, dict(run, voices=True))
    counts = {}
    for line in (output or b"").split(b"\n"):
        if line.startswith(b"/*Tr") and b": voice " in line:
            owner = int(line.rsplit(b" of Tr", 1)[1].split(b"*/")[0])
            counts[owner] = counts.get(owner, 0) + 1
    return status, counts


def tabledrawn(page):
    """Waits until the track table has drawn every row it wants (a long
    table draws its rows a few a frame), and the frame after."""
    WebDriverWait(page.driver, 30).until(lambda d: page.js(
        "return document.getElementById('tracktable').dataset.drawing === undefined"))
    page.js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")


def tablerows(page):
    """The rows of the track table in the page now."""
    return page.js("""
        return [...document.querySelectorAll("#tracktable tbody tr[data-list]")].map((row) => {
            const cells = [...row.cells];
            const value = (column) => row.querySelector("[data-column=" + column + "]").dataset.value;
            return { list: Number(row.dataset.list), name: cells[1].textContent,
                     channels: value("channels"), notes: Number(value("notes")),
                     range: value("range"), most: Number(value("most")),
                     voices: Number(value("voices")) };
        });""")



def clickinview(page, ident):
    """Clicks a button after bringing it to the middle of the view, so that
    a sticky cell or a box scrolled by the keyboard just before cannot lie
    over it."""
    page.js("document.getElementById(arguments[0]).scrollIntoView({block: 'center'})", ident)
    page.js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    page.driver.find_element(By.ID, ident).click()

def checktracks(page, tool, name, data, run):
    """The track table against the independent reader, and its voices
    against the voices the command line writes with /V."""
    WebDriverWait(page.driver, 30).until(lambda d: page.js("return !document.getElementById('tracks').hidden"))
    # A long table is collapsed: every row shown first, and read as the box
    # of all rows scrolls past them (it holds only the rows in view).
    if page.js("const b = document.getElementById('trackall'); return !b.hidden && !b.closest('[hidden]')"):
        clickinview(page, "trackall")
        WebDriverWait(page.driver, 30).until(lambda d: page.js("return document.getElementById('trackall').hidden"))
    rows = []
    seen = set()
    page.js("document.querySelector('.tablewrap').scrollTop = 0")
    while True:
        page.js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
        tabledrawn(page)
        for row in tablerows(page):
            if row["list"] not in seen:
                seen.add(row["list"])
                rows.append(row)
        if page.js("""const w = document.querySelector('.tablewrap');
            if (w.scrollTop + w.clientHeight >= w.scrollHeight - 1) return true;
            w.scrollTop += w.clientHeight / 2; return false;"""):
            break
    single, division, lists, tempos = readsmf(data)
    shown = {row["list"]: row for row in rows if row["notes"] > 0}
    wanted = {}
    for number, entry in lists.items():
        if not entry["notes"]:
            continue
        pitches = [n[3] for n in entry["notes"]]
        wanted[number] = {"channels": " ".join(str(c + 1) for c in sorted(entry["channels"])),
                          "notes": len(entry["notes"]), "range": "%d %d" % (min(pitches), max(pitches)),
                          "most": entry["most"]}
    problems = []
    got = {k: {f: v[f] for f in ("channels", "notes", "range", "most")} for k, v in shown.items()}
    if got != wanted:
        problems.append("track table %r, the independent reader's %r" % (got, wanted))
    if not run["compiler"]:
        status, extra = voicelines(tool, name, data, run)
        voices = {k: v["voices"] for k, v in shown.items()}
        expected = {k: 1 + extra.get(k, 0) for k in shown}
        if status == 0 and voices != expected:
            problems.append("voices %r, the command line's /V writes %r" % (voices, expected))
    return problems


def check(page, downloads, tool, name, data, run, expect=None, tracks=False):
    """One case: the page against the command line. expect is "converted",
    "failed" or None for whatever the command line does."""
    status, output, stderr = runtool(tool, name, data, run)
    shown = page.convert(name, data, run)
    label = "%s %s" % (name, " ".join(switchargs(run)))
    problems = []
    if expect is not None and shown["state"] != expect:
        problems.append("state %s, wanted %s" % (shown["state"], expect))
    if status == 0:
        if shown["state"] != "converted":
            problems.append("the command line converted, the page says: " + shown["status"])
        elif not shownpart(shown, textarea(page.decoded(output, encodingof(output)))):
            problems.append("text differs from the command line's output")
        elif not shown["savable"]:
            problems.append("no save button")
        else:
            saved = page.save(downloads, name + ".mml")
            if saved != output:
                problems.append("saved %d bytes differ from the command line's %d" % (len(saved), len(output)))
            if tracks:
                problems += checktracks(page, tool, name, data, run)
                label += " (and the track table)"
            if run["game"]:
                problems += checkscrolls(page, output)
                label += " (and the scrolls)"
    else:
        if shown["state"] != "failed":
            problems.append("the command line failed (status %d), the page says: %s" % (status, shown["status"]))
        if shown["text"] != "" or shown["savable"]:
            problems.append("a failed conversion offers text")
    if shown["diagnostics"] != page.decoded(stderr):
        problems.append("diagnostics %r, the command line's %r" % (shown["diagnostics"], page.decoded(stderr)))
    if stderr and (shown["diagnostics"] != stderr.decode("cp932") or "\ufffd" in shown["diagnostics"]):
        problems.append("diagnostics not readable text: %r" % shown["diagnostics"])
    print("%s %s: %s" % ("ok  " if not problems else "FAIL", label, shown["status"]))
    for problem in problems:
        print("     " + problem)
    return not problems


def framesdrawn(page):
    page.js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")


def scrollto(page, k):
    """Brings the game's scroll k (from 0) into the list (a long list holds
    only the items in view and around them) and gives its item's selector."""
    selector = '#scrolllist li[aria-posinset="%d"]' % (k + 1)
    if not page.js("return document.querySelector(arguments[0]) !== null", selector):
        page.js("""const box = document.getElementById('scrollbox');
            const item = box.querySelector('li');
            box.scrollTop = arguments[0] * (item ? item.getBoundingClientRect().height : 0);""", k)
        WebDriverWait(page.driver, 10).until(lambda d: page.js(
            "return document.querySelector(arguments[0]) !== null", selector))
    return selector


def scrolllisted(page):
    """Every item of the game's scroll list, read as its box scrolls past
    them: a list of (text, whether it has its buttons), and the count the
    list says it has."""
    count = int(page.js("return Number(document.getElementById('scrolllist').dataset.count || 0)"))
    items = {}
    page.js("document.getElementById('scrollbox').scrollTop = 0")
    for _ in range(count + 1):
        framesdrawn(page)
        for k, text, buttons in page.js("""return [...document.querySelectorAll('#scrolllist li')].map((li) =>
                [Number(li.getAttribute('aria-posinset')) - 1, li.querySelector('span').textContent,
                 li.querySelectorAll('button').length === 2]);"""):
            items[k] = (text, buttons)
        if len(items) >= count:
            break
        # On to the last item drawn, which brings the next ones.
        moved = page.js("""const box = document.getElementById('scrollbox');
            const items = box.querySelectorAll('li');
            const before = box.scrollTop;
            box.scrollTop += items[items.length - 1].getBoundingClientRect().top - box.getBoundingClientRect().top;
            return box.scrollTop > before;""")
        if not moved:
            break
    page.js("document.getElementById('scrollbox').scrollTop = 0")
    framesdrawn(page)
    return [items.get(k, ("", False)) for k in range(max(list(items) + [count - 1]) + 1)], count


def checkscrolls(page, output):
    """The game's scrolls: one item per "MML@" line of the whole output (the
    text shown may stop long before), in order, each with its line and a
    Copy button that copies that line alone."""
    lines = output.decode("latin1").split("\n")
    wanted = [(lines[i - 1], lines[i]) for i in range(1, len(lines))
              if lines[i].startswith("MML@") and lines[i - 1].startswith("Score ")]
    listed, count = scrolllisted(page)
    hidden = page.js("return document.getElementById('scrolls').hidden")
    problems = []
    if not wanted:
        problems.append("no scroll in the output")
    if hidden or len(listed) != len(wanted) or count != len(wanted):
        problems.append("%d scrolls listed (of %d said), %d in the output" % (len(listed), count, len(wanted)))
    for k, ((text, buttons), (heading, score)) in enumerate(zip(listed, wanted)):
        if not buttons or text != "%s (%d characters) " % (heading, len(score)):
            problems.append("scroll %d listed as %r, not %r" % (k + 1, text, heading))
            break
    # Copy gives the scroll's own line: the first, one in the middle and the
    # last (of a long text, far past the part shown).
    page.js("""
        window.copiedscroll = null;
        navigator.clipboard.writeText = (text) => { window.copiedscroll = text; return Promise.resolve(); };""")
    for k in sorted({0, len(wanted) // 2, len(wanted) - 1} if wanted and not problems else set()):
        selector = scrollto(page, k)
        page.js("window.copiedscroll = null; document.querySelector(arguments[0] + ' button').click()", selector)
        WebDriverWait(page.driver, 10).until(lambda d: page.js("return window.copiedscroll !== null"))
        copied = page.js("return window.copiedscroll")
        if copied != wanted[k][1]:
            problems.append("scroll %d's Copy gave %r" % (k + 1, (copied or "")[:80]))
    return problems


def keyboardscroll(page, box, start):
    """A scroll box reached from the keyboard: Tab from the element start
    (an id) lands on it, with its focus shown, and End scrolls it to its
    end. Returns the problems and the box's scroll position."""
    problems = []
    page.js("document.getElementById(arguments[0]).focus()", start)
    for _ in range(6):
        ActionChains(page.driver).send_keys(Keys.TAB).perform()
        if page.js("return document.activeElement === document.querySelector(arguments[0])", box):
            break
    else:
        return ["Tab from #%s never reaches %s (it stops on %s)" % (start, box, page.js(
            "const e = document.activeElement; return e.tagName + '#' + e.id + '.' + e.className"))], 0
    focus = page.js("""const b = document.querySelector(arguments[0]);
        return [b.matches(':focus-visible'), getComputedStyle(b).outlineStyle, b.getAttribute('role'),
                b.getAttribute('aria-labelledby') || b.getAttribute('aria-label') || '']""", box)
    if not focus[0] or focus[1] == "none":
        problems.append("%s shows no focus: %r" % (box, focus))
    if focus[2] != "region" or not focus[3]:
        problems.append("%s is no named region: %r" % (box, focus))
    ActionChains(page.driver).send_keys(Keys.END).perform()
    with contextlib.suppress(TimeoutException):
        # It may scroll smoothly, over some frames.
        WebDriverWait(page.driver, 5).until(lambda d: page.js(
            "const b = document.querySelector(arguments[0]); return b.scrollTop > 0 && "
            "b.scrollTop + b.clientHeight >= b.scrollHeight - 2", box))
    page.js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    at = page.js("const b = document.querySelector(arguments[0]); return [b.scrollTop, b.clientHeight, b.scrollHeight]",
                 box)
    if at[0] <= 0 or at[0] + at[1] < at[2] - 2:
        problems.append("End scrolls %s to %d of %d px" % (box, at[0] + at[1], at[2]))
    return problems, at[0]


def realsongs(page, downloads, tool, folder, ok):
    """Real MIDI files (a game's music, as its composer wrote it) under the
    default switches, /M and /Gmabinogi: text, saved bytes and diagnostics
    against the command line's, and the game's scrolls."""
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".mid"))
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        for run in (dict(DEFAULTS), dict(DEFAULTS, compiler=True), dict(DEFAULTS, game=True)):
            ok = check(page, downloads, tool, name, data, run) and ok
    return ok


def cases(tool):
    demo = open(os.path.join(ROOT, "examples", "demo.mid"), "rb").read()

    def run(**changes):
        return dict(DEFAULTS, **changes)

    switchsets = [run(), run(pertrack=True), run(every=2, offset=1), run(tnum=3, tden=2, pertrack=True),
                  run(every=0), run(every=-2), run(offset=-3), run(tnum=1, tden=2), run(every=4, offset=2, tnum=2)]
    newswitches = [run(voices=True), run(grid=True), run(voices=True, grid=True, pertrack=True),
                   run(voices=True, every=2, tnum=2), run(compiler=True), run(compiler=True, grid=True, gridnotes=16)]
    knowsnew = toolknows(tool, "V") and toolknows(tool, "Q")
    if knowsnew:
        switchsets += newswitches
    if toolknows(tool, "Gmabinogi"):
        switchsets += [run(game=True), run(game=True, rank="P"), run(game=True, rank="A", songpart=True),
                       run(game=True, compiler=True, grid=True)]
    else:
        print("note: the command line takes no /V or /Q yet; the page's new switches are not compared")

    table = [("demo.mid", demo, s, "converted") for s in switchsets]
    for fixture in ("notes-overlap-tracks", "tempo-map-tracks", "time-signature-changes-tracks",
                    "reader-channels-allkinds", "notes-triplets", "marker-inside-note", "reader-tracks-64"):
        for s in (switchsets[0], switchsets[1], switchsets[3], switchsets[8]) + tuple(newswitches if knowsnew else ()):
            table.append((fixture + ".mid", seed(fixture), s, "converted"))
    table += [
        # Warnings: converted, with the warning shown.
        ("timecode.mid", seed("reader-division-timecode"), run(), None),
        ("longdelta.mid", seed("reader-quantity4-delta"), run(), None),
        # Japanese texts: shown decoded, saved as the bytes they are.
        ("きらきら星.mid", japanesetexts(), run(), "converted"),
        ("きらきら星.mid", japanesetexts(), run(pertrack=True, every=2), "converted"),
        # An unusable time scale, after the file has been read.
        ("demo.mid", demo, run(tnum=0), "failed"),
        ("demo.mid", demo, run(tnum=1000), "failed"),
        ("demo.mid", demo, run(tnum=-1), "failed"),
        # Damaged and foreign files.
        ("truncated.mid", demo[: len(demo) // 2], run(), "failed"),
        ("header.mid", demo[:10], run(), "failed"),
        ("empty.mid", b"", run(), "failed"),
        ("eventcut.mid", seed("error-event-truncated"), run(), "failed"),
        ("riff.mid", seed("error-riff"), run(), "failed"),
        ("notes.txt", "This is not a MIDI file.\n".encode(), run(), "failed"),
        ("picture.png", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4, run(), "failed"),
    ]
    if toolknows(tool, "Gmabinogi"):
        # The game's scrolls of Japanese texts, of a file of format 0 (one
        # track of every channel), with a warning, and damaged files.
        game = run(game=True)
        table += [("きらきら星.mid", japanesetexts(), game, "converted"),
                  ("allkinds.mid", seed("reader-channels-allkinds"), game, "converted"),
                  ("timecode.mid", seed("reader-division-timecode"), game, None),
                  ("truncated.mid", demo[: len(demo) // 2], game, "failed"),
                  ("eventcut.mid", seed("error-event-truncated"), dict(game, rank="P"), "failed")]
    return demo, table


def result(ok, label, problems, detail=""):
    print("%s %s%s" % ("ok  " if not problems else "FAIL", label, ": " + detail if detail else ""))
    for problem in problems:
        print("     " + problem)
    return ok and not problems


def explanations(page, downloads, tool, demo, ok):
    """Every failure gets a plain English explanation under the Japanese
    message, from the kind of file its first bytes show, and no exit status."""
    rmi = b"RIFF" + (len(demo) + 12).to_bytes(4, "little") + b"RMID" + b"data" + len(demo).to_bytes(4, "little") + demo
    run = dict(DEFAULTS)
    table = [
        ("picture.png", b"\x89PNG\r\n\x1a\n" + bytes(64), run, "This is a PNG image, not a MIDI file"),
        ("empty.mid", b"", run, "The file is empty"),
        ("song.rmi", rmi, run, "This is a RIFF MIDI (.rmi): the MIDI data inside it can be converted"),
        ("truncated.mid", demo[: len(demo) // 2], run, "it is truncated"),
        ("header.mid", demo[:10], run, "The file ends inside its MIDI header"),
        ("demo.mid", demo, dict(run, tnum=0), "a must not be 0, and the file's ticks per quarter note × b ÷ a must "
                                              "come to a whole number from 1 to 536870911. This file has 480 ticks per "
                                              "quarter note, so with b = 1, a can be 1 to 480."),
        ("demo.mid", demo, dict(run, tnum=1, tden=2000000), "a can be 2 to 960000000"),
        ("notes.txt", b"Tr01 o4c4\n", run, "This is a text file, not a MIDI file"),
        ("many.mid", manynotes(), dict(run, limit=1), "larger than the limit of 1 MiB"),
    ]
    for name, data, switches, wanted in table:
        shown = page.convert(name, data, switches)
        problems = []
        if wanted not in shown["explanation"]:
            problems.append("explanation %r lacks %r" % (shown["explanation"], wanted))
        if "status" in shown["status"] or "status" in shown["explanation"]:
            problems.append("an exit status in the page's words: %r" % shown["status"])
        if shown["diagnostics"] == "":
            problems.append("the Japanese message is gone")
        # The button that converts the MIDI data inside shows for an .rmi alone.
        inside = page.driver.find_element(By.ID, "inside").is_displayed()
        if inside != name.endswith(".rmi"):
            problems.append("the .rmi button is %s" % ("shown" if inside else "not shown"))
        ok = result(ok, "explained: " + name + " " + " ".join(switchargs(switches)), problems, shown["explanation"])
    # The .rmi: its MIDI data converted at a click, as the command line converts them.
    page.convert("song.rmi", rmi, run)
    # The click hands the page a new file only once its bytes are read, so
    # wait for that file, not for the .rmi's own result that is still shown.
    before = page.js("return document.body.dataset.picked")
    page.driver.find_element(By.ID, "inside").click()
    WebDriverWait(page.driver, 30).until(lambda d: page.js(
        "const b = document.body.dataset; return b.picked !== arguments[0] && b.pending === 'false' && "
        "b.convertedfile === b.picked", before))
    shown = page.shown()
    status, output, _ = runtool(tool, "song.mid", demo, run)
    problems = [] if shown["state"] == "converted" and shown["text"] == textarea(page.decoded(output)) else [
        "the data inside the .rmi not converted as the command line converts them: " + shown["status"]]
    return result(ok, "song.rmi: the MIDI data inside converted", problems)


def repick(page, ok):
    """The same file picked again after it changed is read again."""
    folder = os.path.join(page.files, "repick")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "song.mid")
    with open(path, "wb") as f:
        f.write(b"")
    page.pick(path)
    first = page.shown()
    with open(path, "wb") as f:
        f.write(open(os.path.join(ROOT, "examples", "demo.mid"), "rb").read())
    page.pick(path)
    second = page.shown()
    problems = []
    if first["state"] != "failed" or second["state"] != "converted":
        problems.append("picked again after a change: %s, then %s" % (first["status"], second["status"]))
    return result(ok, "the same file picked again after a change", problems, second["status"])


def controls(page, demo, ok):
    """Typing converts once it pauses; a field shows the value the conversion
    reads; settings outlive a reload; nothing is fetched from elsewhere."""
    page.load()
    page.convert("demo.mid", demo, dict(DEFAULTS))
    d = page.driver
    every = d.find_element(By.ID, "every")
    before = page.conversions()
    every.send_keys(Keys.CONTROL, "a")
    every.send_keys("1")
    every.send_keys("2")
    WebDriverWait(d, 30).until(lambda _: page.js("return document.body.dataset.pending === 'false'") and
                               page.conversions() > before)
    time.sleep(0.6)
    problems = []
    if page.conversions() != before + 1 or "/S12" not in page.js("return document.body.dataset.command"):
        problems.append("typing 12 ran %d conversions (%s)" % (page.conversions() - before,
                                                            page.js("return document.body.dataset.command")))
    for typed, read in (("1.7", "1"), ("", "1"), ("-4", "-4"), ("99999999999", "2147483647")):
        every.send_keys(Keys.CONTROL, "a")
        every.send_keys(typed if typed else Keys.DELETE)
        d.find_element(By.ID, "offset").click()  # the field loses the focus
        if every.get_attribute("value") != read:
            problems.append("/S typed as %r shows %r, read as %r" % (typed, every.get_attribute("value"), read))
    d.find_element(By.ID, "pertrack").click()
    WebDriverWait(d, 30).until(lambda _: page.js("return document.body.dataset.pending === 'false'"))
    page.load()
    kept = d.find_element(By.ID, "pertrack").is_selected()
    if not kept:
        problems.append("/P not remembered after a reload")
    # A restored setting is shown, and Reset clears it for good.
    restored = page.js("return document.getElementById('restored').textContent")
    if "/P" not in restored or "last visit" not in restored:
        problems.append("the restored /P is not shown: %r" % restored)
    d.find_element(By.ID, "reset").click()
    shownafter = lambda: "/P" in page.js("return document.getElementById('restored').textContent")
    if d.find_element(By.ID, "pertrack").is_selected() or shownafter() or d.find_element(By.ID, "reset").is_displayed():
        problems.append("Reset left /P set or shown")
    page.load()
    if d.find_element(By.ID, "pertrack").is_selected() or shownafter():
        problems.append("after Reset and a reload, /P came back")
    page.setswitches(dict(DEFAULTS))
    foreign = page.js("""return performance.getEntriesByType("resource").map((e) => e.name)
        .filter((n) => !n.startsWith(location.origin) && !n.startsWith("data:") && !n.startsWith("blob:"));""")
    if foreign:
        problems.append("the page fetched from elsewhere: %r" % foreign)
    return result(ok, "controls: typing pauses, fields read, settings kept, no network", problems)


def helponpage(page, ok, where):
    """Every "More" opens its text on the page and never leaves it."""
    page.load()
    url = page.driver.current_url
    summaries = page.driver.find_elements(By.CSS_SELECTOR, "details.help > summary")
    problems = [] if len(summaries) >= 6 else ["only %d More" % len(summaries)]
    for i, summary in enumerate(summaries):
        page.js("arguments[0].scrollIntoView({block: 'center'})", summary)
        summary.click()
        text = page.js("const d = arguments[0].parentElement; return d.open ? d.querySelector('p').innerText : ''",
                       summary)
        shown = page.js("const r = arguments[0].parentElement.querySelector('p').getBoundingClientRect();"
                        "return r.height > 0 && r.width > 0", summary)
        if len(text) < 80 or not shown:
            problems.append("More %d shows %r" % (i + 1, text[:60]))
        summary.click()
    if page.driver.current_url != url:
        problems.append("the page left for %s" % page.driver.current_url)
    return result(ok, "help: every More opens on the page, %s" % where, problems, "%d texts" % len(summaries))


def inview(page, demo, ok):
    """After a pick at 1400 x 1000 the status and the first lines of the
    text are in view."""
    page.driver.set_window_size(1400, 1000)
    page.load()
    page.convert("demo.mid", demo, dict(DEFAULTS))
    box = page.js("""const s = document.getElementById("status").getBoundingClientRect();
        const t = document.getElementById("mml").getBoundingClientRect();
        return [s.top, s.bottom, t.top, window.innerHeight];""")
    problems = []
    if box[0] < 0 or box[1] > box[3]:
        problems.append("the status is at %d to %d px of %d" % (box[0], box[1], box[3]))
    if box[2] + 100 > box[3]:
        problems.append("the text begins at %d px of %d" % (box[2], box[3]))
    page.driver.set_window_size(1200, 1100)
    return result(ok, "1400 x 1000: status and text in view after a pick", problems,
                  "status at %d px, text at %d px of %d" % (box[0], box[2], box[3]))


def heartbeat(page):
    """Times the main thread's longest stand from now on, in the page: a
    timer every 10 ms notes the longest time between two of its turns."""
    page.js("""
        const beat = { longest: 0, last: performance.now() };
        window.heartbeat = beat;
        (function tick() {
            const now = performance.now();
            beat.longest = Math.max(beat.longest, now - beat.last);
            beat.last = now;
            beat.timer = setTimeout(tick, 10);
        })();""")


def heartbeatgap(page):
    """The longest stand since heartbeat, once what the page just changed
    is drawn too."""
    page.js("return new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50)))")
    return page.js("clearTimeout(window.heartbeat.timer); return window.heartbeat.longest")


def bothlanes(page):
    """Waits until both players hold the notes of the result shown."""
    WebDriverWait(page.driver, 120).until(lambda d: page.js("""const p = window.mmlscribeplayers;
        return p.loaded.source > 0 && p.loaded.mml > 0 && p.loaded.source === p.loaded.mml;"""))


# The longest stand of the main thread that a long track table, or a million
# notes prepared to play, may cause. The page stands some 20-40 ms on a
# machine that other work keeps busy (it stood 283-317 ms before the table
# was collapsed and the notes prepared in the worker, and 84-133 ms while the
# text shown had thousands of lines).
GAPLIMIT = 50


def steadiest(check, tries=3):
    """Runs a check of the main thread's longest gap up to three times and
    keeps the first try that passes. Other work on the machine can only make
    a gap longer, never shorter, so one passing try shows what the page does;
    a page that stalls fails every try."""
    for attempt in range(1, tries + 1):
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            passed = check()
        if passed or attempt == tries:
            text = said.getvalue()
            if attempt > 1:
                text = text.replace("\n", " (try %d of %d)\n" % (attempt, tries), 1)
            sys.stdout.write(text)
            return passed
    return False


def manytracks(page, path, ok):
    """A file of 2,000 tracks: the main thread never stands still for more
    than GAPLIMIT, the table is collapsed to at most 3 screens of page until
    "show all", and the filter finds a track."""
    page.driver.set_window_size(1400, 1000)
    page.load()
    heartbeat(page)
    page.pick(path)
    WebDriverWait(page.driver, 30).until(lambda d: page.js("return !document.getElementById('tracks').hidden"))
    bothlanes(page)
    gap = heartbeatgap(page)
    height, screen, rows = page.js("return [document.documentElement.scrollHeight, window.innerHeight, "
                                   "document.querySelectorAll('#tracktable tbody tr[data-list]').length]")
    problems = []
    if gap > GAPLIMIT:
        problems.append("the main thread stood still for %.0f ms" % gap)
    if height > 3 * screen:
        problems.append("the page is %d px tall, %.1f screens" % (height, height / screen))
    find = page.driver.find_element(By.ID, "trackfilter")
    find.send_keys("Part 7")
    found = page.js("return [...document.querySelectorAll('#tracktable tbody tr td.name')].map((c) => c.textContent)")
    if not found or any("Part 7" not in name for name in found):
        problems.append("the filter Part 7 lists %r" % found[:5])
    find.send_keys(Keys.CONTROL, "a")
    find.send_keys(Keys.DELETE)
    heartbeat(page)
    clickinview(page, "trackall")
    WebDriverWait(page.driver, 30).until(lambda d: page.js("return document.getElementById('trackall').hidden"))
    # Every row is there to scroll to: the last one at the bottom of the box.
    page.js("const w = document.querySelector('.tablewrap'); w.scrollTop = w.scrollHeight;")
    page.js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    tabledrawn(page)
    allgap = heartbeatgap(page)
    lastrow = "const r = [...document.querySelectorAll('#tracktable tbody tr[data-list]')]; " \
              "return r.length ? r[r.length - 1].dataset.list : ''"
    last = page.js(lastrow)
    allrows = page.js("return document.getElementById('trackcount').textContent")
    if last != "1999" or "1,999 of 1,999" not in allrows:
        problems.append("show all: %r, the last row %r" % (allrows, last))
    if allgap > GAPLIMIT:
        problems.append("showing all rows stood the main thread still for %.0f ms" % allgap)
    # And from the keyboard, from the top: Tab to the box, then End.
    page.js("document.querySelector('.tablewrap').scrollTop = 0")
    page.js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    problems += keyboardscroll(page, ".tablewrap", "trackfilter")[0]
    tabledrawn(page)
    if page.js(lastrow) != "1999":
        problems.append("End from the keyboard shows the row %r last" % page.js(lastrow))
    page.driver.set_window_size(1200, 1100)
    return result(ok, "many tracks: responsive, the table collapsed", problems,
                  "longest gap %.0f ms; %d rows, the page %d px (%.1f screens); %s: gap %.0f ms"
                  % (gap, rows, height, height / screen, allrows, allgap))


def longgame(page, tool, path, axe, ok):
    """A game text far longer than the part the page shows (the 2,000
    tracks of manytracks under /Gmabinogi: some 550 scrolls on 1,700 lines):
    the main thread never stands still for more than GAPLIMIT while the
    scrolls are listed and prepared to play, every scroll of the whole text
    is listed and copies its own line, the list of scrolls and the long
    track table scroll from the keyboard, and axe-core finds no violation
    with both shown, light and dark."""
    run = dict(DEFAULTS, game=True)
    name = os.path.basename(path)
    with open(path, "rb") as f:
        _, output, _ = runtool(tool, name, f.read(), run)
    page.driver.set_window_size(1400, 1000)
    page.load()
    page.setswitches(run)
    axetime = 0
    heartbeat(page)
    page.pick(path)
    WebDriverWait(page.driver, 30).until(lambda d: page.js("return !document.getElementById('tracks').hidden"))
    bothlanes(page)
    gap = heartbeatgap(page)
    shown = page.shown()
    problems = []
    if gap > GAPLIMIT:
        problems.append("the main thread stood still for %.0f ms" % gap)
    if not shown["more"] or shownpart(shown, textarea(output.decode("latin1"))) is not True:
        problems.append("the text is shown whole, or not as its start: %r" % shown["more"])
    problems += checkscrolls(page, output)
    found, at = keyboardscroll(page, "#scrollbox", "mml")
    problems += found
    framesdrawn(page)
    last = page.js("""const b = document.getElementById('scrollbox').getBoundingClientRect();
        const l = document.querySelector('#scrolllist li:last-child');
        const r = l.getBoundingClientRect();
        return [Number(l.getAttribute('aria-posinset')), r.top >= b.top - 1 && r.bottom <= b.bottom + 1,
                Number(document.getElementById('scrolllist').dataset.count)];""")
    if last[0] != last[2] or not last[1]:
        problems.append("End shows the scroll %d of %d last, in view: %r" % (last[0], last[2], last[1]))
    clickinview(page, "trackall")
    WebDriverWait(page.driver, 30).until(lambda d: page.js("return document.getElementById('trackall').hidden"))
    problems += keyboardscroll(page, ".tablewrap", "trackfilter")[0]
    tabledrawn(page)
    if axe:
        for scheme in ("light", "dark"):
            page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                        {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
            started = time.perf_counter()
            problems += ["axe-core, %s: %s" % (scheme, v) for v in axefound(page, axe)]
            axetime = time.perf_counter() - started
        page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    scrolls = page.js("return [document.getElementById('scrolllist').dataset.count, "
                      "document.querySelectorAll('#scrolllist li').length]")
    page.driver.set_window_size(1200, 1100)
    # The page keeps its settings for the next visit: back to the defaults.
    page.setswitches(dict(DEFAULTS))
    return result(ok, "a long game text: every scroll listed, responsive, by keyboard%s" % (
        ", axe-core light and dark" if axe else ""), problems,
        "longest gap %.0f ms; %s scrolls, %d of them in the list at a time; %s%s" % (gap, scrolls[0], scrolls[1], shown["more"],
                                                    "; axe-core took %.1f s" % axetime if axe else ""))


def millionnotes(page, files, ok):
    """A million notes prepared for playing, both lanes, in the worker: no
    main-thread gap over GAPLIMIT, and the piano roll shows both lanes."""
    folder = os.path.join(files, "million")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "million.mid")
    with open(path, "wb") as f:
        f.write(manynotes(990000))
    page.load()
    heartbeat(page)
    page.pick(path, timeout=120)
    bothlanes(page)
    gap = heartbeatgap(page)
    counts = page.js("const p = window.mmlscribeplayers; return [p.source.notes.count, p.mml.notes.count]")
    problems = []
    if gap > GAPLIMIT:
        problems.append("the main thread stood still for %.0f ms" % gap)
    if counts[0] < 990000 or counts[1] < 990000:
        problems.append("the players hold %r notes" % counts)
    return result(ok, "a million notes prepared to play", problems,
                  "longest gap %.0f ms, notes %r" % (gap, counts))


def playalong(page, demo, ok):
    """Before Play the roll shows both lanes; while either player plays,
    the table shows its notes."""
    page.load()
    page.convert("demo.mid", demo, dict(DEFAULTS))
    bothlanes(page)
    page.js("return new Promise((done) => requestAnimationFrame(() => done()))")
    problems = []
    drawn = int(page.js("return document.getElementById('roll').dataset.drawn || 0"))
    if drawn < 2:
        problems.append("the roll shows %d notes before Play" % drawn)
    seen = {}
    for name in ("source", "mml"):
        page.driver.find_element(By.ID, name + "play").click()
        try:
            WebDriverWait(page.driver, 10).until(lambda d: page.js(
                "return document.querySelectorAll('#tracktable tr.sounding').length > 0 && "
                "document.body.dataset.following.startsWith(arguments[0])", name))
            seen[name] = page.js("return document.querySelector('#tracktable tr.sounding td.now').textContent")
        except Exception:
            problems.append("no row follows the %s player" % name)
        page.driver.find_element(By.ID, name + "stop").click()
    return result(ok, "play-along: the roll before Play, the table for both players", problems,
                  "%d notes drawn; now %r" % (drawn, seen))


def playsmanytracks(page, files, ok):
    """The /M text of files of more tracks than MIDI has channels plays
    through the page's MML player: each of its tracks sets its channel."""
    for name, data in files:
        page.load()
        page.convert(name, data, dict(DEFAULTS, compiler=True))
        bothlanes(page)
        notes = playernotes(page, "mml")
        source = sum(len(e["notes"]) for e in readsmf(data)[2].values())
        note = page.js("return document.getElementById('mmlnote').textContent")
        problems = []
        if len(notes) != source or "cannot" in note:
            problems.append("the MML player holds %d notes of the file's %d: %s" % (len(notes), source, note))
        ok = result(ok, "Play of the /M text of %s" % name, problems, "%d notes" % len(notes))
    return ok


def disabled(page, demo, ok):
    """A control that does nothing under the others is disabled, with its
    reason shown."""
    page.load()
    d = page.driver
    problems = []
    states = []
    for compiler, grid in ((False, False), (False, True), (True, False), (True, True)):
        page.setswitches(dict(DEFAULTS, compiler=compiler, grid=grid))
        state = page.js("""const $ = (id) => document.getElementById(id);
            return [$("gridnotes").matches(":disabled"), $("gridwhy").hidden, $("pertrack").matches(":disabled"),
                    $("layoutwhy").hidden, $("voices").matches(":disabled"), $("every").matches(":disabled"),
                    $("command").textContent];""")
        states.append(state)
        grid_off = not (compiler and grid)
        if state[0] != grid_off or state[1] == grid_off:
            problems.append("/M %s /Q %s: the grid menu %s" % (compiler, grid, state[:2]))
        if state[2] != compiler or state[3] == compiler or state[4] != compiler or state[5] != compiler:
            problems.append("/M %s: /P, /V, /S disabled %r" % (compiler, state[2:6]))
    page.setswitches(dict(DEFAULTS))
    return result(ok, "controls that do nothing are disabled with a reason", problems)


def phone(page, demo, ok):
    """On a phone the page moves to the result once a file is converted, and
    long lines can wrap."""
    page.driver.set_window_size(390, 844)
    page.load()
    page.convert("demo.mid", demo, dict(DEFAULTS))
    top = page.js("return document.getElementById('result').getBoundingClientRect().top")
    problems = []
    if not -2 <= top <= 60:
        problems.append("the result begins %d px from the top of the window" % top)
    page.driver.find_element(By.ID, "wrap").click()
    width = page.js("const t = document.getElementById('mml'); return [t.scrollWidth, t.clientWidth, t.wrap]")
    if width[0] > width[1] + 1 or width[2] != "soft":
        problems.append("lines do not wrap: %r" % width)
    page.driver.find_element(By.ID, "wrap").click()
    # One line for the controls of each player; Label, Name and Notes in view.
    lines = page.js("""return [...document.querySelectorAll(".player")].map((p) =>
        new Set([p.querySelector(".playername"), ...p.querySelectorAll("button")].map((e) =>
            Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2))).size);""")
    if any(n != 1 for n in lines):
        problems.append("a player's controls take %r lines" % lines)
    right = page.js("""const cells = [...document.querySelector("#tracktable tbody tr").children].slice(0, 3);
        return [Math.max(...cells.map((c) => c.getBoundingClientRect().right)), document.documentElement.clientWidth];""")
    if right[0] > right[1]:
        problems.append("Label, Name and Notes end at %d px of %d" % tuple(right))
    page.driver.set_window_size(1200, 1100)
    return result(ok, "phone: scrolled to the result, lines wrap, players on a line, the table's first columns",
                  problems, "result at %d px" % top)


def axefound(page, axe):
    """axe-core's violations on the page as it stands, one line each."""
    with open(axe, encoding="utf-8") as f:
        source = f.read()
    # Over a list of hundreds of scrolls it checks thousands of elements
    # (the contrast of each), which takes its time on a busy machine.
    page.driver.set_script_timeout(300)
    try:
        return page.js(source + "\nreturn axe.run(document, { resultTypes: ['violations'] })"
                       ".then((r) => r.violations.map((v) => v.id + ': ' + v.help + ' ' + "
                       "v.nodes.map((n) => n.target.join(' ')).join(', ')));")
    finally:
        page.driver.set_script_timeout(30)


def accessible(page, demo, axe, ok):
    """axe-core finds no violation, light and dark, with a converted file and
    its track table, with the game's scrolls while one of them plays, and
    with a diagnostic."""
    for scheme in ("light", "dark"):
        page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                    {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
        for name, data, run in (("demo.mid", demo, dict(DEFAULTS)),
                                ("song.mid", gamesong(), dict(DEFAULTS, game=True, rank="P")),
                                ("picture.png", b"\x89PNG\r\n\x1a\n" + bytes(64), dict(DEFAULTS))):
            page.load()
            page.convert(name, data, run)
            if name != "picture.png":
                WebDriverWait(page.driver, 30).until(
                    lambda d: page.js("return !document.getElementById('tracks').hidden"))
            if run["game"]:
                page.js("document.querySelectorAll('#scrolllist li')[1].querySelectorAll('button')[1].click()")
                WebDriverWait(page.driver, 30).until(
                    lambda d: page.js("return document.querySelector('#scrolllist li.playing') !== null"))
            found = axefound(page, axe)
            if run["game"]:
                page.driver.find_element(By.ID, "mmlstop").click()
            ok = result(ok, "axe-core, %s, %s%s" % (scheme, name, " (scrolls, one playing)" if run["game"] else ""),
                        found, "%d violations" % len(found))
    page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    return ok


def compiled(mml2smf, mml):
    """The notes mml2smf compiles from an MML text, at 3840 ticks per quarter
    note: (track or None in a file of one track, channel, pitch, velocity,
    start, end), sorted."""
    with tempfile.TemporaryDirectory() as work:
        source, target, listing = (os.path.join(work, n) for n in ("in.mml", "out.mid", "list"))
        with open(source, "wb") as f:
            f.write(mml)
        with open(listing, "w") as f:
            f.write("%s\t%s\n" % (source, target))
        subprocess.run(["node", os.path.join(ROOT, "tests", "roundtrip", "compile.mjs"), mml2smf, listing], check=True)
        if not os.path.exists(target):
            raise AssertionError("mml2smf rejected the text: " + open(target + ".err").read())
        data = open(target, "rb").read()
    single, division, lists, tempos = readsmf(data)
    notes = []
    for number, entry in lists.items():
        for start, end, channel, pitch, velocity in entry["notes"]:
            notes.append((None if single else number, channel, pitch, velocity, start, end))
    return sorted(notes)


def playernotes(page, name):
    """Presses a player's Play and gives the notes it schedules, through the
    page's players (window.mmlscribeplayers)."""
    WebDriverWait(page.driver, 60).until(lambda d: not d.find_element(By.ID, name + "play").get_attribute("disabled"))
    page.driver.find_element(By.ID, name + "play").click()
    WebDriverWait(page.driver, 60).until(lambda d: page.js(
        "const p = window.mmlscribeplayers; return p.loaded[arguments[0]] > 0 && p[arguments[0]].notes.count > 0",
        name))
    notes = page.js("""const p = window.mmlscribeplayers[arguments[0]]; p.stop();
        return p.listnotes();""", name)
    return [tuple(n) for n in notes]


# Texts in the compiler's syntax beyond what /M writes today, for the
# page's MML reader against mml2smf. (mml2smf places a command that follows
# a rest, or a note shorter than its step (q below 8), late by that rest; the
# texts keep such commands after notes of q8, where the two agree on what
# the text says, as /M writes them.)
MMLTEXTS = [
    b"c d e f g a b <c",
    b"l8 o5 c+ d- e4. f8.. g2^8 a16^32. b-1 > c",
    b"/* a comment */ t90 @5 l4 q4 c c8 q8 d ^ 16 e r8 f // to the end of the line\n g",
    b"q8 o3 u64 c4 v100 d4 p-10 e4 E90 f4 B1,64 g4 D30 a4 k2 c4 k0 o-1 c o9 g",
    b"c4 r4^8 d4;\n C10 o2 c8 c8 c8 c8; l2. e f",
    b"q8 t120 c4 t60 d4 e4; q8 g2 t240 g4 a4",
    # The channel of a track without C follows that of the track before it.
    b"c; C5 d; e; C1 f",
]


def reader(page, mml2smf, ok):
    """The page's MML reader against mml2smf on hand-written texts."""
    for text in MMLTEXTS:
        read = page.js("""const r = mmlscribereadmml(arguments[0], 3840); const n = r.notes, out = [];
            for (let i = 0; i < n.length; i += 6) out.push([n[i + 2], n[i + 3], n[i + 4], n[i + 5], n[i], n[i] + n[i + 1]]);
            return [out, r.tracks];""", text.decode("latin1"))
        notes, tracks = read
        wanted = compiled(mml2smf, text)
        got = sorted((None if tracks == 1 else t, c, p, v, a, b) for t, c, p, v, a, b in notes)
        problems = [] if got == wanted else ["read %r, mml2smf %r" % (got, wanted)]
        ok = result(ok, "MML reader: %r" % text[:40], problems, "%d notes" % len(got))
    # A text the reader cannot take is reported with its line.
    fault = page.js("try { mmlscribereadmml('c d\\n x', 3840); return ''; } catch (e) { return e.message; }")
    return result(ok, "MML reader: a foreign command", [] if fault.startswith("line 2:") else [fault], fault)


def mmltexts(tool, files):
    """The /M text of every file (name, bytes) under /M, /M /Q and /M /Q64,
    as the command line writes it: [(label, bytes)], the files it refuses
    left out."""
    texts = []
    for switches in (["/M"], ["/M", "/Q"], ["/M", "/Q64"]):
        with tempfile.TemporaryDirectory() as work:
            for name, data in files:
                with open(os.path.join(work, "in.mid"), "wb") as f:
                    f.write(data)
                done = subprocess.run([tool] + switches + ["in.mid"], cwd=work, capture_output=True)
                out = os.path.join(work, "in.mid.mml")
                if done.returncode == 0 and os.path.exists(out):
                    with open(out, "rb") as f:
                        texts.append(("%s %s" % (name, " ".join(switches)), f.read()))
                    os.remove(out)
    return texts


def fixturefiles(realfiles, extra):
    """The demo, every fuzz seed, the files of the folder of real files and
    the extra files given, as (name, bytes)."""
    files = [("demo.mid", open(os.path.join(ROOT, "examples", "demo.mid"), "rb").read())]
    files += [(name, seed(name)) for name in sorted(os.listdir(CORPUS))]
    for folder in [realfiles] if realfiles else []:
        for name in sorted(os.listdir(folder)):
            if name.lower().endswith((".mid", ".midi", ".smf")):
                files.append((name, open(os.path.join(folder, name), "rb").read()))
    for path in extra:
        files.append((os.path.basename(path), open(path, "rb").read()))
    return files


def readeverytext(page, tool, realfiles, extra, ok):
    """Every /M text plays: the page's MML reader, in Chromium and in Node,
    reads the /M output of the demo, every fuzz seed, the real files and
    the extra files (many tracks), under /M, /M /Q and /M /Q64."""
    texts = mmltexts(tool, fixturefiles(realfiles, extra))
    failures = []
    # A batch holds texts of thousands of tracks: give it longer than the
    # driver's default 30 s, which a busy machine can pass.
    page.driver.set_script_timeout(300)
    for at in range(0, len(texts), 50):
        batch = [(label, text.decode("latin1")) for label, text in texts[at:at + 50]]
        failures += page.js("""const out = [];
            for (const [label, text] of arguments[0]) {
                try { mmlscribereadmml(text, 3840); } catch (e) { out.push(label + ": " + e.message); }
            }
            return out;""", batch)
    ok = result(ok, "MML reader in Chromium: the /M text of every fixture", failures[:10],
                "%d texts, %d not read" % (len(texts), len(failures)))
    with tempfile.TemporaryDirectory() as work:
        listing = os.path.join(work, "list")
        with open(listing, "w") as f:
            for i, (label, text) in enumerate(texts):
                path = os.path.join(work, "%d.mml" % i)
                with open(path, "wb") as g:
                    g.write(text)
                f.write(path + "\n")
        done = subprocess.run(["node", os.path.join(ROOT, "tests", "web", "readmml.mjs"), os.path.join(WEB, "mml.js"),
                               listing], capture_output=True, text=True)
    lines = done.stdout.strip().split("\n")
    problems = lines[:-1][:10] + ([done.stderr] if done.returncode not in (0, 1) else [])
    if done.returncode != 0 and not problems:
        problems.append("node exited %d" % done.returncode)
    return result(ok, "MML reader in Node: the /M text of every fixture%s" % (" and real file" if realfiles else ""),
                  problems, lines[-1] if lines else "")


def listen(page, tool, mml2smf, ok):
    """The source player schedules the notes of the file, as an independent
    reader pairs them; the MML player schedules the notes that mml2smf
    compiles from the /M text (and offers /M where the text is not /M's)."""
    demo = open(os.path.join(ROOT, "examples", "demo.mid"), "rb").read()
    fixtures = [("demo.mid", demo, dict(DEFAULTS, compiler=True)),
                ("demo.mid", demo, dict(DEFAULTS)),
                ("notes-overlap-tracks.mid", seed("notes-overlap-tracks"), dict(DEFAULTS, compiler=True)),
                ("tempo-map-tracks.mid", seed("tempo-map-tracks"), dict(DEFAULTS, compiler=True, grid=True)),
                ("notes-triplets.mid", seed("notes-triplets"), dict(DEFAULTS, compiler=True)),
                ("marker-inside-note.mid", seed("marker-inside-note"), dict(DEFAULTS, compiler=True)),
                ("time-signature-changes-tracks.mid", seed("time-signature-changes-tracks"), dict(DEFAULTS, compiler=True)),
                ("きらきら星.mid", japanesetexts(), dict(DEFAULTS, compiler=True, grid=True, gridnotes=16))]
    for name, data, run in fixtures:
        page.load()
        shown = page.convert(name, data, run)
        problems = []
        single, division, lists, tempos = readsmf(data)
        endtick = max([t for t, _ in tempos] + [n[0] for e in lists.values() for n in e["notes"]] +
                      [n[1] for e in lists.values() for n in e["notes"] if n[1] is not None] + [0])
        source = sorted((number, channel, pitch, velocity, start, end)
                        for number, entry in lists.items()
                        for start, end, channel, pitch, velocity in entry["notes"])
        played = sorted(playernotes(page, "source"))
        # An unended note lasts to the end of the file, which only the reader knows.
        if [n[:5] for n in played] != [n[:5] for n in source] or any(
                n[5] is not None and n[5] != p[5] for n, p in zip(source, played)):
            problems.append("the source player's notes differ from the file's: %r, the file %r"
                            % (played[:6], source[:6]))
        if not run["compiler"] and "MML compiler (/M)" not in page.js(
                "return document.getElementById('mmlnote').textContent"):
            problems.append("no word that the MML plays as /M writes it")
        _, mml, _ = runtool(tool, name, data, dict(run, compiler=True))
        wanted = compiled(mml2smf, mml)
        played = playernotes(page, "mml")
        if wanted and wanted[0][0] is None:
            played = [(None,) + n[1:] for n in played]
        if sorted(played) != wanted:
            problems.append("the MML player's %d notes differ from the %d mml2smf compiles: %r, mml2smf %r"
                            % (len(played), len(wanted), sorted(played)[:4], wanted[:4]))
        ok = result(ok, "listen: %s %s" % (name, " ".join(switchargs(run))), problems,
                    "%d notes from the file, %d from the MML" % (len(source), len(wanted)))
    return ok


def gamesong():
    """A song for the game's scrolls: a melody over three tempi (one of them
    outside the game's range), a chord track and drums on channel 10, at a
    division the game's 96 ticks do not divide evenly."""
    q = 500
    tempos = [(0, b"\xff\x51\x03" + (600000).to_bytes(3, "big")),
              (16 * q, b"\xff\x51\x03" + (400000).to_bytes(3, "big")),
              (16 * q, b"\xff\x51\x03" + (2500000).to_bytes(3, "big"))]
    melody, chords, drums = [], [], []
    for i in range(64):
        pitch = 60 + (i * 5) % 19
        melody += [(0, bytes([0x90, pitch, 20 + i % 100])), (q // 2, bytes([0x80, pitch, 0])), (q // 2, b"")]
        drums += [(0, bytes([0x99, 36 + i % 3 * 2, 100])), (q // 4, bytes([0x89, 36 + i % 3 * 2, 0])),
                  (3 * q // 4, b"")]
    for i in range(16):
        for k, pitch in enumerate((48, 52, 55)):
            chords.append((0, bytes([0x91, pitch + i % 4, 90])))
        chords.append((4 * q, bytes([0x81, 48 + i % 4, 0])))
        chords += [(0, bytes([0x81, 52 + i % 4, 0])), (0, bytes([0x81, 55 + i % 4, 0]))]
    # An empty event is no event: its time goes to the next.
    def joined(events):
        out, wait = [], 0
        for delta, event in events:
            wait += delta
            if event:
                out.append((wait, event))
                wait = 0
        return out
    return smf([tempos, joined(melody), chords, joined(drums)], division=q)


def gameclock(tempos, scrolls):
    """The seconds of a game's tick in each score, as the game plays its
    scrolls: each from its own tempi (the reader's, in order), a later tempo
    at the same tick over an earlier."""
    clocks = {}
    for score in set(s[0] for s in scrolls):
        marks = sorted(((at, bpm) for at, bpm, k in tempos if scrolls[k][0] == score), key=lambda m: m[0])
        steps = [(0, 0.0, 0.5 / 96)]
        for at, bpm in marks:
            tick, seconds, pertick = steps[-1]
            start = seconds + (at - tick) * pertick
            if at == tick:
                steps[-1] = (at, seconds, 60.0 / bpm / 96)
            else:
                steps.append((at, start, 60.0 / bpm / 96))

        def seconds(tick, steps=steps):
            last = [s for s in steps if s[0] <= tick][-1]
            return last[1] + (tick - last[0]) * last[2]
        clocks[score] = seconds
    return clocks


def playsgame(page, tool, scorereader, ok):
    """The MML player plays the game's own text, read by the library's reader
    of the game's scores (the module's, in the page): every note the reader
    (the command line's build of it) finds, on the game's ticks with its
    volume, timed by each score's tempi scroll after scroll; the scrolls
    playing are named and marked, and a scroll plays alone."""
    demo = open(os.path.join(ROOT, "examples", "demo.mid"), "rb").read()
    game = dict(DEFAULTS, game=True)
    fixtures = [("demo.mid", demo, game), ("demo.mid", demo, dict(game, rank="P")),
                ("song.mid", gamesong(), dict(game, rank="P")), ("song.mid", gamesong(), dict(game, rank="A", songpart=True)),
                ("tempo-map-tracks.mid", seed("tempo-map-tracks"), dict(game, rank="P")),
                ("notes-overlap-tracks.mid", seed("notes-overlap-tracks"), dict(game, rank="P")),
                ("regression-game-song-practice.mid", seed("regression-game-song-practice"), dict(game, rank="P"))]
    for name, data, run in fixtures:
        page.load()
        page.convert(name, data, run)
        problems = []
        _, text, _ = runtool(tool, name, data, run)
        with tempfile.NamedTemporaryFile(suffix=".mml") as f:
            f.write(text)
            f.flush()
            read = json.loads(subprocess.run([scorereader, f.name] + switchargs(run), capture_output=True,
                                             check=True).stdout)
        wanted = sorted((k * 4 + part, pitch, round(volume * 127 / 15), onset, onset + length)
                        for onset, length, pitch, volume, k, part in read["notes"])
        played = playernotes(page, "mml")
        got = sorted((lane, pitch, velocity, tick, end) for lane, channel, pitch, velocity, tick, end in played)
        if got != wanted:
            problems.append("the MML player's %d notes differ from the %d the reader finds: %r, the reader %r"
                            % (len(got), len(wanted), [n for n in got if n not in wanted][:4],
                               [n for n in wanted if n not in got][:4]))
        if read["faults"]:
            problems.append("the reader finds %d faults in the text" % read["faults"])
        # Each note at its second: its score's clock, scroll after scroll.
        clocks = gameclock(read["tempos"], read["scrolls"])
        timed = page.js("""const n = window.mmlscribeplayers.mml.notes, out = [];
            for (let i = 0; i < n.count; i += 1) out.push([n.lane[i], n.tick[i], n.start[i], n.end[i]]);
            return out;""")
        late = [(lane, tick, start) for lane, tick, start, end in timed
                if abs(start - clocks[read["scrolls"][lane // 4][0]](tick)) > 1e-6]
        if late:
            problems.append("%d notes off their second, the first %r" % (len(late), late[:3]))
        drums = [n for n in played if n[1] == 9]
        if "drums)" in text.decode("latin1") and not drums:
            problems.append("the drums do not play as drums")
        # The song: the player names the scroll it plays and the list marks it.
        page.driver.find_element(By.ID, "mmlplay").click()
        try:
            WebDriverWait(page.driver, 10).until(lambda d: "playing scroll 1 of" in page.js(
                "return document.getElementById('mmltime').textContent"))
            marked = page.js("""return [...document.querySelectorAll('#scrolllist li')].map(
                (li) => li.classList.contains('playing') && li.getAttribute('aria-current') === 'true')""")
            starts = [k for k, s in enumerate(read["scrolls"]) if s[1] == 0]
            if [k for k, m in enumerate(marked) if m] != starts:
                problems.append("the scrolls marked while the song starts: %r, not %r" % (marked, starts))
        except Exception:
            problems.append("the song's player names no scroll: %r" % page.js(
                "return document.getElementById('mmltime').textContent"))
        page.driver.find_element(By.ID, "mmlstop").click()
        # The last scroll alone, from its start.
        last = len(read["scrolls"]) - 1
        score, start, end, line = read["scrolls"][last]
        page.js("document.querySelector(arguments[0]).querySelectorAll('button')[1].click()", scrollto(page, last))
        place = text.decode("latin1").split("\n")[line - 1].split(" (")[0].split(", ", 1)[1]
        try:
            WebDriverWait(page.driver, 10).until(lambda d: ("playing score %d, %s" % (score, place)) in page.js(
                "return document.getElementById('mmltime').textContent"))
            span = page.js("const s = window.mmlscribeplayers.mml.span; return [s.from, s.to, s.notes]")
            alone = sum(1 for n in read["notes"] if n[4] == last)
            if abs(span[0] - clocks[score](start)) > 1e-6 or abs(span[1] - clocks[score](end)) > 1e-6 or span[2] != alone:
                problems.append("the last scroll plays %r, not from %.3f to %.3f with %d notes"
                                % (span, clocks[score](start), clocks[score](end), alone))
        except Exception:
            problems.append("the last scroll alone: %r" % page.js("return document.getElementById('mmltime').textContent"))
        page.driver.find_element(By.ID, "mmlstop").click()
        ok = result(ok, "the game's text plays: %s %s" % (name, " ".join(switchargs(run))), problems,
                    "%d notes, %d scrolls" % (len(wanted), len(read["scrolls"])))
    return ok


def screenshot(page, downloads, tool, demo, path):
    """The README's picture: the demo converted (under a Japanese name, so
    that the picture shows the font's glyphs), the start of the text, the
    players ready with the piano roll, and its track table."""
    page.driver.set_window_size(1200, 1700)
    page.load()
    check(page, downloads, tool, "デモ曲.mid", demo, dict(DEFAULTS, voices=True, grid=True), "converted", True)
    for name in ("source", "mml"):
        playernotes(page, name)
    page.js("window.scrollTo(0, 0)")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if not page.driver.save_screenshot(path):
        raise AssertionError("no screenshot written to " + path)
    page.driver.set_window_size(1200, 1100)
    print("screenshot: " + path)


def renderers(driver):
    """The process ids of this browser's renderers (the page and its
    workers): the renderers among the processes chromedriver started, so
    that another browser on the machine is never counted."""
    parents = {}
    commands = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                parents[int(entry)] = int(f.read().rsplit(b")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                # Chromium rewrites its command line into one string.
                commands[int(entry)] = f.read().replace(b"\0", b" ").split()
        except (OSError, IndexError, ValueError):
            continue
    ours = {driver.service.process.pid}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in ours and pid not in ours:
                ours.add(pid)
                grew = True
    return [pid for pid in ours
            if pid in commands and b"--type=renderer" in commands[pid] and commands[pid] and b"chrom" in commands[pid][0]]


def peakmemory(pids, reset=False):
    """The largest peak resident size of the processes, in bytes; reset
    starts their peaks afresh."""
    peak = 0
    for pid in pids:
        try:
            if reset:
                with open("/proc/%d/clear_refs" % pid, "w") as f:
                    f.write("5")
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) * 1024)
        except OSError:
            pass
    return peak


def nativetime(tool, path, rounds=3):
    """The command line's best wall time on a copy of the file, in ms."""
    best = None
    name = os.path.basename(path)
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(path, os.path.join(work, name))
        for _ in range(rounds):
            started = time.perf_counter()
            subprocess.run([tool, name], cwd=work, capture_output=True, check=True)
            took = (time.perf_counter() - started) * 1000
            best = took if best is None else min(best, took)
        outsize = os.path.getsize(os.path.join(work, name + ".mml"))
    return best, outsize


def freshrenderer(page):
    """The page in a window of its own in place of the old one, so that it
    runs in a renderer that nothing before it has grown: a reload keeps the
    renderer, and the memory that earlier conversions took from the system."""
    size = page.driver.get_window_size()
    old = page.driver.current_window_handle
    page.driver.switch_to.new_window("window")
    fresh = page.driver.current_window_handle
    page.driver.switch_to.window(old)
    page.driver.close()
    page.driver.switch_to.window(fresh)
    page.driver.set_window_size(size["width"], size["height"])
    page.load()


def responsive(page, tool, path, strict):
    """A large file, in a fresh renderer: the page must stay responsive while
    it converts (no gap of the main thread over 200 ms, timed in the page by
    a heartbeat), show its first text in under 3 x the command line's time,
    and keep the renderer under 4 x the output plus 200 MB."""
    native, outsize = nativetime(tool, path)
    freshrenderer(page)
    pids = renderers(page.driver)
    peakmemory(pids, reset=True)
    heartbeat(page)
    page.pick(path, timeout=300)
    shown = page.shown()
    gap = heartbeatgap(page)
    peak = peakmemory(renderers(page.driver))
    more = page.js("return document.getElementById('more').textContent")
    problems = []
    if shown["state"] != "converted":
        problems.append("not converted: " + shown["status"])
    if gap > 200:
        problems.append("the main thread stood still for %.0f ms" % gap)
    if strict and shown["firsttext"] > 3 * native:
        problems.append("first text after %.0f ms, over 3 x the command line's %.0f ms" % (shown["firsttext"], native))
    if strict and peak > 4 * outsize + (200 << 20):
        problems.append("renderer peak %d MB, over 4 x the output (%d MB) + 200 MB" % (peak >> 20, outsize >> 20))
    if "Save writes all of it" not in more:
        problems.append("no note of the text not shown: %r" % more)
    print("%s %s: %d MB output; first text after %.0f ms, all of it after %.0f ms (module %.0f ms), command "
          "line %.0f ms; longest main-thread gap %.0f ms; renderer peak %d MB; %s"
          % ("ok  " if not problems else "FAIL", os.path.basename(path), outsize >> 20, shown["firsttext"],
             shown["shown"], shown["milliseconds"], native, gap, peak >> 20, more))
    for problem in problems:
        print("     " + problem)
    return not problems


def bench(page, tool, path, rounds):
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path)
    times = []
    for _ in range(rounds):
        shown = page.convert(name, data, dict(DEFAULTS))
        if shown["state"] != "converted":
            raise AssertionError(shown["status"])
        times.append((shown["milliseconds"], shown["shown"]))
    best = min(t[0] for t in times)
    print("page, each round: " + ", ".join("%.1f ms (%.1f ms with the text shown)" % t for t in times))
    native = None
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(path, os.path.join(work, name))
        for _ in range(rounds):
            started = time.perf_counter()
            subprocess.run([tool, name], cwd=work, capture_output=True, check=True)
            took = (time.perf_counter() - started) * 1000
            native = took if native is None else min(native, took)
    print("%s: page %.1f ms (conversion in the module, bytes in to text out; %.1f ms with the text shown), "
          "command line %.1f ms (process, reading and writing the file); ratio %.2f"
          % (name, best, min(t[1] for t in times), native, best / native))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="the command line program to compare with")
    parser.add_argument("--screenshot", help="where to save a picture of the page with the demo converted")
    parser.add_argument("--bench", help="time the conversion of this file in the page")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--large", help="a large file the page must convert and stay responsive")
    parser.add_argument("--axe", help="axe-core's axe.min.js, to check the page's accessibility")
    parser.add_argument("--mml2smf", help="the MML compiler's module, to check the page's MML player")
    parser.add_argument("--realfiles", help="a folder of real MIDI files whose /M text the page's reader must read")
    parser.add_argument("--manytracks", help="a file of some 2,000 tracks (makebench's manytracks)")
    parser.add_argument("--readscores", help="the library's reader of the game's scores (tests/readscores)")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    if not os.path.exists(os.path.join(WEB, "mmlscribe.js")):
        sys.exit("pagetest: web/mmlscribe.js is missing: build it with cmake --workflow --preset wasm")

    server = serve(WEB)
    work = tempfile.mkdtemp(prefix="pagetest-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    driver, profile = startbrowser(downloads)
    ok = True
    try:
        page = Page(driver, "http://127.0.0.1:%d/index.html" % server.server_address[1], os.path.join(work, "files"))
        if args.bench:
            page.load()
            bench(page, tool, args.bench, args.rounds)
            if args.large:
                ok = responsive(page, tool, os.path.abspath(args.large), True)
            # The main thread's longest stand under a long track table and a
            # million notes, each round as it came, with the default switches
            # and with /M (whose text has the most lines).
            if args.manytracks:
                for run in (dict(DEFAULTS), dict(DEFAULTS, compiler=True)):
                    page.load()
                    page.setswitches(run)
                    for _ in range(args.rounds):
                        manytracks(page, os.path.abspath(args.manytracks), True)
                        millionnotes(page, os.path.join(work, "files"), True)
                page.setswitches(dict(DEFAULTS))
                # And under the game's text of the same file: its scroll list.
                for _ in range(args.rounds):
                    longgame(page, tool, os.path.abspath(args.manytracks), None, True)
            return
        demo, table = cases(tool)
        if args.large:
            ok = steadiest(lambda: responsive(page, tool, os.path.abspath(args.large), True)) and ok
        page.load()
        for name, data, run, expect in table:
            # The track table on the plain runs and those of /M.
            tracks = expect == "converted" and (run == DEFAULTS or run["compiler"])
            ok = check(page, downloads, tool, name, data, run, expect, tracks) and ok
        # After a reload the page starts over: the demo, then a second file.
        page.load()
        ok = check(page, downloads, tool, "demo.mid", demo, dict(DEFAULTS), "converted") and ok
        ok = check(page, downloads, tool, "tempo.mid", seed("tempo-map-tracks"), dict(DEFAULTS, pertrack=True),
                   "converted") and ok
        ok = check(page, downloads, tool, "truncated.mid", demo[:100], dict(DEFAULTS), "failed") and ok
        ok = check(page, downloads, tool, "demo.mid", demo, dict(DEFAULTS, every=2), "converted") and ok
        ok = explanations(page, downloads, tool, demo, ok)
        ok = repick(page, ok)
        ok = encodings(page, ok)
        ok = controls(page, demo, ok)
        ok = disabled(page, demo, ok)
        ok = helponpage(page, ok, "served")
        ok = inview(page, demo, ok)
        ok = phone(page, demo, ok)
        ok = playalong(page, demo, ok)
        ok = playsmanytracks(page, [("reader-tracks-64.mid", seed("reader-tracks-64"))] + (
            [("manytracks-1.mid", open(args.manytracks, "rb").read())] if args.manytracks else []), ok)
        if args.manytracks:
            ok = steadiest(lambda: manytracks(page, os.path.abspath(args.manytracks), True)) and ok
            ok = steadiest(lambda: longgame(page, tool, os.path.abspath(args.manytracks),
                                            os.path.abspath(args.axe) if args.axe else None, True)) and ok
        ok = steadiest(lambda: millionnotes(page, os.path.join(work, "files"), True)) and ok
        if args.axe:
            ok = accessible(page, demo, os.path.abspath(args.axe), ok)
        if args.mml2smf:
            ok = reader(page, os.path.abspath(args.mml2smf), ok)
            ok = readeverytext(page, tool, args.realfiles, [args.manytracks] if args.manytracks else [], ok)
        if args.realfiles and toolknows(tool, "Gmabinogi"):
            ok = realsongs(page, downloads, tool, args.realfiles, ok)
            ok = listen(page, tool, os.path.abspath(args.mml2smf), ok)
        if args.readscores:
            ok = playsgame(page, tool, os.path.abspath(args.readscores), ok)
        # Opened straight from disk, with no server at all.
        ondisk = Page(driver, "file://" + os.path.join(WEB, "index.html"), os.path.join(work, "ondisk"))
        ondisk.load()
        ok = check(ondisk, downloads, tool, "demo.mid", demo, dict(DEFAULTS, pertrack=True), "converted") and ok
        ok = check(ondisk, downloads, tool, "truncated.mid", demo[:100], dict(DEFAULTS), "failed") and ok
        ok = helponpage(ondisk, ok, "from disk")
        if args.screenshot:
            screenshot(page, downloads, tool, demo, os.path.abspath(args.screenshot))
        logs = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        for entry in logs:
            print("browser error: " + entry["message"])
        ok = ok and not logs
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)
    print("pagetest: " + ("all passed" if ok else "FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
