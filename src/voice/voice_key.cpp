/*
 * A detached thread turns raw transitions of the backslash key into events for the application.
 * The watch callback passes each transition through one shared held flag, and what remains is
 * emitted through a single application pointer guarded by a mutex. The pointer is stored before
 * the thread starts, since an event raised while none is kept is dropped.
 */
#include "voice/voice_key.hpp"

#include <X11/keysym.h>

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/x11_key_watch.hpp"

namespace qm::voice {

namespace {

// The application handle that the key thread raises its events through.
std::mutex voice_app_mutex;
AppHandle* voice_app_handle = nullptr;

VoiceKeyHeld voice_key_held;

}  // namespace

json voice_key_payload(const std::string& state, const std::string& action) {
  json payload = json::object();
  payload["state"] = state;
  payload["action"] = action;
  return payload;
}

std::optional<json> VoiceKeyHeld::on_key(bool down) {
  // The exchange stores the new state and returns the old one in a single atomic step. Raw down,
  // down, up, up therefore yields Pressed, nothing, Released, nothing.
  const bool was_held = held_.exchange(down);
  if (down && !was_held) return voice_key_payload("Pressed", "submit");
  if (!down && was_held) return voice_key_payload("Released", "send");
  return std::nullopt;
}

KeyWatch x11_voice_key_watch() {
  return [](const std::function<void(bool)>& on_key) { return platform::watch_raw_key(XK_backslash, on_key); };
}

void start_voice_key_thread(AppHandle& app, KeyWatch watch) {
  {
    std::lock_guard lock(voice_app_mutex);
    if (!voice_app_handle) voice_app_handle = &app;
  }
  try {
    std::thread([watch = std::move(watch)] {
      const bool watched = watch([](bool down) {
        if (auto payload = voice_key_held.on_key(down)) {
          emit_voice_key_event((*payload)["state"], (*payload)["action"]);
        }
      });
      if (!watched) emit_voice_key_event("failed", "send");
    }).detach();
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
}

void emit_voice_key_event(const std::string& state, const std::string& action) {
  std::lock_guard lock(voice_app_mutex);
  if (!voice_app_handle) return;
  try {
    voice_app_handle->emit_to_all(kVoiceKeyEvent, voice_key_payload(state, action));
  } catch (...) {
    // A failed emit is dropped; the key goes on being watched.
  }
}

void release_voice_app_handle(AppHandle& app) {
  std::lock_guard lock(voice_app_mutex);
  // The address is compared because a second application's handle may never have been kept; its
  // end must leave the first one's pointer in place.
  if (voice_app_handle == &app) voice_app_handle = nullptr;
}

}  // namespace qm::voice
