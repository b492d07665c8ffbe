#include "app/modules.hpp"

// The modules, once, in the declared order: their commands and events enter the tables in this
// order, they start in this order and stop in the reverse order. A module is a folder below
// src/ whose namespace quelmo::<name> defines `core::Module module()`; adding one is adding
// its line here.
#define QUELMO_MODULES(X) \
    X(ftms)               \
    X(walking_pad)        \
    X(osc)                \
    X(openvr)             \
    X(game_input)         \
    X(ws)                 \
    X(desktop_tools)

#define QUELMO_DECLARE_MODULE(name) \
    namespace quelmo::name {        \
    core::Module module();          \
    }
QUELMO_MODULES(QUELMO_DECLARE_MODULE)
#undef QUELMO_DECLARE_MODULE

namespace quelmo::app {

const std::vector<core::Module>& modules() {
#define QUELMO_LIST_MODULE(name) name::module(),
    static const std::vector<core::Module> list{QUELMO_MODULES(QUELMO_LIST_MODULE)};
#undef QUELMO_LIST_MODULE
    return list;
}

const core::Dispatcher& dispatcher() {
    static const core::Dispatcher instance(core::command_table(modules()));
    return instance;
}

core::EventRegistry build_event_registry() { return core::event_registry(modules()); }

}  // namespace quelmo::app
