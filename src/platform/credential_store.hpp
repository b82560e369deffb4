#pragma once
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::platform {

// A failure of the OS credential store other than a missing entry; its text never holds a secret.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Secrets of the OS credential store, one per (service, account).
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Creates the entry or replaces its secret.
  virtual void set_secret(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // The secret, or nullopt when there is no such entry.
  virtual std::optional<std::string> get_secret(const std::string& service, const std::string& account) = 0;
  // Removes the entry; false when there was none.
  virtual bool delete_secret(const std::string& service, const std::string& account) = 0;
};

// The Secret Service (libsecret): items carry the attributes "service" and "account".
class SecretServiceStore final : public CredentialStore {
 public:
  void set_secret(const std::string& service, const std::string& account, const std::string& secret) override;
  std::optional<std::string> get_secret(const std::string& service, const std::string& account) override;
  bool delete_secret(const std::string& service, const std::string& account) override;
};

// The process's credential store.
CredentialStore& system_credential_store();

}  // namespace qm::platform
