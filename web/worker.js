// The conversion off the page's main thread. The page starts a Web Worker
// from the text of this function and of mmlscribesource (mmlscribe.js), so
// nothing here may use names from outside the function. Loaded into the
// page itself, this file only defines the function.
//
// Messages in: { id, kind: "convert", file: { id, bytes or blob } or { id },
// switches, head, lines, scrolls } converts the file (the bytes or a Blob come
// with a file the worker does not hold yet; switches are the command line's
// words, see switchwords in page.js). Messages out: { id, kind: "converted",
// status, size, text (a Blob of every byte), head (the first bytes, cut at a
// line end), encoding, diagnostics, milliseconds, heapbytes, and with scrolls
// asked for, scrolls: every game scroll of the text, see scrollscan }, then, when the job asks
// for it, { id, kind: "summary", summary } with the file's lists (see
// summaryof, packed as packed says); { id, kind: "notes", file, switches, most } gives { id, kind:
// "notes", prepared } with the notes a player needs (see mmlscribeprepare
// in player.js), or toomany (their number, past most) or error; { id, kind:
// "mml", file, switches (with /M), text (a Blob, when it is the text of those
// switches), timebase, most } gives { id, kind: "mml", prepared } with what
// readmml (mml.js) read, or toomany or error; { id, kind: "game", text (a
// Blob of what /Gmabinogi wrote), switches, most } gives { id, kind: "game",
// prepared } with the notes of its scores as the game plays them (see game
// below), or toomany or error; { id, kind: "fault", message } when the
// module stopped.

function mmlscribeworker(factory, readmml, prepare, buffers) {
    "use strict";
    let module = null;
    let file = null; // { id, at, size } of the file in the module's memory
    const queue = [];

    // The encodings the text is shown in, in the order they are tried: the
    // first that decodes every byte wins. Latin-1 decodes anything.
    const encodings = ["utf-8", "shift_jis"];
    // The longest line that lets the whole head show; a text with a longer
    // line shows the lines before it (or this much, where it comes first).
    const longline = 2000;
    const shorthead = 16 << 10;

    // The text of a conversion as it comes, piece by piece: kept in Blobs
    // (which the browser holds outside the worker's memory), its first bytes
    // sent to the page as soon as there are enough of them, and the
    // encodings that still decode every byte.
    function textstream(job) {
        const stream = {
            pieces: [],
            size: 0,
            head: new Uint8Array(job.head),
            headsize: 0,
            headsent: false,
            plain: true,
            decoders: encodings.map((name) => [name, new TextDecoder(name, { fatal: true })]),
        };
        // The first bytes up to their last line end, so that no character
        // is cut; all of them when the text is no longer.
        stream.cut = () => {
            let head = stream.head.subarray(0, stream.headsize);
            const whole = stream.size <= head.length;
            if (whole && !job.lines) return head.slice();
            // A text area lays out every line it holds, each in some tens
            // of microseconds (the thousands of short lines /M writes for
            // thousands of tracks held the page up for a tenth of a second),
            // and takes long over lines of thousands of characters (the
            // tempo lines of thousands of tracks): the text shown ends after
            // job.lines lines, and (in a text not shown whole) before a line
            // that long.
            let lines = 0;
            for (let line = 0, at = head.indexOf(10); at >= 0; line = at + 1, at = head.indexOf(10, line)) {
                if (!whole && at - line > longline) {
                    // Up to that line, or the first bytes where it comes first.
                    head = head.subarray(0, line > 0 ? line : Math.min(head.length, shorthead));
                    break;
                }
                lines += 1;
                if (job.lines && lines === job.lines) {
                    head = head.subarray(0, at + 1);
                    break;
                }
            }
            if (stream.size <= head.length) return head.slice();
            const end = head.lastIndexOf(10);
            return head.slice(0, end < 0 ? head.length : end + 1);
        };
        stream.encoding = (last) => {
            if (stream.plain) return "ascii";
            if (last)
                stream.decoders = stream.decoders.filter(([, decoder]) => {
                    try {
                        decoder.decode();
                        return true;
                    } catch (fault) {
                        return false;
                    }
                });
            return stream.decoders.length > 0 ? stream.decoders[0][0] : "latin1";
        };
        stream.scan = job.scrolls ? scrollscan() : null;
        stream.take = (bytes) => {
            stream.pieces.push(new Blob([bytes]));
            if (stream.scan !== null) stream.scan.take(bytes);
            stream.size += bytes.length;
            if (stream.headsize < stream.head.length) {
                const n = Math.min(bytes.length, stream.head.length - stream.headsize);
                stream.head.set(bytes.subarray(0, n), stream.headsize);
                stream.headsize += n;
            }
            if (stream.plain)
                for (let i = 0; i < bytes.length; i += 1)
                    if (bytes[i] >= 0x80) {
                        stream.plain = false;
                        break;
                    }
            if (!stream.plain)
                stream.decoders = stream.decoders.filter(([, decoder]) => {
                    try {
                        decoder.decode(bytes, { stream: true });
                        return true;
                    } catch (fault) {
                        return false;
                    }
                });
            if (!stream.headsent && stream.headsize === stream.head.length) {
                stream.headsent = true;
                const head = stream.cut();
                self.postMessage({ id: job.id, kind: "head", head: head, encoding: stream.encoding(false) }, [
                    head.buffer,
                ]);
            }
        };
        return stream;
    }

    // The game's scrolls of a text as it comes, piece by piece: every
    // "MML@" line that follows a "Score " line, with that line (what the
    // scroll holds, its place, each part's characters against its budget)
    // and where the scroll's own line stands in the text, so that the page
    // lists every scroll of a text it shows only the start of, and copies a
    // scroll from the whole text.
    const headinglimit = 16 << 10; // the most of a "Score " line kept
    function scrollscan() {
        const scan = {
            at: 0, // where the next piece starts in the text
            start: 0, // where the line under way starts
            line: new Uint8Array(headinglimit),
            linesize: 0, // of its bytes kept
            heading: null, // the bytes of the line before, when it was a "Score " line
            headings: [],
            headingbytes: 0,
            places: [], // per scroll: where its line starts and its size
            lastbyte: 10, // the last byte of the text so far
        };
        const begins = (bytes, size, word) => {
            if (size < word.length) return false;
            for (let i = 0; i < word.length; i += 1) if (bytes[i] !== word.charCodeAt(i)) return false;
            return true;
        };
        // The line under way ends at end (the newline's place, or the end of
        // the text) and carriage, whether a carriage return stands before it.
        const ended = (end, carriage) => {
            const size = scan.linesize;
            if (scan.heading !== null && begins(scan.line, size, "MML@")) {
                scan.headings.push(scan.heading);
                scan.headingbytes += scan.heading.length;
                scan.places.push(scan.start, end - (carriage ? 1 : 0) - scan.start);
            }
            const whole = size === end - scan.start;
            scan.heading = begins(scan.line, size, "Score ") ? scan.line.slice(0, size - (whole && carriage ? 1 : 0)) : null;
            scan.linesize = 0;
        };
        const keep = (bytes) => {
            // Only a line that may be a heading or a scroll needs its bytes:
            // of a scroll its first four, of a heading all of them.
            const room = scan.line.length - scan.linesize;
            const wanted = scan.linesize >= 6 && !begins(scan.line, scan.linesize, "Score ") ? 0 : room;
            const n = Math.min(bytes.length, wanted);
            if (n > 0) scan.line.set(bytes.subarray(0, n), scan.linesize);
            scan.linesize += n;
        };
        scan.take = (bytes) => {
            let from = 0;
            for (let at = bytes.indexOf(10); at >= 0; from = at + 1, at = bytes.indexOf(10, from)) {
                keep(bytes.subarray(from, at));
                ended(scan.at + at, (at > 0 ? bytes[at - 1] : scan.lastbyte) === 13);
                scan.start = scan.at + at + 1;
            }
            keep(bytes.subarray(from));
            scan.at += bytes.length;
            if (bytes.length > 0) scan.lastbyte = bytes[bytes.length - 1];
        };
        // Every scroll: the headings' bytes one after another, and per
        // scroll the end of its heading there, where its line starts in the
        // text and its size.
        scan.finish = () => {
            if (scan.at > scan.start) ended(scan.at, scan.lastbyte === 13);
            const count = scan.headings.length;
            const headings = new Uint8Array(scan.headingbytes);
            const words = new Float64Array(count * 3);
            let to = 0;
            for (let k = 0; k < count; k += 1) {
                headings.set(scan.headings[k], to);
                to += scan.headings[k].length;
                words[3 * k] = to;
                words[3 * k + 1] = scan.places[2 * k];
                words[3 * k + 2] = scan.places[2 * k + 1];
            }
            return { count: count, headings: headings, words: words };
        };
        return scan;
    }

    // The file into the module's memory: the bytes handed over, or read from
    // the Blob piece by piece, so that they are never held twice.
    async function load(given) {
        if (file !== null && file.id === given.id) return;
        if (file !== null) module._mmlscribe_free(file.at);
        file = null;
        const size = given.bytes ? given.bytes.byteLength : given.blob ? given.blob.size : -1;
        if (size < 0) throw new Error("the file is not in the worker");
        const at = module._mmlscribe_alloc(size);
        if (at === 0) throw new RangeError("no memory for the file");
        if (given.bytes) {
            module.HEAPU8.set(new Uint8Array(given.bytes), at);
        } else {
            const piece = 4 << 20;
            for (let from = 0; from < size; from += piece) {
                const bytes = new Uint8Array(await given.blob.slice(from, from + piece).arrayBuffer());
                module.HEAPU8.set(bytes, at + from);
            }
        }
        file = { id: given.id, at: at, size: size };
    }

    // Runs call(at, size) with the switches (the command line's words, see
    // switchwords in page.js) in the module's memory, each ended by a newline.
    function withswitches(words, call) {
        const bytes = new TextEncoder().encode(words.map((word) => word + "\n").join(""));
        const at = module._mmlscribe_alloc(bytes.length);
        if (at === 0) throw new RangeError("no memory for the switches");
        try {
            module.HEAPU8.set(bytes, at);
            return call(at, bytes.length);
        } finally {
            module._mmlscribe_free(at);
        }
    }

    // The module's summary words (see mmlscribe_summary in module.cpp) as
    // an object; with notes, the notes as an Int32Array of 4 numbers each.
    function summaryof(s, notes, voices) {
        const at = withswitches(s, (words, size) => module._mmlscribe_summary(file.at, file.size, words, size,
            notes ? 1 : 0, voices ? 1 : 0));
        const heap = module.HEAPU8;
        const words = new Uint32Array(heap.buffer);
        const header = words.slice(at >>> 2, (at >>> 2) + 16);
        const bytes = (address, size) => heap.slice(address, address + size);
        const result = {
            status: header[0],
            singletrack: header[1] !== 0,
            division: header[2] | 0,
            endtick: header[3] | 0,
            diagnostics: bytes(header[8], header[9]),
            title: bytes(header[10], header[11]),
            lists: [],
        };
        for (let i = 0, w = header[12] >>> 2; i < header[4]; i += 1, w += 12) {
            result.lists.push({
                list: words[w],
                channels: words[w + 1],
                events: words[w + 2],
                notes: words[w + 3],
                lowest: words[w + 4] | 0,
                highest: words[w + 5] | 0,
                mostatonce: words[w + 6],
                voices: words[w + 7],
                name: bytes(words[w + 8], words[w + 9]),
                programs: Array.from(new Int32Array(heap.buffer, words[w + 10], words[w + 11])),
            });
        }
        if (notes) {
            result.notes = new Int32Array(heap.buffer.slice(header[13], header[13] + header[5] * 16));
            result.tempos = Array.from(new Int32Array(heap.buffer, header[14], header[6] * 2));
            result.programs = Array.from(new Int32Array(heap.buffer, header[15], header[7] * 2));
        }
        module._mmlscribe_release();
        return result;
    }

    // The lists of a summary as three arrays (their numbers, 10 words each:
    // list, channels, events, notes, lowest, highest, most at once, voices,
    // name end, programs end; their names; their programs) in place of an
    // object each: thousands of small objects take the page long to receive.
    function packed(summary) {
        const lists = summary.lists;
        let namebytes = 0;
        let programcount = 0;
        for (const list of lists) {
            namebytes += list.name.length;
            programcount += list.programs.length;
        }
        const words = new Int32Array(lists.length * 10);
        const names = new Uint8Array(namebytes);
        const programlists = new Int32Array(programcount);
        let name = 0;
        let program = 0;
        lists.forEach((list, i) => {
            names.set(list.name, name);
            name += list.name.length;
            programlists.set(list.programs, program);
            program += list.programs.length;
            words.set([list.list, list.channels, list.events, list.notes, list.lowest, list.highest, list.mostatonce,
                list.voices, name, program], i * 10);
        });
        const out = Object.assign({}, summary, { words: words, names: names, programlists: programlists });
        delete out.lists;
        return out;
    }

    async function convert(job) {
        await load(job.file);
        const s = job.switches;
        const stream = textstream(job);
        const started = performance.now();
        let answer;
        if (module._mmlscribe_convertinto) {
            // The module hands the text over piece by piece as it writes it.
            module.mmlscribetake = (at, count) => stream.take(module.HEAPU8.subarray(at, at + count));
            answer = withswitches(s, (words, size) => module._mmlscribe_convertinto(file.at, file.size, words, size));
        } else {
            answer = withswitches(s, (words, size) => module._mmlscribe_convert(file.at, file.size, words, size));
        }
        // The memory may have grown during the call: take its view afresh.
        const heap = module.HEAPU8;
        const words = new Uint32Array(heap.buffer, answer >>> 0, 5);
        const status = words[0];
        if (words[2] > 0) stream.take(heap.subarray(words[1], words[1] + words[2]));
        const milliseconds = performance.now() - started;
        const diagnostics = heap.slice(words[3], words[3] + words[4]);
        const head = stream.cut();
        const reply = {
            id: job.id,
            kind: "converted",
            status: status,
            size: stream.size,
            text: new Blob(status === 0 ? stream.pieces : [], { type: "application/octet-stream" }),
            head: head,
            encoding: stream.encoding(true),
            diagnostics: diagnostics,
            milliseconds: milliseconds,
            heapbytes: heap.length,
        };
        module._mmlscribe_release();
        const handed = [reply.head.buffer, reply.diagnostics.buffer];
        if (stream.scan !== null && status === 0) {
            reply.scrolls = stream.scan.finish();
            handed.push(reply.scrolls.headings.buffer, reply.scrolls.words.buffer);
        }
        self.postMessage(reply, handed);
        if (job.summary && status === 0) {
            const summary = packed(summaryof(s, false, job.voices));
            self.postMessage({ id: job.id, kind: "summary", summary: summary }, [summary.words.buffer,
                summary.names.buffer, summary.programlists.buffer]);
        }
    }

    // The notes of the file as the source player plays them, prepared: one
    // lane per list.
    async function notes(job) {
        await load(job.file);
        const summary = summaryof(job.switches, true, false);
        if (summary.status !== 0) {
            self.postMessage({ id: job.id, kind: "notes", error: "the file could not be read" });
            return;
        }
        const n = summary.notes;
        const count = n.length / 4;
        if (count > job.most) {
            self.postMessage({ id: job.id, kind: "notes", toomany: count });
            return;
        }
        const flat = { count: count, start: new Int32Array(count), end: new Int32Array(count),
            channel: new Uint8Array(count), pitch: new Uint8Array(count), velocity: new Uint8Array(count),
            lane: new Int32Array(count) };
        for (let i = 0; i < count; i += 1) {
            flat.start[i] = n[4 * i];
            flat.end[i] = n[4 * i + 1];
            flat.lane[i] = n[4 * i + 2];
            flat.channel[i] = n[4 * i + 3] & 0xff;
            flat.pitch[i] = (n[4 * i + 3] >> 8) & 0xff;
            flat.velocity[i] = (n[4 * i + 3] >> 16) & 0xff;
        }
        const programs = [];
        for (let i = 0; i + 1 < summary.programs.length; i += 2)
            programs.push(summary.programs[i], summary.programs[i + 1] & 0xff, summary.programs[i + 1] >> 8);
        const prepared = prepare(flat, summary.tempos, summary.division, programs);
        self.postMessage({ id: job.id, kind: "notes", prepared: prepared }, buffers(prepared));
    }

    // The MML of a text (a Blob of its bytes) or of the file converted with
    // the switches given (those of /M), read as a player reads it and
    // prepared: one lane per track of the MML, with the list each track
    // comes from (lists, -1 for a track of no list).
    async function mml(job) {
        let bytes;
        await load(job.file);
        if (job.text) {
            bytes = new Uint8Array(await job.text.arrayBuffer());
        } else {
            const answer = withswitches(job.switches, (words, size) =>
                module._mmlscribe_convert(file.at, file.size, words, size));
            const words = new Uint32Array(module.HEAPU8.buffer, answer >>> 0, 5);
            if (words[0] !== 0) {
                module._mmlscribe_release();
                self.postMessage({ id: job.id, kind: "mml", error: "the file could not be converted with /M" });
                return;
            }
            bytes = module.HEAPU8.slice(words[1], words[1] + words[2]);
            module._mmlscribe_release();
        }
        const text = new TextDecoder("latin1").decode(bytes);
        bytes = null;
        let read;
        try {
            read = readmml(text, job.timebase);
        } catch (fault) {
            self.postMessage({ id: job.id, kind: "mml", error: fault.message });
            return;
        }
        const n = read.notes;
        const count = n.length / 6;
        if (count > job.most) {
            self.postMessage({ id: job.id, kind: "mml", toomany: count });
            return;
        }
        // The tracks of /M come list by list, after a track of tempo
        // changes of its own where there is one: the lists' track counts
        // tell which list each track is of.
        const lists = new Int32Array(read.tracks).fill(-1);
        const counted = summaryof(job.switches, false, true);
        let total = 0;
        for (const list of counted.lists) total += list.voices;
        if (counted.status === 0 && (read.tracks === total || read.tracks === total + 1)) {
            let track = read.tracks - total;
            for (const list of counted.lists)
                for (let v = 0; v < list.voices; v += 1, track += 1) lists[track] = list.list;
        }
        const flat = { count: count, start: new Float64Array(count), end: new Float64Array(count),
            channel: new Uint8Array(count), pitch: new Uint8Array(count), velocity: new Uint8Array(count),
            lane: new Int32Array(count) };
        for (let i = 0; i < count; i += 1) {
            flat.start[i] = n[6 * i];
            flat.end[i] = n[6 * i] + n[6 * i + 1];
            flat.lane[i] = n[6 * i + 2];
            flat.channel[i] = n[6 * i + 3];
            flat.pitch[i] = n[6 * i + 4];
            flat.velocity[i] = n[6 * i + 5];
        }
        const prepared = prepare(flat, read.tempos, job.timebase, read.programs);
        prepared.lists = lists;
        self.postMessage({ id: job.id, kind: "mml", prepared: prepared }, buffers(prepared).concat([lists.buffer]));
    }

    // The instrument a score's heading suggests, as a program of the player's
    // sound families.
    const programs = { piano: 0, xylophone: 13, lute: 24, ukulele: 24, "electric guitar": 27, lyre: 46,
        violin: 40, cello: 42, tuba: 58, chalumeau: 71, flute: 73, whistle: 78 };
    const partnames = ["melody", "chord 1", "chord 2", "song"];
    const lanesperscroll = partnames.length;

    // What the line before a scroll says of it ("Score 1, scroll 2 of 3
    // (melody Tr01 ch1, chord 1 Tr02 ch2; lute): ..."): the list of each
    // part, its place among its score's scrolls, and the instrument.
    function headingof(line) {
        const heading = { lists: new Int32Array(lanesperscroll).fill(-1), place: "", instrument: "" };
        const place = /^Score \d+, (scroll \d+ of \d+)/.exec(line);
        if (place === null) return heading;
        heading.place = place[1];
        const held = /\(([^)]*)\)/.exec(line);
        const inside = held === null ? "" : held[1];
        const cut = inside.lastIndexOf("; ");
        heading.instrument = cut < 0 ? inside : inside.slice(cut + 2);
        for (const [, name, list] of inside.matchAll(/(melody|chord 1|chord 2|song) Tr(\d+)/g))
            heading.lists[partnames.indexOf(name)] = Number(list);
        return heading;
    }

    // Prepared note sets, each in order of start, as one in order of start
    // (ties in the order of the sets).
    function merged(sets) {
        let count = 0;
        for (const set of sets) count += set.count;
        const out = { count: count, length: 0, longest: 0, lowest: 127, highest: 0 };
        const names = ["start", "end", "tick", "endtick", "channel", "pitch", "velocity", "lane"];
        for (const name of names) out[name] = new (sets.length > 0 ? sets[0][name].constructor : Float64Array)(count);
        const at = new Array(sets.length).fill(0);
        for (let k = 0; k < count; k += 1) {
            let from = -1;
            for (let s = 0; s < sets.length; s += 1)
                if (at[s] < sets[s].count && (from < 0 || sets[s].start[at[s]] < sets[from].start[at[from]])) from = s;
            for (const name of names) out[name][k] = sets[from][name][at[from]];
            at[from] += 1;
        }
        let programcount = 0;
        for (const set of sets) {
            out.length = Math.max(out.length, set.length);
            out.longest = Math.max(out.longest, set.longest);
            out.lowest = Math.min(out.lowest, set.lowest);
            out.highest = Math.max(out.highest, set.highest);
            programcount += set.programs.length;
        }
        out.programs = new Float64Array(programcount);
        let p = 0;
        for (const set of sets) {
            out.programs.set(set.programs, p);
            p += set.programs.length;
        }
        return out;
    }

    // The game's scores of a text, read by the module as the game plays them
    // (readscores): 96 ticks to the quarter note, each scroll of a score after
    // the one before, from t120 and its own tempi, volumes 0 to 15; the
    // scores all at once, each timed by its own tempi. One lane per part of
    // each scroll (lanesperscroll of them), with the list it comes from
    // (lists), and each scroll's score, start and end in seconds and place
    // (scrolls).
    async function game(job) {
        const bytes = new Uint8Array(await job.text.arrayBuffer());
        const lines = new TextDecoder("latin1").decode(bytes).split("\n");
        const at = module._mmlscribe_alloc(bytes.length);
        if (at === 0) throw new RangeError("no memory for the text");
        let answer;
        try {
            module.HEAPU8.set(bytes, at);
            answer = withswitches(job.switches, (words, size) => module._mmlscribe_readscores(at, bytes.length, words, size));
        } finally {
            module._mmlscribe_free(at);
        }
        const heap = module.HEAPU8;
        const words = new Uint32Array(heap.buffer);
        const header = words.slice(answer >>> 2, (answer >>> 2) + 12);
        if (header[0] !== 0) {
            module._mmlscribe_release();
            self.postMessage({ id: job.id, kind: "game", error: "the switches are not the game's" });
            return;
        }
        const count = header[1];
        if (count > job.most) {
            module._mmlscribe_release();
            self.postMessage({ id: job.id, kind: "game", toomany: count });
            return;
        }
        const n = new Int32Array(heap.buffer.slice(header[2], header[2] + count * 16));
        const t = new Int32Array(heap.buffer.slice(header[4], header[4] + header[3] * 12));
        const s = new Int32Array(heap.buffer.slice(header[6], header[6] + header[5] * 16));
        const faults = new TextDecoder("latin1").decode(heap.subarray(header[7], header[7] + header[8]));
        const faultcount = header[9];
        module._mmlscribe_release();
        const scrollcount = s.length / 4;
        const scores = new Map(); // score: { notes (indices), tempos, channel, program }
        const headings = [];
        for (let k = 0; k < scrollcount; k += 1) {
            const score = s[4 * k];
            const heading = headingof(lines[s[4 * k + 3] - 1] || "");
            headings.push(heading);
            if (!scores.has(score)) {
                // Drums on the tenth channel, every other score on one of its own.
                const drums = heading.instrument === "drums";
                const channel = drums ? 9 : (scores.size + (scores.size >= 9 ? 1 : 0)) % 16;
                scores.set(score, { notes: [], tempos: [], channel: channel, program: programs[heading.instrument] || 0 });
            }
        }
        for (let i = 0; i < count; i += 1) scores.get(s[4 * n[4 * i + 2]]).notes.push(i);
        for (let i = 0; i < t.length; i += 3)
            // Microseconds per quarter note as they are, not rounded: the game
            // keeps its tempo exactly.
            scores.get(s[4 * t[i + 2]]).tempos.push(t[i], 60000000 / t[i + 1]);
        const sets = [];
        const clocks = new Map(); // score: the seconds of its ticks, for the scrolls' places
        for (const [score, one] of scores) {
            const m = one.notes.length;
            const flat = { count: m, start: new Float64Array(m), end: new Float64Array(m),
                channel: new Uint8Array(m), pitch: new Uint8Array(m), velocity: new Uint8Array(m),
                lane: new Int32Array(m) };
            one.notes.forEach((i, k) => {
                flat.start[k] = n[4 * i];
                flat.end[k] = n[4 * i] + n[4 * i + 1];
                flat.lane[k] = n[4 * i + 2] * lanesperscroll + ((n[4 * i + 3] >> 16) & 0xff);
                flat.channel[k] = one.channel;
                flat.pitch[k] = n[4 * i + 3] & 0xff;
                // Volume 0 to 15 as a velocity of 0 to 127.
                flat.velocity[k] = Math.round((((n[4 * i + 3] >> 8) & 0xff) * 127) / 15);
            });
            const set = prepare(flat, one.tempos, 96, [0, one.channel, one.program]);
            sets.push(set);
            // The places of the scrolls: a set of no notes on the same tempi.
            const places = [];
            for (let k = 0; k < scrollcount; k += 1) if (s[4 * k] === score) places.push(s[4 * k + 1], s[4 * k + 2]);
            const none = { count: places.length, start: new Float64Array(places), end: new Float64Array(places),
                channel: new Uint8Array(places.length), pitch: new Uint8Array(places.length),
                velocity: new Uint8Array(places.length), lane: new Int32Array(places.length) };
            clocks.set(score, prepare(none, one.tempos, 96, []));
        }
        const prepared = merged(sets);
        const lists = new Int32Array(scrollcount * lanesperscroll).fill(-1);
        const scrolls = new Float64Array(scrollcount * 3); // score, start, end (seconds)
        const places = [];
        const seen = new Map();
        for (let k = 0; k < scrollcount; k += 1) {
            lists.set(headings[k].lists, k * lanesperscroll);
            const score = s[4 * k];
            const clock = clocks.get(score);
            const j = seen.get(score) || 0;
            seen.set(score, j + 1);
            // The clock's notes are its scrolls' starts and ends, in order of start.
            scrolls[3 * k] = score;
            scrolls[3 * k + 1] = clock.start[2 * j];
            scrolls[3 * k + 2] = clock.start[2 * j + 1];
            places.push(headings[k].place);
        }
        prepared.lists = lists;
        prepared.scrolls = scrolls;
        prepared.places = places;
        prepared.lanesperscroll = lanesperscroll;
        // What the game would not take as it is: the first few, and how many.
        prepared.faults = faultcount > 0 ? faults.split("\n").slice(0, 5) : [];
        prepared.faultcount = faultcount;
        self.postMessage({ id: job.id, kind: "game", prepared: prepared },
            buffers(prepared).concat([lists.buffer, scrolls.buffer]));
    }

    async function run(job) {
        try {
            if (job.kind === "convert") await convert(job);
            else if (job.kind === "notes") await notes(job);
            else if (job.kind === "mml") await mml(job);
            else if (job.kind === "game") await game(job);
        } catch (fault) {
            self.postMessage({ id: job.id, kind: "fault", message: String(fault) });
        }
    }

    // Jobs one after the other, each once the module is there.
    let running = false;
    async function next() {
        if (running || module === null) return;
        running = true;
        while (queue.length > 0) await run(queue.shift());
        running = false;
    }

    self.onmessage = (event) => {
        queue.push(event.data);
        next();
    };
    factory().then(
        (loaded) => {
            module = loaded;
            self.postMessage({ id: 0, kind: "ready" });
            next();
        },
        (fault) => self.postMessage({ id: 0, kind: "fault", message: "the converter could not start: " + fault })
    );
}
