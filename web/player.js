// Plays notes with a small synthesizer of the browser's own (Web Audio:
// oscillators and a noise burst for drums, no samples, nothing loaded). A
// player is given its notes once, in ticks with a tempo map, and schedules
// them a little ahead of the audio clock while it plays, so that a song of
// millions of notes never makes millions of sound nodes at once.
"use strict";

function mmlscribeplayer(context) {
    // The notes in order of start: each [start, end] in seconds beside its
    // ticks, channel, pitch, velocity and lane (the list, or the track of the MML).
    const player = {
        notes: [], // { start, end, tick, endtick, channel, pitch, velocity, lane }
        length: 0, // seconds
        playing: false,
        position: 0, // seconds, while paused or stopped
        onchange: null, // called on play, pause and stop
    };
    let startedat = 0; // context time of position 0 while playing
    let next = 0; // the next note to schedule
    let timer = 0;
    const sounding = new Set(); // the nodes scheduled and not yet ended
    let programs = []; // [tick, channel, program] in order
    let output = null;

    // Seconds of every tick under a tempo map of [tick, microseconds per
    // quarter] in order of tick (500000 before the first).
    function clockof(tempos, division) {
        const marks = [{ tick: 0, seconds: 0, perTick: 0.5 / division }];
        for (let i = 0; i + 1 < tempos.length; i += 2) {
            const last = marks[marks.length - 1];
            const tick = tempos[i];
            const seconds = last.seconds + (tick - last.tick) * last.perTick;
            const perTick = tempos[i + 1] / 1e6 / division;
            if (tick === last.tick) marks[marks.length - 1] = { tick: tick, seconds: last.seconds, perTick: perTick };
            else marks.push({ tick: tick, seconds: seconds, perTick: perTick });
        }
        let at = 0;
        return (tick) => {
            // Ticks come mostly in order: walk from the last mark used.
            if (at >= marks.length || marks[at].tick > tick) at = 0;
            while (at + 1 < marks.length && marks[at + 1].tick <= tick) at += 1;
            const mark = marks[at];
            return mark.seconds + (tick - mark.tick) * mark.perTick;
        };
    }

    // notes: [start tick, end tick, channel, pitch, velocity, lane] flat.
    player.load = function (notes, tempos, division, programchanges) {
        player.stop();
        const ordered = [];
        for (let i = 0; i + 5 < notes.length; i += 6)
            ordered.push([notes[i], notes[i + 1], notes[i + 2], notes[i + 3], notes[i + 4], notes[i + 5]]);
        ordered.sort((a, b) => a[0] - b[0]);
        const sorted = [];
        for (let i = 0; i + 1 < tempos.length; i += 2) sorted.push([tempos[i], tempos[i + 1]]);
        sorted.sort((a, b) => a[0] - b[0]);
        const clock = clockof(sorted.flat(), division);
        player.notes = ordered.map((n) => ({
            start: clock(n[0]),
            end: clock(n[1]),
            tick: n[0],
            endtick: n[1],
            channel: n[2],
            pitch: n[3],
            velocity: n[4],
            lane: n[5],
        }));
        player.length = 0;
        player.lowest = 127;
        player.highest = 0;
        for (const n of player.notes) {
            player.length = Math.max(player.length, n.end);
            player.lowest = Math.min(player.lowest, n.pitch);
            player.highest = Math.max(player.highest, n.pitch);
        }
        programs = [];
        for (let i = 0; i + 2 < programchanges.length; i += 3)
            programs.push([clock(programchanges[i]), programchanges[i + 1], programchanges[i + 2]]);
        programs.sort((a, b) => a[0] - b[0]);
    };

    function programat(channel, seconds) {
        let program = 0;
        for (const [at, c, p] of programs) {
            if (at > seconds) break;
            if (c === channel) program = p;
        }
        return program;
    }

    let noise = null;
    function noisebuffer() {
        if (noise === null) {
            noise = context.createBuffer(1, context.sampleRate / 4, context.sampleRate);
            const data = noise.getChannelData(0);
            let seed = 1;
            for (let i = 0; i < data.length; i += 1) {
                seed = (seed * 1103515245 + 12345) & 0x7fffffff;
                data[i] = seed / 0x3fffffff - 1;
            }
        }
        return noise;
    }

    // The sound of a program family: a waveform, and whether it fades like a
    // struck or plucked string.
    const families = [
        ["triangle", true], ["sine", true], ["square", false], ["sawtooth", true],
        ["triangle", true], ["sawtooth", false], ["sawtooth", false], ["sawtooth", false],
        ["square", false], ["sine", false], ["square", false], ["sawtooth", false],
        ["sawtooth", false], ["triangle", true], ["square", true], ["sine", true],
    ];

    function sound(note, when, until) {
        const gain = context.createGain();
        const level = 0.12 * (note.velocity / 127);
        let source;
        if (note.channel === 9) {
            source = context.createBufferSource();
            source.buffer = noisebuffer();
            const filter = context.createBiquadFilter();
            filter.type = "bandpass";
            filter.frequency.value = 200 + note.pitch * 40;
            source.connect(filter);
            filter.connect(gain);
            until = Math.min(until, when + 0.15);
            gain.gain.setValueAtTime(level * 2, when);
            gain.gain.exponentialRampToValueAtTime(0.001, until);
        } else {
            const [wave, fades] = families[programat(note.channel, note.start) >> 3];
            source = context.createOscillator();
            source.type = wave;
            source.frequency.value = 440 * Math.pow(2, (note.pitch - 69) / 12);
            source.connect(gain);
            gain.gain.setValueAtTime(0, when);
            gain.gain.linearRampToValueAtTime(level, when + 0.005);
            if (fades) gain.gain.setTargetAtTime(level * 0.2, when + 0.005, 0.3);
            gain.gain.setTargetAtTime(0, until, 0.02);
            until += 0.1;
        }
        gain.connect(output);
        source.start(when);
        source.stop(until);
        sounding.add(source);
        source.onended = () => sounding.delete(source);
    }

    // Schedules the notes that start within the next half second.
    function schedule() {
        const now = context.currentTime - startedat;
        while (next < player.notes.length && player.notes[next].start < now + 0.5) {
            const note = player.notes[next];
            next += 1;
            if (note.start < now - 0.05) continue; // passed while the page was busy
            sound(note, startedat + note.start, startedat + Math.max(note.end, note.start + 0.02));
        }
        if (next >= player.notes.length && now > player.length + 0.3) {
            player.stop();
        }
    }

    function silence() {
        for (const source of sounding) {
            try {
                source.stop();
            } catch (fault) {
                // already stopped
            }
        }
        sounding.clear();
        clearInterval(timer);
        timer = 0;
    }

    player.now = function () {
        return player.playing ? context.currentTime - startedat : player.position;
    };

    player.play = function () {
        if (player.playing || player.notes.length === 0) return;
        if (output === null) {
            const compressor = context.createDynamicsCompressor();
            compressor.connect(context.destination);
            output = compressor;
        }
        if (context.state === "suspended") context.resume();
        if (player.position >= player.length) player.position = 0;
        startedat = context.currentTime + 0.05 - player.position;
        next = 0;
        while (next < player.notes.length && player.notes[next].start < player.position) next += 1;
        player.playing = true;
        schedule();
        timer = setInterval(schedule, 100);
        if (player.onchange) player.onchange();
    };

    player.pause = function () {
        if (!player.playing) return;
        player.position = player.now();
        player.playing = false;
        silence();
        if (player.onchange) player.onchange();
    };

    player.stop = function () {
        const was = player.playing;
        player.playing = false;
        player.position = 0;
        silence();
        if (was && player.onchange) player.onchange();
    };

    // The notes sounding at a time, per lane.
    player.soundingat = function (seconds) {
        const lanes = new Map();
        // Notes are ordered by start; those that began within the last 30
        // seconds are looked at.
        let low = 0;
        let high = player.notes.length;
        while (low < high) {
            const mid = (low + high) >> 1;
            if (player.notes[mid].start <= seconds) low = mid + 1;
            else high = mid;
        }
        for (let i = low - 1; i >= 0 && player.notes[i].start > seconds - 30; i -= 1) {
            const note = player.notes[i];
            if (note.end > seconds) {
                if (!lanes.has(note.lane)) lanes.set(note.lane, []);
                lanes.get(note.lane).push(note.pitch);
            }
        }
        return lanes;
    };

    return player;
}
