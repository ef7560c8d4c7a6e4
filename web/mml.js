// A reader of MML in the syntax that /M writes, which the MML compiler
// mml2smf takes: tracks separated by ";", notes c d e f g a b with "+" or "-",
// lengths (a note value, dots, "^" ties after a note), rests "r", "l" the
// default length, "o" "<" ">" the octave ("<" up), "q" the gate time in
// eighths, "u" velocity, "v" "p" "E" "B n,v" "@" "D" controllers, program
// and pressure, "t" tempo, "k" key shift, "C" the MIDI channel, "?" and
// comments. It gives what a player schedules, read as the text says it.
//
// The page's worker is made from this function's text too, so it may use no
// names from outside itself.
function mmlscribereadmml(text, timebase) {
    "use strict";
    // Per track, while reading.
    const notes = []; // [start, gate, track, channel, pitch, velocity], flat
    const tempos = []; // [tick, microseconds per quarter], flat
    const programs = []; // [tick, channel, program], flat
    let end = 0;

    const at = { pos: 0, line: 1 };
    const tones = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

    function fault(message) {
        const error = new Error("line " + at.line + ": " + message);
        error.line = at.line;
        throw error;
    }

    function blanks() {
        for (;;) {
            const c = text.charCodeAt(at.pos);
            if (c === 10) at.line += 1;
            if (c === 32 || c === 9 || c === 10 || c === 13) at.pos += 1;
            else return;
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

    function number(signed, low, high, what) {
        const value = digits(signed);
        if (value === null) fault(what + " without its number");
        if (value < low || value > high) fault(what + " out of range (" + low + " to " + high + ")");
        return value;
    }

    function dots() {
        blanks();
        let count = 0;
        while (text[at.pos] === ".") {
            count += 1;
            at.pos += 1;
            blanks();
        }
        return count;
    }

    let track = 0;
    // The channel of a track without C is the one after the last channel of
    // the track before, as the compiler counts them.
    let channel = 0;
    let base, octave, velocity, gate, shift, tick, lastnote;

    function starttrack() {
        base = timebase;
        octave = 4;
        velocity = 100;
        gate = 6;
        shift = 0;
        tick = 0;
        lastnote = -1; // the index of the note a tie may lengthen, -1 after any other command
        if (channel > 15) fault("a track after the 16th channel");
    }

    function lengthof(value, count) {
        let length = value ? (timebase * 4) / value : base;
        let dotted = length;
        for (let i = 0; i < count; i += 1) {
            dotted /= 2;
            length += dotted;
        }
        return length;
    }

    // A note's gate is set once its ties are known: at the next command.
    let step = 0;
    function closenote() {
        if (lastnote >= 0) notes[lastnote + 1] = Math.round((step * gate) / 8);
        lastnote = -1;
    }

    starttrack();
    for (;;) {
        blanks();
        if (at.pos >= text.length) break;
        const c = text[at.pos];
        if (c === "/" && text[at.pos + 1] === "*") {
            const close = text.indexOf("*/", at.pos + 2);
            if (close < 0) fault("a comment that does not end");
            for (let i = at.pos; i < close; i += 1) if (text.charCodeAt(i) === 10) at.line += 1;
            at.pos = close + 2;
            closenote();
            continue;
        }
        if (c === "/" && text[at.pos + 1] === "/") {
            while (at.pos < text.length && text[at.pos] !== "\n") at.pos += 1;
            closenote();
            continue;
        }
        at.pos += 1;
        if (c === "^") {
            const length = lengthof(digits(false), dots());
            if (lastnote >= 0) {
                step += length;
                tick += length;
            }
            continue;
        }
        closenote();
        if (c === ";") {
            end = Math.max(end, tick);
            track += 1;
            channel += 1;
            blanks();
            if (at.pos < text.length) starttrack();
            continue;
        }
        if (c in tones) {
            let pitch = (octave + 1) * 12 + tones[c] + shift;
            blanks();
            while (text[at.pos] === "+" || text[at.pos] === "-") {
                pitch += text[at.pos] === "+" ? 1 : -1;
                at.pos += 1;
                blanks();
            }
            if (pitch < 0 || pitch > 127) fault("a note out of range");
            step = lengthof(digits(false), dots());
            lastnote = notes.length;
            notes.push(tick, 0, track, channel, pitch, velocity);
            tick += step;
            continue;
        }
        switch (c) {
            case "r":
                tick += lengthof(digits(false), dots());
                break;
            case "o":
                octave = number(true, -1, 10, "o");
                break;
            case "<":
                octave += 1;
                break;
            case ">":
                octave -= 1;
                break;
            case "l":
                base = lengthof(number(false, 0, Infinity, "l"), dots());
                break;
            case "q":
                gate = number(false, 1, 8, "q");
                break;
            case "u":
                velocity = number(false, 0, 127, "u");
                break;
            case "v":
            case "E":
                number(false, 0, 127, c);
                break;
            case "p":
                number(true, -64, 63, "p");
                break;
            case "B":
                number(false, 0, 119, "B");
                blanks();
                if (text[at.pos] !== ",") fault("B without its value");
                at.pos += 1;
                number(false, 0, 127, "B");
                break;
            case "@":
                programs.push(tick, channel, number(false, 0, 127, "@"));
                break;
            case "D":
                number(false, 0, 127, "D");
                break;
            case "t": {
                const value = number(false, 0, Infinity, "t");
                const microseconds = Math.trunc(60000000 / value);
                if (!(microseconds >= 1 && microseconds <= 0xffffff)) fault("a tempo out of range");
                tempos.push(tick, microseconds);
                break;
            }
            case "k":
                shift = number(true, -127, 127, "k");
                break;
            case "C":
                channel = number(false, 1, 16, "C") - 1;
                break;
            case "?":
                break;
            default:
                at.pos -= 1;
                fault("\u201c" + c + "\u201d is not a command of this MML");
        }
        if (octave < -1 || octave > 10) fault("an octave out of range");
    }
    closenote();
    end = Math.max(end, tick);
    return { notes: notes, tempos: tempos, programs: programs, tracks: track + 1, end: end, timebase: timebase };
}
