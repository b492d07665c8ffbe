/*
 * Concatenates the command lists of ftms, walking_pad and utils into one table, in that order. The
 * dispatcher is built from that table once, on the first call, and the same instance is returned
 * afterwards.
 */
#include "app/command_table.hpp"

#include "ftms/commands.hpp"
#include "utils/commands.hpp"
#include "walking_pad/commands.hpp"

namespace quelmo::app {

std::vector<core::Command> build_command_table() {
    std::vector<core::Command> table;
    auto append = [&table](std::vector<core::Command> commands) {
        for (auto& command : commands) table.push_back(std::move(command));
    };
    append(ftms::commands());
    append(walking_pad::commands());
    append(utils::commands());
    return table;
}

const core::Dispatcher& dispatcher() {
    static const core::Dispatcher instance(build_command_table());
    return instance;
}

}  // namespace quelmo::app
