#include "speech/voice_key.hpp"

#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace qm::speech {

void start_voice_key_thread(AppHandle& /*app*/) {
  try {
    // The key hook arrives with voice input; until then the thread has nothing to watch.
    std::thread([] {}).detach();
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace qm::speech
