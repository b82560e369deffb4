#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/json.hpp"

namespace qm::voice {

inline constexpr const char* kVoiceKeyEvent = "global-voice-key";

// The payload of global-voice-key: {state, action} in this order.
json voice_key_payload(const std::string& state, const std::string& action);

// Follows the key from its raw presses and releases: the repeated presses of a held key and a
// release without a press give nothing.
class VoiceKeyHeld {
 public:
  // The event payload of this transition, if it is one.
  std::optional<json> on_key(bool down);

 private:
  std::atomic<bool> held_{false};
};

// Blocks watching the key and reports each press and release; false when it cannot watch.
using KeyWatch = std::function<bool(const std::function<void(bool down)>& on_key)>;
// The push-to-talk key of the X display: backslash, through XInput 2 raw events.
KeyWatch x11_voice_key_watch();

// Keeps the first handle given (a later one is dropped while it is kept), then starts a detached
// thread that watches the key and raises global-voice-key; "failed"/"send" once when the key
// cannot be watched. Throws "failed to spawn thread: ..." when the thread cannot start.
void start_voice_key_thread(AppHandle& app, KeyWatch watch = x11_voice_key_watch());

// Raises global-voice-key through the kept handle; dropped while none is kept.
void emit_voice_key_event(const std::string& state, const std::string& action);

// Takes `app` out of the cell, waiting for an emit through it to finish; called when the
// application that stored it ends, so no thread reaches a handle that is gone.
void release_voice_app_handle(AppHandle& app);

}  // namespace qm::voice
