#pragma once
// Variables the program sets for its web processes before any of them starts.
#include <filesystem>
#include <string>
#include <vector>

namespace qm::shell {

struct EnvironmentVariable {
  std::string name;
  std::string value;
};

// Whether the machine has a GPU render node (renderD*) under `dri`; without one, GL is Mesa's
// software rasterizer.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

// What the web processes are given on a machine with or without a GPU render node.
std::vector<EnvironmentVariable> web_process_variables(bool gpu_render_node);

// Sets each of web_process_variables() that the user has not set, and keeps it from the programs
// the program starts. Called before any thread or web process starts.
void prepare_web_process_environment();

}  // namespace qm::shell
