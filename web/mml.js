// A reader of MML in the syntax that /M writes, which the MML compiler
// mml2smf takes. It gives what a player schedules, read as the text says it.
//
// The grammar is the table mmlscribedialect below, data only (it is handed
// to the page's worker as JSON): how a track starts, which commands there
// are, what each takes and its range. The reader after it only walks the
// text by that table.

// ---- The dialect --------------------------------------------------------------

const mmlscribedialect = {
    // Tracks are separated by this character; blanks and line ends between
    // commands mean nothing.
    trackseparator: ";",
    blanks: " \t\r\n",
    comments: [
        { open: "/*", close: "*/" },
        { open: "//", close: "\n" },
    ],
    // What every track starts with. Its channel is the one after the
    // channel of the track before (the first track: channel 1), until the
    // track sets its own with C; channels past the 16th are only an error
    // once a track without its own C uses one.
    trackstart: { octave: 4, velocity: 100, gate: 6, length: 4, shift: 0, channel: 1 },
    channels: { first: 1, last: 16 },
    // Notes: the letter's semitone above C of the octave; "+" and "-" after
    // it raise and lower it a semitone each. Middle C (60) is o4c.
    notes: { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 },
    accidentals: { "+": 1, "-": -1 },
    pitch: { low: 0, high: 127 },
    octave: { low: -1, high: 10 },
    // A length: an optional note value n (a 1/n note, else the length of
    // "l"), then dots, each adding half of what the last added. "^" ties
    // another length to the note before it.
    tie: "^",
    dot: ".",
    // Each command: what it does, then what follows it: "length", or values
    // with their ranges (signed: may begin with "-"; high null: no bound;
    // separated by the separator given). The player needs the kinds "rest",
    // "octave", "octaveup", "octavedown", "length", "gate" (in eighths of the
    // step), "velocity", "program", "tempo" (quarter notes per minute),
    // "transpose" and "channel"; the others are read and checked only.
    commands: {
        r: { does: "rest", takes: "length" },
        o: { does: "octave", values: [{ low: -1, high: 10, signed: true }] },
        "<": { does: "octaveup" },
        ">": { does: "octavedown" },
        l: { does: "length", takes: "length", values: [{ low: 0, high: null }] },
        q: { does: "gate", values: [{ low: 1, high: 8 }] },
        u: { does: "velocity", values: [{ low: 0, high: 127 }] },
        v: { does: "controller", controller: 7, channel: true, values: [{ low: 0, high: 127 }] },
        E: { does: "controller", controller: 11, channel: true, values: [{ low: 0, high: 127 }] },
        p: { does: "controller", controller: 10, channel: true, values: [{ low: -64, high: 63, signed: true }] },
        B: {
            does: "controller",
            channel: true,
            values: [{ low: 0, high: 119 }, { low: 0, high: 127, separator: "," }],
        },
        "@": { does: "program", channel: true, values: [{ low: 0, high: 127 }] },
        D: { does: "pressure", channel: true, values: [{ low: 0, high: 127 }] },
        t: { does: "tempo", values: [{ low: 1, high: null }] },
        k: { does: "transpose", values: [{ low: -127, high: 127, signed: true }] },
        C: { does: "channel", values: [{ low: 1, high: 16 }] },
        "?": { does: "mark" },
    },
    // The longest a tempo may be stored in a MIDI file: microseconds per quarter.
    tempo: { low: 1, high: 0xffffff },
};

// ---- The reader ----------------------------------------------------------------

// The page's worker is made from this function's text and the table above,
// so it may use no other names from outside itself. A text it cannot read
// throws an Error whose message names the line and what is wrong there.
function mmlscribereadmml(text, timebase, dialect) {
    "use strict";
    const d = dialect || mmlscribedialect;
    const notes = []; // [start, gate, track, channel, pitch, velocity], flat
    const tempos = []; // [tick, microseconds per quarter], flat
    const programs = []; // [tick, channel, program], flat
    let end = 0;

    const at = { pos: 0, line: 1 };

    function fault(message) {
        const error = new Error("line " + at.line + ": " + message);
        error.line = at.line;
        throw error;
    }

    function blanks() {
        for (;;) {
            const c = text[at.pos];
            if (c === undefined || !d.blanks.includes(c)) return;
            if (c === "\n") at.line += 1;
            at.pos += 1;
        }
    }

    function digits(signed) {
        blanks();
        const start = at.pos;
        if (signed && text[at.pos] === "-") at.pos += 1;
        while (at.pos < text.length && text.charCodeAt(at.pos) >= 48 && text.charCodeAt(at.pos) <= 57) at.pos += 1;
        const word = text.slice(start, at.pos);
        return word === "" || word === "-" ? null : Number(word);
    }

    function value(range, what) {
        const read = digits(range.signed === true);
        if (read === null) fault("\u201c" + what + "\u201d without its number");
        if (read < range.low || (range.high !== null && read > range.high))
            fault("\u201c" + what + read + "\u201d is out of range (" + range.low + " to " +
                (range.high === null ? "any" : range.high) + ")");
        return read;
    }

    function dots() {
        blanks();
        let count = 0;
        while (text[at.pos] === d.dot) {
            count += 1;
            at.pos += 1;
            blanks();
        }
        return count;
    }

    let track = 0;
    let channel = d.trackstart.channel - 1; // 0-based, may pass the last channel
    let base, octave, velocity, gate, shift, tick, lastnote;

    function lengthof(notevalue, count) {
        let length = notevalue ? (timebase * 4) / notevalue : base;
        let dotted = length;
        for (let i = 0; i < count; i += 1) {
            dotted /= 2;
            length += dotted;
        }
        return length;
    }

    function starttrack() {
        const s = d.trackstart;
        base = lengthof(s.length, 0);
        octave = s.octave;
        velocity = s.velocity;
        gate = s.gate;
        shift = s.shift;
        tick = 0;
        lastnote = -1; // the index of the note a tie may lengthen, -1 after any other command
    }

    // A command that sounds on the track's channel needs one of the 16.
    function usechannel(what) {
        if (channel > d.channels.last - 1)
            fault(what + " on a channel past the " + d.channels.last + "th: this track sets no channel of its own (C)");
    }

    // A note's gate is set once its ties are known: at the next command.
    let step = 0;
    function closenote() {
        if (lastnote >= 0) notes[lastnote + 1] = Math.round((step * gate) / 8);
        lastnote = -1;
    }

    function comment() {
        for (const c of d.comments) {
            if (!text.startsWith(c.open, at.pos)) continue;
            let close = text.indexOf(c.close, at.pos + c.open.length);
            if (close < 0) {
                if (c.close !== "\n") fault("a comment that does not end (" + c.open + " without " + c.close + ")");
                close = text.length;
            }
            for (let i = at.pos; i < close; i += 1) if (text.charCodeAt(i) === 10) at.line += 1;
            at.pos = c.close === "\n" ? close : close + c.close.length;
            return true;
        }
        return false;
    }

    starttrack();
    for (;;) {
        blanks();
        if (at.pos >= text.length) break;
        if (comment()) {
            closenote();
            continue;
        }
        const c = text[at.pos];
        at.pos += 1;
        if (c === d.tie) {
            const length = lengthof(digits(false), dots());
            if (lastnote >= 0) {
                step += length;
                tick += length;
            }
            continue;
        }
        closenote();
        if (c === d.trackseparator) {
            end = Math.max(end, tick);
            track += 1;
            channel += 1;
            blanks();
            if (at.pos < text.length) starttrack();
            continue;
        }
        if (Object.prototype.hasOwnProperty.call(d.notes, c)) {
            let pitch = (octave + 1) * 12 + d.notes[c] + shift;
            blanks();
            while (Object.prototype.hasOwnProperty.call(d.accidentals, text[at.pos])) {
                pitch += d.accidentals[text[at.pos]];
                at.pos += 1;
                blanks();
            }
            if (pitch < d.pitch.low || pitch > d.pitch.high)
                fault("a note out of range (" + pitch + "; " + d.pitch.low + " to " + d.pitch.high + ")");
            usechannel("a note");
            step = lengthof(digits(false), dots());
            lastnote = notes.length;
            notes.push(tick, 0, track, channel, pitch, velocity);
            tick += step;
            continue;
        }
        const command = Object.prototype.hasOwnProperty.call(d.commands, c) ? d.commands[c] : null;
        if (command === null) {
            at.pos -= 1;
            fault("\u201c" + c + "\u201d is not a command of this MML");
        }
        const values = [];
        for (const range of command.values || []) {
            if (range.separator) {
                blanks();
                if (text[at.pos] !== range.separator) fault("\u201c" + c + "\u201d without its second value");
                at.pos += 1;
            }
            values.push(value(range, c));
        }
        if (command.channel) usechannel("\u201c" + c + "\u201d");
        switch (command.does) {
            case "rest":
                tick += lengthof(digits(false), dots());
                break;
            case "octave":
                octave = values[0];
                break;
            case "octaveup":
                octave += 1;
                break;
            case "octavedown":
                octave -= 1;
                break;
            case "length":
                base = lengthof(values[0], dots());
                break;
            case "gate":
                gate = values[0];
                break;
            case "velocity":
                velocity = values[0];
                break;
            case "program":
                programs.push(tick, channel, values[0]);
                break;
            case "tempo": {
                const microseconds = Math.trunc(60000000 / values[0]);
                if (!(microseconds >= d.tempo.low && microseconds <= d.tempo.high)) fault("a tempo out of range");
                tempos.push(tick, microseconds);
                break;
            }
            case "transpose":
                shift = values[0];
                break;
            case "channel":
                channel = values[0] - 1;
                break;
            default:
                break;
        }
        if (octave < d.octave.low || octave > d.octave.high)
            fault("an octave out of range (o" + octave + "; " + d.octave.low + " to " + d.octave.high + ")");
    }
    closenote();
    end = Math.max(end, tick);
    return { notes: notes, tempos: tempos, programs: programs, tracks: track + 1, end: end, timebase: timebase };
}
