// Mends two faults of mml2smf 0.3.1 in the copy the round trip installs
// (never in the product, which only writes text):
//   node mend.mjs PATH/TO/mml2smf.mjs
// - The delay of a rest is never cleared once an event after it has been
//   written, so it delays the next note a second time: "c4 r4 v100 c4" plays
//   the second note a quarter late. Writing a delay now uses it up.
// - It counts its tracks as MIDI channels and checks the count only after a
//   track, so a file of 16 tracks, or a track that sets C16, throws
//   "Exceeded maximum MIDI channel (16)". The check now allows channel 16.
// Each mend is one line; a copy that is already mended is left as it is, and
// one that holds neither the fault nor the mend is an error.
import fs from 'fs'

const mends = [
  {
    fault: 'function writeDeltaTick (tick) {',
    mended: 'function writeDeltaTick (tick) { restTick = 0 /* mmlscribe mend: a delay once written is used up */'
  },
  {
    fault: 'if (channel > 15) {',
    mended: 'if (channel > 16) { /* mmlscribe mend: channel 16 is the last, not one too many */'
  }
]

const path = process.argv[2]
if (!path) {
  console.error('usage: node mend.mjs PATH/TO/mml2smf.mjs')
  process.exit(2)
}
let text = fs.readFileSync(path, 'utf8')
for (const m of mends) {
  if (text.includes(m.mended)) continue
  if (!text.includes(m.fault)) {
    console.error(`mend.mjs: ${path} holds neither ${JSON.stringify(m.fault)} nor its mend`)
    process.exit(1)
  }
  text = text.replace(m.fault, m.mended)
}
fs.writeFileSync(path, text)
