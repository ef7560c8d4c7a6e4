// The numbers of the Standard MIDI File that more than one stage reads: the
// kinds of events, the meta types and controller numbers the writers treat
// apart, defined here once.
#pragma once

#include <cstdint>

namespace mmlscribe::midi {

// The kind of an event: the high nibble of its status byte less 8.
inline constexpr std::int32_t noteoff = 0; // 0x8n, and a 0x9n of velocity 0
inline constexpr std::int32_t noteon = 1;  // 0x9n
inline constexpr std::int32_t keypressure = 2;
inline constexpr std::int32_t controlchange = 3;
inline constexpr std::int32_t programchange = 4;
inline constexpr std::int32_t channelpressure = 5;
inline constexpr std::int32_t pitchbend = 6;
inline constexpr std::int32_t systemevent = 7; // system exclusive (0xF0, 0xF7) and meta (0xFF) events

inline constexpr int metastatus = 0xFF;
inline constexpr std::int32_t channels = 16;

// Meta types.
inline constexpr std::int32_t metanoticeofrights = 0x02; // written as a "#MAKER " line
inline constexpr std::int32_t metatrackname = 0x03;
inline constexpr std::int32_t metaendoftrack = 0x2F;
inline constexpr std::int32_t metatempo = 0x51;
inline constexpr std::int32_t metatimesignature = 0x58;

// Controllers from this number on are channel mode messages.
inline constexpr std::int32_t firstmodecontroller = 120;

} // namespace mmlscribe::midi
