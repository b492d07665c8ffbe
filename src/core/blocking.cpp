#include "core/blocking.hpp"

#include <boost/asio/thread_pool.hpp>

namespace quelmo::core {

namespace {
constexpr std::size_t kBlockingThreads = 4;
}

asio::any_io_executor blocking_executor() {
    // Leaked on purpose, like the run time: its threads may still run while statics are destroyed.
    static auto* pool = new asio::thread_pool(kBlockingThreads);
    return pool->get_executor();
}

}  // namespace quelmo::core
