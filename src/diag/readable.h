// The diagnostics for a person at a terminal: each message in its kind's
// pieces, the stored Shift_JIS text apart from what was put into it, and the
// message's line of plain English.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mmlscribe {

enum class piecekind {
    stored,  // Shift_JIS text of messages.h
    given,   // numbers, an argument as it was given, line ends
    english, // the message's line of English, without its line end
};

struct diagnosticpiece {
    piecekind kind;
    std::string_view text;
};

// One kind of message: how it begins (its stored text, or the part before
// its first number), how far it runs, and its English.
struct messagekind {
    enum class extent {
        head,     // exactly its head
        line,     // through the first line end after its head
        rest,     // to the end of the text (it repeats an argument)
        timecode, // through the end of msg::timecode2
    };
    const char *name; // its name in messages.h
    std::string_view head;
    extent runs;
    std::string_view english;
};

// Every kind of message, with its English.
std::span<const messagekind> messagekinds();

// diagnostics (one or more messages, as written to standard error) in
// pieces; with english, each message is followed by its line of English, on
// a line of its own. Text that begins no known message is stored text
// without English.
std::vector<diagnosticpiece> readablepieces(std::string_view diagnostics, bool english);

// The same as UTF-8: stored text converted, given text as it is.
std::string readableutf8(std::string_view diagnostics, bool english);

} // namespace mmlscribe
