// One line of the mDNS helper's output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lullmerevr_oscquery/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lullmerevr_oscquery::parse_sidecar_line(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
