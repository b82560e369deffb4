#pragma once
// A local socket through which a second start of the program reaches the one that runs. Both
// ends check that the peer is the same user.
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/fd.hpp"

namespace qm::platform {

// Listens on `socket_file` (a socket file left by a program that ended is replaced), non-blocking.
// Only the holder of the folder's lock may call it. Throws std::system_error.
Fd listen_for_hand_over(const std::filesystem::path& socket_file);

// The next waiting peer of `listener` when it runs as this user; an empty Fd when none waits or
// the peer is another user (that one is closed at once).
Fd accept_same_user(int listener);

// Sends one byte to the peer and closes; a peer that went is no error.
void answer_and_close(Fd peer, char answer);

// Connects to `socket_file` and waits at most `limit` for the one byte its program answers;
// nullopt when no program of this user listens there or none answered in time.
std::optional<char> ask_listener(const std::filesystem::path& socket_file, std::chrono::milliseconds limit);

}  // namespace qm::platform
