/*
 * Keeps each provider account's variables as one JSON text in the credential store, behind three
 * dispatcher commands. They all derive the entry's name from accountId in the same way, so what
 * one stores the others find.
 */
#include "agents/provider_secrets.hpp"

#include "core/app_handle.hpp"
#include "core/command_error.hpp"
#include "core/json_limits.hpp"

namespace qm::agents {
namespace {

// An empty id is refused, since it would leave the bare prefix as the entry's name.
std::string account_of(const CommandArgs& args) {
  std::string id = args.text("accountId");
  if (id.empty()) throw CommandError("Provider account id is required");
  return provider_secret_account(id);
}

// The stored variables; only string members count. The parser's own message is not passed on,
// since it quotes the text it read.
json parse_env(const std::string& text) {
  json parsed = parse_json_limited<json>(text);
  if (!parsed.is_object()) throw CommandError("Stored provider account secrets are unreadable");
  json env = json::object();
  for (const auto& [name, value] : parsed.items()) {
    // For example, {"A":"x","B":1} gives {"A":"x"}.
    if (value.is_string()) env[name] = value;
  }
  return env;
}

}  // namespace

std::string provider_secret_account(const std::string& account_id) { return "provider-account:" + account_id; }

// The handlers keep a reference to the store, so it must outlive the dispatcher's use of them.
void register_provider_secret_commands(Dispatcher& dispatcher, platform::CredentialStore& store) {
  const ArgSpec account_id{"accountId", ArgType::Text, false};

  dispatcher.add(CommandSpec{"set_provider_account_secrets", {account_id, {"env", ArgType::TextMap, false}},
                             RunKind::TaskBlocking, "accountId"},
                 [&store](const CommandArgs& args) {
                   std::string account = account_of(args);
                   // The given map is stored as it is, without merging in variables saved earlier.
                   store.set_secret(kAppIdentifier, account, args.value("env").dump());
                   return json();
                 });

  dispatcher.add(CommandSpec{"get_provider_account_secrets", {account_id}, RunKind::TaskBlocking, "accountId"},
                 [&store](const CommandArgs& args) {
                   auto secret = store.get_secret(kAppIdentifier, account_of(args));
                   // An account with nothing stored gives an empty object, not an error.
                   return secret ? parse_env(*secret) : json::object();
                 });

  dispatcher.add(CommandSpec{"delete_provider_account_secrets", {account_id}, RunKind::TaskBlocking, "accountId"},
                 [&store](const CommandArgs& args) {
                   store.delete_secret(kAppIdentifier, account_of(args));
                   return json();
                 });
}

}  // namespace qm::agents
