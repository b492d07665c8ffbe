// The bytes of an OSCQuery HTTP connection, arriving in pieces whose sizes the input chooses
// (its first byte), as a client may send them; requests follow one another on the connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lullmerevr_oscquery/http_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string pending;
    auto reader = std::make_unique<lullmerevr_oscquery::HttpRequestReader>();
    while (!rest.empty() || !pending.empty()) {
        const std::size_t take = std::min(piece, rest.size());
        pending.append(rest, 0, take);
        rest.erase(0, take);
        const auto step = reader->feed(pending);
        if (step == lullmerevr_oscquery::HttpRequestReader::Step::Refused) return 0;
        if (step == lullmerevr_oscquery::HttpRequestReader::Step::Done) {
            const auto& request = reader->request();
            (void)request.method_string();
            (void)request.target();
            (void)request.keep_alive();
            reader = std::make_unique<lullmerevr_oscquery::HttpRequestReader>();
        } else if (take == 0) {
            return 0;
        }
    }
    return 0;
}
