// The page's MML reader (web/mml.js) against the library's description of
// the MML that /M writes, in Node:
//
//   node tests/web/dialect.mjs web/mml.js DIALECT_JSON [LIST]
//
// DIALECT_JSON is the description as the library gives it (jsonof of
// compilermml, src/model/dialect.h). Three checks, each fault printed:
// - the reader's grammar table (mmlscribedialect) holds every command the
//   description has, for the same purpose, with a range that holds the
//   description's, and the same track separator, tie, dot, comments, note
//   names, channels and track start;
// - small texts that use every length, dot, tie, octave, command at both
//   ends of its range and track start of the description read back as they
//   must (the length of a note, its pitch, its velocity, the tempo...),
//   a dotted default length among them;
// - every file named in LIST (one path a line) reads whole.
// Exits 1 when there is a fault.
import fs from "fs";
import vm from "vm";

const [readerpath, dialectpath, listpath] = process.argv.slice(2);
if (!readerpath || !dialectpath) {
    console.error("usage: node dialect.mjs web/mml.js DIALECT_JSON [LIST]");
    process.exit(2);
}
const context = {};
vm.createContext(context);
vm.runInContext(
    fs.readFileSync(readerpath, "utf8") + "\nthis.read = mmlscribereadmml; this.grammar = mmlscribedialect;",
    context,
);
const g = context.grammar;
const d = JSON.parse(fs.readFileSync(dialectpath, "utf8"));

const faults = [];
function fault(what) {
    faults.push(what);
}

// ---- The grammar table ----------------------------------------------------------

function same(what, theirs, ours) {
    if (theirs !== ours) fault(`${what}: the reader has ${JSON.stringify(theirs)}, the description ${JSON.stringify(ours)}`);
}

// Whether a range of the reader ({low, high, signed}) takes every value of ours.
function holds(range, low, high) {
    return (
        range !== undefined &&
        range.low <= low &&
        (range.high === null || range.high >= high) &&
        (low >= 0 || range.signed === true)
    );
}

// The reader's command for letters, which must do what and take the
// description's values (a list of [low, high], with separators).
function command(letters, what, values = [], separators = []) {
    const c = Object.prototype.hasOwnProperty.call(g.commands, letters) ? g.commands[letters] : undefined;
    if (c === undefined) {
        fault(`"${letters}" (${what}) is not a command of the reader`);
        return undefined;
    }
    if (c.does !== what) fault(`"${letters}" does ${c.does} in the reader, ${what} in the description`);
    const ranges = c.values || [];
    if (ranges.length !== values.length) fault(`"${letters}" takes ${ranges.length} values in the reader, ${values.length} in the description`);
    values.forEach(([low, high], i) => {
        if (!holds(ranges[i], low, high))
            fault(`"${letters}": the reader's range ${JSON.stringify(ranges[i])} does not hold ${low} to ${high}`);
        if (i > 0 && (ranges[i] || {}).separator !== separators[i - 1])
            fault(`"${letters}": its values are not separated by "${separators[i - 1]}" in the reader`);
    });
    return c;
}

const range = (c) => [c.values ? c.values.low : c.low, c.values ? c.values.high : c.high];

same("the track separator", g.trackseparator, d.trackseparator);
same("the tie", g.tie, d.tie);
same("the dot", g.dot, d.dot);
if (!g.comments.some((c) => c.open === d.commentopen && c.close === d.commentclose))
    fault(`the reader has no comment from ${d.commentopen} to ${d.commentclose}`);
same("the first channel", g.channels.first, d.channel.low);
same("the last channel", g.channels.last, d.channel.high);
same("the length where a track starts", g.trackstart.length, d.startlength);
same("the velocity where a track starts", g.trackstart.velocity, d.startvelocity);
same("the octave where a track starts", g.trackstart.octave, d.startoctave);
if (g.octave.low > d.octave.low || g.octave.high < d.octave.high) fault(`the reader's octaves ${JSON.stringify(g.octave)} do not hold ${d.octave.low} to ${d.octave.high}`);
if (g.pitch.low > 0 || g.pitch.high < 127) fault(`the reader's pitches ${JSON.stringify(g.pitch)} do not hold 0 to 127`);
// A name: a letter of the reader's notes and its accidentals.
d.notenames.forEach((name, i) => {
    let pitch = Object.prototype.hasOwnProperty.call(g.notes, name[0]) ? g.notes[name[0]] : NaN;
    for (const a of name.slice(1)) pitch += Object.prototype.hasOwnProperty.call(g.accidentals, a) ? g.accidentals[a] : NaN;
    if (pitch !== i) fault(`the note "${name}" is ${pitch} in the reader, ${i} in the description`);
});

const rest = command(d.rest, "rest");
if (rest && rest.takes !== "length") fault(`"${d.rest}" takes no length in the reader`);
const length = command(d.defaultlength.letters, "length", [range(d.defaultlength)]);
if (length && length.takes !== "length") fault(`"${d.defaultlength.letters}" takes no dots in the reader`);
command(d.octave.letters, "octave", [range(d.octave)]);
command(d.octaveup, "octaveup");
command(d.octavedown, "octavedown");
command(d.velocity.letters, "velocity", [range(d.velocity)]);
command(d.program.letters, "program", [range(d.program)]);
command(d.pressure.letters, "pressure", [range(d.pressure)]);
command(d.tempo.letters, "tempo", [range(d.tempo)]);
command(d.channel.letters, "channel", [range(d.channel)]);
command(d.gate.letters, "gate", [range(d.gate)]);
for (const c of d.controllers) {
    const theirs = command(c.letters, "controller", [[c.low, c.high]]);
    if (theirs && theirs.controller !== c.controller) fault(`"${c.letters}" is controller ${theirs.controller} in the reader, ${c.controller} in the description`);
}
command(d.controller.letters, "controller", [range(d.controller), range(d.controllervalues)], [d.controllerseparator]);
// Every tempo of the range stores in a MIDI file as the reader checks it.
for (const t of [d.tempo.low, d.tempo.high]) {
    const microseconds = Math.trunc(60000000 / t);
    if (microseconds < g.tempo.low || microseconds > g.tempo.high) fault(`the tempo ${t} is out of the reader's range`);
}

// ---- Texts of the dialect, read back ----------------------------------------------

// The page reads with 3840 ticks per quarter note: every length of the
// dialect (a 384th is 40 ticks) and each of its dots is a whole number.
const timebase = 3840;
const whole = 4 * timebase;
let texts = 0;

function read(text) {
    try {
        return context.read(text, timebase);
    } catch (e) {
        fault(`${JSON.stringify(text)}: ${e.message}`);
        return null;
    }
}

// The notes read as [start, gate, track, channel, pitch, velocity].
function notesof(r) {
    const out = [];
    for (let i = 0; i < r.notes.length; i += 6) out.push(r.notes.slice(i, i + 6));
    return out;
}

// Reads text and checks one number of what it gives.
function expect(text, what, got, want) {
    texts += 1;
    const r = read(text);
    if (r === null) return;
    const value = got(r);
    if (value !== want) fault(`${JSON.stringify(text)}: ${what} is ${value}, not ${want}`);
}

const full = d.gate.letters + d.trackgate; // the gate of the whole length: a note's gate is its length
const gate = (r) => notesof(r)[0][1];
const laststart = (r) => notesof(r)[notesof(r).length - 1][0];
const pitch = (r) => notesof(r)[0][4];
const velocity = (r) => notesof(r)[0][5];
const c = d.notenames[0];

// Lengths: every note value with each dot that adds a whole number of units,
// as a note's own, after a tie, as a rest's and as the default.
for (const value of d.notevalues) {
    const undotted = d.wholenote / value;
    let units = 0;
    let half = undotted;
    for (let dots = 0; dots <= d.mostdots; dots += 1) {
        if (dots > 0) {
            if (half % 2 !== 0) break;
            half /= 2;
        }
        units += dots === 0 ? undotted : half;
        const ticks = (units * whole) / d.wholenote;
        const spelled = value + d.dot.repeat(dots);
        expect(`${full}${c}${spelled}`, "the length", gate, ticks);
        expect(`${full}${c}${d.notevalues[0]}${d.tie}${spelled}`, "the length", gate, whole + ticks);
        expect(`${full}${d.rest}${spelled}${c}`, "the start", laststart, ticks);
        expect(`${full}${d.defaultlength.letters}${value}${c}${d.dot.repeat(dots)}`, "the length", gate, ticks);
    }
}
// A dotted default: a note or rest without a number lasts it, dots and all.
for (const value of d.notevalues) {
    let units = d.wholenote / value;
    let half = units;
    for (let dots = 1; dots <= d.defaultdots && half % 2 === 0; dots += 1) {
        half /= 2;
        units += half;
        const ticks = (units * whole) / d.wholenote;
        const set = `${full}${d.defaultlength.letters}${value}${d.dot.repeat(dots)}`;
        expect(`${set}${c}`, "the length", gate, ticks);
        expect(`${set}${c}${d.tie}`, "the length", gate, 2 * ticks);
        expect(`${set}${d.rest}${c}`, "the start", laststart, ticks);
    }
}
expect(`${full}${c}`, "the length of the first default", gate, whole / d.startlength);

// Notes and octaves: every name in the octave of middle C, each octave of
// the range, the steps up and down, and the highest MIDI note.
const middle = 60;
d.notenames.forEach((name, i) => {
    expect(`${d.octave.letters}${d.middlecoctave}${name}`, "the pitch", pitch, middle + i);
});
for (let o = d.octave.low; o <= d.octave.high; o += 1)
    expect(`${d.octave.letters}${o}${c}`, "the pitch", pitch, middle + 12 * (o - d.middlecoctave));
for (let step = 1; step <= d.octavesteps; step += 1) {
    const from = `${d.octave.letters}${d.middlecoctave}`;
    expect(`${from}${d.octaveup.repeat(step)}${c}`, "the pitch", pitch, middle + 12 * step);
    expect(`${from}${d.octavedown.repeat(step)}${c}`, "the pitch", pitch, middle - 12 * step);
}
expect(`${d.octave.letters}${d.octave.high}${d.notenames[127 % 12]}`, "the pitch", pitch, 127);

// Commands at both ends of their ranges.
expect(c, "the first velocity", velocity, d.startvelocity);
for (const v of [d.velocity.low, d.velocity.high]) expect(`${d.velocity.letters}${v}${c}`, "the velocity", velocity, v);
for (const v of [d.program.low, d.program.high]) expect(`${d.program.letters}${v}${c}`, "the program", (r) => r.programs[2], v);
for (const v of [d.tempo.low, d.tempo.high])
    expect(`${d.tempo.letters}${v}${c}`, "the tempo", (r) => r.tempos[1], Math.trunc(60000000 / v));
for (const one of [d.pressure, d.gate, ...d.controllers])
    for (const v of [one.low, one.high]) expect(`${one.letters}${v}${c}`, "the notes", (r) => r.notes.length / 6, 1);
for (const n of [d.controller.low, d.controller.high])
    for (const v of [d.controllervalues.low, d.controllervalues.high])
        expect(`${d.controller.letters}${n}${d.controllerseparator}${v}${c}`, "the notes", (r) => r.notes.length / 6, 1);

// Tracks: each channel of the range in a track of its own after the
// separator and a line end, then as many tracks again that each set their
// channel; a comment before each.
const channels = d.channel.high - d.channel.low + 1;
let tracks = "";
for (let i = 0; i < 2 * channels; i += 1) {
    if (i > 0) tracks += d.trackseparator + "\n";
    tracks += `${d.commentopen}track ${i}${d.commentclose}${d.channel.letters}${d.channel.low + (i % channels)}${full}${c}`;
}
expect(tracks, "the tracks", (r) => r.tracks, 2 * channels);
expect(tracks, "the channel of the last", (r) => notesof(r)[2 * channels - 1][3], channels - 1);

// ---- Files ---------------------------------------------------------------------------

let files = 0;
if (listpath) {
    for (const path of fs.readFileSync(listpath, "utf8").split("\n")) {
        if (path === "") continue;
        files += 1;
        try {
            // Latin-1 keeps every byte of the comments as one character.
            context.read(fs.readFileSync(path).toString("latin1"), timebase);
        } catch (e) {
            fault(`${path}: ${e.message}`);
        }
    }
}

for (const f of faults.slice(0, 50)) console.log("FAIL " + f);
console.log(`dialect: the grammar of "${d.name}", ${texts} texts and ${files} files read, ${faults.length} faults`);
process.exit(faults.length === 0 ? 0 : 1);
