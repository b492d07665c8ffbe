/*
 * Runs HTTP exchanges on one libcurl multi handle, which a lazily created Driver keeps on a thread
 * of its own and touches only from its strand. `prepare` builds an easy handle whose header and
 * body callbacks fill a shared State, and `Exchange::start` hands that State to the driver. Asio
 * waits on curl's sockets and its single timer, reports readiness back through
 * `curl_multi_socket_action`, and `collect_done` then marks finished transfers. `head` and `read`
 * are tasks that check the State under its mutex and sleep on its wake channel between changes.
 * `read` resumes a transfer that paused on a full buffer once it has taken that buffer.
 */
#include "platform/http/client.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "core/channel.hpp"
#include "core/panic.hpp"
#include "core/worker_thread.hpp"

namespace quelmo::platform::http {
namespace asio = boost::asio;

namespace {
// While this much body waits unread, curl is paused: a slow reader holds the sender back.
constexpr std::size_t kMaxBuffered = 1 << 20;

// Shared by the Content-Length check, the body check and `describe`, so every size failure reads
// alike: a limit of 1000 gives "the response is larger than 1000 bytes".
std::string too_large(std::uint64_t limit) { return "the response is larger than " + std::to_string(limit) + " bytes"; }

// The local sockets the process holds without close-on-exec, by descriptor and inode.
std::set<std::pair<int, ino_t>> inheritable_local_sockets() {
    std::set<std::pair<int, ino_t>> found;
    DIR* folder = ::opendir("/proc/self/fd");
    // Without /proc nothing is found, so nothing gets close-on-exec.
    if (folder == nullptr) return found;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips "." and "..". The directory's own descriptor is listed too, but it is no socket,
        // so the checks below drop it.
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        const int flags = ::fcntl(fd, F_GETFD);
        struct stat info {};
        int domain = 0;
        socklen_t length = sizeof domain;
        // A descriptor fails here if any call fails, if it already has close-on-exec, or if it is
        // not a local (AF_UNIX) socket.
        if (flags < 0 || (flags & FD_CLOEXEC) != 0 || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
            ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
            continue;
        // The inode is kept with the number, so a descriptor number that was closed and reused for
        // another socket counts as new.
        found.emplace(fd, info.st_ino);
    }
    ::closedir(folder);
    return found;
}

// libcurl's multi handle makes a local socket pair for its wake-up (curl_multi_wakeup) without
// close-on-exec and keeps it out of reach, so every program started after it (the web views'
// processes among them) would hold both ends. curl_multi_init makes it on this thread: the
// inheritable local sockets that are new after it get close-on-exec. One that another thread
// made meanwhile gets it too, and no child needs that either: a child is handed what it needs by
// dup2, whose copy is inheritable.
CURLM* multi_init_cloexec() {
    // Both listings use the same filter, so the difference is exactly the inheritable local
    // sockets that appeared around the call.
    const std::set<std::pair<int, ino_t>> before = inheritable_local_sockets();
    CURLM* multi = curl_multi_init();
    for (const auto& socket : inheritable_local_sockets())
        if (!before.contains(socket)) ::fcntl(socket.first, F_SETFD, FD_CLOEXEC);
    return multi;
}
}  // namespace

// What the driver (on its strand) and the reading task share. `mutex` guards the fields below
// it; `wake` tells the reader that something changed.
struct Exchange::State {
    Request request;
    // Owned by the State and cleaned up in its destructor, never by the driver.
    CURL* easy = nullptr;
    // curl reads this list for the whole transfer, so it is freed only in the destructor, after
    // the handle.
    curl_slist* header_list = nullptr;
    // curl writes its detailed error here; `describe` appends it to the error code's text when it
    // is not empty.
    char error_buffer[CURL_ERROR_SIZE] = {};

    // Capacity one, and `notify` uses try_send: several changes before the reader wakes fold into
    // one wake. That is enough because the reader re-checks every field under the mutex after each
    // wake.
    core::Channel<bool> wake{1};
    std::mutex mutex;
    std::optional<Head> head;
    // Filled and cleared only by the header callback and `redirect_target`, both on the driver's
    // strand, so it is kept outside the mutex.
    std::vector<Header> pending_headers;
    std::string body;
    // Counts every body byte accepted so far, including bytes the reader has already taken, so
    // `max_body_bytes` limits the whole body and not just one buffer.
    std::uint64_t received = 0;
    bool paused = false;
    bool finished = false;
    // The first non-empty failure wins. `finish` keeps a failure the callbacks set over the one
    // the driver passes in.
    std::string failure;  // set when finished unsuccessfully

    void notify() { wake.try_send(true); }
    // Runs once the driver has let go of the handle: it holds the state while the transfer runs.
    ~State() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
    }
};

namespace {

using State = Exchange::State;

// One curl multi handle, touched only on its strand, on a thread of its own: an exchange's
// socket and timer completions then wake that one thread, not whichever run-time workers are
// idle (a probe every second woke all of them).
class Driver {
public:
    static Driver& instance() {
        // Never deleted, so its thread and multi handle are not torn down while static objects are
        // destroyed.
        static Driver* driver = new Driver();  // lives until the process ends
        return *driver;
    }

    void add(std::shared_ptr<State> state) {
        asio::dispatch(strand_, [this, state = std::move(state)] {
            // `cancel` may reach the strand first. It then finds nothing in `transfers_` but still
            // sets `finished`, and this check keeps the handle from being added afterwards.
            if (state->finished) return;  // cancelled before it started
            curl_easy_setopt(state->easy, CURLOPT_PRIVATE, state.get());
            // The map's shared_ptr keeps the State alive while curl holds raw pointers to it in
            // the callback data.
            transfers_[state->easy] = state;
            if (const CURLMcode code = curl_multi_add_handle(multi_, state->easy); code != CURLM_OK) {
                transfers_.erase(state->easy);
                finish(*state, curl_multi_strerror(code));
            }
        });
    }

    void cancel(std::shared_ptr<State> state) {
        asio::dispatch(strand_, [this, state = std::move(state)] {
            // Once the handle is removed, curl calls no more callbacks with this State. `finish`
            // does nothing if the exchange already finished, so repeated cancels are harmless.
            if (transfers_.erase(state->easy) > 0) curl_multi_remove_handle(multi_, state->easy);
            finish(*state, kCancelled);
        });
    }

    void resume(std::shared_ptr<State> state) {
        asio::dispatch(strand_, [this, state = std::move(state)] {
            {
                std::lock_guard lock(state->mutex);
                // Checked under the lock because `on_body` sets `paused` and the reader reads it.
                // It returns early for a transfer that was never paused or has already ended.
                if (!state->paused || state->finished) return;
                state->paused = false;
            }
            curl_easy_pause(state->easy, CURLPAUSE_CONT);
            // Resuming can hand the held bytes to `on_body` right away, and the transfer may
            // finish then, so done messages are read here as well.
            collect_done();
        });
    }

private:
    struct Watch {
        explicit Watch(const asio::any_io_executor& ex, int fd) : descriptor(ex, fd) {}
        asio::posix::stream_descriptor descriptor;
        // The bits curl last asked for. A wait that completes after curl stopped wanting its
        // direction does not call curl.
        int wanted = 0;  // CURL_POLL_IN / OUT bits
        // `reading` and `writing` allow at most one wait per direction.
        bool reading = false;
        bool writing = false;
        // Set once the socket is gone, so no late completion acts on it or arms it again.
        bool closed = false;
        bool ours = false;  // opened through open_socket, closed through close_socket
    };

    // `thread_` is declared before `strand_` and `timer_`, so it is built first and its executor
    // is ready for them.
    Driver() : strand_(asio::make_strand(thread_.executor())), timer_(strand_) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = multi_init_cloexec();
        if (multi_ == nullptr) core::panic("the HTTP client could not be created");
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }

    static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
        // Close-on-exec, so no child process inherits a connection.
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        auto* driver = static_cast<Driver*>(self);
        // Made here, before curl ever reports the socket, so `on_socket` finds it and knows it is
        // ours.
        auto watch = std::make_shared<Watch>(driver->strand_, fd);
        watch->ours = true;
        driver->watches_[fd] = watch;
        return fd;
    }

    static int close_socket(void* self, curl_socket_t fd) {
        auto* driver = static_cast<Driver*>(self);
        if (auto it = driver->watches_.find(fd); it != driver->watches_.end()) {
            it->second->closed = true;
            // release() gives up the descriptor without closing it, so the close below is the only
            // one.
            it->second->descriptor.release();  // cancels its waits; the descriptor is closed below
            driver->watches_.erase(it);
        }
        return ::close(fd);
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
        auto* driver = static_cast<Driver*>(self);
        auto it = driver->watches_.find(fd);
        if (what == CURL_POLL_REMOVE) {
            if (it == driver->watches_.end()) return 0;
            it->second->wanted = 0;
            boost::system::error_code ignored;
            it->second->descriptor.cancel(ignored);
            // A socket we opened stays watched after REMOVE, because curl may keep the connection
            // and later close it through `close_socket`. Another socket is only let go, never
            // closed, because curl closes it.
            if (!it->second->ours) {
                it->second->closed = true;
                it->second->descriptor.release();
                driver->watches_.erase(it);
            }
            return 0;
        }
        if (it == driver->watches_.end()) {
            // A socket curl opened itself (the resolver's): watched, never closed by us.
            it = driver->watches_.emplace(fd, std::make_shared<Watch>(driver->strand_, fd)).first;
        }
        it->second->wanted = what;
        // `wanted` is replaced each time, and `arm` starts only the waits that are not already
        // pending.
        driver->arm(it->second);
        return 0;
    }

    void arm(const std::shared_ptr<Watch>& watch) {
        using Wait = asio::posix::descriptor_base::wait_type;
        if (watch->closed) return;
        if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
            watch->reading = true;
            // The handler holds the Watch's shared_ptr, so the Watch lives until its completion
            // runs even after it leaves `watches_`.
            watch->descriptor.async_wait(Wait::wait_read, [this, watch](boost::system::error_code ec) {
                watch->reading = false;
                ready(watch, ec, CURL_POLL_IN, CURL_CSELECT_IN);
            });
        }
        if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
            watch->writing = true;
            watch->descriptor.async_wait(Wait::wait_write, [this, watch](boost::system::error_code ec) {
                watch->writing = false;
                ready(watch, ec, CURL_POLL_OUT, CURL_CSELECT_OUT);
            });
        }
    }

    void ready(const std::shared_ptr<Watch>& watch, boost::system::error_code ec, int poll, int select) {
        if (watch->closed) return;
        // A failed or cancelled wait, or a direction curl no longer wants, does not call curl. It
        // only re-arms.
        if (!ec && (watch->wanted & poll)) {
            int running = 0;
            // curl runs its callbacks inside this call, on the strand: socket changes, timer
            // changes, header and body delivery.
            curl_multi_socket_action(multi_, watch->descriptor.native_handle(), select, &running);
            collect_done();
        }
        // A wait cancelled while curl changed its mind may still be wanted.
        arm(watch);
    }

    static int on_timer(CURLM*, long timeout_ms, void* self) {
        auto* driver = static_cast<Driver*>(self);
        // curl keeps a single timer, so each request replaces the one before. A cancelled wait
        // ends with an error and does nothing.
        driver->timer_.cancel();
        // -1 means curl wants no timer. Zero still waits one turn of the loop before acting.
        if (timeout_ms < 0) return 0;
        driver->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
        driver->timer_.async_wait([driver](boost::system::error_code ec) {
            if (ec) return;
            int running = 0;
            curl_multi_socket_action(driver->multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            driver->collect_done();
        });
        return 0;
    }

    void collect_done() {
        int left = 0;
        // Drains every pending message. A handle no longer in `transfers_` was cancelled, and its
        // State has already been finished.
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            auto it = transfers_.find(easy);
            if (it == transfers_.end()) continue;
            std::shared_ptr<State> state = it->second;
            transfers_.erase(it);
            curl_multi_remove_handle(multi_, easy);
            finish(*state, code == CURLE_OK ? std::string() : describe(*state, code));
        }
    }

    static std::string describe(State& state, CURLcode code) {
        {
            std::lock_guard lock(state.mutex);
            // A size failure set by a callback takes precedence. For example, when `on_body`
            // returns 0, curl reports a write error, but the caller sees the size message.
            if (!state.failure.empty()) return state.failure;  // set by the body callback
        }
        if (code == CURLE_FILESIZE_EXCEEDED) return too_large(state.request.max_body_bytes);
        std::string text = curl_easy_strerror(code);
        if (state.error_buffer[0] != '\0') text += std::string(": ") + state.error_buffer;
        return text;
    }

    static void finish(State& state, std::string failure) {
        {
            std::lock_guard lock(state.mutex);
            // Only the first finish counts, and `notify` runs outside the lock.
            if (state.finished) return;
            state.finished = true;
            if (state.failure.empty()) state.failure = std::move(failure);
        }
        state.notify();
    }

    core::WorkerThread thread_{"http-client"};
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    CURLM* multi_ = nullptr;
    std::map<CURL*, std::shared_ptr<State>> transfers_;
    std::map<int, std::shared_ptr<Watch>> watches_;

public:
    asio::any_io_executor executor() const { return thread_.executor(); }
    static curl_opensocket_callback open_socket_fn() { return &Driver::open_socket; }
    static curl_closesocket_callback close_socket_fn() { return &Driver::close_socket; }
};

// Every response in a chain (an interim answer, a followed redirect, the final one) begins with a
// status line, which drops the headers gathered before it.
bool is_status_line(std::string_view line) { return line.starts_with("HTTP/"); }

// Removes blanks at both ends, and also CR and LF at the end, since curl hands over header lines
// with their line ending.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The absolute address a redirect's Location names, resolved against the current address.
std::string redirect_target(State& state) {
    const Header* location = nullptr;
    for (const Header& header : state.pending_headers)
        if (strcasecmp(header.name.c_str(), "Location") == 0) location = &header;
    if (location == nullptr || location->value.empty()) return {};
    const char* current = nullptr;
    curl_easy_getinfo(state.easy, CURLINFO_EFFECTIVE_URL, &current);
    CURLU* url = curl_url();
    std::string resolved;
    if (current != nullptr && curl_url_set(url, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location->value.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) resolved = text;
        curl_free(text);
    }
    curl_url_cleanup(url);
    return resolved;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const std::string_view line(data, size * count);
    if (is_status_line(line)) {
        state->pending_headers.clear();
    } else if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
        // Its headers stay pending until the next status line clears them.
        if (status >= 100 && status < 200) return size * count;  // an interim answer
        const std::string redirect = status >= 300 && status < 400 ? redirect_target(*state) : std::string();
        // With redirects followed by curl, a redirect's own head is not the answer.
        if (state->request.max_redirects > 0 && !redirect.empty()) return size * count;
        Head head;
        head.status = status;
        head.headers = std::exchange(state->pending_headers, {});
        curl_off_t length = -1;
        curl_easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
        head.redirect_url = redirect;
        // A declared length over the cap fails before any body arrives. Returning 0 makes curl
        // abort the transfer, and `describe` then reports this failure.
        if (state->request.max_body_bytes > 0 && head.content_length &&
            *head.content_length > state->request.max_body_bytes) {
            std::lock_guard lock(state->mutex);
            state->failure = too_large(state->request.max_body_bytes);
            return 0;
        }
        {
            std::lock_guard lock(state->mutex);
            state->head = std::move(head);
        }
        state->notify();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        state->pending_headers.push_back(
            {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const size_t length = size * count;
    {
        std::lock_guard lock(state->mutex);
        // The check comes before the append, so the buffer can go past `kMaxBuffered` by one chunk
        // before curl is paused.
        if (state->body.size() >= kMaxBuffered) {
            state->paused = true;
            return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again on resume
        }
        state->received += length;
        // Example: with a cap of 1000, 800 bytes already received and a 300-byte chunk, the count
        // becomes 1100 and the chunk is refused, not appended.
        if (state->request.max_body_bytes > 0 && state->received > state->request.max_body_bytes) {
            state->failure = too_large(state->request.max_body_bytes);
            return 0;
        }
        state->body.append(data, length);
    }
    state->notify();
    return length;
}

}  // namespace

namespace {

std::shared_ptr<State> prepare(Request request) {
    // The driver's constructor runs `curl_global_init`, which must come before `curl_easy_init`.
    Driver& driver = Driver::instance();  // sets curl up before the first handle
    auto state = std::make_shared<State>();
    state->request = std::move(request);
    const Request& r = state->request;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) core::panic("the HTTP client could not create a request");
    state->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, Driver::open_socket_fn());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &driver);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, Driver::close_socket_fn());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &driver);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    // Raw pointers to the State. The driver's `transfers_` keeps it alive for as long as curl may
    // call back.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
    // The empty text accepts every encoding curl supports, and the body is delivered decoded.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (r.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET" || r.body) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
        // The size is set explicitly, so a body with zero bytes in it is not cut short. curl does
        // not copy POSTFIELDS, and the data stays valid because it lives in `state->request`.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->data());
    }
    for (const Header& header : r.headers) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        state->header_list = curl_slist_append(state->header_list, line.c_str());
    }
    if (state->header_list != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->header_list);
    if (r.connect_timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    if (r.total_timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
    if (r.low_speed_bytes > 0 && r.low_speed_time.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, r.low_speed_bytes);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.low_speed_time.count()));
    }
    if (r.max_body_bytes > 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_body_bytes));
    const char* protocols = r.https_only ? "https" : "http,https";
    // The same list applies to redirects, so `https_only` also holds for every followed redirect.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (r.max_redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, r.max_redirects);
    }
    if (r.direct) curl_easy_setopt(easy, CURLOPT_PROXY, "");  // empty: no proxy, environment or not
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, r.ca_file.c_str());
    return state;
}

}  // namespace

core::asio::any_io_executor client_executor() { return Driver::instance().executor(); }

std::shared_ptr<Exchange> Exchange::start(Request request) {
    std::shared_ptr<State> state = prepare(std::move(request));
    // Only queued on the strand here, so the request starts from the driver's thread.
    Driver::instance().add(state);
    return std::shared_ptr<Exchange>(new Exchange(std::move(state)));
}

Exchange::~Exchange() {
    // Cancelling is queued, so the State can outlive the Exchange while the driver or a waiting
    // task still holds it.
    cancel();
    // The driver has let go of the handle once the cancel ran on its strand; the state goes when
    // the last holder does.
}

void Exchange::cancel() { Driver::instance().cancel(state_); }

core::Task<core::Result<Head>> Exchange::head() {
    auto state = state_;
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            // A head that arrived wins, even if the exchange later failed.
            if (state->head) co_return *state->head;
            if (state->finished) co_return core::err(state->failure.empty() ? "no response" : state->failure);
        }
        co_await state->wake.receive();
    }
}

core::Task<core::Result<std::string>> Exchange::read() {
    auto state = state_;
    for (;;) {
        bool resume = false;
        std::string part;
        {
            std::lock_guard lock(state->mutex);
            // Buffered body is handed over before the end or a failure is reported, so no data
            // received before a failure is lost.
            if (!state->body.empty()) {
                part = std::exchange(state->body, {});
                resume = state->paused;
            } else if (state->finished) {
                if (!state->failure.empty()) co_return core::err(state->failure);
                co_return std::string();
            }
        }
        if (!part.empty()) {
            // Resumed only after the buffer was emptied, outside the lock. Otherwise `on_body`
            // would pause again at once.
            if (resume) Driver::instance().resume(state);
            co_return part;
        }
        co_await state->wake.receive();
    }
}

}  // namespace quelmo::platform::http
