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
        game: $("game"),
        rank: $("rank"),
        songpart: $("songpart"),
        rankwhy: $("rankwhy"),
        scrolls: $("scrolls"),
        scrolllist: $("scrolllist"),
        scrollbox: $("scrollbox"),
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
        kindlist: $("kindlist"),
        kindcustom: $("kindcustom"),
        restored: $("restored"),
        restoredtext: $("restoredtext"),
        restoredwords: $("restoredwords"),
        reset: $("reset"),
        layoutset: $("layoutset"),
        layoutwhy: $("layoutwhy"),
        blockset: $("blockset"),
        blockwhy: $("blockwhy"),
        voiceswhy: $("voiceswhy"),
        gridwhy: $("gridwhy"),
        trackfind: $("trackfind"),
        trackfilter: $("trackfilter"),
        trackall: $("trackall"),
        trackcount: $("trackcount"),
    };

    // The text shown is the first part of a large output, at most this many
    // bytes and lines: a text area lays out all of its text, some 30 ms for
    // each 128 KiB of long lines and as much for each 600 short ones, and
    // holds the page up meanwhile. Save writes all.
    const headbytes = 128 << 10;
    const headlines = 256;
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
            game: fields.game.checked,
            rank: fields.rank.value,
            songpart: fields.songpart.checked,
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

    // Which switches do something under the others: /M writes one track per
    // voice of its own, so /P, /S, /O and /V change nothing under it; the
    // grid of /Q with /M is a choice of /M and /Q together.
    // The game's scores (/G) take the place of all of them, with a rank of
    // their own.
    function inuse(run) {
        const blocks = !run.compiler && !run.game;
        return {
            pertrack: blocks,
            every: blocks,
            offset: blocks,
            voices: blocks,
            gridnotes: run.compiler && run.grid && !run.game,
            rank: run.game,
        };
    }

    // The switches of the form as the command line takes them (those that
    // change nothing left out); the worker hands them to the module, which
    // reads them with the command line's parser.
    function switchwords(run) {
        const used = inuse(run);
        const words = [];
        if (run.pertrack && used.pertrack) words.push("/P");
        if (run.every !== 1 && used.every) words.push("/S" + run.every);
        if (run.offset !== 0 && used.offset) words.push("/O" + run.offset);
        if (run.tnum !== 1 || run.tden !== 1) words.push("/T" + run.tnum + (run.tden !== 1 ? "/" + run.tden : ""));
        if (run.voices && used.voices) words.push("/V");
        if (run.grid) words.push("/Q" + (used.gridnotes && run.gridnotes !== 0 ? run.gridnotes : ""));
        if (run.compiler) words.push("/M");
        if (run.game) words.push("/Gmabinogi" + (run.songpart ? "+song" : ""));
        if (run.game && run.rank !== "1") words.push("/R" + run.rank);
        words.push("/L" + run.limit);
        return words;
    }

    // The kinds of output, by what the MML is for: each sets some switches,
    // and is shown as chosen while the switches are so. A profile for a
    // game joins this list with its own row (and its switches).
    const kinds = [
        { value: "read", label: "To read what is in the file",
            set: { voices: false, grid: false, compiler: false, game: false } },
        { value: "faithful", label: "To play it back faithfully",
            set: { voices: true, grid: true, compiler: false, game: false } },
        { value: "compiler", label: "For an MML compiler (mml2smf)", set: { compiler: true, game: false } },
        { value: "mabinogi", label: "For Mabinogi's score scrolls", set: { game: true } },
    ];

    function kindof(run) {
        return kinds.find((kind) => Object.keys(kind.set).every((name) => run[name] === kind.set[name])) || null;
    }

    function makekinds() {
        for (const kind of kinds) {
            const label = document.createElement("label");
            const input = document.createElement("input");
            input.type = "radio";
            input.name = "kind";
            input.value = kind.value;
            input.id = "kind" + kind.value;
            label.append(input, " " + kind.label + " ");
            const words = document.createElement("span");
            words.className = "words";
            words.textContent = switchwords(Object.assign(defaultrun(), kind.set)).filter((w) =>
                /^\/[VQMG]/.test(w)).join(" ");
            if (words.textContent !== "") label.append(words);
            input.addEventListener("change", () => {
                for (const [name, value] of Object.entries(kind.set)) fields[name].checked = value;
                showcontrols();
                convert(false);
            });
            fields.kindlist.appendChild(label);
        }
    }

    // The controls as the switches stand: the kind chosen, what does
    // nothing under the others disabled with the reason, and the settings
    // that differ from the defaults with a way back.
    function showcontrols() {
        const run = readswitches();
        const kind = kindof(run);
        for (const input of fields.kindlist.querySelectorAll("input")) input.checked = kind !== null && input.value === kind.value;
        fields.kindcustom.hidden = kind !== null;
        const used = inuse(run);
        const why = (field, off, text) => {
            field.hidden = !off;
            field.textContent = off ? text : "";
        };
        fields.layoutset.disabled = !used.pertrack;
        why(fields.layoutwhy, !used.pertrack, "Not used with /M: there every voice is a track of its own.");
        fields.blockset.disabled = !used.every;
        why(fields.blockwhy, !used.every, "Not used with /M, which writes no blocks.");
        fields.voices.disabled = !used.voices;
        fields.voices.parentElement.classList.toggle("off", !used.voices);
        why(fields.voiceswhy, !used.voices, "Not needed with /M: it keeps every note as tracks of their own.");
        fields.rank.disabled = !used.rank;
        fields.songpart.disabled = !used.rank;
        why(fields.rankwhy, !used.rank, "Only with /Gmabinogi: the rank sets the characters each scroll may hold.");
        fields.gridnotes.disabled = !used.gridnotes;
        fields.gridnotes.parentElement.classList.toggle("off", !used.gridnotes);
        why(fields.gridwhy, !used.gridnotes, run.compiler ? "Tick /Q to choose the grid." :
            "Only with /M and /Q: without /M the grid is the 128th.");
        showchanged(run);
    }

    // The switches, wrap and character set that differ from the defaults.
    let restored = false; // the settings came from the last visit, unchanged since
    function showchanged(run) {
        const words = switchwords(run).filter((w) => switchwords(defaultrun()).indexOf(w) < 0);
        if (fields.wrap.checked) words.push("wrap long lines");
        if (fields.encoding.value !== "auto") words.push("characters " + fields.encoding.selectedOptions[0].text);
        // The line keeps its place, so that nothing below it moves.
        fields.reset.hidden = words.length === 0;
        fields.restoredtext.textContent = words.length === 0 ? "Every setting is at its default." :
            restored ? "Kept from your last visit:" : "Changed from the defaults:";
        fields.restoredwords.textContent = words.join(" ");
    }

    function defaultrun() {
        return { pertrack: false, every: 1, offset: 0, tnum: 1, tden: 1, voices: false, grid: false, compiler: false,
            game: false, rank: "1", songpart: false, gridnotes: 0, limit: numberdefaults.limit };
    }

    // Back to the defaults, forgetting what was kept.
    function resetsettings() {
        const run = defaultrun();
        (run.pertrack ? fields.pertrack : fields.interleaved).checked = true;
        for (const name of Object.keys(numberdefaults)) fields[name].value = String(run[name]);
        for (const name of ["voices", "grid", "compiler", "game", "songpart"]) fields[name].checked = run[name];
        fields.gridnotes.value = "0";
        fields.rank.value = "1";
        fields.wrap.checked = false;
        fields.mml.wrap = "off";
        fields.encoding.value = "auto";
        try {
            localStorage.removeItem(storagekey);
        } catch (fault) {
            // Storage refused: nothing was kept.
        }
        restored = false;
        showtext();
        showcontrols();
        convert(false);
        fields.pick.focus();
    }

    // ---- Settings kept between visits ---------------------------------------

    const storagekey = "mmlscribe.settings";
    let keptrun = ""; // the switches kept last, as text

    function keepsettings() {
        const run = readswitches();
        if (JSON.stringify(run) !== keptrun) restored = false;
        keptrun = JSON.stringify(run);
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
        for (const name of ["voices", "grid", "compiler", "game", "songpart", "wrap"])
            if (typeof kept[name] === "boolean") fields[name].checked = kept[name];
        if ([...fields.rank.options].some((o) => o.value === kept.rank)) fields.rank.value = kept.rank;
        if ([...fields.gridnotes.options].some((o) => Number(o.value) === kept.gridnotes))
            fields.gridnotes.value = String(kept.gridnotes);
        if ([...fields.encoding.options].some((o) => o.value === kept.encoding)) fields.encoding.value = kept.encoding;
        restored = true;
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

    // A count with its thousands grouped by commas (as toLocaleString("en")
    // writes it, without waking the browser's locale data, which takes a
    // tenth of a second the first time).
    function grouped(count) {
        return String(Math.round(count)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
    }

    function seconds(milliseconds) {
        return milliseconds < 1000
            ? Math.round(milliseconds) + " ms"
            : (milliseconds / 1000).toFixed(milliseconds < 10000 ? 2 : 1) + " s";
    }

    function megabytes(bytes) {
        return bytes < 1 << 20
            ? grouped(Math.round(bytes / 1024)) + " KB"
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
            fields.encoding.options[0].textContent = "detected";
            return;
        }
        // A text area lays out all of its text: the same text is not set again.
        const same = shownhead !== null && shownhead.job === result.job && shownhead.encoding === shownencoding() &&
            shownhead.length === result.head.length;
        if (!same) fields.mml.value = decodetext(result.head);
        shownhead = { job: result.job, encoding: shownencoding(), length: result.head.length };
        fields.encoding.options[0].textContent = "detected: " + encodingnames[result.encoding];
        const rest = result.size - result.head.length;
        let lines = 0;
        for (let at = result.head.indexOf(10); at >= 0; at = result.head.indexOf(10, at + 1)) lines += 1;
        fields.more.hidden = rest === 0;
        fields.more.textContent =
            rest === 0
                ? ""
                : "Shown: the first " + grouped(lines) + (lines === 1 ? " line" : " lines") + " (" +
                  megabytes(result.head.length) + ") of " + megabytes(result.size) + "; " + megabytes(rest) +
                  " more are not shown. Save writes all of it.";
    }

    // The game's scrolls (/G), each with its line (what it holds, its place,
    // each part's characters against the budget) and a Copy button of its own,
    // from every scroll of the whole text (the worker finds them as the text
    // is written: the text shown may stop long before the last). A list of
    // more than a few scrolls scrolls in a box of its own; past
    // virtualscrolls, its items are of one height (--scrollrow in style.css)
    // and the list holds only those in view (and some around them), so that
    // a song of thousands of scrolls costs the page no more than one of a
    // hundred: the items in view follow from the box's scroll position alone.
    const scrollitems = new Map(); // scroll to its item, for the items in the list
    let scrollmarked = []; // the scrolls marked as playing
    let scrollframe = 0; // the frame that draws the items of a new scroll position
    let scrollshown = null; // { scrolls, decoder, virtual, first, end } of the list as drawn
    let scrollat = 0; // the box's scroll position, as its scroll events told
    const longscrolls = 8; // a list of more scrolls than this scrolls in its box
    const virtualscrolls = 64; // and of more than this holds only the items in view
    const scrollsaround = 16; // items drawn beyond the view on either side
    function showscrolls() {
        cancelAnimationFrame(scrollframe);
        scrollframe = 0;
        fields.scrolllist.replaceChildren();
        scrollitems.clear();
        scrollmarked = [];
        scrollshown = null;
        const scrolls = result !== null && result.run.game && result.scrolls ? result.scrolls : null;
        const count = scrolls === null ? 0 : scrolls.count;
        fields.scrolls.hidden = count === 0;
        // A box that scrolls can be scrolled from the keyboard once focused.
        const long = count > longscrolls;
        const virtual = count > virtualscrolls;
        fields.scrollbox.classList.toggle("long", long);
        fields.scrollbox.classList.toggle("virtual", virtual);
        if (long) fields.scrollbox.setAttribute("tabindex", "0");
        else fields.scrollbox.removeAttribute("tabindex");
        // Back to the top while the list is empty, which costs nothing.
        if (scrollat !== 0) fields.scrollbox.scrollTop = 0;
        scrollat = 0;
        fields.scrolllist.dataset.count = String(count);
        if (count === 0) return;
        // Its items' height, read once a list (it differs on a phone).
        scrollrow = 0;
        scrollshown = { scrolls: scrolls, decoder: new TextDecoder(shownencoding()), virtual: virtual, first: 0, end: 0 };
        drawscrolls();
    }

    function scrollitem(k) {
        const { scrolls, decoder } = scrollshown;
        const words = scrolls.words;
        const heading = decoder.decode(scrolls.headings.subarray(k === 0 ? 0 : words[3 * k - 3], words[3 * k]));
        const name = heading.split(" (")[0];
        const item = document.createElement("li");
        item.value = k + 1;
        item.setAttribute("aria-posinset", String(k + 1));
        item.setAttribute("aria-setsize", String(scrolls.count));
        const line = document.createElement("span");
        line.textContent = heading + " (" + words[3 * k + 2] + " characters) ";
        if (scrollshown.virtual) line.title = line.textContent;
        const button = document.createElement("button");
        button.type = "button";
        button.className = "small";
        button.textContent = "Copy";
        button.dataset.copy = String(k);
        button.dataset.name = name;
        button.setAttribute("aria-label", "Copy " + name);
        // The scroll alone, as the game plays it.
        const play = document.createElement("button");
        play.type = "button";
        play.className = "small quiet";
        play.textContent = "Play";
        play.dataset.play = String(k);
        play.setAttribute("aria-label", "Play " + name);
        item.append(line, button, " ", play);
        if (scrollmarked.includes(k)) {
            item.classList.add("playing");
            item.setAttribute("aria-current", "true");
        }
        return item;
    }

    // Draws the items wanted: every one, or those in the box's view and
    // around it, keeping those already there; spacers above and below (the
    // list's padding) stand for the others.
    let scrollrow = 0; // px, the height of an item of a long list
    let scrollboxheight = 0; // px, of the box
    function drawscrolls() {
        scrollframe = 0;
        const shown = scrollshown;
        if (shown === null) return;
        const count = shown.scrolls.count;
        let first = 0;
        let end = count;
        if (shown.virtual) {
            if (scrollrow === 0) {
                scrollrow = remsof("--scrollrow");
                scrollboxheight = remsof("--scrollbox");
            }
            const top = Math.max(0, Math.min(count - 1, Math.floor(scrollat / scrollrow)));
            const bottom = Math.min(count, top + Math.ceil(scrollboxheight / scrollrow) + 1);
            if (shown.end > shown.first && top >= shown.first && bottom <= shown.end) return;
            first = Math.max(0, top - scrollsaround);
            end = Math.min(count, bottom + scrollsaround);
        }
        for (const [k, item] of scrollitems)
            if (k < first || k >= end) {
                item.remove();
                scrollitems.delete(k);
            }
        const before = document.createDocumentFragment();
        const after = document.createDocumentFragment();
        for (let k = first; k < end; k += 1) {
            if (scrollitems.has(k)) continue;
            const item = scrollitem(k);
            scrollitems.set(k, item);
            (k < shown.first ? before : after).appendChild(item);
        }
        // The items kept are one run: the new ones before it go first.
        fields.scrolllist.prepend(before);
        fields.scrolllist.append(after);
        shown.first = first;
        shown.end = end;
        if (shown.virtual) {
            fields.scrolllist.style.paddingTop = first * scrollrow + "px";
            fields.scrolllist.style.paddingBottom = (count - end) * scrollrow + "px";
        }
        fields.scrolllist.dataset.first = String(first);
        fields.scrolllist.dataset.end = String(end);
    }

    // Copy gives exactly the scroll's own line, from the whole text.
    async function copyscroll(k, button) {
        const shown = result;
        if (shown === null || !shown.scrolls || k >= shown.scrolls.count) return;
        const at = shown.scrolls.words[3 * k + 1];
        const size = shown.scrolls.words[3 * k + 2];
        // The button's name begins with what it shows.
        const say = (word) => {
            button.textContent = word;
            button.setAttribute("aria-label", word + " " + button.dataset.name);
        };
        try {
            const bytes = new Uint8Array(await shown.blob.slice(at, at + size).arrayBuffer());
            await navigator.clipboard.writeText(decodetext(bytes));
            say("Copied");
        } catch (fault) {
            say("Copy failed");
        }
        setTimeout(() => say("Copy"), 2000);
    }

    // Marks the scrolls the MML player plays, touching only those whose mark
    // changes (this runs every frame while playing); an item drawn later
    // takes its mark as it is made.
    function markscrolls() {
        const playing = players.active === "mml" ? playingscrolls() : [];
        for (const k of scrollmarked) {
            const item = scrollitems.get(k);
            if (!playing.includes(k) && item !== undefined) {
                item.classList.remove("playing");
                item.removeAttribute("aria-current");
            }
        }
        for (const k of playing) {
            const item = scrollitems.get(k);
            if (!scrollmarked.includes(k) && item !== undefined) {
                item.classList.add("playing");
                item.setAttribute("aria-current", "true");
            }
        }
        scrollmarked = playing;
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

    // A table of more lists than this is collapsed to its first rows, with
    // a filter and a button that shows every row. Such a table has columns
    // of fixed widths and rows of one height (--trackrow in style.css), so
    // that the rows in view follow from the scroll position alone: nothing
    // here asks the browser for a size, which would make it lay the page out
    // there and then.
    const tablelimit = 50;
    const collapsedrows = 20;
    let tablelists = []; // the lists with events, each { list, summary } (and, once asked, label, name, channels)
    let tablerun = null;
    let tabledrawing = 0; // the frame that draws the rows of a new scroll position
    let tablenext = 0; // the timer that draws the next rows of a long table
    let tabledecoder = null; // the names' decoder, for the encoding shown
    let rowheight = 0; // px, of a row of a long table
    let boxheight = 0; // px, of the box a long table scrolls in

    // The height of a length such as "1.9rem" given by a custom property of
    // the page's style, in px.
    function remsof(property) {
        const style = getComputedStyle(document.documentElement);
        return parseFloat(style.getPropertyValue(property)) * parseFloat(style.fontSize);
    }

    // The words the filter searches, made for an entry when first asked.
    function entrytext(entry) {
        if (entry.name === undefined) {
            entry.label = "Tr" + String(entry.list).padStart(2, "0");
            entry.name = textof(tracksummary.names.subarray(entry.summary.nameat, entry.summary.nameend), tabledecoder);
            entry.channels = channelsof(entry.summary.channels);
        }
        return entry;
    }

    function makerow(entry) {
        const list = entry.summary;
        const name = entrytext(entry).name;
        const row = document.createElement("tr");
        row.dataset.list = String(list.list);
        const label = document.createElement("th");
        label.scope = "row";
        label.textContent = entry.label;
        row.appendChild(label);
        const namecell = cell(row, name);
        namecell.className = "name";
        if (name.length > 16) namecell.title = name;
        cell(row, grouped(list.notes), list.notes).dataset.column = "notes";
        cell(row, "").className = "now";
        cell(row, entry.channels.join(", "), entry.channels.join(" ")).dataset.column = "channels";
        cell(row, tracksummary.programlists.subarray(list.programat, list.programend).join(", "));
        cell(row, list.notes === 0 ? "" : notename(list.lowest) + "–" + notename(list.highest) +
            " (" + list.lowest + "–" + list.highest + ")", list.notes === 0 ? "" : list.lowest + " " + list.highest)
            .dataset.column = "range";
        cell(row, String(list.mostatonce), list.mostatonce).dataset.column = "most";
        const voices = cell(row, list.voices === 0 ? "\u2013" : String(list.voices), list.voices);
        voices.dataset.column = "voices";
        voices.title = list.voices === 0 ? "Counted for a file this large with /V or /M" : "";
        return row;
    }

    // Shows the rows of these entries of tablelists. Past tablelimit rows the
    // table scrolls in a box of its own and holds only the rows in view
    // (and some around them), with spacers for the others: a table of
    // thousands of rows takes the browser a second to lay out.
    let tableentries = [];
    let tablescroll = 0; // the box's scroll position, as its scroll events told
    let shownrange = null; // [first, end) of tableentries wanted in the table, and whether all are drawn
    let changed = false; // the rows wanted changed since they were last drawn
    function showrows(entries) {
        stopdrawing();
        tableentries = entries;
        shownrange = null;
        const many = entries.length > tablelimit;
        const wrap = fields.tracktable.parentElement;
        // Back to the top before the table changes, while moving it costs nothing.
        if (tablescroll !== 0) wrap.scrollTop = 0;
        tablescroll = 0;
        wrap.classList.toggle("scrolled", many);
        if (fields.tracktable.classList.contains("fixed") && rowheight === 0) {
            rowheight = remsof("--trackrow");
            boxheight = remsof("--trackbox");
        }
        changed = true;
        drawrows();
    }

    // A spacer row stands for the rows of a long table above or below those
    // drawn (hidden when there are none).
    let spacers = null; // [above, below], in the table while it scrolls
    function spacer() {
        const row = document.createElement("tr");
        row.className = "spacer";
        row.setAttribute("aria-hidden", "true");
        const td = document.createElement("td");
        td.colSpan = 9;
        row.appendChild(td);
        return row;
    }

    function sizespacer(row, rows) {
        const height = rows * rowheight + "px";
        row.hidden = rows === 0;
        if (row.cells[0].style.height !== height) row.cells[0].style.height = height;
    }

    // The rows around the view are drawn anew only once the view leaves
    // those drawn. Rows already drawn that the new range keeps stay in
    // place, so that a scroll, or "show all" after the first rows, makes
    // only the rows that come into view. A long table gets its new rows a
    // few at a time, one frame after another, those in view first (the
    // spacers keep the place of the others): laying out a row takes the
    // browser a fraction of a millisecond, and the page must not stand
    // still while it lays out tens of them.
    const rowsaround = 8;
    const rowsperframe = 8;
    function drawrows() {
        const entries = tableentries;
        const body = fields.tracktable.tBodies[0];
        const long = fields.tracktable.classList.contains("fixed");
        const scrolls = entries.length > tablelimit;
        let first = 0;
        let end = entries.length;
        let top = 0;
        let bottom = end;
        if (scrolls) {
            const inview = Math.ceil(boxheight / rowheight) + 1;
            top = Math.max(0, Math.min(entries.length - 1, Math.floor(tablescroll / rowheight)));
            bottom = Math.min(entries.length, top + inview);
            if (shownrange !== null && shownrange[2] && top >= shownrange[0] && bottom <= shownrange[1]) return;
            if (shownrange === null || top < shownrange[0] || bottom > shownrange[1]) {
                first = Math.max(0, top - rowsaround);
                end = Math.min(entries.length, bottom + rowsaround);
            } else {
                [first, end] = shownrange;
            }
        } else if (shownrange !== null && shownrange[2]) {
            return;
        }
        // The rows drawn that the range keeps: one run of them, in its order.
        const place = new Map();
        for (let at = first; at < end; at += 1) place.set(entries[at].list, at);
        let kept = [];
        for (const [list, row] of trackrows) {
            const at = place.get(list);
            if (at === undefined) continue;
            if (kept.length > 0 && at !== kept[0][0] + kept.length) {
                kept = [];
                break;
            }
            kept.push([at, list, row]);
        }
        const keep = new Set(kept.map((k) => k[1]));
        for (const [list, row] of trackrows) if (!keep.has(list)) row.remove();
        if (long && (spacers === null || spacers[0].parentNode !== body)) {
            spacers = [spacer(), spacer()];
            body.prepend(spacers[0]);
            body.append(spacers[1]);
        } else if (!long && spacers !== null) {
            spacers[0].remove();
            spacers[1].remove();
            spacers = null;
        }
        // The run drawn grows from the first row in view: down over the
        // view, then up, then down to the end of the range.
        let from = kept.length > 0 ? kept[0][0] : Math.min(top, end);
        let to = kept.length > 0 ? from + kept.length : from;
        // New rows around the rows kept, where those fill the view, wait
        // for the frames after the change that asked for them.
        let budget = !long ? end - first : changed && kept.length > 0 && from <= top && to >= bottom ? 0 : rowsperframe;
        changed = false;
        const below = document.createDocumentFragment();
        const above = document.createDocumentFragment();
        const grow = (limit) => {
            for (; to < limit && budget > 0; to += 1, budget -= 1) below.appendChild(makerow(entries[to]));
        };
        grow(Math.max(to, bottom));
        for (; from > first && budget > 0; budget -= 1) {
            from -= 1;
            above.prepend(makerow(entries[from]));
        }
        grow(end);
        if (kept.length > 0) {
            kept[0][2].before(above);
            kept[kept.length - 1][2].after(below);
        } else if (spacers !== null) {
            spacers[1].before(above, below);
        } else {
            body.append(above, below);
        }
        if (spacers !== null) {
            sizespacer(spacers[0], from);
            sizespacer(spacers[1], entries.length - to);
        }
        const complete = from === first && to === end;
        shownrange = [first, end, complete];
        if (complete) delete fields.tracktable.dataset.drawing;
        else fields.tracktable.dataset.drawing = "true";
        trackrows.clear();
        for (const row of body.rows) if (row.dataset.list !== undefined) trackrows.set(Number(row.dataset.list), row);
        follow();
        // The next rows once this frame is drawn, in a task of their own, so
        // that other work waiting on the page goes first.
        if (!complete) {
            stopdrawing();
            tabledrawing = requestAnimationFrame(() => (tablenext = setTimeout(drawrows, 0)));
        }
    }

    function stopdrawing() {
        cancelAnimationFrame(tabledrawing);
        clearTimeout(tablenext);
    }

    // The rows the filter and "show all" ask for.
    function filterrows(all) {
        const total = tablelists.length;
        const wanted = fields.trackfilter.value.trim().toLowerCase();
        let entries = tablelists;
        if (wanted !== "")
            entries = tablelists.filter((entry) => {
                const e = entrytext(entry);
                return e.label.toLowerCase().includes(wanted) || e.name.toLowerCase().includes(wanted) ||
                    e.channels.includes(Number(wanted));
            });
        const shown = all || entries.length <= tablelimit ? entries : entries.slice(0, wanted === "" ? collapsedrows : tablelimit);
        showrows(shown);
        fields.trackall.hidden = shown.length === entries.length;
        fields.trackall.textContent = "Show all " + grouped(entries.length) + (wanted === "" ? " tracks" : " that match");
        fields.trackcount.textContent = "Listed: " + grouped(shown.length) + " of " +
            (wanted === "" ? grouped(total) + " tracks." : grouped(entries.length) + " that match.");
    }

    // The text of a name: plain ASCII without the decoder, which takes a
    // while for each of thousands of names.
    function textof(bytes, decoder) {
        for (let i = 0; i < bytes.length; i += 1) if (bytes[i] >= 0x80) return decoder.decode(bytes);
        return String.fromCharCode.apply(null, bytes);
    }

    function showtracks(summary, run) {
        tracksummary = summary;
        stopdrawing();
        fields.tracktable.tBodies[0].textContent = "";
        trackrows.clear();
        spacers = null;
        tablelists = [];
        if (summary === null) {
            fields.tracks.hidden = true;
            return;
        }
        tablerun = run;
        tabledecoder = new TextDecoder(shownencoding());
        fields.voiceshead.textContent = run.compiler ? "Tracks /M" : "Voices /V";
        let empty = 0;
        for (const list of summary.lists) {
            if (list.events === 0) empty += 1;
            else tablelists.push({ list: list.list, summary: list });
        }
        const what = summary.singletrack ? "MIDI channels" : "tracks";
        fields.tracksnote.textContent =
            (summary.singletrack ? "The file has one track, listed by MIDI channel as the text labels it: " : "") +
            grouped(tablelists.length) + " " + (tablelists.length === 1 ? what.replace(/s$/, "") : what) + " with events" +
            (empty > 0 && !summary.singletrack ? " (and " + empty + " empty, not listed)" : "") + "." +
            (summary.title.length > 0 ? " Title: " + tabledecoder.decode(summary.title) + "." : "");
        const collapsed = tablelists.length > tablelimit;
        fields.trackfind.hidden = !collapsed;
        fields.tracktable.classList.toggle("fixed", collapsed);
        if (!collapsed) fields.trackfilter.value = "";
        if (collapsed) filterrows(false);
        else showrows(tablelists);
        fields.tracks.hidden = false;
    }

    // ---- Listening ----------------------------------------------------------------

    // Both players are prepared once a result is there (the notes read and
    // timed in the worker), so that the piano roll shows both lanes before
    // Play; the audio context, which the browser allows only after a
    // person's gesture, is made on the first press of Play.
    const listening = new Map(); // job id to what to do with its answer
    const players = {
        context: null,
        source: mmlscribeplayer(),
        mml: mmlscribeplayer(),
        loaded: { source: 0, mml: 0 }, // the result each holds the notes of
        asked: { source: 0, mml: 0 }, // the result each is being prepared for
        waiting: { source: null, mml: null }, // what to do once prepared (play)
        lists: null, // per track of the MML, the list it comes from
        // The game's scrolls as the MML player holds them (its prepared notes,
        // with scrolls, places and lanesperscroll), null for other MML.
        game: null,
        active: null, // the player the page follows, see follow
        frame: 0,
    };
    window.mmlscribeplayers = players; // for the browser test
    // The MML is read at this many ticks per quarter note: every length /M
    // writes (divisors of 384 and their dots) is a whole number of them.
    const mmltimebase = 3840;
    // Beyond this many notes a file is not prepared for listening.
    const mostnotes = 1000000;
    const playernames = ["source", "mml"];
    for (const name of playernames)
        players[name].onchange = () => {
            playerbuttons();
            follow();
        };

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
        for (const name of playernames) {
            const player = players[name];
            const ready = result !== null && players.loaded[name] === resultid() && player.notes.count > 0;
            const waiting = result !== null && players.asked[name] === resultid() && !ready;
            fields[name + "play"].disabled = pending !== null ||
                (!ready && !waiting && players.loaded[name] === resultid()) || player.playing;
            fields[name + "pause"].disabled = !player.playing;
            fields[name + "stop"].disabled = player.atstart();
            if (ready) {
                const span = player.span;
                const from = span === null ? 0 : span.from;
                const to = span === null ? player.length : span.to;
                const place = name === "mml" ? playingplace() : "";
                const time = clock(player.now() - from) + " / " + clock(to - from) + ", " +
                    grouped(span === null ? player.notes.count : span.notes) + " notes" +
                    (place === "" ? "" : ", playing " + place);
                // Set only when it changes: this runs every frame while playing.
                if (fields[name + "time"].textContent !== time) fields[name + "time"].textContent = time;
            }
        }
    }

    function resultid() {
        return result === null ? -1 : result.job;
    }

    function stopplayers() {
        for (const name of playernames) players[name].stop();
    }

    function totalnotes() {
        return tracksummary === null ? 0 : tracksummary.lists.reduce((sum, list) => sum + list.notes, 0);
    }

    // Prepares a player for the current result (once), then runs then().
    function prepare(name, then) {
        const wanted = resultid();
        if (players.loaded[name] === wanted) {
            if (then) then();
            return;
        }
        const status = fields[name + "time"];
        if (then) players.waiting[name] = then;
        if (players.asked[name] === wanted) return;
        const run = result.run;
        // A file of very many notes is not even read for listening.
        const notes = totalnotes();
        if (notes > mostnotes) {
            status.textContent = "Too many notes to play here (" + grouped(notes) + ").";
            players.loaded[name] = wanted;
            players[name].load({ count: 0, length: 0, longest: 0, lowest: 127, highest: 0 });
            playerbuttons();
            return;
        }
        players.asked[name] = wanted;
        status.textContent = "Preparing…";
        const loaded = (prepared, problem) => {
            if (resultid() !== wanted) return; // a newer result came meanwhile
            players.loaded[name] = wanted;
            players[name].load(prepared || { count: 0, length: 0, longest: 0, lowest: 127, highest: 0 });
            if (name === "mml") {
                players.lists = prepared ? prepared.lists : null;
                players.game = prepared && prepared.scrolls ? prepared : null;
            }
            status.textContent = problem || "";
            drawroll();
            playerbuttons();
            const next = players.waiting[name];
            players.waiting[name] = null;
            if (next && prepared) next();
        };
        const problemof = (message) => message.toomany ? "Too many notes to play here (" +
            grouped(message.toomany) + ")." : "";
        if (name === "source") {
            ask("notes", { file: true, switches: switchwords(run), most: mostnotes }, (message) => {
                loaded(message.prepared, message.error ? "The file could not be read for playing." : problemof(message));
            });
        } else if (run.game) {
            // The scrolls play as the game reads them: their own text, read
            // by the library's reader of the game's scores.
            ask("game", { text: result.blob, switches: switchwords(run), most: mostnotes }, (message) => {
                if (message.error)
                    fields.mmlnote.textContent = "The scrolls cannot be played here (" + message.error + "). The " +
                        "text itself is not affected: copy each scroll as it is.";
                else if (message.prepared && message.prepared.faultcount > 0)
                    fields.mmlnote.textContent += " The game would not take " +
                        (message.prepared.faultcount === 1 ? "one thing" : message.prepared.faultcount + " things") +
                        " in these scrolls as they are, first: " + message.prepared.faults[0] + ". Please report " +
                        "this file.";
                loaded(message.prepared, message.error ? "Cannot play." : problemof(message));
            });
        } else {
            // The text of /M plays as it is; any other text is not for a
            // compiler, so the MML player plays the /M text of the same file.
            const compilerrun = Object.assign({}, run, { compiler: true, game: false });
            const job = { timebase: mmltimebase, file: true, switches: switchwords(compilerrun), most: mostnotes };
            if (run.compiler) job.text = result.blob;
            ask("mml", job, (message) => {
                if (message.error) {
                    fields.mmlnote.textContent = "The MML cannot be played here (" + message.error + "). The text " +
                        "itself is not affected: save or copy it as it is. Listen to the source file instead, and " +
                        "please report this file, so that its MML can play.";
                }
                loaded(message.prepared, message.error ? "Cannot play." : problemof(message));
            });
        }
    }

    // Plays a player; spanof, once its notes are there, gives the span to play
    // (null for all of them) or undefined to go on where it stands.
    function play(name, spanof) {
        if (result === null) return;
        const other = name === "source" ? "mml" : "source";
        prepare(name, () => {
            const span = spanof ? spanof() : undefined;
            if (span !== undefined) players[name].setspan(span);
            if (players.context === null) {
                const Context = window.AudioContext || window.webkitAudioContext;
                players.context = new Context();
            }
            players[other].pause();
            players[name].play(players.context);
        });
    }

    // One scroll alone: its score's notes from its start to its end, timed
    // as in the song (each scroll starts from the game's own state).
    function playscroll(k) {
        play("mml", () => {
            const g = players.game;
            if (g === null || k >= g.scrolls.length / 3) return undefined;
            const low = k * g.lanesperscroll;
            const high = low + g.lanesperscroll;
            let notes = 0;
            for (let i = 0; i < g.count; i += 1) if (g.lane[i] >= low && g.lane[i] < high) notes += 1;
            return { from: g.scrolls[3 * k + 1], to: g.scrolls[3 * k + 2], low: low, high: high, notes: notes, scroll: k };
        });
    }

    // The scrolls the MML player plays at its position: the one of its span,
    // or those of every score that sound then. None when it is stopped.
    function playingscrolls() {
        const g = players.game;
        const player = players.mml;
        if (g === null || players.loaded.mml !== resultid() || player.atstart()) return [];
        if (player.span !== null) return [player.span.scroll];
        const now = player.now();
        const out = [];
        for (let k = 0; k < g.scrolls.length / 3; k += 1)
            if (g.scrolls[3 * k + 1] <= now && now < g.scrolls[3 * k + 2]) out.push(k);
        return out;
    }

    // What the MML player plays, in words: "score 2, scroll 1 of 3" for a
    // scroll alone, "scroll 1 of 3" for the song.
    function playingplace() {
        const playing = playingscrolls();
        if (playing.length === 0) return "";
        const g = players.game;
        const k = playing[0];
        const place = g.places[k] || "scroll " + (k + 1);
        return players.mml.span === null ? place : "score " + g.scrolls[3 * k] + ", " + place;
    }

    function showlistening() {
        fields.listen.hidden = result === null;
        if (result === null) return;
        fields.mmlnote.textContent = result.run.compiler && !result.run.game
            ? "The MML player plays the text above, as an MML compiler would."
            : result.run.game
            ? "The MML player plays the scrolls above as the game reads them: every score at once, each scroll " +
              "after the one before, on the game's 96 ticks to the quarter note, each scroll from t120 and its own " +
              "tempi, volumes 0 to 15. Play beside a scroll plays that scroll alone."
            : "This text is for reading, not for a compiler: the MML player plays what the same file gives for an " +
              "MML compiler (/M), with the same other switches.";
        playerbuttons();
        drawroll();
    }

    // Both lanes are prepared once the result's summary has told how many
    // notes there are.
    function preparelanes() {
        if (result === null) return;
        for (const name of playernames) prepare(name, null);
    }

    // The list of each lane of a player: the source's lanes are lists, the
    // MML's are its tracks.
    function listoflane(name, lane) {
        if (name === "source") return lane;
        return players.lists !== null && lane >= 0 && lane < players.lists.length ? players.lists[lane] : -1;
    }

    // The position plays along: the notes sounding in each list of the track
    // table, and the piano roll, for the player that plays (or was paused last).
    function follow() {
        cancelAnimationFrame(players.frame);
        const active = playernames.find((name) => players[name].playing) ||
            playernames.find((name) => !players[name].atstart()) || null;
        const lanes = new Map();
        if (active !== null && players.loaded[active] === resultid()) {
            for (const [lane, pitches] of players[active].soundingat(players[active].now())) {
                const list = listoflane(active, lane);
                if (list < 0) continue;
                lanes.set(list, (lanes.get(list) || []).concat(pitches));
            }
        }
        for (const [list, row] of trackrows) {
            const pitches = lanes.get(list);
            row.classList.toggle("sounding", pitches !== undefined);
            const now = row.querySelector("td.now");
            if (now !== null) now.textContent = pitches === undefined ? "" : pitches.slice(0, 4).map(notename).join(" ");
        }
        players.active = active;
        markscrolls();
        document.body.dataset.following = active === null ? "" : active + " " + lanes.size;
        if (active !== null && players[active].playing) paintroll();
        else drawroll();
        playerbuttons();
        if (active !== null && players[active].playing) players.frame = requestAnimationFrame(follow);
    }

    // The roll is drawn once a frame at most, in the frame: reading its size
    // and the colours right after the page changed would make the browser
    // lay the page out there and then.
    let rollframe = 0;
    function drawroll() {
        if (rollframe === 0)
            rollframe = requestAnimationFrame(() => {
                rollframe = 0;
                paintroll();
            });
    }

    // The roll's size as the browser last told it, and its colours, read
    // once for each colour scheme: asking for either while drawing would
    // make the browser lay out or restyle the page there and then, which
    // right after a table or a text changed takes it tens of milliseconds.
    const rollbox = { width: 0, height: 0, colours: null };
    new ResizeObserver((entries) => {
        const box = entries[entries.length - 1].contentRect;
        rollbox.width = Math.round(box.width);
        rollbox.height = Math.round(box.height);
        drawroll();
    }).observe(fields.roll);
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
        rollbox.colours = null;
        drawroll();
    });

    function rollcolours() {
        if (rollbox.colours === null) {
            const style = getComputedStyle(document.documentElement);
            rollbox.colours = {};
            for (const name of ["--muted", "--accent", "--bad", "--line"]) rollbox.colours[name] = style.getPropertyValue(name);
        }
        return rollbox.colours;
    }

    function paintroll() {
        const canvas = fields.roll;
        const width = rollbox.width || 900;
        const height = rollbox.height || 200;
        if (canvas.width !== width || canvas.height !== height) {
            canvas.width = width;
            canvas.height = height;
        }
        const g = canvas.getContext("2d");
        const colours = rollcolours();
        g.clearRect(0, 0, width, height);
        const lanes = [["source", 0], ["mml", height / 2]];
        const active = playernames.find((name) => players[name].playing) ||
            playernames.find((name) => !players[name].atstart());
        const now = active ? players[active].now() : 0;
        const before = 2;
        const span = 8;
        const x = (seconds) => ((seconds - now + before) / span) * width;
        g.font = "12px sans-serif";
        let drawn = 0;
        for (const [name, top] of lanes) {
            const player = players[name];
            g.fillStyle = colours["--muted"];
            const label = name === "source" ? "Source" : players.game !== null ? "Scrolls" : "MML";
            g.fillText(label + (name === active ? " (playing)" : ""), 4, top + 14);
            if (players.loaded[name] !== resultid() || player.notes.count === 0) continue;
            const n = player.notes;
            const low = n.lowest;
            const rows = n.highest - low + 1;
            const lane = height / 2 - 6;
            g.fillStyle = colours[name === active || !active ? "--accent" : "--muted"];
            for (let i = player.firstfrom(now - before - Math.min(n.longest, 10)); i < n.count && n.start[i] < now + span; i += 1) {
                if (n.end[i] < now - before || !player.plays(i)) continue;
                const y = top + 3 + ((n.highest - n.pitch[i]) / rows) * lane;
                g.fillRect(x(n.start[i]), y, Math.max(1, x(n.end[i]) - x(n.start[i]) - 1), Math.max(2, lane / rows - 1));
                drawn += 1;
            }
        }
        g.fillStyle = colours["--bad"];
        g.fillRect(x(now), 0, 2, height);
        g.fillStyle = colours["--line"];
        g.fillRect(0, height / 2, width, 1);
        canvas.dataset.drawn = String(drawn);
    }

    // Forgets the last result; keeptext leaves the text area as it is (the
    // next result's text is already there, or is about to be).
    function forgetresult(keeptext) {
        stopplayers();
        for (const name of playernames) {
            players[name].load({ count: 0, length: 0, longest: 0, lowest: 127, highest: 0 });
            players.loaded[name] = 0;
            players.asked[name] = 0;
            players.waiting[name] = null;
            fields[name + "time"].textContent = "";
        }
        players.lists = null;
        players.game = null;
        showtracks(null);
        if (result !== null) URL.revokeObjectURL(result.url);
        result = null;
        showscrolls();
        fields.save.disabled = true;
        fields.copy.disabled = true;
        fields.save.textContent = "Save .mml";
        if (!keeptext) showtext();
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
                range = " This file has " + division + " ticks per quarter note, so with b = " + run.tden + ", a can be " +
                    lowest + " to " + product + ".";
            }
            lines.push("The time scale /T" + run.tnum + "/" + run.tden + " (lengths \u00d7 a \u00f7 b) cannot be used: a " +
                "must not be 0, and the file's ticks per quarter note \u00d7 b \u00f7 a must come to a whole number from 1 " +
                "to " + largesttimebase + "." + range);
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
            ";\n" + mmlscribereadmml.toString() + "\n" + mmlscribeprepare.toString() + "\n" +
            mmlscribepreparedbuffers.toString() + "\n" + mmlscribeworker.toString() +
            "\nmmlscribeworker(mmlscribesource(), mmlscribereadmml, mmlscribeprepare, mmlscribepreparedbuffers);\n";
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
                if (result !== null && message.id === result.job) showtracks(unpacked(message.summary), result.run);
                if (worker.retire) stopworker();
                if (result !== null && message.id === result.job) preparelanes();
                return;
            }
            if (listening.has(message.id)) {
                const done = listening.get(message.id);
                listening.delete(message.id);
                done(message.kind === "fault" ? { error: message.message } : message);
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

    // A summary's lists from the worker's three arrays (see packed in
    // worker.js); each list's name and programs stay in the arrays, from
    // nameat to nameend and from programat to programend.
    function unpacked(summary) {
        const w = summary.words;
        summary.lists = [];
        for (let at = 0, name = 0, program = 0; at < w.length; at += 10) {
            summary.lists.push({
                list: w[at],
                channels: w[at + 1] >>> 0,
                events: w[at + 2] >>> 0,
                notes: w[at + 3] >>> 0,
                lowest: w[at + 4],
                highest: w[at + 5],
                mostatonce: w[at + 6] >>> 0,
                voices: w[at + 7] >>> 0,
                nameat: name,
                nameend: w[at + 8],
                programat: program,
                programend: w[at + 9],
            });
            name = w[at + 8];
            program = w[at + 9];
        }
        return summary;
    }

    function stopworker() {
        if (worker.thread !== null) worker.thread.terminate();
        // What the players were waiting for is asked again when wanted.
        listening.clear();
        for (const name of playernames) if (players.loaded[name] !== players.asked[name]) players.asked[name] = 0;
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
        showcontrols();
        if (chosen === null) {
            showbusy(false);
            return;
        }
        // The old job's result is no longer wanted, nor the players' notes of it.
        if (pending !== null || worker.retire || listening.size > 0) stopworker();
        // What was shown stays in place (dimmed) until the new result
        // replaces it, so that nothing moves under a person's pointer.
        stopplayers();
        fields.save.disabled = true;
        fields.copy.disabled = true;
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
                lines: headlines,
                scrolls: run.game === true,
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
        showcontrols();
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
        forgetresult(true);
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
                scrolls: reply.scrolls || null,
            };
            showtext();
            showscrolls();
            markfirsttext(job);
            showlistening();
            fields.save.disabled = false;
            fields.copy.disabled = false;
            fields.save.textContent = "Save " + name;
            showdiagnostics("Warning", diagnostics, explanation);
            const total = performance.now() - job.requested;
            showstatus(
                chosen.name + ": converted, " + grouped(reply.size) + " bytes of MML in " + seconds(total) +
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
        // After a pick the status and the first lines of the text are brought
        // into view (on a phone the result always begins the window).
        if (job.scroll) {
            const phone = window.matchMedia("(max-width: 40rem)").matches;
            const text = fields.mml.getBoundingClientRect();
            if (phone || fields.status.getBoundingClientRect().top < 0 || text.top + 96 > window.innerHeight)
                fields.result.scrollIntoView({ block: "start" });
        }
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
        // After a scroll alone, the MML player's own Play plays the whole song.
        fields[name + "play"].addEventListener("click", () =>
            play(name, () => (players[name].span !== null && players[name].atstart() ? null : undefined)));
        fields[name + "pause"].addEventListener("click", () => players[name].pause());
        fields[name + "stop"].addEventListener("click", () => players[name].stop());
    }
    fields.copy.addEventListener("click", copy);
    fields.scrollbox.addEventListener("scroll", () => {
        scrollat = fields.scrollbox.scrollTop;
        if (scrollframe === 0 && scrollshown !== null && scrollshown.virtual)
            scrollframe = requestAnimationFrame(drawscrolls);
    });
    // Each scroll's Copy and Play, from the list's one listener.
    fields.scrolllist.addEventListener("click", (event) => {
        const button = event.target.closest("button");
        if (button === null) return;
        if (button.dataset.copy !== undefined) copyscroll(Number(button.dataset.copy), button);
        else if (button.dataset.play !== undefined) playscroll(Number(button.dataset.play));
    });
    fields.wrap.addEventListener("change", () => {
        fields.mml.wrap = fields.wrap.checked ? "soft" : "off";
        keepsettings();
        showcontrols();
    });
    fields.encoding.addEventListener("change", () => {
        showtext();
        showscrolls();
        if (result !== null && tracksummary !== null) showtracks(tracksummary, result.run);
        keepsettings();
        showcontrols();
    });
    fields.reset.addEventListener("click", resetsettings);
    fields.trackfilter.addEventListener("input", () => filterrows(false));
    fields.trackall.addEventListener("click", () => filterrows(true));
    fields.tracktable.parentElement.addEventListener("scroll", (event) => {
        tablescroll = event.target.scrollTop;
        stopdrawing();
        tabledrawing = requestAnimationFrame(drawrows);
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
    keptrun = JSON.stringify(readswitches());
    makekinds();
    showcontrols();
    fields.mml.wrap = fields.wrap.checked ? "soft" : "off";
    document.body.dataset.conversions = "0";
    document.body.dataset.pending = "false";
    document.body.dataset.picked = "0";
    fields.command.textContent = commandline(readswitches(), "song.mid");
    startworker();
})();
