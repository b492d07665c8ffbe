#pragma once
// The app's own origin: the embedded UI is served under quelmo://localhost/.
#include <string_view>

namespace quelmo::shell {

inline constexpr std::string_view kScheme = "quelmo";
inline constexpr std::string_view kOriginPrefix = "quelmo://localhost/";

/// Whether an address belongs to the app's own origin (only such pages get answers and may
/// be navigated to).
inline bool is_app_url(std::string_view uri) { return uri.starts_with(kOriginPrefix); }

}  // namespace quelmo::shell
