#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"

namespace qm::voice {

// How long one dictation listens: 12 s when not asked, else the asked time within 3 to 30 s.
std::uint64_t dictation_seconds(std::optional<std::uint64_t> requested);

// Listens on the default microphone until one phrase is heard or `seconds` pass; answers the
// phrase trimmed, or the empty text. Throws CommandError with the failing step's text. The
// record stream is closed and the recognizer freed before it returns; no audio is kept.
std::string recognize_speech_once(std::uint64_t seconds);

void register_speech_commands(Dispatcher& dispatcher);

}  // namespace qm::voice
