#pragma once
#include "core/app_handle.hpp"

namespace qm::speech {
// Starts the detached push-to-talk key thread; the first handle given is kept for its life.
void start_voice_key_thread(AppHandle& app);
}  // namespace qm::speech
