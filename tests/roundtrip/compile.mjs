// Compiles MML files with mml2smf, all in one process:
//   node compile.mjs MML2SMF_MODULE LIST
// LIST holds one "input.mml<TAB>output.mid" per line. A file the compiler
// rejects gets output.mid.err with the compiler's message instead, and the
// run goes on. The compiler's own command line cannot be used: it reports a
// rejected file with exit status 0 and writes its result with a call that
// current Node refuses.
import fs from 'fs'
import { pathToFileURL } from 'url'

const [modulePath, listPath] = process.argv.slice(2)
if (!modulePath || !listPath) {
  console.error('usage: node compile.mjs MML2SMF_MODULE LIST')
  process.exit(2)
}
const mml2smf = (await import(pathToFileURL(modulePath).href)).default

// 3840 ticks per quarter note: a 128th is 120 ticks, so every written length
// is a whole number of ticks and so is the compiler's gate time (6/8 of it).
const timebase = 3840

for (const line of fs.readFileSync(listPath, 'utf8').split('\n')) {
  if (line === '') continue
  const [input, output] = line.split('\t')
  try {
    // latin1 keeps every byte of the comments as one character.
    const smf = mml2smf(fs.readFileSync(input, 'latin1'), { timebase })
    fs.writeFileSync(output, smf)
  } catch (e) {
    const where = e.location ? `line ${e.location.start.line} column ${e.location.start.column}: ` : ''
    fs.writeFileSync(output + '.err', where + e.message + '\n')
  }
}
