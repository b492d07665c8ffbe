#pragma once
// Shows a file or folder selected in the desktop's file manager.
#include <string>

namespace quelmo::platform::desktop {

/// The file URI of an absolute path, percent-encoded.
std::string file_uri(const std::string& absolute_path);

/// Asks org.freedesktop.FileManager1 on the session bus to show the item; when that fails,
/// opens the parent folder with xdg-open. Blocking. Relative paths are refused (false).
bool reveal_in_file_manager(const std::string& absolute_path);

}  // namespace quelmo::platform::desktop
