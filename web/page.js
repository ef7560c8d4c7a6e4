// The page over the WebAssembly module: a file in, the switches from the form,
// the MML text, its bytes to save and the diagnostics out. The conversion
// runs in a Web Worker (worker.js), so the page stays responsive however
// large the file; nothing is sent anywhere.
"use strict";

(function () {
    const $ = (id) => document.getElementById(id);

    const fields = {
        file: $("file"),
        pick: $("pick"),
        drop: $("drop"),
        filename: $("filename"),
        form: $("switches"),
        pertrack: $("pertrack"),
        interleaved: $("interleaved"),
        every: $("every"),
        offset: $("offset"),
        tnum: $("tnum"),
        tden: $("tden"),
        voices: $("voices"),
        grid: $("grid"),
        limit: $("limit"),
        compiler: $("compiler"),
        gridnotes: $("gridnotes"),
        command: $("command"),
        tracks: $("tracks"),
        tracksnote: $("tracksnote"),
        tracktable: $("tracktable"),
        voiceshead: $("voiceshead"),
        result: $("result"),
        status: $("status"),
        busy: $("busy"),
        diagnostics: $("diagnostics"),
        diagnosticstitle: $("diagnosticstitle"),
        diagnostictext: $("diagnostictext"),
        explanation: $("explanation"),
        inside: $("inside"),
        save: $("save"),
        copy: $("copy"),
        wrap: $("wrap"),
        encoding: $("encoding"),
        encodingfound: $("encodingfound"),
        more: $("more"),
        mml: $("mml"),
        listen: $("listen"),
        sourceplay: $("sourceplay"),
        sourcepause: $("sourcepause"),
        sourcestop: $("sourcestop"),
        sourcetime: $("sourcetime"),
        mmlplay: $("mmlplay"),
        mmlpause: $("mmlpause"),
        mmlstop: $("mmlstop"),
        mmltime: $("mmltime"),
        mmlnote: $("mmlnote"),
        roll: $("roll"),
    };

    // The text shown is the first part of a large output (a text area lays
    // out all of its text, about 30 ms for each 128 KiB); Save writes all.
    const headbytes = 128 << 10;
    // Typing in a number field converts once the typing has paused this long.
    const typingpause = 400;
    // A worker whose memory grew past this is let go after its work, so that
    // the memory of a large conversion does not stay with the page.
    const keptheap = 256 << 20;
    // The voices of a larger file are counted only with /V or /M: counting
    // them takes the memory of a /V conversion.
    const countedvoices = 8 << 20;

    // The diagnostics are Shift_JIS, whatever the text's encoding.
    const shiftjis = new TextDecoder("shift_jis");

    // The file picked last: its name, its bytes as a Blob (which the browser
    // keeps outside the page's memory), their number, and the first of them,
    // which tell what kind of file it is.
    let chosen = null; // { id, name, blob, size, head }
    const fileheadbytes = 64 << 10;
    let files = 0; // files picked so far, which names each one
    let result = null; // { name, blob, url, size, head, encoding } of the last text
    let conversions = 0; // finished conversions, for anyone watching the page
    let jobs = 0;
    let pending = null; // { id, run, requested, command, scroll } of the conversion under way
    let typing = 0; // the timer of a conversion waiting for typing to pause
    let ticking = 0; // the timer of the busy status
    const encodingnames = { ascii: "ASCII", "utf-8": "UTF-8", shift_jis: "Shift_JIS", latin1: "Latin-1" };

    // The worker and what it holds.
    const worker = { thread: null, ready: false, fileid: 0, retire: false };

    // ---- Switches ---------------------------------------------------------

    // A number field as the command line reads a number: whole, within the
    // signed 32-bit range; an empty or unreadable field keeps the default.
    function number(field, fallback) {
        const value = field.valueAsNumber;
        if (!Number.isFinite(value)) return fallback;
        return Math.max(-2147483648, Math.min(2147483647, Math.trunc(value)));
    }

    // The page's own output limit (/L, MiB): the command line's is larger,
    // but the page's text lives in the browser's memory.
    const numberdefaults = { every: 1, offset: 0, tnum: 1, tden: 1, limit: 512 };

    function readswitches() {
        return {
            pertrack: fields.pertrack.checked,
            every: number(fields.every, 1),
            offset: Math.max(0, number(fields.offset, 0)),
            tnum: number(fields.tnum, 1),
            tden: number(fields.tden, 1),
            voices: fields.voices.checked,
            grid: fields.grid.checked,
            compiler: fields.compiler.checked,
            gridnotes: Number(fields.gridnotes.value),
            limit: Math.max(0, number(fields.limit, numberdefaults.limit)),
        };
    }

    // Each number field shows the value the conversion reads from it.
    function showread(field) {
        const run = readswitches();
        const read = String(run[field.id]);
        if (field.value !== read) field.value = read;
    }

    // The same run on the command line.
    function commandline(run, name) {
        const words = ["mmlscribe"].concat(switchwords(run));
        words.push(/[\s"]/.test(name) ? '"' + name + '"' : name);
        return words.join(" ");
    }

    // The switches of the form as the command line takes them; the worker
    // hands them to the module, which reads them with the command line's parser.
    function switchwords(run) {
        const words = [];
        if (run.pertrack) words.push("/P");
        if (run.every !== 1) words.push("/S" + run.every);
        if (run.offset !== 0) words.push("/O" + run.offset);
        if (run.tnum !== 1 || run.tden !== 1) words.push("/T" + run.tnum + (run.tden !== 1 ? "/" + run.tden : ""));
        if (run.voices) words.push("/V");
        if (run.grid) words.push("/Q" + (run.compiler && run.gridnotes !== 0 ? run.gridnotes : ""));
        if (run.compiler) words.push("/M");
        words.push("/L" + run.limit);
        return words;
    }

    // ---- Settings kept between visits ---------------------------------------

    const storagekey = "mmlscribe.settings";

    function keepsettings() {
        const run = readswitches();
        run.wrap = fields.wrap.checked;
        run.encoding = fields.encoding.value;
        try {
            localStorage.setItem(storagekey, JSON.stringify(run));
        } catch (fault) {
            // Storage refused (private mode, a full quota): nothing is kept.
        }
    }

    function restoresettings() {
        let kept = null;
        try {
            kept = JSON.parse(localStorage.getItem(storagekey) || "null");
        } catch (fault) {
            kept = null;
        }
        if (kept === null || typeof kept !== "object") return;
        if (typeof kept.pertrack === "boolean") (kept.pertrack ? fields.pertrack : fields.interleaved).checked = true;
        for (const name of Object.keys(numberdefaults))
            if (Number.isInteger(kept[name])) fields[name].value = String(kept[name]);
        for (const name of ["voices", "grid", "compiler", "wrap"])
            if (typeof kept[name] === "boolean") fields[name].checked = kept[name];
        if ([...fields.gridnotes.options].some((o) => Number(o.value) === kept.gridnotes))
            fields.gridnotes.value = String(kept.gridnotes);
        if ([...fields.encoding.options].some((o) => o.value === kept.encoding)) fields.encoding.value = kept.encoding;
    }

    // ---- What the page shows -------------------------------------------------

    function showstatus(text, state) {
        fields.status.textContent = text;
        fields.status.dataset.state = state;
    }

    function showdiagnostics(title, text, explanation) {
        fields.diagnosticstitle.textContent = title;
        fields.diagnostictext.textContent = text;
        fields.explanation.textContent = explanation || "";
        fields.explanation.hidden = !explanation;
        fields.diagnostics.hidden = text === "" && !explanation;
    }

    function showbusy(on) {
        fields.busy.hidden = !on;
        fields.result.setAttribute("aria-busy", on ? "true" : "false");
        document.body.dataset.pending = on || typing !== 0 ? "true" : "false";
    }

    function seconds(milliseconds) {
        return milliseconds < 1000
            ? Math.round(milliseconds) + " ms"
            : (milliseconds / 1000).toFixed(milliseconds < 10000 ? 2 : 1) + " s";
    }

    function megabytes(bytes) {
        return bytes < 1 << 20
            ? Math.round(bytes / 1024).toLocaleString("en") + " KB"
            : (bytes / (1 << 20)).toFixed(1) + " MB";
    }

    // The text's encoding: the one chosen, or the one found by decoding.
    function shownencoding() {
        if (result === null) return "shift_jis";
        const chosenone = fields.encoding.value;
        if (chosenone !== "auto") return chosenone;
        return result.encoding === "ascii" ? "shift_jis" : result.encoding;
    }

    function decodetext(bytes) {
        return new TextDecoder(shownencoding()).decode(bytes);
    }

    function showtext() {
        if (result === null) {
            shownhead = null;
            fields.mml.value = "";
            fields.more.hidden = true;
            fields.encodingfound.textContent = "";
            return;
        }
        // A text area lays out all of its text: the same text is not set again.
        const same = shownhead !== null && shownhead.job === result.job && shownhead.encoding === shownencoding() &&
            shownhead.length === result.head.length;
        if (!same) fields.mml.value = decodetext(result.head);
        shownhead = { job: result.job, encoding: shownencoding(), length: result.head.length };
        fields.encodingfound.textContent =
            fields.encoding.value === "auto" ? "(" + encodingnames[result.encoding] + ")" : "";
        const rest = result.size - result.head.length;
        fields.more.hidden = rest === 0;
        fields.more.textContent =
            rest === 0
                ? ""
                : "Shown: the first " + megabytes(result.head.length) + " of " + megabytes(result.size) + "; " +
                  megabytes(rest) + " more are not shown. Save writes all of it.";
    }

    // ---- The track table -------------------------------------------------------

    const notenames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

    // A note number as musicians name it: 60 is C4.
    function notename(number) {
        return notenames[number % 12] + (Math.floor(number / 12) - 1);
    }

    let tracksummary = null; // the summary of the last conversion
    const trackrows = new Map(); // list number to its row

    function cell(row, text, data) {
        const td = document.createElement("td");
        td.textContent = text;
        if (data !== undefined) td.dataset.value = String(data);
        row.appendChild(td);
        return td;
    }

    function channelsof(mask) {
        const channels = [];
        for (let c = 0; c < 16; c += 1) if (mask & (1 << c)) channels.push(c + 1);
        return channels;
    }

    function showtracks(summary, run) {
        tracksummary = summary;
        const body = fields.tracktable.tBodies[0];
        body.textContent = "";
        trackrows.clear();
        if (summary === null) {
            fields.tracks.hidden = true;
            return;
        }
        const decoder = new TextDecoder(shownencoding());
        fields.voiceshead.textContent = run.compiler ? "Tracks /M" : "Voices /V";
        let empty = 0;
        for (const list of summary.lists) {
            if (list.events === 0) {
                empty += 1;
                continue;
            }
            const row = document.createElement("tr");
            row.dataset.list = String(list.list);
            const label = document.createElement("th");
            label.scope = "row";
            label.textContent = "Tr" + String(list.list).padStart(2, "0");
            row.appendChild(label);
            cell(row, decoder.decode(list.name));
            const channels = channelsof(list.channels);
            cell(row, channels.join(", "), channels.join(" "));
            cell(row, list.programs.join(", "));
            cell(row, list.notes.toLocaleString("en"), list.notes);
            cell(row, list.notes === 0 ? "" : notename(list.lowest) + "–" + notename(list.highest) +
                " (" + list.lowest + "–" + list.highest + ")", list.notes === 0 ? "" : list.lowest + " " + list.highest);
            cell(row, String(list.mostatonce), list.mostatonce);
            cell(row, list.voices === 0 ? "\u2013" : String(list.voices), list.voices).title =
                list.voices === 0 ? "Counted for a file this large with /V or /M" : "";
            cell(row, "").className = "now";
            body.appendChild(row);
            trackrows.set(list.list, row);
        }
        const lists = summary.lists.length;
        fields.tracksnote.textContent =
            (summary.singletrack ? "A file of one track: one list per MIDI channel" : "One list per track") +
            ", " + lists + " in all" + (empty > 0 ? "; " + empty + " without events not shown" : "") + "." +
            (summary.title.length > 0 ? " Title: " + decoder.decode(summary.title) + "." : "");
        fields.tracks.hidden = false;
    }

    // ---- Listening ----------------------------------------------------------------

    // A player is made on the first press of Play, with the audio context
    // the browser allows only after a person's gesture.
    const listening = new Map(); // job id to what to do with its answer
    const players = { context: null, source: null, mml: null, loaded: { source: 0, mml: 0 }, frame: 0 };
    window.mmlscribeplayers = players; // for the browser test
    // The MML is read at this many ticks per quarter note: every length /M
    // writes (divisors of 384 and their dots) is a whole number of them.
    const mmltimebase = 3840;
    // Beyond this many notes a file is not prepared for listening.
    const mostnotes = 1000000;

    function ask(kind, fields, done) {
        if (worker.thread === null) startworker();
        if (worker.retire) worker.retire = false;
        jobs += 1;
        const job = Object.assign({ id: jobs, kind: kind }, fields);
        if (job.file && worker.fileid !== chosen.id) {
            job.file = { id: chosen.id, blob: chosen.blob };
            worker.fileid = chosen.id;
        } else if (job.file) {
            job.file = { id: chosen.id };
        }
        listening.set(job.id, done);
        worker.thread.postMessage(job);
    }

    function clock(seconds) {
        const whole = Math.max(0, Math.floor(seconds));
        return Math.floor(whole / 60) + ":" + String(whole % 60).padStart(2, "0");
    }

    function playerbuttons() {
        for (const name of ["source", "mml"]) {
            const player = players[name];
            const ready = result !== null;
            fields[name + "play"].disabled = !ready || (player !== null && player.playing);
            fields[name + "pause"].disabled = player === null || !player.playing;
            fields[name + "stop"].disabled = player === null || (!player.playing && player.position === 0);
            fields[name + "time"].textContent =
                player === null || player.notes.length === 0 || players.loaded[name] !== resultid()
                    ? ""
                    : clock(player.now()) + " / " + clock(player.length) + ", " + player.notes.length.toLocaleString("en") + " notes";
        }
    }

    function resultid() {
        return result === null ? -1 : result.job;
    }

    function stopplayers() {
        for (const name of ["source", "mml"]) if (players[name] !== null) players[name].stop();
    }

    function makeplayers() {
        if (players.context !== null) return;
        const Context = window.AudioContext || window.webkitAudioContext;
        players.context = new Context();
        for (const name of ["source", "mml"]) {
            players[name] = mmlscribeplayer(players.context);
            players[name].onchange = () => {
                playerbuttons();
                follow();
            };
        }
    }

    // Prepares a player for the current result (once), then runs then().
    function prepare(name, then) {
        makeplayers();
        const wanted = resultid();
        if (players.loaded[name] === wanted) {
            then();
            return;
        }
        const run = result.run;
        const status = name === "source" ? fields.sourcetime : fields.mmltime;
        // A file of very many notes is not even read for listening.
        const notes = tracksummary === null ? 0 : tracksummary.lists.reduce((sum, list) => sum + list.notes, 0);
        if (notes > mostnotes) {
            status.textContent = "Too many notes to play here (" + notes.toLocaleString("en") + ").";
            return;
        }
        status.textContent = "Preparing…";
        const loaded = () => {
            if (resultid() !== wanted) return; // a newer result came meanwhile
            players.loaded[name] = wanted;
            drawroll();
            playerbuttons();
            then();
        };
        if (name === "source") {
            ask("notes", { file: true, switches: switchwords(run) }, (message) => {
                const summary = message.summary;
                if (summary.status !== 0 || summary.notes.length / 4 > mostnotes) {
                    status.textContent = summary.status !== 0 ? "The file could not be read." : "Too many notes to play here.";
                    return;
                }
                const flat = [];
                const n = summary.notes;
                for (let i = 0; i < n.length; i += 4)
                    flat.push(n[i], n[i + 1], n[i + 3] & 0xff, (n[i + 3] >> 8) & 0xff, (n[i + 3] >> 16) & 0xff, n[i + 2]);
                const programs = [];
                for (let i = 0; i + 1 < summary.programs.length; i += 2)
                    programs.push(summary.programs[i], summary.programs[i + 1] & 0xff, summary.programs[i + 1] >> 8);
                players.source.load(flat, summary.tempos, summary.division, programs);
                loaded();
            });
        } else {
            const job = { timebase: mmltimebase };
            if (run.compiler) job.text = result.blob;
            else {
                job.file = true;
                job.switches = switchwords(Object.assign({}, run, { compiler: true }));
            }
            ask("mml", job, (message) => {
                if (message.error) {
                    status.textContent = "";
                    fields.mmlnote.textContent = "The MML could not be read: " + message.error + ".";
                    return;
                }
                const read = message.read;
                if (read.notes.length / 6 > mostnotes) {
                    status.textContent = "Too many notes to play here.";
                    return;
                }
                const flat = [];
                const n = read.notes;
                for (let i = 0; i < n.length; i += 6) flat.push(n[i], n[i] + n[i + 1], n[i + 3], n[i + 4], n[i + 5], n[i + 2]);
                players.mml.load(flat, read.tempos, mmltimebase, read.programs);
                loaded();
            });
        }
    }

    function play(name) {
        if (result === null) return;
        const other = name === "source" ? "mml" : "source";
        prepare(name, () => {
            if (players[other] !== null) players[other].pause();
            players[name].play();
        });
    }

    function showlistening() {
        fields.listen.hidden = result === null;
        if (result === null) return;
        fields.mmlnote.textContent = result.run.compiler
            ? "The MML plays as the text above says, read by this page."
            : "This text is not in the syntax /M writes, so the MML plays as /M writes it for the same file and " +
              "switches (tick /M above to see that text).";
        fields.mmlplay.textContent = result.run.compiler ? "Play" : "Play as /M";
        playerbuttons();
        drawroll();
    }

    // The position plays along: the notes sounding in each list of the track
    // table, and the piano roll.
    function follow() {
        cancelAnimationFrame(players.frame);
        const playing = ["source", "mml"].some((name) => players[name] !== null && players[name].playing);
        const source = players.source;
        const lanes = source !== null && source.playing ? source.soundingat(source.now()) : new Map();
        for (const [list, row] of trackrows) {
            const pitches = lanes.get(list);
            row.classList.toggle("sounding", pitches !== undefined);
            const now = row.querySelector("td.now");
            if (now !== null) now.textContent = pitches === undefined ? "" : pitches.slice(0, 4).map(notename).join(" ");
        }
        drawroll();
        playerbuttons();
        if (playing) players.frame = requestAnimationFrame(follow);
    }

    function drawroll() {
        const canvas = fields.roll;
        const width = canvas.clientWidth || 900;
        const height = canvas.clientHeight || 200;
        if (canvas.width !== width || canvas.height !== height) {
            canvas.width = width;
            canvas.height = height;
        }
        const g = canvas.getContext("2d");
        const style = getComputedStyle(document.documentElement);
        g.clearRect(0, 0, width, height);
        const lanes = [["source", 0], ["mml", height / 2]];
        const active = ["source", "mml"].find((name) => players[name] !== null && players[name].playing);
        const now = active ? players[active].now() : players.source !== null ? players.source.position : 0;
        const before = 2;
        const span = 8;
        const x = (seconds) => ((seconds - now + before) / span) * width;
        g.fillStyle = style.getPropertyValue("--muted");
        g.font = "12px sans-serif";
        for (const [name, top] of lanes) {
            const player = players[name];
            g.fillText(name === "source" ? "Source" : "MML", 4, top + 14);
            if (player === null || players.loaded[name] !== resultid() || player.notes.length === 0) continue;
            const low = player.lowest;
            const high = player.highest;
            const rows = high - low + 1;
            const lane = height / 2 - 6;
            g.fillStyle = style.getPropertyValue("--accent");
            let first = 0;
            let last = player.notes.length;
            while (first < last) {
                const mid = (first + last) >> 1;
                if (player.notes[mid].start < now - before - 10) first = mid + 1;
                else last = mid;
            }
            for (let i = first; i < player.notes.length && player.notes[i].start < now + span; i += 1) {
                const n = player.notes[i];
                if (n.end < now - before) continue;
                const y = top + 3 + ((high - n.pitch) / rows) * lane;
                g.fillRect(x(n.start), y, Math.max(1, x(n.end) - x(n.start) - 1), Math.max(2, lane / rows - 1));
            }
            g.fillStyle = style.getPropertyValue("--muted");
        }
        g.fillStyle = style.getPropertyValue("--bad");
        g.fillRect(x(now), 0, 2, height);
        g.fillStyle = style.getPropertyValue("--line");
        g.fillRect(0, height / 2, width, 1);
    }

    function forgetresult() {
        stopplayers();
        showtracks(null);
        if (result !== null) URL.revokeObjectURL(result.url);
        result = null;
        fields.save.disabled = true;
        fields.copy.disabled = true;
        fields.save.textContent = "Save .mml";
        showtext();
        showlistening();
    }

    // For anyone watching the page (the browser test): how many conversions
    // finished, and which file the last one was of.
    function finished(command) {
        conversions += 1;
        document.body.dataset.conversions = String(conversions);
        document.body.dataset.command = command;
        document.body.dataset.convertedfile = chosen === null ? "0" : String(chosen.id);
    }

    // ---- What a diagnostic means ---------------------------------------------

    function hex(bytes, count) {
        return [...bytes.subarray(0, count)].map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" ");
    }

    function startswith(bytes, text, at) {
        at = at || 0;
        if (bytes.length < at + text.length) return false;
        for (let i = 0; i < text.length; i += 1) if (bytes[at + i] !== text.charCodeAt(i)) return false;
        return true;
    }

    // Where the MIDI data of a RIFF MIDI file (.rmi) lies: its "data" chunk,
    // as { start, end }, found among the chunks that begin in the first bytes.
    function riffmidi(file) {
        const bytes = file.head;
        if (!startswith(bytes, "RIFF") || !startswith(bytes, "RMID", 8)) return null;
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        for (let at = 12; at + 8 <= bytes.length; ) {
            const size = view.getUint32(at + 4, true);
            if (startswith(bytes, "data", at)) return { start: at + 8, end: Math.min(file.size, at + 8 + size) };
            at += 8 + size + (size & 1);
        }
        return null;
    }

    // The kind of a file that is not a MIDI file, from its first bytes.
    function kindoffile(bytes) {
        const kinds = [
            ["\x89PNG", "a PNG image"],
            ["GIF8", "a GIF image"],
            ["\xff\xd8\xff", "a JPEG image"],
            ["%PDF", "a PDF document"],
            ["PK\x03\x04", "a ZIP archive (unpack it and choose the .mid file inside)"],
            ["ID3", "an MP3 sound file"],
            ["OggS", "an Ogg sound file"],
            ["fLaC", "a FLAC sound file"],
            ["MThd", "a MIDI file"],
        ];
        for (const [magic, kind] of kinds) if (startswith(bytes, magic)) return kind;
        if (startswith(bytes, "RIFF") && startswith(bytes, "WAVE", 8)) return "a WAV sound file";
        if (startswith(bytes, "RIFF") && startswith(bytes, "RMID", 8)) return "a RIFF MIDI file (.rmi)";
        if (bytes.length >= 2 && bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0) return "an MP3 sound file";
        const sample = bytes.subarray(0, 512);
        if (sample.length > 0 && sample.every((b) => b === 9 || b === 10 || b === 13 || (b >= 32 && b < 127)))
            return "a text file";
        return null;
    }

    const largesttimebase = 536870911;

    // A plain English explanation of a diagnostic, and what to do; the
    // Japanese message stays above it, for the file chosen and the switches.
    function explain(message, file, run) {
        const bytes = file.head;
        const lines = [];
        const track = (m) => {
            const found = /トラック\s*(-?\d+)/.exec(m);
            return found === null ? "" : " " + found[1];
        };
        if (message.includes("mallocできね")) {
            lines.push("The converter ran out of memory for this file. Close other tabs and try again, or convert the " +
                "file with the command line, which can use all of the machine's memory.");
        }
        if (message.includes("MThdで始まってない")) {
            const kind = kindoffile(bytes);
            if (kind === "a RIFF MIDI file (.rmi)") {
                lines.push("This is a RIFF MIDI (.rmi): the MIDI data inside it can be converted. Choose \u201cConvert " +
                    "the MIDI data inside\u201d, or save that data as a .mid file first.");
            } else if (kind !== null) {
                lines.push("This is " + kind + ", not a MIDI file. Choose a Standard MIDI File (.mid), which begins " +
                    "with the letters \u201cMThd\u201d.");
            } else {
                const at = bytes.length > 4 ? new TextDecoder("latin1").decode(bytes.subarray(0, 65536)).indexOf("MThd") : -1;
                lines.push(at > 0
                    ? "This file has " + at + " bytes of something else in front of its MIDI data; a Standard MIDI " +
                      "File begins with \u201cMThd\u201d. Remove what comes before it."
                    : "This is not a Standard MIDI File: it begins with the bytes " + hex(bytes, 4) + ", where a MIDI " +
                      "file begins with \u201cMThd\u201d. Choose a .mid file.");
            }
        }
        if (message.includes("ファイルが途中で終わってる")) {
            if (file.size === 0)
                lines.push("The file is empty (0 bytes). Choose the file again; it may not have been saved or " +
                    "downloaded completely.");
            else if (message.includes("MThd"))
                lines.push("The file ends inside its MIDI header (after " + file.size + " bytes): it is truncated. " +
                    "Get a complete copy of the file; it may have been cut short while downloading or copying.");
            else
                lines.push("The file ends in the middle of track" + track(message) + ": it is truncated. Get a " +
                    "complete copy of the file; it may have been cut short while downloading or copying.");
        }
        if (message.includes("MThdのサイズが違う"))
            lines.push("The MIDI header has an unusual length: the file is damaged or not a Standard MIDI File.");
        if (message.includes("Format2"))
            lines.push("This is a MIDI file of format 2 (independent patterns), which cannot be converted. Save it as " +
                "format 0 or 1 in your sequencer.");
        if (message.includes("Format0でも1でもない"))
            lines.push("The header names a MIDI format other than 0 or 1: the file is damaged.");
        if (message.includes("MTrkで始まってない"))
            lines.push("Track" + track(message) + " does not begin with \u201cMTrk\u201d: the file is damaged, or holds " +
                "something else between its tracks.");
        if (message.includes("イベントの種類がありえない"))
            lines.push("The file holds an event of a kind that cannot occur: it is damaged.");
        if (message.includes("ランニングステータス"))
            lines.push("Track" + track(message) + " has data bytes with no status byte before them: the file is damaged.");
        if (message.includes("いや、その/t")) {
            const division = bytes.length >= 14 ? (bytes[12] << 8) | bytes[13] : 0;
            const product = run.tden * division;
            let range = "";
            if (run.tden > 0 && division > 0) {
                const lowest = Math.floor(product / (largesttimebase + 1)) + 1;
                range = " With b = " + run.tden + " and this file's division of " + division + ", a can be " +
                    lowest + " to " + product + ".";
            }
            lines.push("The time scale /T" + run.tnum + "/" + run.tden + " cannot be used: ticks per quarter note, " +
                "b \u00d7 division \u00f7 a, must come to 1 to " + largesttimebase + " (and a must not be 0)." + range);
        }
        if (message.includes("分解能がまさかの実時間方式"))
            lines.push("Warning: the file counts time in SMPTE frames, not in beats. The text is written anyway, but " +
                "its measures and lengths will not match the music.");
        if (message.includes("デルタタイムでかすぎ"))
            lines.push("Warning: a time step between two events is written with four or more bytes, which is " +
                "unusual; the file may be damaged. The text is written anyway.");
        if (message.includes("出力が上限を超える"))
            lines.push("The MML text would be larger than the limit of " + run.limit + " MiB (/L, \u201cStop at\u201d " +
                "above): the conversion stopped before it. Raise the limit, or set 0 for none; for a text that " +
                "large the command line may serve better.");
        if (message.includes("出力ファイルに書き込めない"))
            lines.push("The MML text could not be written in full: it grew past what the page can hold. Convert " +
                "the file with the command line.");
        return lines.join(" ");
    }

    // ---- The worker ---------------------------------------------------------

    function startworker() {
        const source = mmlscribesource.toString() + "\nconst mmlscribedialect = " + JSON.stringify(mmlscribedialect) +
            ";\n" + mmlscribereadmml.toString() + "\n" + mmlscribeworker.toString() +
            "\nmmlscribeworker(mmlscribesource(), mmlscribereadmml);\n";
        const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
        worker.thread = new Worker(url);
        worker.ready = false;
        worker.fileid = 0;
        worker.retire = false;
        worker.thread.onmessage = (event) => {
            const message = event.data;
            if (message.kind === "ready") {
                URL.revokeObjectURL(url);
                worker.ready = true;
                if (pending === null && chosen === null) showstatus("Ready: choose a .mid file.", "ready");
                return;
            }
            if (message.kind === "summary") {
                if (result !== null && message.id === result.job) showtracks(message.summary, result.run);
                if (worker.retire) stopworker();
                return;
            }
            if (listening.has(message.id)) {
                const done = listening.get(message.id);
                listening.delete(message.id);
                done(message);
                return;
            }
            if (pending === null || message.id !== pending.id) return; // a job given up
            if (message.kind === "head") early(message);
            else if (message.kind === "converted") converted(message);
            else if (message.kind === "fault") faulted(message.message);
        };
        worker.thread.onerror = (event) => {
            event.preventDefault();
            faulted(event.message || "the worker stopped");
        };
    }

    function stopworker() {
        if (worker.thread !== null) worker.thread.terminate();
        worker.thread = null;
        worker.ready = false;
        worker.fileid = 0;
        worker.retire = false;
    }

    // ---- Conversions ----------------------------------------------------------

    function stoptimers() {
        clearInterval(ticking);
        ticking = 0;
    }

    // Converts the chosen file with the switches as they stand now, giving up
    // any conversion still under way.
    function convert(scroll) {
        clearTimeout(typing);
        typing = 0;
        const run = readswitches();
        const command = commandline(run, chosen === null ? "song.mid" : chosen.name);
        fields.command.textContent = command;
        keepsettings();
        if (chosen === null) {
            showbusy(false);
            return;
        }
        // The old job's result is no longer wanted.
        if (pending !== null || worker.retire) stopworker();
        forgetresult();
        showdiagnostics("Diagnostic", "");
        if (worker.thread === null) startworker();
        jobs += 1;
        pending = { id: jobs, run: run, requested: performance.now(), command: command, scroll: scroll === true };
        // The worker gets the file once: the bytes just read, handed over
        // whole, or else the Blob, which it reads itself.
        const file = { id: chosen.id };
        const handed = [];
        if (worker.fileid !== chosen.id) {
            if (chosen.bytes) {
                file.bytes = chosen.bytes;
                handed.push(chosen.bytes);
                delete chosen.bytes;
            } else {
                file.blob = chosen.blob;
            }
            worker.fileid = chosen.id;
        }
        worker.thread.postMessage(
            {
                id: pending.id,
                kind: "convert",
                file: file,
                switches: switchwords(run),
                head: headbytes,
                summary: true,
                voices: run.voices || run.compiler || chosen.size <= countedvoices,
            },
            handed
        );
        showbusy(true);
        const name = chosen.name;
        const started = pending.requested;
        showstatus("Converting " + name + "…", "converting");
        stoptimers();
        ticking = setInterval(() => showstatus("Converting " + name + "… " + seconds(performance.now() - started), "converting"), 250);
    }

    // Converts once typing in a number field has paused.
    function convertlater() {
        clearTimeout(typing);
        typing = setTimeout(() => convert(false), typingpause);
        document.body.dataset.pending = "true";
        fields.command.textContent = commandline(readswitches(), chosen === null ? "song.mid" : chosen.name);
    }

    // The text shown, as it stands: for which job, in which encoding, how long.
    let shownhead = null;

    function markfirsttext(job) {
        if (job.firsttext === undefined) {
            job.firsttext = performance.now() - job.requested;
            fields.status.dataset.firsttextmilliseconds = String(job.firsttext);
        }
    }

    // The first part of the text, while the rest is still being written.
    function early(message) {
        const encoding = message.encoding === "ascii" ? "shift_jis" : message.encoding;
        const chosenone = fields.encoding.value === "auto" ? encoding : fields.encoding.value;
        fields.mml.value = new TextDecoder(chosenone).decode(message.head);
        shownhead = { job: pending.id, encoding: chosenone, length: message.head.length };
        markfirsttext(pending);
        showstatus("Converting " + chosen.name + "… the first part is shown.", "converting");
    }

    function converted(reply) {
        const job = pending;
        pending = null;
        stoptimers();
        const diagnostics = shiftjis.decode(reply.diagnostics);
        const explanation = explain(diagnostics, chosen, job.run);
        if (reply.status === 0) {
            const name = chosen.name + ".mml";
            result = {
                job: job.id,
                run: job.run,
                name: name,
                blob: reply.text,
                url: URL.createObjectURL(reply.text),
                size: reply.size,
                head: reply.head,
                encoding: reply.encoding,
            };
            showtext();
            markfirsttext(job);
            showlistening();
            fields.save.disabled = false;
            fields.copy.disabled = false;
            fields.save.textContent = "Save " + name;
            showdiagnostics("Warning", diagnostics, explanation);
            const total = performance.now() - job.requested;
            showstatus(
                chosen.name + ": converted, " + reply.size.toLocaleString("en") + " bytes of MML in " + seconds(total) +
                    (diagnostics === "" ? "." : ", with the warnings below."),
                "converted"
            );
            fields.status.dataset.milliseconds = String(reply.milliseconds);
            fields.status.dataset.shownmilliseconds = String(total);
        } else {
            showtext(); // whatever part of the text was shown goes
            showdiagnostics("Diagnostic", diagnostics, explanation);
            fields.inside.hidden = riffmidi(chosen) === null;
            showstatus(chosen.name + ": not converted.", "failed");
        }
        // A worker grown large is let go once it has given the summary.
        if (reply.heapbytes > keptheap) {
            if (reply.status === 0) worker.retire = true;
            else stopworker();
        }
        showbusy(false);
        finished(job.command);
        if (job.scroll && window.matchMedia("(max-width: 40rem)").matches)
            fields.result.scrollIntoView({ block: "start" });
    }

    function faulted(message) {
        const job = pending;
        pending = null;
        stoptimers();
        stopworker();
        forgetresult();
        showdiagnostics("Fault", message,
            "The converter stopped unexpectedly. It starts afresh with the next conversion; if this happens " +
            "again with this file, convert it with the command line.");
        showstatus((chosen === null ? "" : chosen.name + ": ") + "the conversion stopped unexpectedly.", "fault");
        showbusy(false);
        finished(job === null ? "" : job.command);
    }

    // A file's bytes (an ArrayBuffer) become the chosen file and are converted.
    function take(name, bytes) {
        files += 1;
        chosen = {
            id: files,
            name: name,
            blob: new Blob([bytes]),
            size: bytes.byteLength,
            head: new Uint8Array(bytes.slice(0, fileheadbytes)),
            bytes: bytes, // until the worker has them
        };
        document.body.dataset.picked = String(files);
        fields.filename.textContent = name;
        fields.inside.hidden = true;
        convert(true);
    }

    async function choose(file) {
        if (!file) return;
        fields.filename.textContent = file.name;
        let bytes;
        try {
            bytes = await file.arrayBuffer();
        } catch (fault) {
            chosen = null;
            forgetresult();
            showdiagnostics("Diagnostic", String(fault), "The browser could not read this file. Check that it " +
                "still exists and can be opened, then choose it again.");
            showstatus(file.name + ": the file could not be read.", "failed");
            finished("");
            return;
        } finally {
            // The same file picked again (changed in between) is read again.
            fields.file.value = "";
        }
        take(file.name, bytes);
    }

    function save() {
        if (result === null) return;
        const link = document.createElement("a");
        link.href = result.url;
        link.download = result.name;
        document.body.appendChild(link);
        link.click();
        link.remove();
    }

    async function copy() {
        if (result === null) return;
        const shown = result;
        try {
            const text = shown.size === shown.head.length ? fields.mml.value : decodetext(new Uint8Array(await shown.blob.arrayBuffer()));
            await navigator.clipboard.writeText(text);
            fields.copy.textContent = "Copied";
        } catch (fault) {
            fields.copy.textContent = "Copy failed";
        }
        setTimeout(() => (fields.copy.textContent = "Copy"), 2000);
    }

    // ---- Wiring -------------------------------------------------------------

    if (typeof mmlscribesource !== "function" || typeof mmlscribeworker !== "function") {
        showstatus(
            "The converter (mmlscribe.js) is missing beside this page: build it with cmake --workflow --preset wasm.",
            "fault"
        );
        return;
    }

    fields.pick.addEventListener("click", () => fields.file.click());
    fields.file.addEventListener("change", () => choose(fields.file.files[0]));
    fields.form.addEventListener("input", (event) => {
        if (event.target.type === "number") convertlater();
        else convert(false);
    });
    for (const name of Object.keys(numberdefaults))
        fields[name].addEventListener("change", () => {
            showread(fields[name]);
            if (typing !== 0) convert(false);
        });
    fields.form.addEventListener("submit", (event) => event.preventDefault());
    fields.save.addEventListener("click", save);
    for (const name of ["source", "mml"]) {
        fields[name + "play"].addEventListener("click", () => play(name));
        fields[name + "pause"].addEventListener("click", () => players[name] !== null && players[name].pause());
        fields[name + "stop"].addEventListener("click", () => players[name] !== null && players[name].stop());
    }
    fields.copy.addEventListener("click", copy);
    fields.wrap.addEventListener("change", () => {
        fields.mml.wrap = fields.wrap.checked ? "soft" : "off";
        keepsettings();
    });
    fields.encoding.addEventListener("change", () => {
        showtext();
        if (result !== null && tracksummary !== null) showtracks(tracksummary, result.run);
        keepsettings();
    });
    fields.inside.addEventListener("click", async () => {
        const inside = chosen === null ? null : riffmidi(chosen);
        if (inside === null) return;
        const name = chosen.name.replace(/\.rmi$/i, "") + ".mid";
        take(name, await chosen.blob.slice(inside.start, inside.end).arrayBuffer());
    });

    // A file dropped anywhere on the page is taken, never opened by the browser.
    document.addEventListener("dragover", (event) => {
        event.preventDefault();
        fields.drop.classList.add("over");
    });
    document.addEventListener("dragleave", (event) => {
        if (event.relatedTarget === null) fields.drop.classList.remove("over");
    });
    document.addEventListener("drop", (event) => {
        event.preventDefault();
        fields.drop.classList.remove("over");
        if (event.dataTransfer && event.dataTransfer.files.length > 0) choose(event.dataTransfer.files[0]);
    });

    restoresettings();
    fields.mml.wrap = fields.wrap.checked ? "soft" : "off";
    document.body.dataset.conversions = "0";
    document.body.dataset.pending = "false";
    document.body.dataset.picked = "0";
    fields.command.textContent = commandline(readswitches(), "song.mid");
    startworker();
})();
