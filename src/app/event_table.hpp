#pragma once
#include "core/events.hpp"

namespace quelmo::app {

/// Registers every UI event type, in the order the UI knows them.
core::EventRegistry build_event_registry();

}  // namespace quelmo::app
