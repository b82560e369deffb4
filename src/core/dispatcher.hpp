#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/catalogue.hpp"
#include "core/command_args.hpp"
#include "core/json.hpp"
#include "core/task_runtime.hpp"

namespace qm {

// The one answer of a call: a JSON value or an error text.
struct CommandResult {
  bool ok = true;
  json value;
  std::string error;

  static CommandResult success(json v) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string e) { return {false, json(), std::move(e)}; }
};

// Answers the page's call once; may be called from any thread.
using Responder = std::function<void(CommandResult)>;
// A command's work: its value, or a thrown CommandError (any other exception's text also reaches
// the page). A TaskBlocking handler runs on the blocking pool, start to answer.
using Handler = std::function<json(const CommandArgs&)>;
// The order key of a call, from the arguments as sent (not yet checked): calls with one key run
// one after another in the order they were sent; none runs the call on its own.
using SerialKeyOf = std::function<std::optional<std::string>(const json& args)>;

class Dispatcher {
 public:
  explicit Dispatcher(TaskRuntime& runtime) : runtime_(runtime) {}

  // Routes are added before the first call (they are not guarded against concurrent calls).
  // Routes a catalogue command to its handler.
  void add(const std::string& name, Handler handler);
  // Routes a catalogue command whose calls are ordered by a key made from their arguments (the
  // file they write, say), instead of the catalogue's serial argument.
  void add(const std::string& name, Handler handler, SerialKeyOf serial_key_of);
  // Routes a command that is not in the catalogue (the program's own extras).
  void add(CommandSpec spec, Handler handler);
  bool routes(const std::string& name) const { return routes_.contains(name); }
  // The order key of calls whose catalogue serial argument `argument` is `value`: a route added
  // with a SerialKeyOf that answers it waits for those calls.
  static std::string argument_order_key(const std::string& argument, const std::string& value);

  // Answers the call (now for a synchronous command, later from a task otherwise) and returns
  // true; returns false without answering when no handler has the name.
  bool dispatch(const std::string& name, CommandPayload payload, Responder respond);

  // dispatch, with "Command NAME not found" answered for an unknown name.
  void call(const std::string& name, CommandPayload payload, Responder respond);

 private:
  struct Route {
    CommandSpec spec;
    Handler handler;
    SerialKeyOf serial_key_of;
  };
  static std::optional<std::string> serial_key(const Route& route, const CommandPayload& payload);
  struct SerialJob {
    std::function<void()> run;
    bool blocking = false;  // runs on the blocking pool
  };
  static CommandResult run(const Route& route, const CommandPayload& payload);
  void run_serial(const std::string& key, SerialJob job);
  void start_serial_runner(const std::string& key, bool blocking);
  void run_serial_queue(const std::string& key, bool blocking);

  TaskRuntime& runtime_;
  // Shared, so that a running task keeps its route even if the name is routed anew.
  std::map<std::string, std::shared_ptr<const Route>, std::less<>> routes_;
  std::mutex serial_mutex_;
  std::map<std::string, std::deque<SerialJob>> serial_queues_;
};

std::string not_found_text(const std::string& name);

}  // namespace qm
