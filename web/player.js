// Plays notes with a small synthesizer of the browser's own (Web Audio:
// oscillators and a noise burst for drums, no samples, nothing loaded). A
// player is given its notes once, prepared off the page's main thread by
// mmlscribeprepare (in the worker), and schedules them a little ahead of the
// audio clock while it plays, so that a song of millions of notes never makes
// millions of sound nodes at once.
"use strict";

// The notes of a lane set in order of start, with their times in seconds
// under a tempo map. The page's worker is made from this function's text
// too, so it may use no names from outside itself.
//   notes: { count, start, end (ticks), channel, pitch, velocity, lane }, arrays
//   tempos: [tick, microseconds per quarter] flat (500000 before the first)
//   programchanges: [tick, channel, program] flat
// Gives typed arrays (their buffers can be handed to the page whole) and
// the figures a player and the piano roll need.
function mmlscribeprepare(notes, tempos, division, programchanges) {
    "use strict";
    const count = notes.count;
    // In order of start, notes of the same start in the order given.
    const order = new Uint32Array(count);
    let sorted = true;
    for (let i = 0; i < count; i += 1) {
        order[i] = i;
        if (i > 0 && notes.start[i] < notes.start[i - 1]) sorted = false;
    }
    if (!sorted) {
        const keyed = Array.from(order);
        keyed.sort((a, b) => notes.start[a] - notes.start[b] || a - b);
        order.set(keyed);
    }
    const marks = [];
    for (let i = 0; i + 1 < tempos.length; i += 2) marks.push([tempos[i], tempos[i + 1]]);
    marks.sort((a, b) => a[0] - b[0]);
    const clock = [{ tick: 0, seconds: 0, pertick: 0.5 / division }];
    for (const [tick, microseconds] of marks) {
        const last = clock[clock.length - 1];
        const pertick = microseconds / 1e6 / division;
        if (tick === last.tick) clock[clock.length - 1] = { tick: tick, seconds: last.seconds, pertick: pertick };
        else clock.push({ tick: tick, seconds: last.seconds + (tick - last.tick) * last.pertick, pertick: pertick });
    }
    let at = 0;
    const seconds = (tick) => {
        // Ticks come mostly in order: walk from the last mark used.
        if (at >= clock.length || clock[at].tick > tick) at = 0;
        while (at + 1 < clock.length && clock[at + 1].tick <= tick) at += 1;
        return clock[at].seconds + (tick - clock[at].tick) * clock[at].pertick;
    };
    const out = {
        count: count,
        start: new Float64Array(count),
        end: new Float64Array(count),
        tick: new Float64Array(count),
        endtick: new Float64Array(count),
        channel: new Uint8Array(count),
        pitch: new Uint8Array(count),
        velocity: new Uint8Array(count),
        lane: new Int32Array(count),
        length: 0, // seconds, to the last end
        longest: 0, // seconds of the longest note
        lowest: 127,
        highest: 0,
        programs: null,
    };
    for (let k = 0; k < count; k += 1) {
        const i = order[k];
        out.tick[k] = notes.start[i];
        out.endtick[k] = notes.end[i];
        out.start[k] = seconds(notes.start[i]);
        out.channel[k] = notes.channel[i];
        out.pitch[k] = notes.pitch[i];
        out.velocity[k] = notes.velocity[i];
        out.lane[k] = notes.lane[i];
    }
    at = 0;
    for (let k = 0; k < count; k += 1) {
        out.end[k] = seconds(out.endtick[k]);
        out.length = Math.max(out.length, out.end[k]);
        out.longest = Math.max(out.longest, out.end[k] - out.start[k]);
        out.lowest = Math.min(out.lowest, out.pitch[k]);
        out.highest = Math.max(out.highest, out.pitch[k]);
    }
    const changes = [];
    for (let i = 0; i + 2 < programchanges.length; i += 3)
        changes.push([programchanges[i], programchanges[i + 1], programchanges[i + 2]]);
    changes.sort((a, b) => a[0] - b[0]);
    at = 0;
    out.programs = new Float64Array(changes.length * 3);
    changes.forEach(([tick, channel, program], k) => {
        out.programs[3 * k] = seconds(tick);
        out.programs[3 * k + 1] = channel;
        out.programs[3 * k + 2] = program;
    });
    return out;
}

// The buffers of a prepared set of notes, to hand it over whole.
function mmlscribepreparedbuffers(prepared) {
    "use strict";
    return ["start", "end", "tick", "endtick", "channel", "pitch", "velocity", "lane", "programs"].map(
        (name) => prepared[name].buffer
    );
}

function mmlscribeplayer() {
    const empty = { count: 0, length: 0, longest: 0, lowest: 127, highest: 0 };
    const player = {
        notes: empty, // as mmlscribeprepare gives them
        length: 0, // seconds
        playing: false,
        position: 0, // seconds, while paused or stopped
        onchange: null, // called on play, pause and stop
        // A part of the notes that plays in place of all of them: { from, to }
        // in seconds and the lanes [low, high) that sound; null for all.
        span: null,
    };
    let context = null;
    let startedat = 0; // context time of position 0 while playing
    let next = 0; // the next note to schedule
    let timer = 0;
    const sounding = new Set(); // the nodes scheduled and not yet ended
    let output = null;

    player.load = function (prepared) {
        player.stop();
        player.span = null;
        player.notes = prepared;
        player.length = prepared.length;
        player.lowest = prepared.lowest;
        player.highest = prepared.highest;
    };

    // Every note as [lane, channel, pitch, velocity, start tick, end tick].
    player.listnotes = function () {
        const n = player.notes;
        const out = [];
        for (let i = 0; i < n.count; i += 1)
            out.push([n.lane[i], n.channel[i], n.pitch[i], n.velocity[i], n.tick[i], n.endtick[i]]);
        return out;
    };

    function programat(channel, seconds) {
        const p = player.notes.programs;
        let program = 0;
        for (let i = 0; i < p.length && p[i] <= seconds; i += 3) if (p[i + 1] === channel) program = p[i + 2];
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

    function sound(i, when, until) {
        const n = player.notes;
        const gain = context.createGain();
        const level = 0.12 * (n.velocity[i] / 127);
        let source;
        if (n.channel[i] === 9) {
            source = context.createBufferSource();
            source.buffer = noisebuffer();
            const filter = context.createBiquadFilter();
            filter.type = "bandpass";
            filter.frequency.value = 200 + n.pitch[i] * 40;
            source.connect(filter);
            filter.connect(gain);
            until = Math.min(until, when + 0.15);
            gain.gain.setValueAtTime(level * 2, when);
            gain.gain.exponentialRampToValueAtTime(0.001, until);
        } else {
            const [wave, fades] = families[programat(n.channel[i], n.start[i]) >> 3];
            source = context.createOscillator();
            source.type = wave;
            source.frequency.value = 440 * Math.pow(2, (n.pitch[i] - 69) / 12);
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

    // Whether note i is among those played: in the span's lanes, where there is one.
    player.plays = function (i) {
        const span = player.span;
        return span === null || (player.notes.lane[i] >= span.low && player.notes.lane[i] < span.high);
    };

    // Where the notes played start and end: the span's, or all of them.
    const startof = () => (player.span === null ? 0 : player.span.from);
    const endof = () => (player.span === null ? player.length : player.span.to);

    // Schedules the notes that start within the next half second.
    function schedule() {
        const n = player.notes;
        const now = context.currentTime - startedat;
        const end = endof();
        while (next < n.count && n.start[next] < now + 0.5 && n.start[next] < end) {
            const i = next;
            next += 1;
            if (n.start[i] < now - 0.05) continue; // passed while the page was busy
            if (!player.plays(i)) continue;
            sound(i, startedat + n.start[i], startedat + Math.max(n.end[i], n.start[i] + 0.02));
        }
        if ((next >= n.count || n.start[next] >= end) && now > end + 0.3) player.stop();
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

    // Stopped where it starts (the span's start, or 0).
    player.atstart = function () {
        return !player.playing && player.position === startof();
    };

    player.now = function () {
        return player.playing ? context.currentTime - startedat : player.position;
    };

    // The first note at or after a time, by halves.
    function firstfrom(seconds) {
        const start = player.notes.start;
        let low = 0;
        let high = player.notes.count;
        while (low < high) {
            const mid = (low + high) >> 1;
            if (start[mid] < seconds) low = mid + 1;
            else high = mid;
        }
        return low;
    }
    player.firstfrom = firstfrom;

    // Plays on the audio context given (made by the page on a person's gesture).
    player.play = function (audio) {
        if (player.playing || player.notes.count === 0) return;
        if (context !== audio) {
            context = audio;
            output = null;
            noise = null;
        }
        if (output === null) {
            const compressor = context.createDynamicsCompressor();
            compressor.connect(context.destination);
            output = compressor;
        }
        if (context.state === "suspended") context.resume();
        if (player.position < startof() || player.position >= endof()) player.position = startof();
        startedat = context.currentTime + 0.05 - player.position;
        next = firstfrom(player.position);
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
        player.position = startof();
        silence();
        if (was && player.onchange) player.onchange();
    };

    // Sets the span that plays from now on (null: all the notes) and stands
    // at its start.
    player.setspan = function (span) {
        player.stop();
        player.span = span;
        player.position = startof();
    };

    // The notes sounding at a time, per lane: only notes that began within
    // the longest note's length before it can still sound.
    player.soundingat = function (seconds) {
        const lanes = new Map();
        const n = player.notes;
        const from = Math.max(seconds - n.longest, seconds - 30);
        for (let i = firstfrom(seconds + 1e-9) - 1; i >= 0 && n.start[i] >= from; i -= 1) {
            if (n.end[i] > seconds && player.plays(i)) {
                if (!lanes.has(n.lane[i])) lanes.set(n.lane[i], []);
                lanes.get(n.lane[i]).push(n.pitch[i]);
            }
        }
        return lanes;
    };

    return player;
}
