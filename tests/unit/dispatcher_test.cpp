#include <gtest/gtest.h>

#include <future>

#include "core/command_error.hpp"
#include "core/dispatcher.hpp"

namespace {

qm::CommandResult call(qm::Dispatcher& d, const std::string& name, qm::json args) {
  std::promise<qm::CommandResult> answer;
  d.call(name, {std::move(args), false}, [&](qm::CommandResult r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}

TEST(Dispatcher, UnknownNameIsNotFound) {
  qm::TaskRuntime runtime;
  qm::Dispatcher d(runtime);
  auto r = call(d, "nope", qm::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Command nope not found");
}

}  // namespace
