/*
 * Fills a server folder's node_modules with npm packages, going through a cache shared by
 * projects. The manifest and lockfile are hashed to name a cache entry, and the hash is signed
 * with the machine's key to give a mark. That mark is looked for in the server folder, then in the
 * cache entry, and npm runs only when both lack it. New files are built in temporary folders and
 * renamed into place. Helpers report failure by throwing, and install_mcp_server_packages turns
 * that into a returned text and an error file.
 */
#include "agents/mcp_install.hpp"

#include <glib.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "agents/project_files.hpp"
#include "core/app_handle.hpp"
#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/folders.hpp"
#include "platform/run_captured.hpp"

namespace qm::agents {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFailedToRun = "Failed to run npm install for the project-local MCP server: ";
// 8 x 1,048,576 = 8,388,608, the output cap handed to run_captured.
constexpr std::size_t kNpmOutputCap = 8u << 20;

// Carries a finished message, which the outer catch passes on unchanged; other exceptions get
// kFailedToRun put in front.
class InstallFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's text; empty when it is missing, not a regular file or larger than 4 KiB.
std::string read_small_file(const fs::path& file) {
  try {
    return filesystem::read_regular_file(file.string(), 4096);
  } catch (const CommandError&) {
    // Callers treat empty text as no key or no mark, which leads to making a new one.
    return {};
  }
}

void write_private_file(const fs::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Checked after close because buffered bytes may fail only then; an earlier failure to open or
  // write still shows here.
  if (!out) throw InstallFailed(kFailedToRun + ("cannot write " + lossy_utf8(file.string())) + "\n");
}

std::string sha256_hex(std::string_view data) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string text(hex);
  g_free(hex);
  return text;
}

// The machine's install secret, made once (0600) in the cache folder.
std::string install_key(const fs::path& root) {
  const fs::path file = root / "install.key";
  std::string key = read_small_file(file);
  // A SHA-256 in hex has exactly 64 characters, so a missing, cut or longer file is replaced.
  if (key.size() == 64) return key;
  unsigned char random[32];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    throw InstallFailed(std::string(kFailedToRun) + "no random bytes for the install key\n");
  }
  key = sha256_hex(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  try {
    filesystem::replace_through_rename(file, key, 0600);
  } catch (const std::exception&) {
    throw InstallFailed(kFailedToRun + ("cannot write " + lossy_utf8(file.string())) + "\n");
  }
  // Two opens at once: the key on disk wins.
  const std::string kept = read_small_file(file);
  // Falls back to the key made here if the file cannot be read back whole.
  return kept.size() == 64 ? kept : key;
}

// The mark depends on both the key and the hash, so a folder installed under another machine's key
// does not match. It is 18 + 64 + 1 = 83 bytes with its newline, well within read_small_file's
// limit.
std::string mark_for(const std::string& key, const std::string& lock_hash) {
  gchar* hex = g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size(),
                                       reinterpret_cast<const guchar*>(lock_hash.data()), lock_hash.size());
  std::string text = std::string("quillmoor-install ") + hex + "\n";
  g_free(hex);
  return text;
}

// lstat does not follow links, so a link to a folder answers false, as does a missing path.
bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder is tested first, so a mark is not read through a linked node_modules. A missing mark
// reads as empty and cannot equal a real one.
bool bears_mark(const fs::path& node_modules, const std::string& mark) {
  return is_real_folder(node_modules) && read_small_file(node_modules / kInstallMarkFile) == mark;
}

std::string npm_report(const char* headline, const platform::CapturedRun& run) {
  return std::string(headline) + "\n\nstdout:\n" + lossy_utf8(run.out) + "\n\nstderr:\n" + lossy_utf8(run.err) + "\n";
}

// mkdtemp writes the chosen name over the six X's, so the pattern must be writable and afterwards
// holds the path. The parent must exist.
fs::path make_temp_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    throw InstallFailed(kFailedToRun + std::system_category().message(errno) + "\n");
  }
  return pattern;
}

// Runs npm in a fresh private folder and keeps the result as the cache entry.
void install_into_cache(const fs::path& root, const fs::path& entry, std::string_view package_json,
                        std::string_view lockfile, const std::string& mark, const McpInstallOptions& options) {
  // Made beside the entry, so the rename below stays within one folder.
  const fs::path work = make_temp_folder(root, ".work-");
  const filesystem::RemovedAtEnd cleanup{work};
  write_private_file(work / "package.json", package_json);
  write_private_file(work / "package-lock.json", lockfile);

  // Called only when npm is about to start, not when the cache or the server folder already
  // matches.
  if (options.on_npm_start) options.on_npm_start();
  platform::RunOptions run_options;
  run_options.timeout = options.timeout;
  run_options.output_cap = kNpmOutputCap;
  platform::CapturedRun run;
  try {
    // From the lockfile only (every package pinned with its integrity hash); error lines kept.
    run = platform::run_captured("npm", {"ci", "--no-audit", "--no-fund", "--loglevel=error"}, work, run_options);
  } catch (const std::system_error& e) {
    // Must come before the std::exception handler, its base class, to show the system's text
    // alone.
    throw InstallFailed(kFailedToRun + e.code().message() + "\n");
  } catch (const std::exception& e) {
    throw InstallFailed(kFailedToRun + std::string(e.what()) + "\n");
  }
  if (run.end == platform::RunEnd::TimedOut) {
    // Whole minutes only: 600,000 ms reads as "10 minutes", while 500 ms gives 0 and is shown as
    // "500 ms".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(options.timeout).count();
    const std::string limit = minutes > 0 ? std::to_string(minutes) + " minutes"
                                          : std::to_string(options.timeout.count()) + " ms";
    throw InstallFailed(npm_report(("npm install for the project-local MCP server did not finish within " + limit +
                                    " and was stopped.").c_str(),
                                   run));
  }
  if (run.exit_code != 0 || run.end != platform::RunEnd::Exited) {
    throw InstallFailed(npm_report("npm install failed for the project-local MCP server.", run));
  }
  // A zero exit status does not prove that the folder exists, and the mark is written into it
  // next.
  if (!is_real_folder(work / "node_modules")) {
    throw InstallFailed(npm_report("npm install for the project-local MCP server made no node_modules folder.", run));
  }
  // Written only after npm has succeeded, so a half-finished folder never bears the mark.
  write_private_file(work / "node_modules" / kInstallMarkFile, mark);
  std::error_code ec;
  fs::remove(work / "package.json", ec);
  fs::remove(work / "package-lock.json", ec);
  // A rename cannot replace a folder that has contents, so a stale entry goes first. Errors from
  // the removals are overwritten in ec; the rename's result is the one that counts.
  fs::remove_all(entry, ec);
  fs::rename(work, entry, ec);
  // Another open may have kept the same install meanwhile: either one will do.
  if (ec && !bears_mark(entry / "node_modules", mark)) {
    throw InstallFailed(kFailedToRun + ec.message() + "\n");
  }
}

// Copies the cache entry's node_modules in beside the old one, then swaps it in.
void place_install(const fs::path& cached, const fs::path& server_folder) {
  // Copying happens inside the server folder because the cache may be on another file system,
  // where a rename would fail.
  const fs::path incoming = make_temp_folder(server_folder, ".node_modules-");
  const filesystem::RemovedAtEnd cleanup{incoming};
  std::error_code ec;
  // Links inside the packages are copied as links, not as the files they point to.
  fs::copy(cached, incoming / "node_modules", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  const fs::path target = server_folder / "node_modules";
  // The old node_modules is touched only once the copy is complete.
  if (!ec) {
    // Whatever had the name goes: a link is removed itself, never followed.
    fs::remove_all(target, ec);
  }
  if (!ec) fs::rename(incoming / "node_modules", target, ec);
  if (ec) throw InstallFailed(kFailedToRun + ec.message() + "\n");
}

void leave_install_error(const fs::path& server_folder, const std::string& text) {
  try {
    write_project_file(server_folder / kInstallErrorFile, text, kInstallErrorFile);
  } catch (...) {
    // The install never fails the open, and neither does its report.
  }
}

}  // namespace

McpInstallOptions default_mcp_install_options() {
  McpInstallOptions options;
  const fs::path cache = resolve_app_paths().cache_dir;
  // Otherwise cache_dir keeps its default; an empty one makes the install answer with an error.
  if (!cache.empty()) options.cache_dir = cache;
  return options;
}

// Answers nothing on success, or the full error text. Standard exceptions do not leave this
// function.
std::optional<std::string> install_mcp_server_packages(const fs::path& server_folder, std::string_view package_json,
                                                       std::string_view lockfile, const McpInstallOptions& options) {
  try {
    if (options.cache_dir.empty()) {
      throw InstallFailed(std::string(kFailedToRun) + "no cache folder (neither XDG_CACHE_HOME nor HOME is set)\n");
    }
    const fs::path root = options.cache_dir / "mcp-server";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) throw InstallFailed(kFailedToRun + ec.message() + "\n");

    // The zero byte marks where one text ends: without it, "ab" with "c" would hash the same as
    // "a" with "bc".
    const std::string lock_hash = sha256_hex(std::string(package_json) + '\0' + std::string(lockfile));
    const std::string mark = mark_for(install_key(root), lock_hash);
    const fs::path node_modules = server_folder / "node_modules";
    // The same two texts were already installed under this key, so neither cache nor npm is
    // needed.
    if (bears_mark(node_modules, mark)) return std::nullopt;

    const fs::path entry = root / lock_hash;
    if (!bears_mark(entry / "node_modules", mark)) install_into_cache(root, entry, package_json, lockfile, mark, options);
    place_install(entry / "node_modules", server_folder);
  } catch (const InstallFailed& e) {
    leave_install_error(server_folder, e.what());
    return std::string(e.what());
  } catch (const std::exception& e) {
    const std::string text = kFailedToRun + lossy_utf8(e.what()) + "\n";
    leave_install_error(server_folder, text);
    return text;
  }
  ::unlink((server_folder / kInstallErrorFile).c_str());
  return std::nullopt;
}

}  // namespace qm::agents
