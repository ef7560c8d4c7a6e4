// The game's MML as data (mabinogimml): the library's reader of the game's
// scores reads every text made from that description as the description
// says, so that the writer and the readers keep to one grammar.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mmlscribe/convert.h"
#include "mmlscribe/scores.h"
#include "model/dialect.h"
#include "model/gamedialect.h"

namespace mmlscribe {
namespace {

constexpr const dialect &d = mabinogimml;

// The notes of the melody of one scroll "MML@melody,,;" as
// "onset+length:pitch/volume", and the reader's faults after them.
std::string melodyof(const std::string &melody) {
    const scorereading r = readscores("MML@" + melody + ",,;", settings{});
    std::string out;
    for (const scrollnote &n : r.notes) {
        if (!out.empty()) out += ' ';
        out += std::to_string(n.onset) + "+" + std::to_string(n.length) + ":" + std::to_string(n.pitch) +
               "/" + std::to_string(n.volume);
    }
    for (const std::string &f : r.faults)
        out += " FAULT " + f;
    return out;
}

std::string note(std::int64_t onset, std::int64_t length, std::int32_t pitch, std::int32_t volume) {
    return std::to_string(onset) + "+" + std::to_string(length) + ":" + std::to_string(pitch) + "/" +
           std::to_string(volume);
}

const std::string c{d.notenames[0]};
constexpr std::int32_t middlec = 60;

TEST(GameDialect, EveryLengthOfTheDescriptionPlaysAsItSays) {
    const auto start = static_cast<std::int32_t>(d.startvelocity);
    for (std::int64_t value = d.truncatedvalues.low; value <= d.truncatedvalues.high; ++value) {
        SCOPED_TRACE(value);
        const std::string v = std::to_string(value);
        const std::int64_t ticks = d.wholenote / value; // the remainder dropped
        const bool exact = isnotevalue(d, value);
        EXPECT_EQ(exact, d.wholenote % value == 0);
        // A note's own length, a tie that restates the note, a rest before it.
        EXPECT_EQ(melodyof(c + v), note(0, ticks, middlec, start));
        ASSERT_TRUE(d.tierestates);
        EXPECT_EQ(melodyof(c + v + std::string(d.tie) + c + v), note(0, 2 * ticks, middlec, start));
        EXPECT_EQ(melodyof(std::string(d.rest) + v + c),
                  note(ticks, d.wholenote / d.startlength, middlec, start));
        // The default length, and a note without a number after it.
        EXPECT_EQ(melodyof(std::string(d.defaultlength.letters) + v + c), note(0, ticks, middlec, start));
        // One dot on a value that divides the whole note into an even number.
        if (!exact || ticks % 2 != 0) continue;
        const std::string dotted = v + std::string(d.dot);
        ASSERT_EQ(d.mostdots, 1);
        EXPECT_EQ(melodyof(c + dotted), note(0, ticks + ticks / 2, middlec, start));
        ASSERT_EQ(d.defaultdots, 1);
        EXPECT_EQ(melodyof(std::string(d.defaultlength.letters) + dotted + c),
                  note(0, ticks + ticks / 2, middlec, start));
    }
}

TEST(GameDialect, NotesOctavesVolumesAndNumbersPlayAsTheDescriptionSays) {
    const auto quarter = d.wholenote / d.startlength;
    const auto start = static_cast<std::int32_t>(d.startvelocity);
    const std::string o(d.octave.letters);
    // Every name in the octave of middle C; the octave a part starts in.
    for (std::size_t i = 0; i < pitchclasses; ++i)
        EXPECT_EQ(melodyof(o + std::to_string(d.middlecoctave) + std::string(d.notenames[i])),
                  note(0, quarter, middlec + static_cast<std::int32_t>(i), start));
    EXPECT_EQ(melodyof(c), note(0, quarter, middlec + 12 * (d.startoctave - d.middlecoctave), start));
    // Each octave of the range, and a step up and down from middle C.
    for (std::int64_t octave = d.octave.values.low; octave <= d.octave.values.high; ++octave)
        EXPECT_EQ(
            melodyof(o + std::to_string(octave) + c),
            note(0, quarter, middlec + 12 * static_cast<std::int32_t>(octave - d.middlecoctave), start));
    ASSERT_EQ(d.octavesteps, 1);
    EXPECT_EQ(melodyof(std::string(d.octaveup) + c), note(0, quarter, middlec + 12, start));
    EXPECT_EQ(melodyof(std::string(d.octavedown) + c), note(0, quarter, middlec - 12, start));
    // The volume at the ends of its range that sound.
    const std::string v(d.velocity.letters);
    for (std::int64_t volume : {d.velocity.values.low + 1, d.velocity.values.high})
        EXPECT_EQ(melodyof(v + std::to_string(volume) + c),
                  note(0, quarter, middlec, static_cast<std::int32_t>(volume)));
    // A note by number lasts the default length, plain or dotted, and leaves
    // the octave as it was.
    const std::string n(d.pitchnumber.letters);
    for (std::int64_t number : {d.pitchnumber.values.low, d.pitchnumber.values.high})
        EXPECT_EQ(melodyof(n + std::to_string(number)),
                  note(0, quarter, static_cast<std::int32_t>(number) + d.numberbase, start));
    const std::string l8dotted = std::string(d.defaultlength.letters) + "8" + std::string(d.dot);
    EXPECT_EQ(melodyof(l8dotted + n + "50" + c),
              note(0, 72, 50 + d.numberbase, start) + " " + note(72, 72, middlec, start));
}

TEST(GameDialect, TheTempoOfTheRangeHoldsAndAPartStartsAtTheGamesOwn) {
    const std::string t(d.tempo.letters);
    for (std::int64_t bpm : {d.tempo.values.low, d.tempo.values.high}) {
        const scorereading r = readscores("MML@" + t + std::to_string(bpm) + c + ",,;", settings{});
        EXPECT_TRUE(r.faults.empty());
        ASSERT_FALSE(r.tempos.empty());
        EXPECT_EQ(r.tempos.back().bpm, bpm);
    }
    const scorereading r = readscores("MML@" + c + ",,;", settings{});
    ASSERT_EQ(r.tempos.size(), 1U);
    EXPECT_EQ(r.tempos[0].bpm, d.starttempo);
}

TEST(GameDialect, TheDescriptionIsExportedWhole) {
    const std::string json = jsonof(d);
    for (const char *member :
         {"\"name\":\"mabinogi\"", "\"tie\":\"&\"", "\"tierestates\":1",
          "\"truncatedvalues\":{\"low\":1,\"high\":64}", "\"trackseparator\":\",\"",
          "\"pitchnumber\":{\"letters\":\"n\",\"low\":0,\"high\":96}", "\"numberbase\":12"})
        EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
}

} // namespace
} // namespace mmlscribe
