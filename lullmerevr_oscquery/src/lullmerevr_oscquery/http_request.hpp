#pragma once
// Reading one HTTP request from the bytes a connection has received so far, within the header
// and body limits. Pure: no socket, no waiting.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <string>

namespace lullmerevr_oscquery {

inline constexpr std::size_t kHttpHeaderLimit = 8 * 1024;
inline constexpr std::size_t kHttpBodyLimit = 1024;

class HttpRequestReader {
public:
    enum class Step { NeedMore, Done, Refused };

    HttpRequestReader();
    /// Takes what it can from the front of `pending`; what belongs to a next request stays.
    Step feed(std::string& pending);
    /// After Refused: 431 (header too large), 413 (body too large) or 400.
    unsigned refusal_status() const { return refusal_status_; }
    /// After Done.
    const boost::beast::http::request<boost::beast::http::string_body>& request() const { return parser_.get(); }

private:
    boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
    unsigned refusal_status_ = 0;
};

}  // namespace lullmerevr_oscquery
