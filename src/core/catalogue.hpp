#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class RunKind { Sync, Task, TaskBlocking };
// TextMap: a JSON object whose members are all strings (variable name to value).
enum class ArgType { Text, U16, U64, Json, TextMap };

struct ArgSpec {
  std::string key;
  ArgType type;
  bool optional = false;
  // Text reaches paths, file names, program arguments and C strings unless its row says it is
  // content passed on as bytes (a file's text, a pane's input): only then may it hold a NUL.
  bool nul_allowed = false;
};

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;  // in reading order
  RunKind kind;
  // Calls that share the value of this argument run one after another, in the order sent.
  std::optional<std::string> serial_key;
};

// The commands the back-end offers its pages: the 51 of the program and the pages'
// acknowledgement of pane output.
const std::vector<CommandSpec>& command_catalogue();
const CommandSpec* find_command(std::string_view name);

}  // namespace qm
