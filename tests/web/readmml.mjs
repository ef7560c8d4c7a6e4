// The page's MML reader (web/mml.js) over MML files, in Node:
//
//   node tests/web/readmml.mjs web/mml.js LIST
//
// LIST holds one path of an MML file a line. Each file is read as the page
// reads it (its bytes as Latin-1, 3840 ticks per quarter note); every file it
// cannot read is printed with the reader's message, then one line of counts.
// Exits 1 when a file could not be read.
import fs from "fs";
import vm from "vm";

const [readerpath, listpath] = process.argv.slice(2);
if (!readerpath || !listpath) {
    console.error("usage: node readmml.mjs web/mml.js LIST");
    process.exit(2);
}
const context = {};
vm.createContext(context);
vm.runInContext(fs.readFileSync(readerpath, "utf8") + "\nthis.read = mmlscribereadmml;", context);

const files = fs.readFileSync(listpath, "utf8").split("\n").filter((line) => line !== "");
let failed = 0;
let notes = 0;
let tracks = 0;
for (const file of files) {
    const text = fs.readFileSync(file).toString("latin1");
    try {
        const read = context.read(text, 3840);
        notes += read.notes.length / 6;
        tracks += read.tracks;
    } catch (fault) {
        failed += 1;
        console.log("FAIL " + file + ": " + fault.message);
    }
}
console.log(`readmml: ${files.length - failed} passed, ${failed} failed (${tracks} tracks, ${notes} notes)`);
process.exit(failed === 0 ? 0 : 1);
