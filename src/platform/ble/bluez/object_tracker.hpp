#pragma once
// BlueZ's object tree as this process last heard it: filled once from GetManagedObjects, then
// kept current from InterfacesAdded, InterfacesRemoved and PropertiesChanged. Reads never go to
// the bus. Listeners hear every change on the D-Bus event-loop thread and must not block.
// Thread-safe.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ble/ble.hpp"

namespace quelmo::ble::bluez {

/// A property value in plain types (the D-Bus variant never leaves the event-loop thread).
/// Numbers of every width are int64, object paths strings; other types are not kept.
using PropertyValue = std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>, Bytes>;
using Properties = std::map<std::string, PropertyValue>;
using Interfaces = std::map<std::string, Properties>;

struct ObjectEvent {
    enum class Kind { Added, Removed, Changed };
    Kind kind;
    std::string path;
    std::string interface;
    Properties changed;  // Added: all properties; Changed: the changed ones
};

class ObjectTracker {
public:
    using Listener = std::function<void(const ObjectEvent&)>;
    /// Keeps a listener registered while it exists.
    class Subscription {
    public:
        Subscription(ObjectTracker* tracker, std::uint64_t id) : tracker_(tracker), id_(id) {}
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        ObjectTracker* tracker_;
        std::uint64_t id_;
    };

    void replace_all(std::map<std::string, Interfaces> objects);
    void apply(const ObjectEvent& event);
    void remove(const std::string& path, const std::vector<std::string>& interfaces);

    std::optional<Properties> properties(const std::string& path, const std::string& interface) const;
    /// Objects with the interface, in path order (BlueZ numbers GATT objects by handle, so
    /// path order is the device's order).
    std::vector<std::pair<std::string, Properties>> objects_with(const std::string& interface) const;

    struct GattObject {
        std::string path;
        Uuid uuid;
    };
    /// The GATT objects (services, characteristics) with the interface whose `parent_property`
    /// names `parent_path`, in path order; one without a readable UUID is left out.
    std::vector<GattObject> gatt_children(const std::string& interface, const std::string& parent_property,
                                          const std::string& parent_path) const;

    std::unique_ptr<Subscription> listen(Listener listener);

private:
    void notify(const ObjectEvent& event);

    mutable std::mutex mutex_;
    std::map<std::string, Interfaces> objects_;
    std::mutex listeners_mutex_;  // held while listeners run, so a removed one is never called after
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_id_ = 1;
};

// Property readers: the value when present with that type.
std::optional<bool> get_bool(const Properties& props, const std::string& name);
std::optional<std::string> get_string(const Properties& props, const std::string& name);
std::optional<std::int64_t> get_int(const Properties& props, const std::string& name);
std::vector<std::string> get_strings(const Properties& props, const std::string& name);
std::optional<Bytes> get_bytes(const Properties& props, const std::string& name);

}  // namespace quelmo::ble::bluez
