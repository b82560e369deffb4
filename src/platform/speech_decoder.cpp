/*
 * Turns a stream of audio samples into dictated words with PocketSphinx. Set-up runs in order, as
 * each step uses what earlier ones stored: the config makes the decoder, whose log-math the
 * language model is read with. After start_utterance, feed tracks speech across calls and gives
 * the words once it stops.
 */
#include "platform/speech_decoder.hpp"

#include <err.h>
#include <pocketsphinx.h>

#include <mutex>

namespace qm::platform {

namespace {

// load_language_model registers the model under this name and activate_dictation selects it by the
// same one.
constexpr const char* kSearch = "dictation";
const std::string kModelDir = QM_POCKETSPHINX_MODELDIR "/en-us";

void discard_log(void*, err_lvl_t, const char*, ...) {}

void silence_sphinx_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    err_set_callback(discard_log, nullptr);
    err_set_logfp(nullptr);
  });
}

}  // namespace

SpeechDecoder::~SpeechDecoder() {
  // Set-up may have stopped at any step, so each pointer can still be null.
  if (language_model_) ngram_model_free(language_model_);
  if (decoder_) ps_free(decoder_);
  if (config_) cmd_ln_free_r(config_);
}

bool SpeechDecoder::configure() {
  silence_sphinx_log();
  const std::string hmm = kModelDir + "/en-us";
  const std::string dict = kModelDir + "/cmudict-en-us.dict";
  config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-samprate", "16000",
                        nullptr);
  return config_ != nullptr;
}

bool SpeechDecoder::create() {
  decoder_ = ps_init(config_);
  return decoder_ != nullptr;
}

bool SpeechDecoder::read_language_model() {
  const std::string path = kModelDir + "/en-us.lm.bin";
  language_model_ = ngram_model_read(config_, path.c_str(), NGRAM_AUTO, ps_get_logmath(decoder_));
  return language_model_ != nullptr;
}

bool SpeechDecoder::load_language_model() { return ps_set_lm(decoder_, kSearch, language_model_) == 0; }

bool SpeechDecoder::activate_dictation() { return ps_set_search(decoder_, kSearch) == 0; }

bool SpeechDecoder::start_utterance() {
  in_speech_ = false;
  return ps_start_utt(decoder_) == 0;
}

SpeechDecoder::Heard SpeechDecoder::feed(const std::int16_t* samples, std::size_t count) {
  Heard heard;
  if (ps_process_raw(decoder_, samples, count, FALSE, FALSE) < 0) {
    heard.failed = true;
    return heard;
  }
  const bool speaking = ps_get_in_speech(decoder_) != 0;
  // Only a change from speech to silence ends an utterance: calls ending silent, speaking,
  // speaking, silent give words on the fourth.
  if (in_speech_ && !speaking) {
    if (ps_end_utt(decoder_) < 0) {
      heard.failed = true;
      return heard;
    }
    const char* words = ps_get_hyp(decoder_, nullptr);
    // Copied before start_utterance below reuses the decoder; no hypothesis becomes an empty
    // utterance.
    heard.utterance = words ? words : "";
    // A failed restart still returns the finished words beside the failure.
    if (!start_utterance()) heard.failed = true;
    return heard;
  }
  in_speech_ = speaking;
  return heard;
}

}  // namespace qm::platform
