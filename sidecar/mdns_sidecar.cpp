// mdns-sidecar: the app's mDNS helper, on the Avahi client library.
//
//   mdns-sidecar PID                                  discovery
//   mdns-sidecar PID OSC_PORT HTTP_PORT SERVICE_NAME  discovery, and advertising of the app's
//                                                     _osc._udp and _oscjson._tcp services
//
// It browses _osc._udp and _oscjson._tcp over IPv4, resolves VRChat's instances (names that
// begin "VRChat-Client-") and prints, for the newest one of each kind, one line on standard
// output, again every 5 s while it is there:
//   VRC_OSC_ADDR_DISCOVERY <ip>:<port>
//   VRC_OSCQUERY_ADDR_DISCOVERY <ip>:<port>
// Whether mDNS works it prints once at the start and once at each change:
//   MDNS_AVAILABLE                the Avahi daemon answers
//   MDNS_UNAVAILABLE NO_DAEMON    the Avahi daemon is not running (or the system bus is absent)
//   MDNS_UNAVAILABLE AVAHI_ERROR  another failure of the Avahi client, told once on stderr
// It waits for an absent Avahi daemon, trying again after a pause that doubles up to 30 s and
// repeating nothing meanwhile, withdraws its services and exits 1 on SIGTERM or SIGINT, and
// exits within a second once the process PID is gone. Bad arguments: usage, exit 2.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/timeval.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kVrchatPrefix = "VRChat-Client-";
constexpr int kRepeatMs = 5000;
constexpr int kReconnectFirstMs = 1000;
constexpr int kReconnectMaxMs = 30000;

struct Kind {
    const char* type;
    const char* line_prefix;
};
constexpr Kind kKinds[] = {
    {"_osc._udp", "VRC_OSC_ADDR_DISCOVERY"},
    {"_oscjson._tcp", "VRC_OSCQUERY_ADDR_DISCOVERY"},
};

struct Instance {
    std::string name;
    AvahiIfIndex interface;
    std::string address;
    std::uint16_t port;
    std::uint64_t order;  // larger is newer
};

struct Advertised {
    std::uint16_t osc_port;
    std::uint16_t http_port;
    std::string name;
};

enum class Mdns { Unknown, Available, NoDaemon, AvahiError };

struct Sidecar {
    AvahiSimplePoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browsers[2] = {nullptr, nullptr};
    std::vector<Instance> found[2];
    std::uint64_t next_order = 0;
    std::optional<Advertised> advertised;
    std::string service_name;
    int exit_code = 0;
    Mdns mdns = Mdns::Unknown;
    int reconnect_ms = kReconnectFirstMs;
    int told_error = 0;  // the Avahi error last written to stderr, so that none is repeated
};

Sidecar g_sidecar;
int g_signal_pipe[2] = {-1, -1};

void usage() {
    std::fprintf(stderr,
                 "usage: mdns-sidecar PID\n"
                 "       mdns-sidecar PID OSC_PORT HTTP_PORT SERVICE_NAME\n");
}

std::optional<long> parse_number(const char* text, long max) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + (*p - '0');
        if (value > max) return std::nullopt;
    }
    return value;
}

void quit(int code) {
    g_sidecar.exit_code = code;
    avahi_simple_poll_quit(g_sidecar.poll);
}

void write_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // The app reads the lines as they come; a reader that is gone ends the helper.
    if (std::fflush(stdout) != 0) quit(0);
}

void print_newest(int kind) {
    const Instance* newest = nullptr;
    for (const auto& instance : g_sidecar.found[kind])
        if (newest == nullptr || instance.order > newest->order) newest = &instance;
    if (newest == nullptr) return;
    write_line(std::string(kKinds[kind].line_prefix) + " " + newest->address + ":" + std::to_string(newest->port));
}

void report_available() {
    g_sidecar.reconnect_ms = kReconnectFirstMs;
    g_sidecar.told_error = 0;
    if (g_sidecar.mdns == Mdns::Available) return;
    g_sidecar.mdns = Mdns::Available;
    write_line("MDNS_AVAILABLE");
}

// Without a system bus the client library names the daemon too: either way nobody answers.
void report_unavailable(int error) {
    const bool no_daemon = error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DISCONNECTED;
    if (!no_daemon && error != g_sidecar.told_error) {
        std::fprintf(stderr, "mdns-sidecar: Avahi client failure: %s\n", avahi_strerror(error));
        g_sidecar.told_error = error;
    }
    const Mdns now = no_daemon ? Mdns::NoDaemon : Mdns::AvahiError;
    if (g_sidecar.mdns == now) return;
    g_sidecar.mdns = now;
    write_line(no_daemon ? "MDNS_UNAVAILABLE NO_DAEMON" : "MDNS_UNAVAILABLE AVAHI_ERROR");
}

void forget(int kind, const char* name, AvahiIfIndex interface) {
    auto& list = g_sidecar.found[kind];
    std::erase_if(list, [&](const Instance& i) { return i.name == name && i.interface == interface; });
}

void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                 const char* name, const char* type, const char*, const char*, const AvahiAddress* address,
                 uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    const int kind = static_cast<int>(reinterpret_cast<std::intptr_t>(userdata));
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        forget(kind, name, interface);
        g_sidecar.found[kind].push_back(Instance{name, interface, text, port, ++g_sidecar.next_order});
        print_newest(kind);
    } else if (event == AVAHI_RESOLVER_FAILURE) {
        std::fprintf(stderr, "mdns-sidecar: could not resolve %s of type %s: %s\n", name, type,
                     avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
    }
    avahi_service_resolver_free(resolver);
}

void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
               const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    const int kind = static_cast<int>(reinterpret_cast<std::intptr_t>(userdata));
    switch (event) {
        case AVAHI_BROWSER_NEW:
            if (std::string_view(name).starts_with(kVrchatPrefix)) {
                if (avahi_service_resolver_new(g_sidecar.client, interface, protocol, name, type, domain,
                                               AVAHI_PROTO_INET, AvahiLookupFlags(0), on_resolved, userdata) == nullptr)
                    std::fprintf(stderr, "mdns-sidecar: could not start resolving %s: %s\n", name,
                                 avahi_strerror(avahi_client_errno(g_sidecar.client)));
            }
            break;
        case AVAHI_BROWSER_REMOVE: forget(kind, name, interface); break;
        case AVAHI_BROWSER_FAILURE:
            std::fprintf(stderr, "mdns-sidecar: browsing %s failed: %s\n", type,
                         avahi_strerror(avahi_client_errno(g_sidecar.client)));
            break;
        default: break;
    }
}

void register_services(AvahiClient* client);

void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void*) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Another host has the name: take the next alternative, as mDNS peers expect.
        char* next = avahi_alternative_service_name(g_sidecar.service_name.c_str());
        std::fprintf(stderr, "mdns-sidecar: service name collision, renaming to %s\n", next);
        g_sidecar.service_name = next;
        avahi_free(next);
        avahi_entry_group_reset(group);
        register_services(avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        std::fprintf(stderr, "mdns-sidecar: advertising failed: %s\n",
                     avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
}

void register_services(AvahiClient* client) {
    if (!g_sidecar.advertised) return;
    if (g_sidecar.group == nullptr) g_sidecar.group = avahi_entry_group_new(client, on_group, nullptr);
    if (g_sidecar.group == nullptr) {
        std::fprintf(stderr, "mdns-sidecar: cannot advertise: %s\n", avahi_strerror(avahi_client_errno(client)));
        return;
    }
    const char* name = g_sidecar.service_name.c_str();
    int rc =
        avahi_entry_group_add_service(g_sidecar.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name,
                                      "_osc._udp", nullptr, nullptr, g_sidecar.advertised->osc_port, nullptr);
    if (rc >= 0)
        rc = avahi_entry_group_add_service(g_sidecar.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                           name, "_oscjson._tcp", nullptr, nullptr, g_sidecar.advertised->http_port,
                                           nullptr);
    if (rc >= 0) rc = avahi_entry_group_commit(g_sidecar.group);
    if (rc < 0) std::fprintf(stderr, "mdns-sidecar: cannot advertise %s: %s\n", name, avahi_strerror(rc));
}

void start_browsing(AvahiClient* client) {
    for (int kind = 0; kind < 2; ++kind) {
        if (g_sidecar.browsers[kind] != nullptr) continue;
        g_sidecar.browsers[kind] =
            avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kKinds[kind].type, nullptr,
                                      AvahiLookupFlags(0), on_browse, reinterpret_cast<void*>(std::intptr_t{kind}));
        if (g_sidecar.browsers[kind] == nullptr)
            std::fprintf(stderr, "mdns-sidecar: cannot browse %s: %s\n", kKinds[kind].type,
                         avahi_strerror(avahi_client_errno(client)));
    }
}

void connect_client();

void drop_client() {
    // Freeing the client frees its browsers and entry group too (and withdraws the services).
    if (g_sidecar.client != nullptr) avahi_client_free(g_sidecar.client);
    g_sidecar.client = nullptr;
    g_sidecar.group = nullptr;
    g_sidecar.browsers[0] = g_sidecar.browsers[1] = nullptr;
    g_sidecar.found[0].clear();
    g_sidecar.found[1].clear();
}

void on_reconnect(AvahiTimeout* timeout, void*) {
    avahi_simple_poll_get(g_sidecar.poll)->timeout_free(timeout);
    connect_client();
}

// The next try after a pause that doubles, so a machine without the daemon sees a try at most
// every 30 s.
void reconnect_later() {
    struct timeval when {};
    avahi_elapse_time(&when, static_cast<unsigned>(g_sidecar.reconnect_ms), 0);
    g_sidecar.reconnect_ms = std::min(g_sidecar.reconnect_ms * 2, kReconnectMaxMs);
    avahi_simple_poll_get(g_sidecar.poll)
        ->timeout_new(avahi_simple_poll_get(g_sidecar.poll), &when, on_reconnect, nullptr);
}

void on_client(AvahiClient* client, AvahiClientState state, void*) {
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            report_available();
            start_browsing(client);
            register_services(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (g_sidecar.group != nullptr) avahi_entry_group_reset(g_sidecar.group);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away: wait for it to come back. The client is freed from the
            // timeout, never from inside its own callback.
            report_unavailable(avahi_client_errno(client));
            reconnect_later();
            break;
        case AVAHI_CLIENT_CONNECTING:
            // The system bus is there, the daemon is not; the client waits for it to appear.
            report_unavailable(AVAHI_ERR_NO_DAEMON);
            break;
    }
}

void connect_client() {
    drop_client();
    int error = 0;
    g_sidecar.client =
        avahi_client_new(avahi_simple_poll_get(g_sidecar.poll), AVAHI_CLIENT_NO_FAIL, on_client, nullptr, &error);
    if (g_sidecar.client == nullptr) {
        report_unavailable(error);
        reconnect_later();
    }
}

void on_repeat(AvahiTimeout* timeout, void*) {
    print_newest(0);
    print_newest(1);
    struct timeval when {};
    avahi_elapse_time(&when, kRepeatMs, 0);
    avahi_simple_poll_get(g_sidecar.poll)->timeout_update(timeout, &when);
}

void on_parent_gone(AvahiWatch*, int, AvahiWatchEvent, void*) { quit(0); }

void on_signal(AvahiWatch*, int fd, AvahiWatchEvent, void*) {
    char signal_number = 0;
    (void)!::read(fd, &signal_number, 1);
    quit(1);
}

void forward_signal(int number) {
    const char byte = static_cast<char>(number);
    (void)!::write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5) {
        usage();
        return 2;
    }
    const auto parent = parse_number(argv[1], 0x7fffffff);
    if (!parent || *parent == 0) {
        usage();
        return 2;
    }
    if (argc == 5) {
        const auto osc_port = parse_number(argv[2], 65535);
        const auto http_port = parse_number(argv[3], 65535);
        if (!osc_port || !http_port || *argv[4] == '\0') {
            usage();
            return 2;
        }
        g_sidecar.advertised =
            Advertised{static_cast<std::uint16_t>(*osc_port), static_cast<std::uint16_t>(*http_port), argv[4]};
        g_sidecar.service_name = argv[4];
    }
    ::signal(SIGPIPE, SIG_IGN);

    // The parent's end shows as a readable pidfd, also while it is not yet reaped.
    const int parent_fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*parent), 0));
    if (parent_fd < 0) {
        std::fprintf(stderr, "mdns-sidecar: process %ld is not running\n", *parent);
        return 0;
    }
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    g_sidecar.poll = avahi_simple_poll_new();
    const AvahiPoll* api = avahi_simple_poll_get(g_sidecar.poll);
    api->watch_new(api, parent_fd, AVAHI_WATCH_IN, on_parent_gone, nullptr);
    api->watch_new(api, g_signal_pipe[0], AVAHI_WATCH_IN, on_signal, nullptr);
    struct timeval when {};
    avahi_elapse_time(&when, kRepeatMs, 0);
    api->timeout_new(api, &when, on_repeat, nullptr);

    connect_client();
    avahi_simple_poll_loop(g_sidecar.poll);
    // Withdraws the services before the exit.
    drop_client();
    avahi_simple_poll_free(g_sidecar.poll);
    return g_sidecar.exit_code;
}
