// HTTP for the page, to the loopback interface only: start a request (fetch), wait for its
// answer's head (fetch_send), read its body (fetch_read_body), or end it (fetch_cancel). A
// request belongs to the window that started it and ends with that window. Redirects are
// followed only while they stay inside the scope.
#include "shell/plugins/http.hpp"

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
};

std::mutex table_mutex;
std::map<std::uint64_t, std::shared_ptr<Pending>> table;
std::atomic<std::uint64_t> next_rid{1};

std::shared_ptr<Pending> find(const Caller& caller, const Json& args) {
    const auto rid = args.is_object() ? args.value("rid", Json(nullptr)) : Json(nullptr);
    if (!rid.is_number_unsigned()) return nullptr;
    std::lock_guard lock(table_mutex);
    auto it = table.find(rid.get<std::uint64_t>());
    if (it == table.end() || it->second->window_id != caller.window_id) return nullptr;
    return it->second;
}

std::shared_ptr<Pending> take(const Caller& caller, const Json& args) {
    auto pending = find(caller, args);
    if (pending) {
        std::lock_guard lock(table_mutex);
        table.erase(args["rid"].get<std::uint64_t>());
    }
    return pending;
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
        if (!limit->is_number() || limit->get<double>() < 0) co_return invalid_argument("connectTimeout");
        request.connect_timeout = std::chrono::milliseconds(static_cast<long long>(limit->get<double>()));
    }
    auto pending = std::make_shared<Pending>();
    pending->window_id = caller.window_id;
    pending->request = request;
    pending->exchange = platform::http::Exchange::start(std::move(request));
    const std::uint64_t rid = next_rid++;
    {
        std::lock_guard lock(table_mutex);
        table[rid] = pending;
    }
    co_return CommandOutcome::ok(rid);
}

core::Task<CommandOutcome> fetch_send(Caller caller, Json args) {
    auto pending = find(caller, args);
    if (!pending) co_return unknown_request();
    for (int redirects = 0;; ++redirects) {
        std::shared_ptr<platform::http::Exchange> exchange;
        {
            std::lock_guard lock(table_mutex);
            exchange = pending->exchange;
        }
        auto head = co_await exchange->head();
        if (!head) co_return CommandOutcome::reject(head.error());
        if (head->redirect_url.empty() || redirects == kMaxRedirects) {
            Json headers = Json::array();
            for (const auto& header : head->headers) headers.push_back({header.name, header.value});
            co_return CommandOutcome::ok(Json{{"rid", args["rid"]}, {"status", head->status}, {"headers", headers}});
        }
        if (auto refusal = check_http_scope(head->redirect_url)) co_return CommandOutcome::reject(*refusal);
        // As browsers do: 303, and 301/302 after a POST, go on as GET without the body.
        platform::http::Request next = pending->request;
        next.url = head->redirect_url;
        if (head->status == 303 || ((head->status == 301 || head->status == 302) && next.method == "POST")) {
            next.method = "GET";
            next.body.reset();
        }
        auto follow = platform::http::Exchange::start(next);
        std::lock_guard lock(table_mutex);
        if (table.count(args["rid"].get<std::uint64_t>()) == 0) {  // cancelled meanwhile
            follow->cancel();
            co_return CommandOutcome::reject(platform::http::kCancelled);
        }
        pending->request = std::move(next);
        pending->exchange = std::move(follow);
    }
}

core::Task<CommandOutcome> fetch_read_body(Caller caller, Json args) {
    auto pending = take(caller, args);
    if (!pending) co_return unknown_request();
    std::string body;
    for (;;) {
        auto part = co_await pending->exchange->read();
        if (!part) co_return CommandOutcome::reject(part.error());
        if (part->empty()) break;
        body += *part;
    }
    Json bytes = Json::array();
    for (unsigned char c : body) bytes.push_back(c);
    co_return CommandOutcome::ok(std::move(bytes));
}

core::Task<CommandOutcome> fetch_cancel(Caller caller, Json args) {
    auto pending = take(caller, args);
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
