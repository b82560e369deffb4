// Dictation through the dispatcher against the private PulseAudio of with_pulse.sh: its default
// source "mic" is a pipe that delivers only what a test writes into it, and the null sink's
// monitor delivers silence in real time.
//
// The fixture is espeak-ng saying "open the project settings", converted with sox to raw 16 kHz
// mono s16le with 0.5 s of silence before and 1.5 s after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/run_captured.hpp"
#include "voice/dictation.hpp"
#include "support/private_session.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Loading the recognizer is slow on a busy machine, so the limits are measured from the moment
// the record stream shows; listening then takes the asked time, and the language model is read
// before it starts. The upper bounds tell the clamped time from the 12 s default and from a wait
// without end.
constexpr auto kListenSlack = 7s;
constexpr auto kSideBySideSlack = 25s;

std::string pactl(const std::vector<std::string>& args) {
  auto run = qm::platform::run_captured("pactl", args, ".");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

std::string recording_streams() { return pactl({"list", "short", "source-outputs"}); }

// Waits until a dictation has its record stream, so that what is written next reaches it.
bool wait_for_recording() {
  for (const auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (!recording_streams().empty()) return true;
  }
  return false;
}

void play_into_mic(const std::string& audio) {
  const int fd = ::open(env_text("QM_PULSE_MIC").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (std::size_t done = 0; done < audio.size();) {
    const auto n = ::write(fd, audio.data() + done, audio.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

class Dictation : public AppFixture {
 protected:
  void SetUp() override { ASSERT_FALSE(env_text("QM_PULSE_MIC").empty()) << "run under with_pulse.sh"; }
  void TearDown() override { pactl({"set-default-source", "mic"}); }

  // Calls that hear nothing: each answers the empty text after `seconds` of listening. One call
  // is timed from its record stream; calls at once load their recognizers side by side, and
  // only their start is known.
  void expect_empty_after(const std::vector<json>& calls, std::chrono::seconds seconds) {
    const auto start = Clock::now();
    std::vector<std::future<qm::CommandResult>> answers;
    for (const auto& args : calls) answers.push_back(send(app, "speech_to_text_once", args));
    ASSERT_TRUE(wait_for_recording());
    const auto bound = calls.size() == 1 ? Clock::now() + seconds + kListenSlack : start + seconds + kSideBySideSlack;
    for (auto& answer : answers) {
      ASSERT_EQ(answer.wait_until(bound), std::future_status::ready);
      const auto result = answer.get();
      ASSERT_TRUE(result.ok) << result.error;
      EXPECT_EQ(result.value, "");
    }
    EXPECT_GE(Clock::now() - start, seconds);
    EXPECT_EQ(recording_streams(), "");
  }
};

TEST(DictationTime, AskedTimeIsClampedToThreeToThirtySeconds) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> cases = {
      {std::nullopt, 12}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {17, 17}, {30, 30}, {31, 30}, {100, 30},
  };
  for (const auto& [asked, seconds] : cases) {
    EXPECT_EQ(qm::voice::dictation_seconds(asked), seconds) << (asked ? std::to_string(*asked) : "absent");
  }
}

TEST_F(Dictation, TimeThatIsNotACountIsRefused) {
  for (const json& value : {json(5.5), json(-1), json("3")}) {
    const auto r = call("speech_to_text_once", {{"timeoutSeconds", value}});
    EXPECT_FALSE(r.ok) << value.dump();
    EXPECT_NE(r.error.find("timeoutSeconds"), std::string::npos) << r.error;
  }
}

TEST_F(Dictation, SilenceAnswersTheEmptyTextAfterTheClampedTime) {
  pactl({"set-default-source", "nullsink.monitor"});
  expect_empty_after({{{"timeoutSeconds", 1}, {"lang", "de-DE"}}}, 3s);
}

// The pipe source with nothing written delivers no audio at all; two calls at once each listen
// on their own and answer on time.
TEST_F(Dictation, StalledSourceAnswersOnTimeForConcurrentCalls) {
  expect_empty_after({{{"timeoutSeconds", 3}}, {{"timeoutSeconds", 4}}}, 4s);
}

TEST_F(Dictation, SpokenPhraseAnswersTheSameWordsSoonAfterTheSpeechEnds) {
  const std::string audio = read_file(QM_DICTATION_FIXTURE);
  ASSERT_EQ(audio.size(), 137402u);
  std::string first_words;
  for (int run = 0; run < 3; ++run) {
    auto answer = send(app, "speech_to_text_once", {{"timeoutSeconds", 30}});
    ASSERT_TRUE(wait_for_recording());
    const auto played = Clock::now();
    play_into_mic(audio);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const auto result = answer.get();
    const auto took = Clock::now() - played;
    ASSERT_TRUE(result.ok) << result.error;
    const auto words = result.value.get<std::string>();
    EXPECT_FALSE(words.empty());
    EXPECT_NE(words.front(), ' ');
    EXPECT_NE(words.back(), ' ');
    if (run == 0) first_words = words;
    EXPECT_EQ(words, first_words) << "run " << run;
    // Well before the 30 s limit: once the silence after the speech has been heard.
    EXPECT_LT(took, 20s) << "run " << run;
    EXPECT_EQ(recording_streams(), "");
  }
}

TEST_F(Dictation, NoServerMeansNoMicrophone) {
  ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "no-server.sock").string());
  const auto start = Clock::now();
  const auto result = call("speech_to_text_once", {{"timeoutSeconds", 3}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "failed to use the default microphone");
  EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
