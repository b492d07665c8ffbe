/*
 * Feeds received bytes into a Beast request parser bounded by the header and body limits, and maps
 * a parse error to a refusal status. Each request gets a fresh reader, and feed is called again
 * whenever new bytes arrive.
 */
#include "lullmerevr_oscquery/http_request.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace lullmerevr_oscquery {

namespace http = boost::beast::http;

HttpRequestReader::HttpRequestReader() {
    parser_.header_limit(kHttpHeaderLimit);
    parser_.body_limit(kHttpBodyLimit);
    // In eager mode one put call parses on into the body instead of stopping after the header.
    parser_.eager(true);
}

HttpRequestReader::Step HttpRequestReader::feed(std::string& pending) {
    while (!pending.empty() && !parser_.is_done()) {
        boost::beast::error_code ec;
        const std::size_t used = parser_.put(boost::asio::buffer(pending), ec);
        pending.erase(0, used);
        if (ec == http::error::header_limit) {
            refusal_status_ = 431;
        } else if (ec == http::error::body_limit) {
            refusal_status_ = 413;
        } else if (ec && ec != http::error::need_more) {
            refusal_status_ = 400;
        }
        if (refusal_status_ != 0) return Step::Refused;
        // Nothing consumed means the parser needs more bytes than pending holds, so looping again
        // would make no progress.
        if (used == 0) break;
    }
    return parser_.is_done() ? Step::Done : Step::NeedMore;
}

}  // namespace lullmerevr_oscquery
