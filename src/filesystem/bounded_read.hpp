#pragma once
#include <cstddef>
#include <string>

namespace qm::filesystem {

// Reads a project file whole, refusing anything but a regular file: a FIFO, device or socket is
// never opened for reading (and the open itself cannot block), and a file larger than max_bytes
// is refused instead of read. Throws CommandError: the system's text, or one saying why.
// With follow_links false a symbolic link in the last component is refused too.
std::string read_regular_file(const std::string& path, std::size_t max_bytes, bool follow_links = true);

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error);

// Throws CommandError with the system's text for an errno value.
[[noreturn]] void fail_errno(int error);

}  // namespace qm::filesystem
