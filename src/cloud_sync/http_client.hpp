#pragma once
// The HTTP client of the sync pass, over libcurl. It sends the API key only over https, or plain
// http to a loopback host; it follows no redirects, takes no other protocol, bounds every request
// in time and every answer in size, and drops a request in flight when the stop is requested.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/stop_signal.hpp"

namespace qm::cloud_sync {

struct HttpLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(30)};
  std::size_t max_body = 1 << 20;
};

struct HttpAnswer {
  long status = 0;
  std::string body;       // at most max_body bytes
  bool body_cut = false;  // the answer was longer than max_body
};

struct HttpResult {
  enum class Kind { Answered, Failed, Stopped } kind = Kind::Failed;
  HttpAnswer answer;    // Answered
  std::string failure;  // Failed: the client's description of the error
};

// The refusal text for an address the key must not go to (plain http to another host), else
// nullopt. An address that does not parse is left to the client, which fails it.
std::optional<std::string> refuse_address(const std::string& url);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_with_reason(long status);

// One client per pass: its requests share open connections. Not for use by two threads at once.
class HttpClient {
 public:
  HttpClient(StopSignal& stop, HttpLimits limits);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POST of a JSON body with "Authorization: Bearer KEY".
  HttpResult post_json(const std::string& url, const std::string& api_key, const std::string& body);

 private:
  StopSignal& stop_;
  HttpLimits limits_;
  void* multi_;  // CURLM
  void* easy_;   // CURL
};

}  // namespace qm::cloud_sync
