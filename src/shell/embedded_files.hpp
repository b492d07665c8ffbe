#pragma once
// The built web UI, compiled into the program (generated from ui/ at build time).
#include <cstddef>
#include <span>
#include <string_view>

namespace quelmo::shell {

struct EmbeddedFile {
    std::string_view path;  // begins with "/"
    std::span<const unsigned char> bytes;
};

std::span<const EmbeddedFile> embedded_files();

}  // namespace quelmo::shell
