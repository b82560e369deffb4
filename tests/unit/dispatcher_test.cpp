/*
 * Checks that the dispatcher answers an unregistered name with an error result, and that
 * TaskBlocking handlers leave the task workers free for Task commands. The blocking handlers park
 * on one shared gate while quick calls must still answer; opening it lets them all finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "support/test_app.hpp"

namespace {

using qm_test::call;
using qm_test::send;

// A gate that held handlers wait on until it opens.
class Gate {
 public:
  // Members initialize in declaration order, so open_ must stay above opened_.
  Gate() : opened_(open_.get_future().share()) {}
  void wait() const { opened_.wait(); }
  void open() { open_.set_value(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> opened_;
};

TEST(Dispatcher, UnknownNameIsNotFound) {
  qm::TaskRuntime runtime;
  qm::Dispatcher d(runtime);
  auto r = call(d, "nope", qm::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Command nope not found");
}

TEST(Dispatcher, BlockingCommandsHoldNoTaskWorker) {
  // More waiting blocking calls than the task pool has workers, alone and in an ordered queue.
  qm::TaskRuntime runtime;
  qm::Dispatcher d(runtime);
  Gate gate;
  std::atomic<int> entered{0};
  auto held = [&](const qm::CommandArgs&) -> qm::json {
    ++entered;
    gate.wait();
    return "done";
  };
  d.add({"slow", {}, qm::RunKind::TaskBlocking, {}}, held);
  d.add({"slow_serial", {qm::ArgSpec{"key", qm::ArgType::Text, false}}, qm::RunKind::TaskBlocking, "key"}, held);
  d.add({"quick", {}, qm::RunKind::Task, {}}, [](const qm::CommandArgs&) -> qm::json { return 1; });
  d.add({"quick_serial", {qm::ArgSpec{"key", qm::ArgType::Text, false}}, qm::RunKind::Task, "key"},
        [](const qm::CommandArgs&) -> qm::json { return 2; });

  // With 8 hardware threads this is 12, with 2 it is 8; max also covers a reported 0.
  const int many = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 4;
  std::vector<std::future<qm::CommandResult>> slow;
  for (int i = 0; i < many; ++i) slow.push_back(send(d, "slow"));
  // Each call has its own key, so none queues behind another and all reach the gate.
  for (int i = 0; i < many; ++i) slow.push_back(send(d, "slow_serial", {{"key", "k" + std::to_string(i)}}));

  EXPECT_EQ(call(d, "quick", qm::json::object(), std::chrono::seconds(5)).value, 1);
  EXPECT_EQ(call(d, "quick_serial", {{"key", "other"}}, std::chrono::seconds(5)).value, 2);
  // A quick call queued behind a blocking one of the same key still waits its turn.
  auto behind = send(d, "quick_serial", {{"key", "k0"}});
  // k0 is still held by the first slow_serial call.
  EXPECT_EQ(behind.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  gate.open();
  for (auto& f : slow) EXPECT_EQ(f.get().value, "done");
  EXPECT_EQ(behind.get().value, 2);
  EXPECT_EQ(entered.load(), 2 * many);
  // The handlers use gate and entered by reference, and both are destroyed before d and runtime,
  // so the work must end first.
  runtime.wait_idle();
}

}  // namespace
