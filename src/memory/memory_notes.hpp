#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"

namespace qm {
class Dispatcher;
}

namespace qm::memory {

inline constexpr const char* kNoteOutsideMemory = "Memory note path must stay inside project memory";
inline constexpr const char* kMemoryFolder = ".quillmoor/memory";

// <project root>/.quillmoor/memory. Throws the project root's CommandError.
std::filesystem::path project_memory_dir(const std::string& project_path);

// The note's path: the memory folder joined with the title's slug (".md" added unless the slug
// ends with it), checked to stay inside the memory folder.
std::filesystem::path resolve_memory_note_path(const std::string& project_path, const std::string& title);

// Note file names (".md", valid UTF-8) whose lower-case form holds the lower-case query, in byte
// order. Creates the memory folder (a real folder inside the root) when it is missing.
std::vector<std::string> list_memory_notes(const std::string& project_path, const std::string& query);

// The note's text (a regular file, at most 16 MiB, valid UTF-8). Creates nothing.
std::string read_memory_note(const std::string& project_path, const std::string& title);

// Writes the note (creating the memory folder) and answers its file name.
std::string write_memory_note(const std::string& project_path, const std::string& title, const std::string& content);

// The project's memory folder, opened once and without following links (a real folder inside
// the root), so that notes written relative to it stay in the project. Made when missing with
// `create`, else nullopt when missing. Throws the refusals of filesystem::open_real_folder.
std::optional<platform::Fd> open_memory_folder(const std::filesystem::path& root, bool create);

// Replaces the note `name` in the open memory folder `memory` of the project `root` whole
// (replace_whole_file_at), creating it when missing. A link, folder, FIFO or device there is
// refused, never written through. Throws CommandError.
void write_note_file(int memory, const std::filesystem::path& root, const std::string& name, const std::string& content);

// list_memory_notes, read_memory_note and write_memory_note.
void register_memory_note_commands(Dispatcher& dispatcher);

}  // namespace qm::memory
