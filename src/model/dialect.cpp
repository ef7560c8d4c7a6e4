/*
 * Turns a dialect description into one JSON object, returned as a string. The small writer appends
 * straight to a string it holds by reference, so nested objects and the caller's own appends all
 * land in the same text, in call order. Each object must therefore be closed before its parent
 * writes again. Arrays are bracketed and separated by hand in the caller, since the writer tracks
 * commas for object members only.
 */
#include "model/dialect.h"

namespace mmlscribe {

namespace {

// The members of one JSON object, in order, each after a comma but the first.
struct jsonobject {
    std::string &out;
    // Kept per object: a nested object starts its own comma count and leaves its parent's
    // untouched.
    bool first = true;

    // The brace is written on construction, so a nested writer may be made only after its key is
    // out.
    explicit jsonobject(std::string &text) : out(text) { out += '{'; }
    void close() { out += '}'; }

    // Leaves the text right after the colon; exactly one value has to follow before the next key.
    void key(std::string_view name) {
        if (!first) out += ',';
        first = false;
        text(name);
        out += ':';
    }
    // Escapes what JSON forbids inside a string: quote, backslash and control characters. Bytes
    // from 0x20 up, including those of multibyte characters, pass unchanged, which the unsigned
    // comparison ensures where char is signed.
    void text(std::string_view s) {
        out += '"';
        for (char c : s) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0x0F];
                out += hex[c & 0x0F];
            } else {
                out += c;
            }
        }
        out += '"';
    }
    void member(std::string_view name, std::string_view value) {
        key(name);
        text(value);
    }
    void member(std::string_view name, std::int64_t value) {
        key(name);
        out += std::to_string(value);
    }
    void member(std::string_view name, const valuerange &r) {
        key(name);
        jsonobject range{out};
        range.member("low", r.low);
        range.member("high", r.high);
        range.close();
    }
    void member(std::string_view name, const numbercommand &c) {
        key(name);
        jsonobject command{out};
        command.member("letters", c.letters);
        command.member("low", c.values.low);
        command.member("high", c.values.high);
        command.close();
    }
};

} // namespace

std::string jsonof(const dialect &d) {
    std::string out;
    jsonobject o{out};
    o.member("name", d.name);
    o.member("wholenote", d.wholenote);
    o.key("notevalues");
    out += '[';
    // Only the first notevaluecount entries are written; a count of 0 gives an empty array.
    for (std::size_t i = 0; i < d.notevaluecount; ++i) {
        if (i > 0) out += ',';
        out += std::to_string(d.notevalues[i]);
    }
    out += ']';
    o.member("mostdots", d.mostdots);
    o.member("dot", d.dot);
    o.member("tie", d.tie);
    o.member("rest", d.rest);
    o.member("defaultlength", d.defaultlength);
    o.member("startlength", d.startlength);
    o.member("defaultdots", d.defaultdots);
    o.member("truncatedvalues", d.truncatedvalues);
    // Written as the number 1 or 0, not as a JSON true or false.
    o.member("tierestates", static_cast<std::int64_t>(d.tierestates ? 1 : 0));
    o.key("notenames");
    out += '[';
    for (std::size_t i = 0; i < pitchclasses; ++i) {
        if (i > 0) out += ',';
        o.text(d.notenames[i]);
    }
    out += ']';
    o.member("octave", d.octave);
    o.member("octaveup", d.octaveup);
    o.member("octavedown", d.octavedown);
    o.member("octavesteps", d.octavesteps);
    o.member("middlecoctave", d.middlecoctave);
    o.member("startoctave", d.startoctave);
    o.member("pitchnumber", d.pitchnumber);
    o.member("numberbase", d.numberbase);
    o.member("velocity", d.velocity);
    o.member("startvelocity", d.startvelocity);
    o.member("program", d.program);
    o.member("pressure", d.pressure);
    o.member("tempo", d.tempo);
    o.member("starttempo", d.starttempo);
    o.key("controllers");
    out += '[';
    for (std::size_t i = 0; i < d.controllercount; ++i) {
        if (i > 0) out += ',';
        const controllercommand &c = d.controllers[i];
        // Letters and range lie flat beside the controller number here, not in an object of their
        // own as for the other commands.
        jsonobject one{out};
        one.member("controller", c.controller);
        one.member("letters", c.command.letters);
        one.member("low", c.command.values.low);
        one.member("high", c.command.values.high);
        one.member("offset", c.offset);
        one.close();
    }
    out += ']';
    o.member("controller", d.controller);
    o.member("controllerseparator", d.controllerseparator);
    o.member("controllervalues", d.controllervalues);
    o.member("trackseparator", d.trackseparator);
    o.member("channel", d.channel);
    o.member("gate", d.gate);
    o.member("trackgate", d.trackgate);
    o.member("commentopen", d.commentopen);
    o.member("commentclose", d.commentclose);
    o.member("linewidth", static_cast<std::int64_t>(d.linewidth));
    o.close();
    return out;
}

} // namespace mmlscribe
