#include "voice/dictation.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "platform/audio_capture.hpp"
#include "platform/speech_decoder.hpp"

namespace qm::voice {

namespace {

using Clock = platform::AudioCapture::Clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kDefaultSeconds = 12;
constexpr std::uint64_t kMinSeconds = 3;
constexpr std::uint64_t kMaxSeconds = 30;
constexpr milliseconds kSlice{500};
// 32 ms of audio.
constexpr std::size_t kPieceSamples = 512;

void require(bool done, const char* failure) {
  if (!done) throw CommandError(failure);
}

// Audio until a phrase or the limit: the limit counts from the start of listening and is checked
// at least every half second, whatever the source delivers.
std::string listen_for_phrase(platform::AudioCapture& capture, platform::SpeechDecoder& decoder,
                              std::uint64_t seconds) {
  const auto start = Clock::now();
  const milliseconds limit(seconds * 1000);
  std::vector<std::int16_t> samples;
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (elapsed >= limit) return "";
    const auto slice_end = Clock::now() + std::min(limit - elapsed, kSlice);
    do {
      samples.clear();
      require(capture.read(slice_end, samples), "failed to read speech recognition event");
      // The recognizer tells the end of speech only between the pieces it is fed, and a source
      // may deliver seconds of audio at once.
      for (std::size_t at = 0; at < samples.size(); at += kPieceSamples) {
        const auto heard = decoder.feed(samples.data() + at, std::min(kPieceSamples, samples.size() - at));
        require(!heard.failed, "failed to read recognized speech text");
        if (!heard.utterance) continue;
        require(is_valid_utf8(*heard.utterance), "speech text was not valid UTF-16");
        // An utterance without words is no phrase: listening goes on.
        const auto phrase = trim_unicode_whitespace(*heard.utterance);
        if (!phrase.empty()) return std::string(phrase);
      }
    } while (Clock::now() < slice_end);
  }
}

}  // namespace

std::uint64_t dictation_seconds(std::optional<std::uint64_t> requested) {
  if (!requested) return kDefaultSeconds;
  return std::clamp(*requested, kMinSeconds, kMaxSeconds);
}

std::string recognize_speech_once(std::uint64_t seconds) {
  // Each wait on the server during set-up gets the same bound as the listening itself, counted
  // from when that wait starts: loading the model first may take a while on a busy machine.
  const auto server_deadline = [seconds] { return Clock::now() + std::chrono::seconds(seconds); };
  // Declared before the capture, so the stream is closed before the decoder goes.
  platform::SpeechDecoder decoder;
  platform::AudioCapture capture;
  require(decoder.configure(), "failed to initialize native speech runtime");
  require(decoder.create(), "failed to create native Windows speech recognizer");
  require(capture.connect_server(server_deadline()), "failed to use the default microphone");
  require(capture.create_stream(), "failed to create speech recognition context");
  require(capture.start_recording(server_deadline()), "failed to subscribe to speech recognition results");
  require(decoder.read_language_model(), "failed to create dictation grammar");
  require(decoder.load_language_model(), "failed to load dictation grammar");
  require(decoder.activate_dictation(), "failed to activate dictation");
  require(decoder.start_utterance(), "failed to start native speech recognition");
  return listen_for_phrase(capture, decoder, seconds);
}

void register_speech_commands(Dispatcher& dispatcher) {
  dispatcher.add("speech_to_text_once", [](const CommandArgs& args) {
    // `lang` is accepted and not used: the recognizer has one language.
    return json(recognize_speech_once(dictation_seconds(args.opt_u64("timeoutSeconds"))));
  });
}

}  // namespace qm::voice
