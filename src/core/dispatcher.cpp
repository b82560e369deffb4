#include "core/dispatcher.hpp"

#include <exception>
#include <stdexcept>

#include "core/command_error.hpp"

namespace qm {

std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

void Dispatcher::add(const std::string& name, Handler handler) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("not a catalogue command: " + name);
  add(*spec, std::move(handler));
}

void Dispatcher::add(CommandSpec spec, Handler handler) {
  std::string name = spec.name;
  routes_.insert_or_assign(std::move(name), std::make_shared<const Route>(Route{std::move(spec), std::move(handler)}));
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

  const std::optional<std::string>& serial_key = route->spec.serial_key;
  std::optional<std::string> serial_value;
  if (serial_key && !payload.is_bytes && payload.value.is_object() && payload.value.contains(*serial_key) &&
      payload.value.at(*serial_key).is_string()) {
    serial_value = *serial_key + "\x1f" + payload.value.at(*serial_key).get<std::string>();
  }

  auto task = [this, route, payload = std::move(payload), respond = std::move(respond)] {
    if (route->spec.kind == RunKind::TaskBlocking) {
      CommandResult result;
      runtime_.run_blocking([&] { result = run(*route, payload); });
      respond(std::move(result));
    } else {
      respond(run(*route, payload));
    }
  };

  // Calls that name the same pane (or settings key) keep the order in which they were sent.
  if (serial_value) {
    run_serial(*serial_value, std::move(task));
  } else {
    runtime_.spawn(std::move(task));
  }
  return true;
}

void Dispatcher::run_serial(const std::string& key, std::function<void()> job) {
  std::lock_guard lock(serial_mutex_);
  auto& queue = serial_queues_[key];
  queue.push_back(std::move(job));
  if (queue.size() > 1) return;  // the running job starts this one when it ends

  runtime_.spawn([this, key] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard inner(serial_mutex_);
        next = std::move(serial_queues_[key].front());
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
  });
}

void Dispatcher::call(const std::string& name, CommandPayload payload, Responder respond) {
  auto shared = std::make_shared<Responder>(std::move(respond));
  if (!dispatch(name, std::move(payload), [shared](CommandResult r) { (*shared)(std::move(r)); })) {
    (*shared)(CommandResult::failure(not_found_text(name)));
  }
}

}  // namespace qm
