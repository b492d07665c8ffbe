#pragma once
#include "core/json_forms.hpp"

namespace quelmo::tools {

/// One sample payload per native event, by wire name, each filled where a default-made event
/// would leave null or empty, so the UI's catalogue test can hold its payload forms against
/// the native ones. An event missing here fails that test.
core::Json event_samples();

}  // namespace quelmo::tools
