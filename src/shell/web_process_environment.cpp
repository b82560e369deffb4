#include "shell/web_process_environment.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/child_environment.hpp"

namespace qm::shell {

bool has_gpu_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

std::vector<EnvironmentVariable> web_process_variables(bool gpu_render_node) {
  // JavaScriptCore sizes its heap by the machine's memory: on a machine with many gigabytes a
  // flood of pane output left the web process hundreds of MiB larger for good. Sized as for
  // 512 MiB, it collects sooner and stays within tens of MiB of its size.
  std::vector<EnvironmentVariable> variables{{"JSC_forceRAMSize", "536870912"}};
  if (!gpu_render_node) {
    // Without a GPU, WebKit's GPU painting runs on the software rasterizer: it kept about 150 MiB
    // more in the web process (6 MiB for each idle pane instead of 3) than painting on the CPU,
    // for a flood drawn about a tenth faster. One painting thread drew floods faster than four.
    variables.push_back({"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"});
    variables.push_back({"WEBKIT_SKIA_CPU_PAINTING_THREADS", "1"});
    // The software GL composites each frame on a thread per core; most frames change a few boxes
    // (a cursor, a spinner, a typed letter), and waking eight threads for them cost more than the
    // drawing: the install wait's one turning icon took 10 % of a core with eight, 5 % with two.
    variables.push_back({"LP_NUM_THREADS", "2"});
  }
  return variables;
}

void prepare_web_process_environment() {
  for (const auto& variable : web_process_variables(has_gpu_render_node())) {
    if (std::getenv(variable.name.c_str())) continue;
    ::setenv(variable.name.c_str(), variable.value.c_str(), 1);
    platform::keep_from_children(variable.name);
  }
}

}  // namespace qm::shell
