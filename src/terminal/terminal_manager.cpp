#include "terminal/terminal_manager.hpp"

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/command_error.hpp"
#include "core/event_sink.hpp"
#include "platform/pty.hpp"
#include "terminal/pane_input.hpp"
#include "terminal/pane_output.hpp"
#include "terminal/shells.hpp"

namespace qm::terminal {
namespace {

// Process numbers count every successful spawn of the run, from 1.
std::atomic<std::uint64_t> next_process_id{1};

constexpr const char* kNoProcess = "No process for pane";
// A pty takes "\r" as the end of a typed line ("\r\n" would make two).
constexpr const char* kLineEnd = "\r";

// The page's emulator is what every pane program talks to, whatever terminal (if any) started us.
// The caller's variables come after these, so they may still choose otherwise.
EnvVars pane_env(const EnvVars& env) {
  EnvVars all = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

struct PaneRecord {
  // Declared in reverse, so that the writer is released first, then the child, the master, the texts.
  std::string shell;
  std::string cwd;
  std::shared_ptr<platform::PseudoTerminal> master;
  std::shared_ptr<platform::PtyChild> child;
  std::unique_ptr<PaneInput> writer;
  std::shared_ptr<PaneFlow> flow;
  std::shared_ptr<PaneHistory> history;
  std::uint64_t process_id = 0;
  platform::PtySize size;
  std::mutex mutex;  // the pane lock
};

// The threads of one pane process, kept so that shutdown can end and join them.
struct PaneThreads {
  std::string pane_id;
  std::thread forwarder;
  std::atomic<bool> finished{false};
  std::shared_ptr<platform::PtyChild> child;
  std::shared_ptr<platform::PseudoTerminal> pty;
  std::shared_ptr<PaneFlow> flow;
};

// Ends the program with its session, and whatever else holds its terminal (a program that started
// a session of its own but kept the terminal would keep the pane's output from ending).
void end_program(platform::PtyChild& child, platform::PseudoTerminal& pty) { platform::end_programs({{child, pty}}); }

// A pane that leaves the registry is read to its end whatever the page has acknowledged.
void kill_quietly(PaneRecord& record) {
  std::lock_guard pane(record.mutex);
  record.flow->release();
  try {
    end_program(*record.child, *record.master);
  } catch (...) {
    // The pane leaves the registry either way; its reader still sees the end once the program goes.
  }
}

void check_text(const char* what, const std::string& text) {
  if (text.find('\0') != std::string::npos) throw CommandError(std::string(what) + " holds a NUL character");
}

void check_command(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
                   const EnvVars& env) {
  check_text("The working folder", cwd);
  check_text("The program", program);
  for (const auto& arg : args) check_text("A program argument", arg);
  for (const auto& [name, value] : env) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
      throw CommandError("Invalid environment variable name: \"" + name + "\"");
    }
    check_text(("The environment variable " + name).c_str(), value);
  }
}

}  // namespace

struct TerminalManager::Shared {
  mutable std::mutex mutex;  // the map lock
  std::map<std::string, std::shared_ptr<PaneRecord>> panes;
  std::atomic<bool> stopping{false};
  std::atomic<bool> paced{false};

  std::mutex threads_mutex;
  std::list<std::shared_ptr<PaneThreads>> threads;

  std::shared_ptr<PaneRecord> take(const std::string& pane_id) {
    std::lock_guard lock(mutex);
    auto it = panes.find(pane_id);
    if (it == panes.end()) return nullptr;
    auto record = std::move(it->second);
    panes.erase(it);
    return record;
  }

  // Removal at the end of a pane's output: only while the pane id still names that process.
  void remove_if_current(const std::string& pane_id, std::uint64_t process_id) {
    std::shared_ptr<PaneRecord> removed;  // released after the map lock
    std::lock_guard lock(mutex);
    auto it = panes.find(pane_id);
    if (it == panes.end()) return;
    bool same;
    {
      std::lock_guard pane(it->second->mutex);
      same = it->second->process_id == process_id;
    }
    if (!same) return;
    removed = std::move(it->second);
    panes.erase(it);
  }

  // The programs of the pane's processes whose forwarders have not ended: one still running, or
  // one that ended leaving jobs in its session (the child's wait outlasts them).
  std::vector<std::pair<std::shared_ptr<platform::PtyChild>, std::shared_ptr<platform::PseudoTerminal>>> programs_of(
      const std::string& pane_id) {
    std::vector<std::pair<std::shared_ptr<platform::PtyChild>, std::shared_ptr<platform::PseudoTerminal>>> found;
    std::lock_guard lock(threads_mutex);
    for (const auto& t : threads) {
      if (t->pane_id == pane_id && t->child && t->pty) found.emplace_back(t->child, t->pty);
    }
    return found;
  }

  void join_finished_threads() {
    std::list<std::shared_ptr<PaneThreads>> done;
    {
      std::lock_guard lock(threads_mutex);
      for (auto it = threads.begin(); it != threads.end();) {
        auto next = std::next(it);
        if ((*it)->finished) done.splice(done.end(), threads, it);
        it = next;
      }
    }
    for (auto& t : done) t->forwarder.join();
  }
};

TerminalManager::TerminalManager() : shared_(std::make_shared<Shared>()) {}

TerminalManager::~TerminalManager() { end_all(); }

void TerminalManager::end_all() {
  Shared& s = *shared_;
  s.stopping = true;
  std::map<std::string, std::shared_ptr<PaneRecord>> panes;
  {
    std::lock_guard lock(s.mutex);
    panes.swap(s.panes);
  }
  std::list<std::shared_ptr<PaneThreads>> threads;
  std::vector<std::pair<std::shared_ptr<platform::PtyChild>, std::shared_ptr<platform::PseudoTerminal>>> live;
  {
    std::lock_guard lock(s.threads_mutex);
    threads.swap(s.threads);
    for (auto& t : threads) live.emplace_back(t->child, t->pty);  // empty once a forwarder has ended
  }
  for (auto& t : threads) t->flow->release();
  // Ended together: one walk of the process table for every pane.
  std::vector<platform::PtyProgram> ending;
  for (auto& [child, pty] : live) {
    if (child && pty) ending.push_back({*child, *pty});  // both are let go together when a forwarder ends
  }
  try {
    platform::end_programs(ending);
  } catch (...) {
    // Shutting down goes on: the interrupts below end every reader whether or not its program ended.
  }
  for (auto& [child, pty] : live) {
    if (child && pty) pty->interrupt();
  }
  panes.clear();
  for (auto& t : threads) t->forwarder.join();
}

void TerminalManager::spawn(EventSink& sink, const std::string& pane_id, const std::string& cwd,
                            const std::string& program, const std::vector<std::string>& args, const EnvVars& env,
                            platform::PtySize size) {
  Shared& s = *shared_;
  check_command(cwd, program, args, env);

  // The pane's earlier process leaves the registry and ends before the new terminal opens.
  if (auto earlier = s.take(pane_id)) kill_quietly(*earlier);
  s.join_finished_threads();

  std::shared_ptr<platform::PseudoTerminal> pty = platform::open_pseudo_terminal(size);
  std::shared_ptr<platform::PtyChild> child = pty->start({program, args, cwd, pane_env(env)});

  const std::uint64_t number = next_process_id.fetch_add(1);
  auto record = std::make_shared<PaneRecord>();
  record->shell = program;
  record->cwd = cwd;
  record->master = pty;
  record->child = child;
  record->writer = std::make_unique<PaneInput>(pty);
  record->flow = std::make_shared<PaneFlow>(s.paced.load());
  record->history = std::make_shared<PaneHistory>();
  record->process_id = number;
  record->size = size;

  std::shared_ptr<PaneRecord> displaced;
  {
    std::lock_guard lock(s.mutex);
    displaced = std::exchange(s.panes[pane_id], record);
  }
  // Only a spawn racing this one puts a record there; its program is ended, not orphaned.
  if (displaced) kill_quietly(*displaced);
  displaced.reset();

  emit_terminal_running(sink, pane_id, number, size);

  auto threads = std::make_shared<PaneThreads>();
  threads->pane_id = pane_id;
  threads->child = child;
  threads->pty = pty;
  threads->flow = record->flow;
  std::weak_ptr<Shared> weak = shared_;
  PaneOutputJob job;
  job.sink = &sink;
  job.pane_id = pane_id;
  job.process_id = number;
  job.pty = pty;
  job.child = child;
  job.flow = record->flow;
  job.history = record->history;
  job.stopping = [weak] {
    auto shared = weak.lock();
    return !shared || shared->stopping.load();
  };
  job.on_end = [weak, pane_id, number] {
    if (auto shared = weak.lock()) shared->remove_if_current(pane_id, number);
  };
  try {
    threads->forwarder = std::thread([job = std::move(job), state = threads.get(), weak]() mutable {
      forward_pty_output(std::move(job));
      // The terminal's descriptors close now, not at the next spawn that joins this thread.
      std::shared_ptr<platform::PseudoTerminal> pty;
      std::shared_ptr<platform::PtyChild> child;
      if (auto shared = weak.lock()) {
        std::lock_guard lock(shared->threads_mutex);
        pty = std::move(state->pty);
        child = std::move(state->child);
      }
      state->finished = true;
    });
  } catch (const std::system_error& e) {
    s.remove_if_current(pane_id, number);
    try {
      child->kill();
    } catch (...) {
      // The start's own failure is what the caller hears; the wait below reaps the program either way.
    }
    child->wait();
    throw platform::PtyError(std::string("Cannot start the pane's output thread: ") + e.what());
  }
  std::lock_guard lock(s.threads_mutex);
  s.threads.push_back(std::move(threads));
}

void TerminalManager::run_command(EventSink& sink, const std::string& pane_id, const std::string& command,
                                  const std::string& cwd, platform::PtySize size, const EnvVars& env) {
  const std::string line = command + kLineEnd;
  if (env.empty()) {
    std::shared_ptr<PaneRecord> record;  // released after the locks
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->panes.find(pane_id);
    if (it != shared_->panes.end()) {
      record = it->second;
      std::lock_guard pane(record->mutex);
      record->writer->write(line);
      return;
    }
  }
  spawn(sink, pane_id, cwd, login_shell(), {}, env, size);
  write(pane_id, line);
}

void TerminalManager::write(const std::string& pane_id, std::string_view input) {
  std::shared_ptr<PaneRecord> record;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->panes.find(pane_id);
    if (it == shared_->panes.end()) throw CommandError(kNoProcess);
    record = it->second;
  }
  std::lock_guard pane(record->mutex);
  record->writer->write(input);
}

void TerminalManager::resize(const std::string& pane_id, platform::PtySize size) {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->panes.find(pane_id);
  if (it == shared_->panes.end()) return;
  std::lock_guard pane(it->second->mutex);
  it->second->master->resize(size);
  it->second->size = size;
}

void TerminalManager::kill(const std::string& pane_id) {
  std::shared_ptr<PaneRecord> record = shared_->take(pane_id);
  // With the pane's program go the jobs that its ended programs left in their sessions.
  const auto programs = shared_->programs_of(pane_id);
  std::vector<platform::PtyProgram> ending;
  for (const auto& [child, pty] : programs) ending.push_back({*child, *pty});
  std::unique_lock<std::mutex> pane;
  if (record) {
    pane = std::unique_lock(record->mutex);
    record->flow->release();
    ending.push_back({*record->child, *record->master});
  }
  platform::end_programs(ending);
}

std::optional<std::string> TerminalManager::cwd(const std::string& pane_id) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->panes.find(pane_id);
  if (it == shared_->panes.end()) return std::nullopt;
  std::lock_guard pane(it->second->mutex);
  return it->second->cwd;
}

json TerminalManager::cwds() const {
  json result = json::object();
  std::lock_guard lock(shared_->mutex);
  for (const auto& [pane_id, record] : shared_->panes) {
    std::lock_guard pane(record->mutex);
    result[pane_id] = record->cwd;
  }
  return result;
}

json TerminalManager::live_panes() const {
  struct Live {
    std::string pane_id;
    std::uint64_t process_id;
    platform::PtySize size;
    std::shared_ptr<PaneHistory> history;
  };
  std::vector<Live> live;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [pane_id, record] : shared_->panes) {
      std::lock_guard pane(record->mutex);
      live.push_back({pane_id, record->process_id, record->size, record->history});
    }
  }
  // Copied outside the registry's lock: a pane's output goes on meanwhile, and its position says
  // where the copy ends.
  json result = json::array();
  for (const auto& pane : live) {
    auto kept = pane.history->kept();
    result.push_back({{"paneId", pane.pane_id},
                      {"processId", pane.process_id},
                      {"cols", pane.size.cols},
                      {"rows", pane.size.rows},
                      {"output", std::move(kept.text)},
                      {"outputEnd", kept.end}});
  }
  return result;
}

void TerminalManager::set_output_pacing(bool on) { shared_->paced = on; }

void TerminalManager::acknowledge_output(const std::string& pane_id, std::uint64_t process_id, std::size_t units) {
  std::shared_ptr<PaneFlow> flow;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->panes.find(pane_id);
    if (it == shared_->panes.end()) return;
    std::lock_guard pane(it->second->mutex);
    if (it->second->process_id != process_id) return;
    flow = it->second->flow;
  }
  flow->acknowledged(units);
}

void TerminalManager::clear_output_flow() {
  std::vector<std::shared_ptr<PaneFlow>> flows;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [pane_id, record] : shared_->panes) {
      std::lock_guard pane(record->mutex);
      flows.push_back(record->flow);
    }
  }
  for (auto& flow : flows) flow->clear();
}

}  // namespace qm::terminal
