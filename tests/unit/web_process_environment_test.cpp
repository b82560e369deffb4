// The variables the program sets for its web processes: which ones on a machine with and without
// a GPU, a value the user set is kept, and the programs it starts see none of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/run_captured.hpp"
#include "shell/web_process_environment.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;
using qm::shell::has_gpu_render_node;
using qm::shell::web_process_variables;

TEST(WebProcessEnvironment, RenderNodeIsFoundOnlyByItsName) {
  struct Case {
    std::vector<std::string> entries;
    bool found;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"card0"}, false},
      {{"card0", "renderD128"}, true},
      {{"by-path", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& entry : c.entries) write_file(dir.path() / entry, "");
    EXPECT_EQ(has_gpu_render_node(dir.path()), c.found) << ::testing::PrintToString(c.entries);
  }
  EXPECT_FALSE(has_gpu_render_node("/nonexistent/dri"));
}

TEST(WebProcessEnvironment, PaintingMovesToTheProcessorOnlyWithoutAGpu) {
  const auto names = [](bool gpu) {
    std::vector<std::string> out;
    for (const auto& v : web_process_variables(gpu)) out.push_back(v.name + "=" + v.value);
    return out;
  };
  EXPECT_EQ(names(true), (std::vector<std::string>{"JSC_forceRAMSize=536870912"}));
  EXPECT_EQ(names(false), (std::vector<std::string>{"JSC_forceRAMSize=536870912", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1",
                                                    "WEBKIT_SKIA_CPU_PAINTING_THREADS=1", "LP_NUM_THREADS=2"}));
}

TEST(WebProcessEnvironment, UserValuesStayAndChildrenSeeOnlyThem) {
  const auto variables = web_process_variables(has_gpu_render_node());
  ASSERT_GE(variables.size(), 1u);
  // The first variable is the user's own; the others are the program's.
  ScopedEnv user{variables.front().name, "7"};
  // The others are cleared for the test (and put back as they were after it).
  std::vector<std::unique_ptr<ScopedEnv>> restore;
  for (std::size_t i = 1; i < variables.size(); ++i) {
    restore.push_back(std::make_unique<ScopedEnv>(variables[i].name, ""));
    unsetenv(variables[i].name.c_str());
  }
  qm::shell::prepare_web_process_environment();

  EXPECT_STREQ(std::getenv(variables.front().name.c_str()), "7");
  std::string script = "echo \"${" + variables.front().name + "-unset}\"";
  std::string expected = "7\n";
  for (std::size_t i = 1; i < variables.size(); ++i) {
    EXPECT_STREQ(std::getenv(variables[i].name.c_str()), variables[i].value.c_str());
    script += "; echo \"${" + variables[i].name + "-unset}\"";
    expected += "unset\n";
  }
  TempDir dir;
  const auto run = qm::platform::run_captured("sh", {"-c", script}, dir.path());
  EXPECT_EQ(run.out, expected);
}

}  // namespace
