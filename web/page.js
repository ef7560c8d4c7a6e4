// The page over the WebAssembly module: a file in, the switches from the form,
// the MML text, its bytes to save and the diagnostics out. Everything runs
// here; nothing is sent anywhere.
"use strict";

(function () {
    const $ = (id) => document.getElementById(id);

    const fields = {
        file: $("file"),
        drop: $("drop"),
        filename: $("filename"),
        form: $("switches"),
        pertrack: $("pertrack"),
        every: $("every"),
        offset: $("offset"),
        tnum: $("tnum"),
        tden: $("tden"),
        voices: $("voices"),
        grid: $("grid"),
        command: $("command"),
        status: $("status"),
        diagnostics: $("diagnostics"),
        diagnosticstitle: $("diagnosticstitle"),
        diagnostictext: $("diagnostictext"),
        save: $("save"),
        mml: $("mml"),
    };

    // The diagnostics are Shift_JIS, as are the texts a Japanese MIDI file
    // carries into the MML; both are shown decoded, the saved file keeps the bytes.
    const shiftjis = new TextDecoder("shift_jis");

    let converter = null; // the module, once it has loaded
    let chosen = null; // { name, bytes } of the file picked last
    let saved = null; // { name, url } of the last MML text
    let conversions = 0; // finished conversions, for anyone watching the page

    // A number field as the command line reads a number: whole, within the
    // signed 32-bit range; an empty or unreadable field keeps the default.
    function number(field, fallback) {
        const value = field.valueAsNumber;
        if (!Number.isFinite(value)) return fallback;
        return Math.max(-2147483648, Math.min(2147483647, Math.trunc(value)));
    }

    function readswitches() {
        return {
            pertrack: fields.pertrack.checked,
            every: number(fields.every, 1),
            offset: Math.max(0, number(fields.offset, 0)),
            tnum: number(fields.tnum, 1),
            tden: number(fields.tden, 1),
            voices: fields.voices.checked,
            grid: fields.grid.checked,
        };
    }

    // The same run on the command line.
    function commandline(run, name) {
        const words = ["mmlscribe"];
        if (run.pertrack) words.push("/P");
        if (run.every !== 1) words.push("/S" + run.every);
        if (run.offset !== 0) words.push("/O" + run.offset);
        if (run.tnum !== 1 || run.tden !== 1) words.push("/T" + run.tnum + (run.tden !== 1 ? "/" + run.tden : ""));
        if (run.voices) words.push("/V");
        if (run.grid) words.push("/Q");
        words.push(/[\s"]/.test(name) ? '"' + name + '"' : name);
        return words.join(" ");
    }

    function showstatus(text, state) {
        fields.status.textContent = text;
        fields.status.dataset.state = state;
    }

    function showdiagnostics(title, text) {
        fields.diagnosticstitle.textContent = title;
        fields.diagnostictext.textContent = text;
        fields.diagnostics.hidden = text === "";
    }

    function forgetsaved() {
        if (saved !== null) URL.revokeObjectURL(saved.url);
        saved = null;
        fields.save.disabled = true;
        fields.save.textContent = "Save .mml";
    }

    function finished() {
        conversions += 1;
        document.body.dataset.conversions = String(conversions);
    }

    // One conversion in the module: the bytes copied into its memory, the
    // answer (status, text, diagnostics) copied out.
    function runmodule(bytes, run) {
        const at = converter._mmlscribe_alloc(bytes.length);
        if (at === 0) return null;
        let answer;
        try {
            converter.HEAPU8.set(bytes, at);
            const flags = (run.pertrack ? 1 : 0) | (run.voices ? 2 : 0) | (run.grid ? 4 : 0);
            answer = converter._mmlscribe_convert(at, bytes.length, flags, run.every, run.offset, run.tnum, run.tden);
        } finally {
            converter._mmlscribe_free(at);
        }
        // The memory may have grown during the call: take its view afresh.
        const heap = converter.HEAPU8;
        const words = new Uint32Array(heap.buffer, answer >>> 0, 5);
        return {
            status: words[0],
            text: heap.slice(words[1], words[1] + words[2]),
            diagnostics: heap.slice(words[3], words[3] + words[4]),
        };
    }

    function convert() {
        const run = readswitches();
        fields.command.textContent = commandline(run, chosen === null ? "song.mid" : chosen.name);
        if (converter === null || chosen === null) return;
        forgetsaved();
        const started = performance.now();
        let result;
        try {
            result = runmodule(chosen.bytes, run);
        } catch (fault) {
            // The module stopped (it should not): say so and load it afresh.
            fields.mml.value = "";
            showdiagnostics("Fault", String(fault));
            showstatus(chosen.name + ": the converter stopped unexpectedly; it is being reloaded.", "fault");
            finished();
            loadconverter();
            return;
        }
        if (result === null) {
            fields.mml.value = "";
            showdiagnostics("Diagnostic", "");
            showstatus(chosen.name + ": too large for the memory this page can have.", "failed");
            finished();
            return;
        }
        const converted = performance.now();
        const diagnostics = shiftjis.decode(result.diagnostics);
        if (result.status === 0) {
            const name = chosen.name + ".mml";
            saved = {
                name: name,
                url: URL.createObjectURL(new Blob([result.text], { type: "application/octet-stream" })),
            };
            fields.mml.value = shiftjis.decode(result.text);
            fields.save.disabled = false;
            fields.save.textContent = "Save " + name;
            showdiagnostics("Warning", diagnostics);
            showstatus(
                chosen.name + ": converted, " + result.text.length.toLocaleString("en") + " bytes of MML in " +
                    Math.round(converted - started) + " ms" + (diagnostics === "" ? "." : ", with the warnings below."),
                "converted"
            );
        } else {
            fields.mml.value = "";
            showdiagnostics("Diagnostic", diagnostics);
            showstatus(chosen.name + ": not converted (the command line ends with status 1).", "failed");
        }
        // For the benchmark: the conversion alone, and with the text in place.
        fields.status.dataset.milliseconds = String(converted - started);
        fields.status.dataset.shownmilliseconds = String(performance.now() - started);
        finished();
    }

    async function choose(file) {
        if (!file) return;
        fields.filename.textContent = file.name;
        showstatus("Reading " + file.name + "…", "reading");
        let bytes;
        try {
            bytes = new Uint8Array(await file.arrayBuffer());
        } catch (fault) {
            chosen = null;
            forgetsaved();
            fields.mml.value = "";
            showdiagnostics("Diagnostic", String(fault));
            showstatus(file.name + ": the file could not be read.", "failed");
            finished();
            return;
        }
        chosen = { name: file.name, bytes: bytes };
        convert();
    }

    function save() {
        if (saved === null) return;
        const link = document.createElement("a");
        link.href = saved.url;
        link.download = saved.name;
        document.body.appendChild(link);
        link.click();
        link.remove();
    }

    function loadconverter() {
        converter = null;
        if (typeof mmlscribemodule !== "function") {
            showstatus(
                "The converter (mmlscribe.js) is missing beside this page: build it with cmake --workflow --preset wasm.",
                "fault"
            );
            return;
        }
        mmlscribemodule().then(
            (module) => {
                converter = module;
                if (chosen === null) showstatus("Ready: choose a .mid file.", "ready");
                else convert();
            },
            (fault) => showstatus("The converter could not start: " + fault, "fault")
        );
    }

    fields.file.addEventListener("change", () => choose(fields.file.files[0]));
    fields.form.addEventListener("input", convert);
    fields.form.addEventListener("submit", (event) => event.preventDefault());
    fields.save.addEventListener("click", save);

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

    document.body.dataset.conversions = "0";
    convert();
    loadconverter();
})();
