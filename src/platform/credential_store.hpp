#pragma once
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::platform {

// A failure of the OS credential store other than a missing entry; its text never holds a secret.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a call needs is locked, and the call may not ask the user to unlock it.
class CredentialStoreLocked : public CredentialStoreError {
 public:
  using CredentialStoreError::CredentialStoreError;
};

// Secrets of the OS credential store, one per (service, account).
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Creates the entry or replaces its secret.
  virtual void set_secret(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // The secret, or nullopt when there is no such entry.
  virtual std::optional<std::string> get_secret(const std::string& service, const std::string& account) = 0;
  // The same for work the user did not ask for: it never raises an unlock prompt, and throws
  // CredentialStoreLocked where get_secret would ask to unlock.
  virtual std::optional<std::string> get_secret_unprompted(const std::string& service, const std::string& account) {
    return get_secret(service, account);
  }
  // Removes the entry; false when there was none.
  virtual bool delete_secret(const std::string& service, const std::string& account) = 0;
};

// How long one call may wait for the keyring to answer: a daemon that hangs must not hold the
// caller for D-Bus's own 25 s or for ever. An unlock prompt the keyring shows is waited for as
// long as the user takes (see secret_service_unlock.hpp).
inline constexpr std::chrono::milliseconds kCredentialCallLimit{5000};

// "The keyring did not answer within 5 s." for a limit of 5 s.
std::string keyring_timeout_text(std::chrono::milliseconds limit);

// The Secret Service (libsecret): items carry the attributes "service" and "account". Each call
// first unlocks what it needs, waiting for the user at a shown prompt; every request to the
// keyring ends within its limit, past which the call fails with keyring_timeout_text.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds limit = kCredentialCallLimit) : limit_(limit) {}
  void set_secret(const std::string& service, const std::string& account, const std::string& secret) override;
  std::optional<std::string> get_secret(const std::string& service, const std::string& account) override;
  std::optional<std::string> get_secret_unprompted(const std::string& service, const std::string& account) override;
  bool delete_secret(const std::string& service, const std::string& account) override;

 private:
  std::optional<std::string> lookup(const std::string& service, const std::string& account);

  std::chrono::milliseconds limit_;
};

// The process's credential store.
CredentialStore& system_credential_store();

}  // namespace qm::platform
