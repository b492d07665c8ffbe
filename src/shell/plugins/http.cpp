// HTTP for the page, to the loopback interface only: start a request (fetch), wait for its
// answer's head (fetch_send), read its body (fetch_read_body), or let it go (fetch_cancel). A
// request belongs to the window that started it and is released when its send fails, when its
// body has been read, when the page lets it go, or when its window closes. Redirects are
// followed only while they stay inside the scope.
#include "shell/plugins/http.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "core/tunable.hpp"
#include "platform/http/client.hpp"
#include "shell/plugins/operation.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {

namespace {

using core::CommandOutcome;
using core::Json;
constexpr int kMaxRedirects = 5;

struct Pending {
    std::uint64_t window_id = 0;
    platform::http::Request request;
    std::shared_ptr<platform::http::Exchange> exchange;  // the current one, after redirects
    bool awaited = false;                                // a fetch_send waits on it
};

// Guards the table and each entry's `exchange` and `awaited`.
std::mutex table_mutex;
std::map<std::uint64_t, std::shared_ptr<Pending>> table;  // by id: oldest first
std::atomic<std::uint64_t> next_rid{1};

std::optional<std::uint64_t> rid_arg(const Json& args) {
    const Json rid = arg(args, "rid");
    if (!rid.is_number_unsigned()) return std::nullopt;
    return rid.get<std::uint64_t>();
}

std::shared_ptr<Pending> find(const Caller& caller, std::uint64_t rid) {
    std::lock_guard lock(table_mutex);
    auto it = table.find(rid);
    if (it == table.end() || it->second->window_id != caller.window_id) return nullptr;
    return it->second;
}

std::shared_ptr<Pending> take(const Caller& caller, std::uint64_t rid) {
    std::lock_guard lock(table_mutex);
    auto it = table.find(rid);
    if (it == table.end() || it->second->window_id != caller.window_id) return nullptr;
    auto pending = std::move(it->second);
    table.erase(it);
    return pending;
}

// Makes room for one more request of the window: false when every one it holds is awaited.
bool make_room(std::uint64_t window_id) {
    std::size_t held = 0;
    auto idle = table.end();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second->window_id != window_id) continue;
        ++held;
        if (idle == table.end() && !it->second->awaited) idle = it;
    }
    if (held < max_requests_per_window.get()) return true;
    if (idle == table.end()) return false;
    idle->second->exchange->cancel();
    table.erase(idle);
    return true;
}

CommandOutcome unknown_request() { return CommandOutcome::reject("unknown request id"); }

core::Task<CommandOutcome> fetch(Caller caller, Json args) {
    auto url = text_arg(args, "url");
    if (!url) co_return invalid_argument("url");
    platform::http::Request request;
    request.url = *url;
    request.method = text_arg(args, "method").value_or("GET");
    if (auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (!headers->is_array()) co_return invalid_argument("headers");
        for (const Json& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                co_return invalid_argument("headers");
            request.headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
        }
    }
    if (auto body = args.find("body"); body != args.end() && !body->is_null()) {
        if (body->is_string()) {
            request.body = body->get<std::string>();
        } else if (body->is_array()) {
            std::string bytes;
            for (const Json& item : *body) {
                auto byte = byte_value(item);
                if (!byte) co_return invalid_argument("body");
                bytes.push_back(static_cast<char>(*byte));
            }
            request.body = std::move(bytes);
        } else {
            co_return invalid_argument("body");
        }
    }
    request.total_timeout = fetch_limit.get();
    request.connect_timeout = fetch_limit.get();
    if (auto limit = args.find("connectTimeout"); limit != args.end() && !limit->is_null()) {
        if (!limit->is_number() || !(limit->get<double>() >= 0)) co_return invalid_argument("connectTimeout");
        // No longer than the whole request may take, so the number fits whatever the page sent.
        const double limit_ms = std::min(limit->get<double>(), static_cast<double>(fetch_limit.get().count()));
        request.connect_timeout = std::chrono::milliseconds(static_cast<long long>(limit_ms));
    }
    request.direct = true;
    auto pending = std::make_shared<Pending>();
    pending->window_id = caller.window_id;
    pending->request = request;
    std::lock_guard lock(table_mutex);
    if (window_gone(caller.window_id)) co_return CommandOutcome::reject("the window is closed");
    if (!make_room(caller.window_id)) co_return CommandOutcome::reject("too many requests in flight");
    pending->exchange = platform::http::Exchange::start(std::move(request));
    const std::uint64_t rid = next_rid++;
    table[rid] = std::move(pending);
    co_return CommandOutcome::ok(rid);
}

// Lets go of the request when it fails; marks it idle (its body may wait unread) when it answers.
CommandOutcome settle_send(std::uint64_t rid, const std::shared_ptr<Pending>& pending, CommandOutcome outcome,
                           bool answered) {
    std::lock_guard lock(table_mutex);
    auto it = table.find(rid);
    if (it != table.end() && it->second == pending) {
        if (answered) {
            it->second->awaited = false;
        } else {
            it->second->exchange->cancel();
            table.erase(it);
        }
    }
    return outcome;
}

core::Task<CommandOutcome> fetch_send(Caller caller, Json args) {
    const auto rid = rid_arg(args);
    auto pending = rid ? find(caller, *rid) : nullptr;
    if (!pending) co_return unknown_request();
    {
        std::lock_guard lock(table_mutex);
        pending->awaited = true;
    }
    for (int redirects = 0;; ++redirects) {
        std::shared_ptr<platform::http::Exchange> exchange;
        {
            std::lock_guard lock(table_mutex);
            exchange = pending->exchange;
        }
        auto head = co_await exchange->head();
        if (!head) co_return settle_send(*rid, pending, CommandOutcome::reject(head.error()), false);
        if (head->redirect_url.empty() || redirects == kMaxRedirects) {
            Json headers = Json::array();
            for (const auto& header : head->headers) headers.push_back({header.name, header.value});
            co_return settle_send(
                *rid, pending, CommandOutcome::ok(Json{{"rid", *rid}, {"status", head->status}, {"headers", headers}}),
                true);
        }
        if (auto refusal = check_http_scope(head->redirect_url))
            co_return settle_send(*rid, pending, CommandOutcome::reject(*refusal), false);
        // As browsers do: 303, and 301/302 after a POST, go on as GET without the body.
        platform::http::Request next = pending->request;
        next.url = head->redirect_url;
        if (head->status == 303 || ((head->status == 301 || head->status == 302) && next.method == "POST")) {
            next.method = "GET";
            next.body.reset();
        }
        auto follow = platform::http::Exchange::start(next);
        std::lock_guard lock(table_mutex);
        if (table.count(*rid) == 0) {  // cancelled meanwhile
            follow->cancel();
            co_return CommandOutcome::reject(platform::http::kCancelled);
        }
        pending->request = std::move(next);
        pending->exchange = std::move(follow);
    }
}

core::Task<CommandOutcome> fetch_read_body(Caller caller, Json args) {
    const auto rid = rid_arg(args);
    auto pending = rid ? take(caller, *rid) : nullptr;
    if (!pending) co_return unknown_request();
    // Capped here, not on the request: a head is answered whatever the body's size, and the
    // client holds at most about a megabyte unread while nobody reads.
    std::string body;
    for (;;) {
        auto part = co_await pending->exchange->read();
        if (!part) co_return CommandOutcome::reject(part.error());
        if (part->empty()) break;
        body += *part;
        if (body.size() > kMaxFetchBodyBytes) {
            pending->exchange->cancel();
            co_return CommandOutcome::reject("the response is larger than " + std::to_string(kMaxFetchBodyBytes) +
                                             " bytes");
        }
    }
    Json bytes = Json::array();
    for (unsigned char c : body) bytes.push_back(c);
    co_return CommandOutcome::ok(std::move(bytes));
}

core::Task<CommandOutcome> fetch_cancel(Caller caller, Json args) {
    const auto rid = rid_arg(args);
    auto pending = rid ? take(caller, *rid) : nullptr;
    if (!pending) co_return unknown_request();
    std::lock_guard lock(table_mutex);
    pending->exchange->cancel();
    co_return CommandOutcome::ok();
}

std::optional<std::string> fetch_scope(const Json& args) {
    auto url = text_arg(args, "url");
    return check_http_scope(url.value_or(""));
}

}  // namespace

void http_window_closed(std::uint64_t window_id) {
    std::lock_guard lock(table_mutex);
    for (auto it = table.begin(); it != table.end();) {
        if (it->second->window_id == window_id) {
            it->second->exchange->cancel();
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<PluginOperation> http_operations() {
    return {
        {"plugin:http|fetch", kAppWindows, answer_later(fetch), fetch_scope},
        {"plugin:http|fetch_send", kAppWindows, answer_later(fetch_send)},
        {"plugin:http|fetch_read_body", kAppWindows, answer_later(fetch_read_body)},
        {"plugin:http|fetch_cancel", kAppWindows, answer_later(fetch_cancel)},
    };
}

}  // namespace quelmo::shell::plugins
