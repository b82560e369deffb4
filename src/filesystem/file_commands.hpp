#pragma once
// Plain access to files and folders by absolute path: list, read, write, create, rename, delete.
// Each throws CommandError with the system's text or one of its own.
#include <string>
#include <string_view>
#include <vector>

namespace qm {
class Dispatcher;
class TaskRuntime;
}  // namespace qm

namespace qm::filesystem {

// Every path argument passes this before the file system is touched: "Path is not absolute",
// "Path contains a .. component".
void require_plain_absolute_path(std::string_view path);

// Regular files below the folder, to depth 5, in walk order; at most 1,001.
std::vector<std::string> list_files(const std::string& folder);
// The whole file as UTF-8 text, at most 16 MiB.
std::string read_text_file(const std::string& path);
// The file's whole new content; never through a link in the last component, never into a FIFO
// or device.
void write_text_file(const std::string& path, std::string_view content);
void create_folder(const std::string& path);
void rename_entry(const std::string& from, const std::string& to);
// A folder goes with everything inside it, on its own file system only, links removed as links.
void delete_entry(const std::string& path);

// list_files, read_file, write_file, create_file, create_folder, rename_path, delete_path. The
// file system work of all but list_files runs on the runtime's blocking pool.
void register_file_commands(Dispatcher& dispatcher, TaskRuntime& runtime);

}  // namespace qm::filesystem
