# Writes the page's module file: emscripten's output (module and glue in one
# script) wrapped in one function, mmlscribesource, that returns the module's
# factory. The page loads it with a script tag, which works served and from
# disk alike, and starts its Web Worker from the function's own text, since a
# page opened from disk may not start a worker from a file.
#   cmake -DINPUT=mmlscribeweb.js -DOUTPUT=web/mmlscribe.js -P webmodule.cmake
file(READ "${INPUT}" module)
file(WRITE "${OUTPUT}" "function mmlscribesource() {\n${module}\nreturn mmlscribemodule;\n}\n")
