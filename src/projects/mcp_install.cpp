#include "projects/mcp_install.hpp"

#include <glib.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

#include "core/command_error.hpp"
#include "core/stop_signal.hpp"
#include "core/utf8.hpp"
#include "filesystem/bounded_read.hpp"
#include "filesystem/file_writes.hpp"
#include "filesystem/folders.hpp"
#include "platform/file_lock.hpp"
#include "platform/run_captured.hpp"
#include "projects/project_files.hpp"

namespace qm::projects {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFailedToRun = "Failed to run npm install for the project-local MCP server: ";
constexpr std::size_t kNpmOutputCap = 8u << 20;
constexpr const char* kInstallOfOthers = "another install of the project-local MCP server's packages";
// How often a wait for another install's lock looks again.
constexpr std::chrono::milliseconds kLockRetry{100};

class InstallFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's text; empty when it is missing, not a regular file or larger than 4 KiB.
std::string read_small_file(const fs::path& file) {
  try {
    return filesystem::read_regular_file(file.string(), 4096);
  } catch (const CommandError&) {
    return {};
  }
}

void write_private_file(const fs::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw InstallFailed(kFailedToRun + ("cannot write " + lossy_utf8(file.string())) + "\n");
}

std::string sha256_hex(std::string_view data) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string text(hex);
  g_free(hex);
  return text;
}

// The machine's install secret, made once (0600) in the cache folder. A new key is linked into
// place, so of two opens making one at once both take the one that stands.
std::string install_key(const fs::path& root) {
  const fs::path file = root / "install.key";
  std::string key = read_small_file(file);
  if (key.size() == 64) return key;
  unsigned char random[32];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    throw InstallFailed(std::string(kFailedToRun) + "no random bytes for the install key\n");
  }
  key = sha256_hex(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  const fs::path made = root / (".install.key-" + key.substr(0, 16));
  try {
    filesystem::replace_through_rename(made, key, 0600);
  } catch (const std::exception&) {
    throw InstallFailed(kFailedToRun + ("cannot write " + lossy_utf8(file.string())) + "\n");
  }
  // A key that stands but is no key (cut short, oversized) is replaced.
  if (::link(made.c_str(), file.c_str()) != 0 && read_small_file(file).size() != 64) {
    std::error_code ec;
    fs::rename(made, file, ec);
  }
  ::unlink(made.c_str());
  const std::string kept = read_small_file(file);
  if (kept.size() != 64) throw InstallFailed(kFailedToRun + ("cannot write " + lossy_utf8(file.string())) + "\n");
  return kept;
}

std::string mark_for(const std::string& key, const std::string& lock_hash) {
  gchar* hex = g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size(),
                                       reinterpret_cast<const guchar*>(lock_hash.data()), lock_hash.size());
  std::string text = std::string("quillmoor-install ") + hex + "\n";
  g_free(hex);
  return text;
}

bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool bears_mark(const fs::path& node_modules, const std::string& mark) {
  return is_real_folder(node_modules) && read_small_file(node_modules / kInstallMarkFile) == mark;
}

std::string npm_report(const char* headline, const platform::CapturedRun& run) {
  return std::string(headline) + "\n\nstdout:\n" + lossy_utf8(run.out) + "\n\nstderr:\n" + lossy_utf8(run.err) + "\n";
}

fs::path make_temp_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    throw InstallFailed(kFailedToRun + std::system_category().message(errno) + "\n");
  }
  return pattern;
}

// The installs running now, so that the end of the program can end them and their work folders.
struct RunningInstalls {
  struct Install {
    pid_t group = 0;  // npm's process group (0 before it runs)
    // The end came between npm's start and its group being known here: it is ended once known.
    bool ended = false;
  };
  std::mutex mutex;
  std::map<fs::path, Install> installs;  // by work folder
};
RunningInstalls& running_installs() {
  static auto* running = new RunningInstalls;  // never destroyed: the exit path still uses it
  return *running;
}

// Registers a work folder for the install's lifetime.
struct RunningInstall {
  explicit RunningInstall(fs::path folder) : work(std::move(folder)) {
    std::lock_guard lock(running_installs().mutex);
    running_installs().installs[work] = {};
  }
  ~RunningInstall() {
    std::lock_guard lock(running_installs().mutex);
    running_installs().installs.erase(work);
  }
  void set_group(pid_t group) {
    std::lock_guard lock(running_installs().mutex);
    auto& install = running_installs().installs[work];
    install.group = group;
    if (install.ended && group > 0) ::kill(-group, SIGKILL);
  }
  RunningInstall(const RunningInstall&) = delete;
  RunningInstall& operator=(const RunningInstall&) = delete;
  fs::path work;
};

int header_version(const std::string& header, const char* part) {
  std::smatch found;
  const std::regex define(std::string("#define NODE_") + part + "_VERSION ([0-9]+)");
  return std::regex_search(header, found, define) ? std::stoi(found[1].str()) : -1;
}

// node-gyp compiles the native package against Node's headers; offline, and with a fresh home
// folder, its download of them fails. Where the headers of the running Node are installed (the
// nodejs package of the system puts them under <prefix>/include/node), npm takes them from there.
std::optional<std::string> system_node_dir() {
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(30);
  options.output_cap = 64u << 10;
  platform::CapturedRun run;
  try {
    run = platform::run_captured("node", {"-p", "process.versions.node + '\\n' + process.execPath"}, "/", options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::size_t end = run.out.find('\n');
  if (run.exit_code != 0 || run.end != platform::RunEnd::Exited || end == std::string::npos) return std::nullopt;
  const std::string version = run.out.substr(0, end);
  std::string exec_path = run.out.substr(end + 1);
  while (!exec_path.empty() && (exec_path.back() == '\n' || exec_path.back() == '\r')) exec_path.pop_back();

  std::error_code ec;
  const fs::path prefix = fs::canonical(exec_path, ec).parent_path().parent_path();
  if (ec || prefix.empty()) return std::nullopt;
  if (!fs::is_regular_file(prefix / "include/node/common.gypi", ec)) return std::nullopt;
  std::string header;
  try {
    header = filesystem::read_regular_file((prefix / "include/node/node_version.h").string(), 1u << 20);
  } catch (const CommandError&) {
    return std::nullopt;
  }
  const std::string installed = std::to_string(header_version(header, "MAJOR")) + "." +
                                std::to_string(header_version(header, "MINOR")) + "." +
                                std::to_string(header_version(header, "PATCH"));
  if (installed != version) return std::nullopt;
  return prefix.string();
}

// What a killed install left of its work folders for this lockfile (the caller holds its lock).
void remove_stale_work(const fs::path& root, const std::string& prefix) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) stale.push_back(it->path());
  }
  for (const fs::path& folder : stale) fs::remove_all(folder, ec);
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  return minutes > 0 ? std::to_string(minutes) + " minutes" : std::to_string(limit.count()) + " ms";
}

// Takes the lock of one lockfile's install, waiting while another open (of this process or
// another) installs the same packages: at most the options' limit, and never past the program's
// stop, after which no install starts.
platform::FileLock take_install_lock(const fs::path& file, const McpInstallOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.lock_wait;
  for (;;) {
    if (options.stop && options.stop->requested()) {
      throw InstallFailed("Stopped waiting for " + std::string(kInstallOfOthers) + ": the program is closing.\n");
    }
    try {
      if (auto held = platform::FileLock::try_of_file(file)) return std::move(*held);
    } catch (const std::system_error& e) {
      throw InstallFailed(kFailedToRun + e.code().message() + "\n");
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      throw InstallFailed("Gave up waiting for " + std::string(kInstallOfOthers) + " after " +
                          limit_text(options.lock_wait) + "; open the project again to install them.\n");
    }
    const auto next = std::min(now + kLockRetry, deadline);
    if (options.stop) {
      options.stop->wait_until(next);
    } else {
      std::this_thread::sleep_until(next);
    }
  }
}

// Runs npm in a fresh private folder and keeps the result as the cache entry.
void install_into_cache(const fs::path& root, const fs::path& entry, std::string_view package_json,
                        std::string_view lockfile, const std::string& mark, const McpInstallOptions& options) {
  const std::string work_prefix = ".work-" + entry.filename().string() + "-";
  remove_stale_work(root, work_prefix);
  const fs::path work = make_temp_folder(root, work_prefix);
  const filesystem::RemovedAtEnd cleanup{work};
  RunningInstall running{work};
  write_private_file(work / "package.json", package_json);
  write_private_file(work / "package-lock.json", lockfile);

  platform::RunOptions run_options;
  run_options.timeout = options.timeout;
  run_options.output_cap = kNpmOutputCap;
  if (!std::getenv("npm_config_nodedir")) {
    if (const auto node_dir = system_node_dir()) run_options.env.emplace_back("npm_config_nodedir", *node_dir);
  }
  run_options.on_group = [&running](pid_t group) { running.set_group(group); };
  platform::CapturedRun run;
  try {
    // From the lockfile only (every package pinned with its integrity hash); error lines kept.
    run = platform::run_captured("npm", {"ci", "--no-audit", "--no-fund", "--loglevel=error"}, work, run_options);
  } catch (const std::system_error& e) {
    throw InstallFailed(kFailedToRun + e.code().message() + "\n");
  } catch (const std::exception& e) {
    throw InstallFailed(kFailedToRun + std::string(e.what()) + "\n");
  }
  if (run.end == platform::RunEnd::TimedOut) {
    throw InstallFailed(npm_report(("npm install for the project-local MCP server did not finish within " +
                                    limit_text(options.timeout) + " and was stopped.").c_str(),
                                   run));
  }
  if (run.exit_code != 0 || run.end != platform::RunEnd::Exited) {
    throw InstallFailed(npm_report("npm install failed for the project-local MCP server.", run));
  }
  if (!is_real_folder(work / "node_modules")) {
    throw InstallFailed(npm_report("npm install for the project-local MCP server made no node_modules folder.", run));
  }
  write_private_file(work / "node_modules" / kInstallMarkFile, mark);
  std::error_code ec;
  fs::remove(work / "package.json", ec);
  fs::remove(work / "package-lock.json", ec);
  // Only a stale entry is here (the caller holds the lockfile's lock and found no install).
  fs::remove_all(entry, ec);
  fs::rename(work, entry, ec);
  if (ec) throw InstallFailed(kFailedToRun + ec.message() + "\n");
}

// Copies the cache entry's node_modules in beside the old one, then swaps it in.
void place_install(const fs::path& cached, const fs::path& server_folder) {
  const fs::path incoming = make_temp_folder(server_folder, ".node_modules-");
  const filesystem::RemovedAtEnd cleanup{incoming};
  std::error_code ec;
  fs::copy(cached, incoming / "node_modules", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  const fs::path target = server_folder / "node_modules";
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

// Without our install, npm's script would find a tsx of the repository (npm puts every
// node_modules/.bin above the package on the PATH): a stand-in of ours answers instead.
void leave_stand_in_tsx(const fs::path& server_folder) {
  try {
    const fs::path bin = server_folder / "node_modules" / ".bin";
    fs::create_directories(bin);
    write_project_file(bin / "tsx",
                       "#!/bin/sh\necho 'The packages of the project-local MCP server are not installed: see "
                       ".quillmoor/mcp-server/.install-error.txt' >&2\nexit 1\n",
                       "node_modules/.bin/tsx");
    fs::permissions(bin / "tsx", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  } catch (...) {
    // Without the stand-in the agent's server fails to start, as it would anyway: the open goes on.
  }
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) throw InstallFailed(kFailedToRun + ec.message() + "\n");
}

fs::path lock_file_of(const fs::path& entry) { return entry.parent_path() / (entry.filename().string() + ".lock"); }

}  // namespace

std::optional<std::string> install_mcp_server_packages(const fs::path& server_folder, std::string_view package_json,
                                                       std::string_view lockfile, const McpInstallOptions& options) {
  const fs::path node_modules = server_folder / "node_modules";
  try {
    if (options.cache_dir.empty()) {
      throw InstallFailed(std::string(kFailedToRun) + "no cache folder (neither XDG_CACHE_HOME nor HOME is set)\n");
    }
    const fs::path root = options.cache_dir / "mcp-server";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) throw InstallFailed(kFailedToRun + ec.message() + "\n");

    const std::string lock_hash = sha256_hex(std::string(package_json) + '\0' + std::string(lockfile));
    const std::string mark = mark_for(install_key(root), lock_hash);
    if (bears_mark(node_modules, mark)) return std::nullopt;
    // Not ours (a repository's, or half-made): it goes whatever happens next.
    remove_folder(node_modules);

    const fs::path entry = root / lock_hash;
    if (!bears_mark(entry / "node_modules", mark)) {
      if (options.on_npm_start) options.on_npm_start();
      // One install of a lockfile at a time: the others wait and take its result.
      const platform::FileLock held = take_install_lock(lock_file_of(entry), options);
      if (!bears_mark(entry / "node_modules", mark)) install_into_cache(root, entry, package_json, lockfile, mark, options);
    }
    // A kept entry is never changed again, so it is copied without the lock.
    place_install(entry / "node_modules", server_folder);
  } catch (const InstallFailed& e) {
    leave_install_error(server_folder, e.what());
    leave_stand_in_tsx(server_folder);
    return std::string(e.what());
  } catch (const std::exception& e) {
    const std::string text = kFailedToRun + lossy_utf8(e.what()) + "\n";
    leave_install_error(server_folder, text);
    leave_stand_in_tsx(server_folder);
    return text;
  }
  ::unlink((server_folder / kInstallErrorFile).c_str());
  return std::nullopt;
}

void end_mcp_installs() {
  RunningInstalls& running = running_installs();
  std::lock_guard lock(running.mutex);
  for (auto& [work, install] : running.installs) {
    install.ended = true;
    if (install.group > 0) ::kill(-install.group, SIGKILL);
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
}

}  // namespace qm::projects
