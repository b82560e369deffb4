#include <gtest/gtest.h>

#include "core/command_error.hpp"
#include "core/dispatcher.hpp"
#include "support/test_app.hpp"

namespace {

using qm_test::call;

TEST(Dispatcher, UnknownNameIsNotFound) {
  qm::TaskRuntime runtime;
  qm::Dispatcher d(runtime);
  auto r = call(d, "nope", qm::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Command nope not found");
}

}  // namespace
