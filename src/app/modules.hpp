#pragma once
// The application's feature modules, and what is derived from their list.
#include <vector>

#include "core/module.hpp"

namespace quelmo::app {

/// Every module, in the declared order (created on first use).
const std::vector<core::Module>& modules();
/// The dispatcher over the modules' commands, created on first use.
const core::Dispatcher& dispatcher();
/// Every module's events, in the declared order.
core::EventRegistry build_event_registry();

}  // namespace quelmo::app
