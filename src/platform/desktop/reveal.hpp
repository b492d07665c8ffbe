#pragma once
// Shows a file or folder selected in the desktop's file manager.
#include <string>

#include "core/runtime.hpp"

namespace quelmo::platform::desktop {

/// The file URI of an absolute path, percent-encoded.
std::string file_uri(const std::string& absolute_path);

/// Asks org.freedesktop.FileManager1 on the session bus to show the item selected; when there
/// is no file manager on the bus or it fails, opens the item's folder with the system opener.
/// A path that is not absolute, or that names nothing, opens nothing. Ends once the file
/// manager was asked: its answer arrives later and only decides whether the opener runs.
core::Task<void> reveal_in_file_manager(std::string absolute_path);

}  // namespace quelmo::platform::desktop
