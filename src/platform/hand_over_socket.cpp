/*
 * Passes one byte between two processes of the same user over a Unix stream socket. The listening
 * side calls listen_for_hand_over once, then accept_same_user for a peer and answer_and_close to
 * reply. The asking side does its whole exchange in ask_listener: it sends nothing, as connecting
 * is itself the question. Listener setup throws on failure, while failed system calls on the
 * asking side end in nullopt.
 */
#include "platform/hand_over_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace qm::platform {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The socket's address through the folder's descriptor, so a long data folder path still fits
// the address's 108 bytes. `folder` must stay open while the address is used.
sockaddr_un address_of(const std::filesystem::path& socket_file, Fd& folder) {
  // O_PATH is enough to resolve names below the folder. With descriptor 7 and a file named "s" the
  // address is "/proc/self/fd/7/s", however long the folder's own path is.
  folder = Fd(::open(socket_file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) fail(socket_file.parent_path().string());
  const std::string path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + socket_file.filename().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The closing zero needs a byte too, so 107 characters are the most that fit in 108 bytes.
  if (path.size() >= sizeof address.sun_path) {
    // No system call failed here, so errno is set by hand for fail to report.
    errno = ENAMETOOLONG;
    fail(socket_file.string());
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool same_user(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, not the peer; a failed query counts as another user.
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

Fd listen_for_hand_over(const std::filesystem::path& socket_file) {
  Fd folder;
  const sockaddr_un address = address_of(socket_file, folder);
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) fail("socket");
  // Left by a program that ended without removing it: the lock says no program listens there now.
  if (::unlinkat(folder.get(), socket_file.filename().c_str(), 0) != 0 && errno != ENOENT) fail(socket_file.string());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail(socket_file.string());
  if (::listen(listener.get(), 8) != 0) fail(socket_file.string());
  return listener;
}

Fd accept_same_user(int listener) {
  // On Linux the accepted socket does not inherit the listener's non-blocking mode, which is why
  // answer_and_close asks for it per send.
  Fd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (peer.get() < 0 || !same_user(peer.get())) return {};
  return peer;
}

void answer_and_close(Fd peer, char answer) {
  // MSG_NOSIGNAL makes a vanished peer an error instead of a SIGPIPE, which by default ends the
  // program. Only EINTR repeats the send; `peer` is held by value and closes on return.
  while (::send(peer.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

std::optional<char> ask_listener(const std::filesystem::path& socket_file, std::chrono::milliseconds limit) {
  Fd folder;
  sockaddr_un address{};
  try {
    address = address_of(socket_file, folder);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::nullopt;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  // The folder is the user's alone, but a socket of another user there is never trusted.
  if (!same_user(socket.get())) return std::nullopt;
  pollfd ready{socket.get(), POLLIN, 0};
  // A fixed end time keeps interruptions from extending the wait: with a limit of 1000 ms and a
  // signal after 300, the next poll gets about 700.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without end, so a passed deadline stops here.
    if (left.count() <= 0) return std::nullopt;
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char answer = 0;
    const ssize_t got = ::recv(socket.get(), &answer, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means that the listener closed without answering.
    if (got != 1) return std::nullopt;
    return answer;
  }
}

}  // namespace qm::platform
