// The conversion off the page's main thread. The page starts a Web Worker
// from the text of this function and of mmlscribesource (mmlscribe.js), so
// nothing here may use names from outside the function. Loaded into the
// page itself, this file only defines the function.
//
// Messages in: { id, kind: "convert", file: { id, bytes or blob } or { id },
// switches, head } converts the file (the bytes or a Blob come with a file
// the worker does not hold yet; switches are the command line's words, see
// switchwords in page.js). Messages out: { id, kind: "converted", status, size,
// text (a Blob of every byte), head (the first bytes, cut at a line end),
// encoding, diagnostics, milliseconds, heapbytes }, then, when the job asks
// for it, { id, kind: "summary", summary } with the file's lists (see
// summaryof, packed as packed says); { id, kind: "notes", file, switches, most } gives { id, kind:
// "notes", prepared } with the notes a player needs (see mmlscribeprepare
// in player.js), or toomany (their number, past most) or error; { id, kind:
// "mml", file, switches (with /M), text (a Blob, when it is the text of those
// switches), timebase, most } gives { id, kind: "mml", prepared } with what
// readmml (mml.js) read, or toomany or error; { id, kind: "fault", message }
// when the module stopped.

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
            if (stream.size <= head.length) return head.slice();
            // A text area takes long to lay out lines of thousands of
            // characters (the tempo lines of thousands of tracks): a text
            // that has them shows less.
            for (let line = 0, at = head.indexOf(10); at >= 0; line = at + 1, at = head.indexOf(10, line))
                if (at - line > longline) {
                    // Up to that line, or the first bytes where it comes first.
                    head = head.subarray(0, line > 0 ? line : Math.min(head.length, shorthead));
                    break;
                }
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
        stream.take = (bytes) => {
            stream.pieces.push(new Blob([bytes]));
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
        self.postMessage(reply, [reply.head.buffer, reply.diagnostics.buffer]);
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

    async function run(job) {
        try {
            if (job.kind === "convert") await convert(job);
            else if (job.kind === "notes") await notes(job);
            else if (job.kind === "mml") await mml(job);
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
