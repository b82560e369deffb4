/*
 * Records from the PulseAudio server by turning the library's main loop on the calling thread. The
 * calls must come in the order connect_server, create_stream, start_recording and then read,
 * repeated, since each uses the context or stream made before it. Server answers are handled while
 * iterate_once turns the loop, so every wait goes through it, mostly by way of iterate_until with
 * a condition. A failed step answers false and leaves what it made to the destructor.
 */
#include "platform/audio_capture.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>

namespace qm::platform {

namespace {

constexpr auto kCloseWait = std::chrono::milliseconds(1000);

bool context_failed(pa_context* context) {
  const auto state = pa_context_get_state(context);
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

bool stream_failed(pa_stream* stream) {
  const auto state = pa_stream_get_state(stream);
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// Filled in by the callbacks of two queries, one after the other. `done` is apart from `found`
// because an answer can arrive without naming a source.
struct SourceLookup {
  bool done = false;
  std::string default_source;
  bool found = false;
};

}  // namespace

AudioCapture::AudioCapture() : loop_(pa_mainloop_new()) {}

// Releases in reverse order of creation, as the stream needs the context and the context needs the
// loop. A null member means that step was never reached.
AudioCapture::~AudioCapture() {
  if (stream_) {
    if (pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_disconnect(stream_) == 0) {
      // The server drops the record stream when it acknowledges; wait for that so no recording
      // is left behind once the answer is out.
      iterate_until(Clock::now() + kCloseWait, [this] { return stream_failed(stream_); });
    }
    pa_stream_unref(stream_);
  }
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

bool AudioCapture::iterate_once(Clock::time_point deadline) {
  // The timeout is in microseconds, and a negative one would block without limit, so a passed
  // deadline becomes 0. The upper bound caps one turn at a second: with 3.5 s left, the caller's
  // loop simply takes several turns.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (pa_mainloop_prepare(loop_, static_cast<int>(std::clamp<long long>(left, 0, 1'000'000))) < 0) return false;
  if (pa_mainloop_poll(loop_) < 0) return false;
  return pa_mainloop_dispatch(loop_) >= 0;
}

template <typename Done>
bool AudioCapture::iterate_until(Clock::time_point deadline, Done done) {
  while (!done()) {
    // Running out of time also answers true, so callers must test their condition again
    // afterwards.
    if (Clock::now() >= deadline) return true;
    if (!iterate_once(deadline)) return false;
  }
  return true;
}

bool AudioCapture::connect_server(Clock::time_point deadline) {
  if (!loop_) return false;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "Quillmoor dictation");
  if (!context_) return false;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  const auto settled = [this] {
    const auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || context_failed(context_);
  };
  if (!iterate_until(deadline, settled) || pa_context_get_state(context_) != PA_CONTEXT_READY) return false;

  // A server without any source has no default microphone.
  SourceLookup lookup;
  auto* ask = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* l = static_cast<SourceLookup*>(data);
        if (info && info->default_source_name) l->default_source = info->default_source_name;
        // Set even when `info` is null, so that a failed query ends the wait at once; the empty
        // name then refuses it.
        l->done = true;
      },
      &lookup);
  if (!ask) return false;
  // Gives up only this reference; the query itself goes on and still calls back.
  pa_operation_unref(ask);
  if (!iterate_until(deadline, [&] { return lookup.done || context_failed(context_); }) || !lookup.done ||
      lookup.default_source.empty()) {
    return false;
  }
  // The struct is used again, and a `done` left true would end the next wait before its answer
  // came.
  lookup.done = false;
  ask = pa_context_get_source_info_by_name(
      context_, lookup.default_source.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* l = static_cast<SourceLookup*>(data);
        if (info) l->found = true;
        // The callback runs once with the source and again with a nonzero `eol`, positive at the
        // end of the list and negative on an error.
        if (eol != 0) l->done = true;
      },
      &lookup);
  if (!ask) return false;
  pa_operation_unref(ask);
  return iterate_until(deadline, [&] { return lookup.done || context_failed(context_); }) && lookup.found;
}

bool AudioCapture::create_stream() {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
  stream_ = pa_stream_new(context_, "Dictation", &spec, nullptr);
  return stream_ != nullptr;
}

bool AudioCapture::start_recording(Clock::time_point deadline) {
  // Small fragments, so that speech reaches the recognizer soon after it is spoken.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // 16000 / 10 * 2 = 3200 bytes, which is 1600 samples or a tenth of a second.
  attr.fragsize = kSampleRate / 10 * sizeof(std::int16_t);
  if (pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) return false;
  const auto settled = [this] {
    return pa_stream_get_state(stream_) == PA_STREAM_READY || stream_failed(stream_) || context_failed(context_);
  };
  return iterate_until(deadline, settled) && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

// Drains what is buffered before looking at the clock, so a time already past still collects
// waiting samples. True with nothing added means that time ran out.
bool AudioCapture::read(Clock::time_point until, std::vector<std::int16_t>& out) {
  for (;;) {
    if (stream_failed(stream_) || context_failed(context_)) return false;
    bool got = false;
    while (pa_stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0) return false;
      // Zero bytes means an empty buffer, where there is no fragment to drop.
      if (bytes == 0) break;
      // A hole in the stream (data null) is a gap without samples.
      if (data) {
        const auto* samples = static_cast<const std::int16_t*>(data);
        out.insert(out.end(), samples, samples + bytes / sizeof(std::int16_t));
        got = true;
      }
      // Needed for holes too, as peek returns the same fragment until it is dropped. The samples
      // are copied before this because `data` is not valid afterwards.
      pa_stream_drop(stream_);
    }
    if (got || Clock::now() >= until) return true;
    if (!iterate_once(until)) return false;
  }
}

}  // namespace qm::platform
