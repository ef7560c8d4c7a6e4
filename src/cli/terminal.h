// Diagnostics on standard error as whoever reads them can: the exact bytes
// into a pipe or a file; on a terminal in its encoding, with a line of
// English after each message unless the terminal's locale is Japanese.
#pragma once

#include <string>
#include <string_view>

namespace mmlscribe {

struct errorterminal {
    enum class encoding {
        bytes,   // the stored Shift_JIS bytes, as into a pipe
        utf8,    // a terminal whose locale's character set is UTF-8
        console, // a Windows console, written in UTF-16
    };
    encoding how = encoding::bytes;
    bool english = false; // a line of English after each message
    // Standard error is a terminal: control characters (an escape sequence
    // in an argument or a file name) are shown escaped ("\x1b"), so that no
    // diagnostic can move the cursor, retitle the window or reprogram the
    // terminal. Line ends stay as they are.
    bool terminal = false;
};

// What standard error is, from the platform and the locale's variables.
errorterminal errorterminalnow();

// The same decision from its parts: whether standard error is a terminal,
// the locale's character set (as nl_langinfo(CODESET) names it, or the
// part after the dot of a locale name) and the locale's name for messages.
errorterminal errorterminalof(bool terminal, std::string_view charset, std::string_view messageslocale);

// Decides once what standard error is, and has every diagnostic written
// through writediagnostic from now on (the warnings as well).
void setupdiagnostics();

// Writes one or more diagnostics to standard error as decided.
void writediagnostic(std::string_view message);

// The text of diagnostics as a terminal shows it: as writediagnostic writes
// it for how (bytes or UTF-8), with control characters escaped.
std::string terminaltext(std::string_view message, const errorterminal &how);

#ifdef _WIN32
// A diagnostic as the Windows console shows it: the stored text from
// Shift_JIS, the given text (an argument) from the ANSI code page.
std::wstring consoletext(std::string_view message, bool english);
#endif

} // namespace mmlscribe
