/*
 * Sends one JSON body per call through a libcurl multi handle, which lets the stop signal break
 * off a wait on the network. An address is parsed once into a CURLU handle; the refusal check
 * reads that handle and the transfer is given the same one, so the host that was judged is the
 * host contacted. The result then sorts into an answer of any HTTP status, a failure with a text,
 * or a stop. The multi and easy handles live as long as the client and are reused by its calls.
 */
#include "cloud_sync/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace qm::cloud_sync {
namespace {

void global_init() {
  static std::once_flag once;
  // Clients may be constructed on several threads, and not every libcurl build has a thread-safe
  // curl_global_init; call_once makes the others wait for the first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string text) {
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined behaviour.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Judges the text of the host alone and looks up no name: a name other than localhost is not
// loopback, even if it resolves to 127.0.0.1.
bool is_loopback_host(const std::string& host) {
  if (lower(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // The URL API returns an IPv6 host in brackets, which inet_pton does not take, so "[::1]" is
  // tested as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  // libcurl hands over ownership of the text, so it is copied and then released with curl_free.
  std::string out(text);
  curl_free(text);
  return out;
}

// The address as the client will use it; no scheme is ever guessed.
struct ParsedUrl {
  UrlHandle handle;
  std::string failure;
};

ParsedUrl parse_url(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle) return {nullptr, "out of memory"};
  // The flag lets a scheme unknown to libcurl parse; such an address fails later, at the protocol
  // limit that post_json sets.
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return {nullptr, curl_url_strerror(rc)};
  return {std::move(handle), {}};
}

struct BodySink {
  std::string body;
  std::size_t limit;
  bool cut = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10, 8 bytes
  // held and 5 arriving, 2 are kept and the body is marked cut; a body of exactly 10 is not cut.
  if (sink.body.size() + length > sink.limit) {
    sink.body.append(data, sink.limit - sink.body.size());
    sink.cut = true;
    return 0;  // ends the transfer
  }
  sink.body.append(data, length);
  return length;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so the member is
    // replaced only after the check and the destructor can still free what was there.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) throw std::bad_alloc();
    list = grown;
  }
};

bool is_plain_http(CURLU* url) { return lower(url_part(url, CURLUPART_SCHEME).value_or("")) == "http"; }

std::optional<std::string> refusal_for(CURLU* url) {
  if (!is_plain_http(url)) return std::nullopt;
  const std::string host = url_part(url, CURLUPART_HOST).value_or("");
  if (is_loopback_host(host)) return std::nullopt;
  return "Refused to send the API key over plain http to the non-loopback host " + host;
}

}  // namespace

std::optional<std::string> refuse_address(const std::string& url) {
  ParsedUrl parsed = parse_url(url);
  if (!parsed.handle) return std::nullopt;
  return refusal_for(parsed.handle.get());
}

std::string status_with_reason(long status) {
  static const std::map<long, const char*> kReasons{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = kReasons.find(status);
  return std::to_string(status) + " " + (it == kReasons.end() ? "<unknown status code>" : it->second);
}

HttpClient::HttpClient(StopSignal& stop, HttpLimits limits) : stop_(stop), limits_(limits) {
  global_init();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  // The destructor does not run when a constructor throws, so whichever handle was made is
  // released here.
  if (!multi_ || !easy_) {
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
    throw std::runtime_error("the HTTP client could not be made");
  }
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

HttpResult HttpClient::post_json(const std::string& url, const std::string& api_key, const std::string& body) {
  // The kind starts as Failed, so the early returns below need to set only the failure text.
  HttpResult result;
  ParsedUrl parsed = parse_url(url);
  if (!parsed.handle) {
    result.failure = parsed.failure;
    return result;
  }
  if (auto refusal = refusal_for(parsed.handle.get())) {
    result.failure = *refusal;
    return result;
  }
  const bool plain_http = is_plain_http(parsed.handle.get());

  auto* multi = static_cast<CURLM*>(multi_);
  auto* easy = static_cast<CURL*>(easy_);
  // Drops the previous call's options, among them pointers to its local buffers, which no longer
  // exist. Open connections survive the reset.
  curl_easy_reset(easy);
  char error[CURL_ERROR_SIZE] = {0};
  BodySink sink{{}, limits_.max_body};
  HeaderList headers;
  headers.add("Authorization: Bearer " + api_key);
  headers.add("Content-Type: application/json");
  headers.add("Expect:");  // no wait for a 100 Continue

  curl_easy_setopt(easy, CURLOPT_CURLU, parsed.handle.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx is returned as an ordinary answer. Following it would lead to an address that
  // refusal_for has not judged.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The key never goes through a proxy in clear; https may use the environment's proxy.
  if (plain_http) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so the body must outlive the transfer. The explicit size below
  // lets it contain zero bytes.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);

  curl_multi_add_handle(multi, easy);
  CURLcode done = CURLE_OK;
  bool finished = false;
  {
    // curl_multi_wakeup may be called from another thread and ends the poll below early. A stop
    // requested before this subscription is caught by the loop condition.
    StopSignal::Subscription wake(stop_, [multi] { curl_multi_wakeup(multi); });
    while (!finished && !stop_.requested()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      // No running transfer means that this one has ended, but its result code comes only through
      // the message queue.
      if (mc == CURLM_OK && running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            done = message->data.result;
            finished = true;
          }
        }
        // Without a message for this handle the transfer counts as a receive error, so the loop
        // cannot go on with nothing left to wait for.
        if (!finished) {
          done = CURLE_RECV_ERROR;
          finished = true;
        }
        break;
      }
      if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      // Takes errors of both perform and poll; a failed perform skips the poll. The handle is
      // detached first, so that a later call can add it again.
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(multi, easy);
        result.failure = curl_multi_strerror(mc);
        return result;
      }
    }
  }
  curl_multi_remove_handle(multi, easy);
  // Only a stop leaves the loop unfinished. A transfer that completed before the stop was noticed
  // keeps its result.
  if (!finished) {
    result.kind = HttpResult::Kind::Stopped;
    return result;
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // take_body ends an oversized transfer by returning 0, which libcurl reports as a write error.
  // With a status received, that still counts as an answer, with its shortened body.
  if (done == CURLE_OK || (done == CURLE_WRITE_ERROR && sink.cut && status != 0)) {
    result.kind = HttpResult::Kind::Answered;
    result.answer = {status, std::move(sink.body), sink.cut};
    return result;
  }
  result.failure = error[0] ? std::string(error) : std::string(curl_easy_strerror(done));
  return result;
}

}  // namespace qm::cloud_sync
