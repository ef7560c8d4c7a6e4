/*
 * Cuts a run of raw diagnostic bytes into typed pieces and, on request, adds a line of English
 * after each message it recognises. readablepieces drives the work: kindat names the message at
 * the front of the text, messagelength finds where it stops, splitvalues divides what follows its
 * head, and the loop goes on with the remainder. The table of kinds decides all three steps, so
 * recognition rests on the leading bytes alone. readableutf8 then turns the pieces into one
 * string, decoding just the stored ones.
 */
#include "diag/readable.h"

#include "diag/messages.h"
#include "diag/shiftjis.h"

namespace mmlscribe {

namespace {

using extent = messagekind::extent;

// One line of English per kind of message; a message that repeats a value
// (a number, the first bytes of the file, an argument) has it beside the
// Japanese text, so the English names it without repeating it.
constexpr messagekind kinds[] = {
    {"nomemnewmidiseq", msg::nomemnewmidiseq, extent::head, "out of memory (making the sequence)"},
    {"nomemnewmidichlist", msg::nomemnewmidichlist, extent::head, "out of memory (making a channel list)"},
    {"nomemnewmidievent", msg::nomemnewmidievent, extent::head, "out of memory (storing an event)"},
    {"nomemreadtrack", msg::nomemreadtrack, extent::head, "out of memory (reading the file)"},
    {"nomemnewmmlnotecursor", msg::nomemnewmmlnotecursor, extent::head,
     "out of memory (starting the writer)"},
    {"nomemmain", msg::nomemmain, extent::head, "out of memory"},
    {"nomemnewmeasuregrid", msg::nomemnewmeasuregrid, extent::head,
     "out of memory (making the measure grid)"},
    {"inputopen", msg::inputopen, extent::head, "cannot open the input file"},
    {"notmthd", msg::notmthd, extent::line,
     "not a MIDI file: it does not begin with MThd (its first four bytes are shown in hex)"},
    {"headersize", msg::headersize, extent::line, "the MThd header has the wrong length (shown), not 6"},
    {"format2", msg::format2, extent::head, "MIDI files of format 2 are not supported"},
    {"badformat", msg::badformat, extent::line, "the file's format (shown) is neither 0 nor 1"},
    {"timecode1", msg::timecode1, extent::timecode,
     "the timing is in SMPTE time code (shown); the conversion goes on, but its lengths will be wrong"},
    {"notmtrk", msg::notmtrk, extent::line,
     "a track does not begin with MTrk (its first four bytes in hex, then the track number)"},
    {"longquantity", msg::longquantity, extent::line,
     "a delta time or length of four or more bytes (its value shown): is the file sound? The conversion goes "
     "on"},
    {"outputopen", msg::outputopen, extent::head, "cannot open the output file"},
    {"noinput", msg::noinput, extent::head, "give a .mid file to convert (mmlscribe --help shows how)"},
    {"badswitch", msg::badswitch, extent::rest,
     "invalid switch, or a second file name (shown): give the file name first, in double quotes if it has "
     "blanks"},
    {"badtimebase", msg::badtimebase, extent::head, "the /T value makes no sense"},
    {"truncatedheader", msg::truncatedheader, extent::head, "the file ends inside its MThd header"},
    {"truncatedtrack", msg::truncatedtrack, extent::line, "the file ends inside the track shown"},
    {"norunningstatus", msg::norunningstatus, extent::line,
     "a data byte with no status byte before it, in the track shown"},
    {"outputwrite", msg::outputwrite, extent::head, "cannot write the output file"},
    {"outputlimit", msg::outputlimit, extent::head,
     "the output would pass its limit, so the conversion stopped: /L sets the limit in MiB, /L0 lifts it"},
    {"inputtoolarge", msg::inputtoolarge, extent::head, "the input file is larger than 2 GiB"},
    {"sameoutput", msg::sameoutput, extent::line,
     "two inputs would be written to the same output file (shown); nothing was written"},
    {"outputisinput", msg::outputisinput, extent::head,
     "the output file is the input file (a link to it, or the same file), which is kept as it was"},
};

// The kind whose head the text begins with, or null.
const messagekind *kindat(std::string_view text) {
    const messagekind *found = nullptr;
    // The longest matching head wins, so a head that is the beginning of another cannot hide it:
    // if heads of 8 and 12 bytes both match, the 12-byte kind is taken whatever the table's order.
    // Between equal heads the earlier row stays.
    for (const messagekind &kind : kinds)
        if (text.starts_with(kind.head) && (found == nullptr || kind.head.size() > found->head.size()))
            found = &kind;
    return found;
}

// Where the next known message begins in text, from position from on.
std::size_t nextmessage(std::string_view text, std::size_t from) {
    // Tries each byte position in turn; with no match the answer is the text's size, so the caller
    // takes all that is left.
    for (std::size_t at = from; at < text.size(); ++at)
        if (kindat(text.substr(at)) != nullptr) return at;
    return text.size();
}

// The part of a message after its head: given text, but for the stored
// pieces it may hold (the word for track, the second half of the time-code
// warning).
void splitvalues(std::vector<diagnosticpiece> &pieces, std::string_view values) {
    // Each round takes one stored piece and the given text before it. For "12", the word for
    // track, then "3\n", the first round finds the word at 2 and pushes "12" and the word; the
    // second finds nothing and pushes "3\n" as given.
    while (!values.empty()) {
        std::size_t at = std::string_view::npos;
        std::string_view stored;
        for (std::string_view inner : {msg::track, msg::timecode2}) {
            const std::size_t found = values.find(inner);
            // npos is the largest size_t, so an inner text that is not found never passes this
            // test, and the leftmost of those found is kept.
            if (found < at) {
                at = found;
                stored = inner;
            }
        }
        if (at == std::string_view::npos) {
            pieces.push_back({piecekind::given, values});
            return;
        }
        // Without this test, values that begin with a stored text would yield an empty given
        // piece.
        if (at > 0) pieces.push_back({piecekind::given, values.substr(0, at)});
        pieces.push_back({piecekind::stored, stored});
        // An inner text must not be empty: found at 0, it would remove nothing and the loop would
        // not end.
        values.remove_prefix(at + stored.size());
    }
}

// How long the message of the given kind at the start of text is.
std::size_t messagelength(const messagekind &kind, std::string_view text) {
    const std::size_t head = kind.head.size();
    // The whole text is the answer for extent::rest, and also for a line or time-code message
    // whose end mark is absent, such as one cut short.
    std::size_t end = text.size();
    if (kind.runs == extent::head) {
        end = head;
    } else if (kind.runs == extent::line) {
        // The search starts after the head, so a line end inside the head does not stop the
        // message early. The newline counts as part of it: found at 14, the length is 15.
        const std::size_t newline = text.find('\n', head);
        if (newline != std::string_view::npos) end = newline + 1;
    } else if (kind.runs == extent::timecode) {
        const std::size_t second = text.find(msg::timecode2, head);
        if (second != std::string_view::npos) end = second + msg::timecode2.size();
    }
    return end;
}

// Pieces hold views, so this text needs static storage to outlive the call that hands it out.
constexpr std::string_view lineend = "\n";

} // namespace

std::span<const messagekind> messagekinds() { return kinds; }

// The pieces point into diagnostics or into static text, so the caller must keep those bytes alive
// while using them. Without english, the pieces laid end to end give back the input byte for byte.
std::vector<diagnosticpiece> readablepieces(std::string_view diagnostics, bool english) {
    std::vector<diagnosticpiece> pieces;
    std::string_view text = diagnostics;
    while (!text.empty()) {
        const messagekind *kind = kindat(text);
        std::size_t length;
        if (kind == nullptr) {
            // Position 0 is already known to begin no message, so the search starts at 1; that
            // also makes length at least 1, and the loop moves on.
            length = nextmessage(text, 1);
            pieces.push_back({piecekind::stored, text.substr(0, length)});
        } else {
            length = messagelength(*kind, text);
            pieces.push_back({piecekind::stored, kind->head});
            // For a kind that is exactly its head this part is empty and adds no piece.
            splitvalues(pieces, text.substr(kind->head.size(), length - kind->head.size()));
            if (english) {
                // A message that lacks its own line end gets one here, so that the English starts
                // on a new line.
                if (text[length - 1] != '\n') pieces.push_back({piecekind::given, lineend});
                pieces.push_back({piecekind::english, kind->english});
                pieces.push_back({piecekind::given, lineend});
            }
        }
        text.remove_prefix(length);
    }
    return pieces;
}

std::string readableutf8(std::string_view diagnostics, bool english) {
    std::string out;
    for (const diagnosticpiece &piece : readablepieces(diagnostics, english)) {
        // Given and English pieces are copied unchanged; running them through the Shift_JIS
        // decoder would garble any UTF-8 in an argument.
        if (piece.kind != piecekind::stored) {
            out.append(piece.text);
            continue;
        }
        // A double-byte character without a row in the table of shiftjis.cpp comes out as U+FFFD,
        // so new message wording may need new rows there.
        for (char32_t point : fromshiftjis(piece.text))
            appendutf8(out, point);
    }
    return out;
}

} // namespace mmlscribe
