#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_stream;

namespace qm::platform {

// One record stream from the default source of the PulseAudio server: 16 kHz mono signed 16-bit
// samples. Every wait ends by the deadline it is given, also when the server or the source is
// silent. Nothing is kept: samples go to the caller as they arrive.
class AudioCapture {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kSampleRate = 16000;

  AudioCapture();
  // Closes the stream (waiting briefly for the server to drop it) and the connection.
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Connects to the server that the environment names (PULSE_SERVER, else the user's own),
  // never starting one. False when there is none or it has no default source.
  bool connect_server(Clock::time_point deadline);
  bool create_stream();
  // Asks for recording from the default source and waits until the server has set it up.
  bool start_recording(Clock::time_point deadline);
  // Waits for samples until `until`, adding what arrives to `out`; returns as soon as some came.
  // False when the stream or the connection failed.
  bool read(Clock::time_point until, std::vector<std::int16_t>& out);

 private:
  // Runs the loop until `done` holds or the deadline passes; false on a loop failure.
  template <typename Done>
  bool iterate_until(Clock::time_point deadline, Done done);
  bool iterate_once(Clock::time_point deadline);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

}  // namespace qm::platform
