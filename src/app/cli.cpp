/*
 * Parses the command line into options or an exit code, with the parser itself printing any help
 * text, version text or parse error.
 */
#include "app/cli.hpp"

#include <CLI/CLI.hpp>

#include "app/app_config.hpp"

namespace quelmo::app {

std::variant<QuelmoArgs, int> parse_command_line(int argc, const char* const* argv) {
    QuelmoArgs args;
    CLI::App parser{std::string(kProductDescription), "quelmo"};
    parser.set_version_flag("-V,--version", std::string("quelmo ") + kAppVersion);
    parser.add_flag("--debug", args.debug, "Log at Debug level instead of Info")->disable_flag_override();
    try {
        // --debug is a plain switch: "--debug=true" and the like are refused.
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]).starts_with("--debug=")) throw CLI::ArgumentMismatch::FlagOverride("--debug");
        parser.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // For help and version requests, the parser prints the text and returns its exit code, 0.
        return parser.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return parser.exit(e);
    } catch (const CLI::ParseError& e) {
        // The error is printed here, but the parser's own code is dropped in favour of the fixed
        // bad-command-line code 2.
        parser.exit(e);
        return kExitCodeBadCommandLine;
    }
    return args;
}

}  // namespace quelmo::app
