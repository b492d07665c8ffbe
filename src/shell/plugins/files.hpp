#pragma once
// The file operations of the page: exists, mkdir, read and write (text, bytes, lines), remove,
// rename, copy, read_dir, stat and lstat. Each path is checked against the file scope first; the
// work runs on the blocking pool. Writes are on disk before they answer, and a rename is one
// rename(2), so the page's write-then-rename saves survive a crash.
#include <span>

#include "shell/plugins/operation.hpp"

namespace quelmo::shell::plugins {

/// By plug-in operation name ("plugin:fs|read_text_file").
std::span<const NamedOperation> file_operations();

}  // namespace quelmo::shell::plugins
