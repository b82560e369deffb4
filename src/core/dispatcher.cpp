#include "core/dispatcher.hpp"

#include <exception>
#include <stdexcept>

#include "core/command_error.hpp"
#include "core/utf8.hpp"

namespace qm {

std::string not_found_text(const std::string& name) { return "Command " + cut_for_message(name) + " not found"; }

void Dispatcher::add(const std::string& name, Handler handler) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("not a catalogue command: " + name);
  add(*spec, std::move(handler));
}

void Dispatcher::add(const std::string& name, Handler handler, SerialKeyOf serial_key_of) {
  add(name, std::move(handler));
  auto& route = routes_.at(name);
  route = std::make_shared<const Route>(Route{route->spec, route->handler, std::move(serial_key_of)});
}

void Dispatcher::add(CommandSpec spec, Handler handler) {
  std::string name = spec.name;
  routes_.insert_or_assign(std::move(name),
                           std::make_shared<const Route>(Route{std::move(spec), std::move(handler), {}}));
}

std::optional<std::string> Dispatcher::serial_key(const Route& route, const CommandPayload& payload) {
  if (payload.is_bytes || !payload.value.is_object()) return std::nullopt;
  if (route.serial_key_of) {
    try {
      return route.serial_key_of(payload.value);
    } catch (const std::exception&) {
      return std::nullopt;  // unordered; the arguments' own check answers the call
    }
  }
  const std::optional<std::string>& key = route.spec.serial_key;
  if (!key || !payload.value.contains(*key) || !payload.value.at(*key).is_string()) return std::nullopt;
  return argument_order_key(*key, payload.value.at(*key).get<std::string>());
}

std::string Dispatcher::argument_order_key(const std::string& argument, const std::string& value) {
  return argument + "\x1f" + value;
}

CommandResult Dispatcher::run(const Route& route, const CommandPayload& payload) {
  try {
    CommandArgs args = CommandArgs::read(route.spec, payload);
    json value = route.handler(args);
    return CommandResult::success(std::move(value));
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  } catch (...) {
    return CommandResult::failure("command failed");
  }
}

bool Dispatcher::dispatch(const std::string& name, CommandPayload payload, Responder respond) {
  auto it = routes_.find(name);
  if (it == routes_.end()) return false;
  std::shared_ptr<const Route> route = it->second;

  if (route->spec.kind == RunKind::Sync) {
    respond(run(*route, payload));
    return true;
  }

  const std::optional<std::string> serial_value = serial_key(*route, payload);

  // A blocking command runs whole on the blocking pool: no worker of the task pool waits for it,
  // so a slow keyring or outside tool never holds up typing or saves.
  const bool blocking = route->spec.kind == RunKind::TaskBlocking;
  auto task = [route, payload = std::move(payload), respond = std::move(respond)] { respond(run(*route, payload)); };

  // Calls that name the same pane, settings key or file keep the order in which they were sent.
  if (serial_value) {
    run_serial(*serial_value, {std::move(task), blocking});
  } else if (blocking) {
    runtime_.spawn_blocking(std::move(task));
  } else {
    runtime_.spawn(std::move(task));
  }
  return true;
}

void Dispatcher::run_serial(const std::string& key, SerialJob job) {
  std::lock_guard lock(serial_mutex_);
  auto& queue = serial_queues_[key];
  const bool blocking = job.blocking;
  queue.push_back(std::move(job));
  if (queue.size() > 1) return;  // the running job starts this one when it ends
  start_serial_runner(key, blocking);
}

void Dispatcher::start_serial_runner(const std::string& key, bool blocking) {
  auto runner = [this, key, blocking] { run_serial_queue(key, blocking); };
  if (blocking) {
    runtime_.spawn_blocking(std::move(runner));
  } else {
    runtime_.spawn(std::move(runner));
  }
}

// Runs the key's jobs in order on one pool; a job that belongs to the other pool moves the rest
// of the queue there.
void Dispatcher::run_serial_queue(const std::string& key, bool blocking) {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard inner(serial_mutex_);
      auto& front = serial_queues_[key].front();
      if (front.blocking != blocking) {
        start_serial_runner(key, front.blocking);
        return;
      }
      next = std::move(front.run);
    }
    try {
      next();
    } catch (...) {
      // A failing responder must not stall the calls queued behind it.
    }
    std::lock_guard inner(serial_mutex_);
    auto& q = serial_queues_[key];
    q.pop_front();
    if (q.empty()) {
      serial_queues_.erase(key);
      return;
    }
  }
}

void Dispatcher::call(const std::string& name, CommandPayload payload, Responder respond) {
  auto shared = std::make_shared<Responder>(std::move(respond));
  if (!dispatch(name, std::move(payload), [shared](CommandResult r) { (*shared)(std::move(r)); })) {
    (*shared)(CommandResult::failure(not_found_text(name)));
  }
}

}  // namespace qm
