#pragma once
// The program's way from process entry to a running event loop with two windows.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/built_in_config.hpp"
#include "app/shell.hpp"

namespace qm {

class Application;

// Writes the message to standard error and ends the process with code 101.
[[noreturn]] void panic(std::string_view message);

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

// Builds the start-up record on a thread of its own with an 8 MiB stack and waits for it.
// Panics when the thread cannot start; a failure while building ends the process with code 101.
StartupRecord build_startup_record(const AssetTable& table);

// The ready event: every configured window marked for creation, in order, then the asset table's
// preparation, then the setup hook. Answers the failure text when a window cannot be made; the
// remaining windows and the setup hook are then skipped.
std::optional<std::string> on_ready(Shell& shell, const StartupRecord& record,
                                    const std::function<void()>& setup_hook);

// The whole start on a shell: the record, then the loop with the ready event and Application::setup.
void run_application(Shell& shell, Application& app, const AssetTable& table);

}  // namespace qm
