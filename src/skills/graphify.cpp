/*
 * Adds a fixed section of instructions to a project's AGENTS.md and then runs the
 * nodesify-graphify program in the project root. The file is handled first and its failures throw,
 * so the program is not started unless the section is in place. A program that cannot be started
 * or that exits with an error is instead reported in the returned message, since the instructions
 * remain useful without it.
 */
#include "skills/graphify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/project_root.hpp"
#include "platform/fd.hpp"
#include "platform/run_captured.hpp"

namespace qm::skills {
namespace fs = std::filesystem;
using filesystem::fail_errno;

// The text must contain kSectionMarker, by which a later run knows that the section is there. Its
// leading line feed makes the blank line that parts it from the text above.
const std::string kGraphifySection =
    "\n"
    "## Graphify First\n"
    "\n"
    "This repository uses graphify to save context and avoid broad source reads.\n"
    "\n"
    "Before reading, searching, or summarizing broad project context:\n"
    "\n"
    "1. If `.graphify/` exists, refresh it first.\n"
    "   - On PowerShell, prefer `nodesify-graphify.cmd update .` because the `.ps1` shim may be blocked by execution "
    "policy.\n"
    "   - Otherwise use `nodesify-graphify update .`.\n"
    "2. Read `.graphify/graph_report.md` for compact architecture context.\n"
    "3. Prefer graph queries over broad file reads:\n"
    "   - `nodesify-graphify query \"<question>\"`\n"
    "   - `nodesify-graphify explain <node>`\n"
    "   - `nodesify-graphify path <A> <B>`\n"
    "4. Only open full source files when graphify does not contain enough detail for the current task.\n"
    "5. After modifying code, run `nodesify-graphify.cmd update .` or `nodesify-graphify update .` again so the graph "
    "stays current.\n"
    "\n"
    "For direct, narrow tasks where the exact file is already known, it is acceptable to open that file after the graph "
    "report has been checked.\n";

namespace {

constexpr const char* kHeaderLine = "# Codex Project Instructions\n";
constexpr const char* kSectionMarker = "## Graphify First";
constexpr const char* kProgram = "nodesify-graphify";
// 16 MiB (16 * 1,048,576 = 16,777,216 bytes), the size limit given to the read of AGENTS.md.
constexpr std::size_t kAgentsFileLimit = 16u << 20;

// Where AGENTS.md is written: the file at the root, or, when that is a link, its target, which
// must be a regular file inside the project.
fs::path agents_file_target(const fs::path& root) {
  const fs::path file = root / "AGENTS.md";
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    // A missing file is no error: the plain path is returned and the file is created there later.
    if (errno == ENOENT) return file;
    fail_errno(errno);
  }
  if (!S_ISLNK(st.st_mode)) return file;
  // realpath resolves the whole chain of links and allocates its result, which is freed once
  // copied. ENOENT here means a dangling link.
  char* real = ::realpath(file.c_str(), nullptr);
  if (!real) {
    if (errno == ENOENT) throw CommandError("AGENTS.md is a link to a missing file; left unchanged");
    fail_errno(errno);
  }
  const std::string target(real);
  std::free(real);
  // The closing slash keeps a sibling from matching: with root /work/app, /work/app2/AGENTS.md is
  // outside. A root of "/" already ends in one.
  const std::string prefix = root.string() == "/" ? "/" : root.string() + "/";
  if (target.compare(0, prefix.size(), prefix) != 0) {
    throw CommandError("AGENTS.md links to a file outside the project; left unchanged");
  }
  return target;
}

// Gives empty text for a missing file, which add_section treats like a blank one. Text that is not
// UTF-8 is refused, so such a file is not rewritten.
std::string read_agents_text(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    fail_errno(errno);
  }
  if (!S_ISREG(st.st_mode)) throw CommandError("AGENTS.md is not a regular file; left unchanged");
  std::string text = filesystem::read_regular_file(file.string(), kAgentsFileLimit, false);
  if (!is_valid_utf8(text)) throw CommandError("AGENTS.md is not UTF-8 text; left unchanged");
  return text;
}

void add_section(const fs::path& root) {
  const fs::path file = agents_file_target(root);
  const std::string text = read_agents_text(file);
  // The heading anywhere in the file counts as installed, so repeated runs add nothing, and an
  // existing section is left as it is, even if its wording differs.
  if (text.find(kSectionMarker) != std::string::npos) return;
  const std::string_view kept = trim_unicode_whitespace_end(text);
  std::string content;
  // Trailing whitespace is dropped so that exactly one blank line comes before the section:
  // "A\n\n\n" becomes "A\n" followed by the section's own "\n". A blank file gets the header line
  // instead.
  if (trim_unicode_whitespace(kept).empty()) {
    content = std::string(kHeaderLine) + kGraphifySection;
  } else {
    content = std::string(kept) + "\n" + kGraphifySection;
  }
  filesystem::replace_whole_file(file, content,
                                 {"AGENTS.md", [](filesystem::NotWritable) {
                                    throw CommandError("AGENTS.md is not a regular file; left unchanged");
                                  }});
}

struct RunOutcome {
  bool ok = false;
  std::string text;
};

// A program's output need not be UTF-8, so it is decoded with lossy_utf8 before it is trimmed and
// shown.
std::string decoded_trimmed(const std::string& bytes) {
  return std::string(trim_unicode_whitespace(lossy_utf8(bytes)));
}

// Follows links and accepts an entry of any type; a failed stat counts as nothing there.
bool anything_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

RunOutcome run_graphify(const fs::path& root, const std::string& program) {
  const fs::path graph = root / ".graphify";
  // Looks for the graph's files, not for .graphify itself, because the caller has just made that
  // folder. Either file selects "update"; with neither, the program is told to "run".
  const bool has_graph = anything_at(graph / "graph.json") || anything_at(graph / "db.sqlite");
  platform::CapturedRun run;
  try {
    run = platform::run_captured(program, {has_graph ? "update" : "run", "."}, root);
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT) return {false, "program not found"};
    return {false, e.code().message()};
  }
  if (run.exit_code == 0) {
    std::string message = decoded_trimmed(run.out);
    return {true, message.empty() ? "Graphify installed" : message};
  }
  std::string message = decoded_trimmed(run.err);
  // With nothing on the error stream the exit code is the only clue: code 2 gives "Graphify exited
  // with status exit code: 2".
  if (message.empty()) message = "Graphify exited with status exit code: " + std::to_string(run.exit_code);
  return {false, message};
}

}  // namespace

std::string install_graphify_in_project(const std::string& project_path) {
  const fs::path root = filesystem::project_root(project_path);
  add_section(root);
  filesystem::ensure_real_folder(root, ".graphify");
  RunOutcome run = run_graphify(root, kProgram);
  if (run.ok) return run.text;
  // Returned rather than thrown, because AGENTS.md has been dealt with by now.
  return "Graphify instructions were installed, but the graph command could not run: " + run.text;
}

}  // namespace qm::skills
