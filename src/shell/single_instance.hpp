#pragma once
// One running instance per user and application data folder. The first start listens on an
// abstract unix socket named after the identifier, the user and the data folder; a later start
// hands its arguments and working directory over to it and ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelmo::shell {

class SingleInstance {
public:
    /// Called on the main thread of the running instance for each later start.
    using OnSecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

    /// Null when another instance runs: the arguments were handed over to it.
    static std::unique_ptr<SingleInstance> acquire(const std::string& identifier, const std::vector<std::string>& args);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Starts answering later starts on the main loop.
    void listen(OnSecondStart on_second_start);

private:
    SingleInstance() = default;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quelmo::shell
