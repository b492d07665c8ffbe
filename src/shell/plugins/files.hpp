#pragma once
// The file operations of the page: exists, mkdir, read and write (text, bytes, lines), remove,
// rename, copy, read_dir, stat and lstat. Each path is checked against the file scope first; the
// work runs on the blocking pool. Writes are on disk before they answer, and a rename is one
// rename(2), so the page's write-then-rename saves survive a crash.
#include <optional>
#include <span>
#include <string>

#include "core/commands.hpp"

namespace quelmo::shell::plugins {

struct FileOperation {
    std::string_view name;  // "plugin:fs|read_text_file"
    core::Task<core::CommandOutcome> (*run)(core::Json args);
    /// The refusal for paths outside the application folders ("forbidden path: <path>").
    std::optional<std::string> (*scope)(const core::Json& args);
};

std::span<const FileOperation> file_operations();

}  // namespace quelmo::shell::plugins
