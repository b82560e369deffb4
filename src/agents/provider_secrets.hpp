#pragma once
#include <string>

#include "core/dispatcher.hpp"
#include "platform/credential_store.hpp"

namespace qm::agents {

// The credential-store account that holds one provider account's variables.
std::string provider_secret_account(const std::string& account_id);

// set_provider_account_secrets, get_provider_account_secrets, delete_provider_account_secrets:
// one credential-store entry per provider account, holding its variables as JSON text.
void register_provider_secret_commands(Dispatcher& dispatcher, platform::CredentialStore& store);

}  // namespace qm::agents
