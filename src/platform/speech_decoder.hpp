#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct cmd_ln_s;
struct ps_decoder_s;
struct ngram_model_s;

namespace qm::platform {

// PocketSphinx with Debian's US English model, dictating free text. The set-up steps are apart so
// the caller can tell which one failed; each answers false on failure. Logs nothing.
class SpeechDecoder {
 public:
  SpeechDecoder() = default;
  ~SpeechDecoder();
  SpeechDecoder(const SpeechDecoder&) = delete;
  SpeechDecoder& operator=(const SpeechDecoder&) = delete;

  bool configure();
  // Loads the acoustic model and the dictionary.
  bool create();
  bool read_language_model();
  bool load_language_model();
  bool activate_dictation();
  bool start_utterance();

  struct Heard {
    bool failed = false;
    // Set when speech ended within the samples: the utterance's words, possibly empty.
    std::optional<std::string> utterance;
  };
  // Feeds samples of 16 kHz mono audio. When speech ends in them, the utterance is finished and
  // a new one starts.
  Heard feed(const std::int16_t* samples, std::size_t count);

 private:
  cmd_ln_s* config_ = nullptr;
  ps_decoder_s* decoder_ = nullptr;
  ngram_model_s* language_model_ = nullptr;
  bool in_speech_ = false;
};

}  // namespace qm::platform
