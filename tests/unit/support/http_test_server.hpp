/*
 * An acceptor thread gives each connection a thread of its own, which reads one request, records
 * it, asks the handler and writes the reply. One mutex guards the handler, the recorded requests
 * and the list of threads, and a condition variable wakes tests that wait for requests. Waits for
 * input last at most 50 ms at a time, so the threads soon notice when the server is ending.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers each one
// from a handler (status, reason, body), or holds it without answering until the client goes
// away or the server ends. One connection per request ("Connection: close").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qm_test {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: a path, or an absolute address when sent to a proxy
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  bool hold = false;  // never answer

  static HttpReply held() {
    HttpReply reply;
    reply.hold = true;
    return reply;
  }
};

class HttpTestServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  HttpTestServer() {
    // Close-on-exec keeps the socket out of programs that a test starts.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back, so servers in
    // parallel tests do not collide.
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      throw std::runtime_error("the test server could not listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, once the port is known and the members the thread uses, some declared after
    // acceptor_, are constructed.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~HttpTestServer() {
    stopping_ = true;
    // The acceptor is joined first: after that connections_ can no longer grow, so it can be
    // walked without the lock.
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Can be called while the server runs; a request already given its handler keeps the old one.
  void answer_with(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void answer_with(HttpReply reply) {
    answer_with([reply](const HttpRequest&) { return reply; });
  }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // `count` is the total since the server started, not since the last call: after two requests,
  // wait for the next with 3. A request counts before it is answered, so the client may not have
  // its reply yet.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      // A timeout leads back to the loop condition, which is how the thread sees stopping_; a
      // blocking accept would hold up the destructor.
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      // Finished threads stay in the list until the destructor joins them.
      connections_.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  // Reads into `data` until `done` holds; false when the client went away or the server ends.
  bool read_until(int client, std::string& data, const std::function<bool()>& done) {
    char chunk[65536];
    // Tested before any read, so bytes that arrived with an earlier chunk can be enough on their
    // own.
    while (!done()) {
      if (stopping_) return false;
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(client, chunk, sizeof chunk);
      if (n <= 0) return false;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int client) {
    std::string data;
    // The read that completes the head may bring part of the body as well; it stays in `data` for
    // the second read.
    if (!read_until(client, data, [&] { return data.find("\r\n\r\n") != std::string::npos; })) return;
    const std::size_t head_end = data.find("\r\n\r\n");
    HttpRequest request;
    std::size_t line_end = data.find("\r\n");
    const std::string first = data.substr(0, line_end);
    // The target lies between the first and the last space: in "GET /a HTTP/1.1" they are at 3 and
    // 6, which leaves the two characters "/a".
    const std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
    request.method = first.substr(0, s1);
    request.target = first.substr(s1 + 1, s2 - s1 - 1);
    // The last header's line break starts at head_end, so `at` then becomes head_end + 2 and the
    // loop ends.
    for (std::size_t at = line_end + 2; at < head_end;) {
      const std::size_t end = data.find("\r\n", at);
      const std::string line = data.substr(at, end - at);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      // Takes unsigned char because tolower is undefined for negative values.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A header sent twice keeps its last value.
      request.headers[name] = value;
      at = end + 2;
    }
    // A request without this header is taken to have no body.
    const std::size_t length =
        request.headers.contains("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    // The 4 is the blank line's "\r\n\r\n": with head_end 50 and a length of 10, it waits for 64
    // bytes.
    if (!read_until(client, data, [&] { return data.size() >= head_end + 4 + length; })) return;
    request.body = data.substr(head_end + 4, length);

    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // Copied so that it runs outside the lock: a handler may call requests() or answer_with()
      // without a deadlock, and a slow one does not block other connections.
      handler = handler_;
    }
    changed_.notify_all();
    // With no handler set, the answer is 200 with an empty body.
    const HttpReply reply = handler ? handler(request) : HttpReply{};
    if (reply.hold) {
      std::string ignored;
      read_until(client, ignored, [] { return false; });  // until the client closes or the server ends
      return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + reply.body;
    for (std::size_t sent = 0; sent < answer.size();) {
      // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE that
      // would end the test program. send may take only part of the bytes, hence the loop.
      const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the acceptor and connection threads read it without the mutex.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  // Mutable so that requests() can lock it and still be const.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
};

}  // namespace qm_test
