/*
 * Keeps an in-memory copy of BlueZ's object tree as path, then interface, then properties, guarded
 * by one mutex, and fans out each change to listeners kept under a second mutex. `apply` and
 * `remove` update the copy first and notify only after releasing the tree lock, so a listener can
 * read the tree. A subscription is a handle whose destruction unregisters its listener.
 */
#include "platform/ble/bluez/object_tracker.hpp"

namespace quelmo::ble::bluez {

// Takes the listener lock, so it waits out any notify in progress; once it returns, that listener
// is never called again.
ObjectTracker::Subscription::~Subscription() {
    std::lock_guard lock(tracker_->listeners_mutex_);
    tracker_->listeners_.erase(id_);
}

void ObjectTracker::replace_all(std::map<std::string, Interfaces> objects) {
    std::lock_guard lock(mutex_);
    objects_ = std::move(objects);
}

void ObjectTracker::apply(const ObjectEvent& event) {
    {
        std::lock_guard lock(mutex_);
        // operator[] creates the path and interface the first time they are seen, so a Changed
        // event for an unknown object adds it. Values merge name by name, and names not in the
        // event keep their old values.
        Properties& props = objects_[event.path][event.interface];
        for (const auto& [name, value] : event.changed) props[name] = value;
    }
    notify(event);
}

void ObjectTracker::remove(const std::string& path, const std::vector<std::string>& interfaces) {
    {
        std::lock_guard lock(mutex_);
        auto object = objects_.find(path);
        if (object != objects_.end()) {
            for (const auto& i : interfaces) object->second.erase(i);
            // An object with no interfaces left is dropped, so `properties` then reports it as
            // unknown.
            if (object->second.empty()) objects_.erase(object);
        }
    }
    // A Removed event goes out for every named interface, even one that was never tracked.
    for (const auto& i : interfaces) notify({ObjectEvent::Kind::Removed, path, i, {}});
}

std::optional<Properties> ObjectTracker::properties(const std::string& path, const std::string& interface) const {
    std::lock_guard lock(mutex_);
    auto object = objects_.find(path);
    if (object == objects_.end()) return std::nullopt;
    auto found = object->second.find(interface);
    if (found == object->second.end()) return std::nullopt;
    return found->second;
}

std::vector<std::pair<std::string, Properties>> ObjectTracker::objects_with(const std::string& interface) const {
    std::vector<std::pair<std::string, Properties>> list;
    std::lock_guard lock(mutex_);
    for (const auto& [path, interfaces] : objects_) {
        auto found = interfaces.find(interface);
        if (found != interfaces.end()) list.emplace_back(path, found->second);
    }
    return list;
}

std::vector<ObjectTracker::GattObject> ObjectTracker::gatt_children(const std::string& interface,
                                                                    const std::string& parent_property,
                                                                    const std::string& parent_path) const {
    std::vector<GattObject> children;
    // `objects_with` copies the matches under the lock, and the filtering runs on that copy. The
    // parent test compares an optional with a string, so a missing parent property never matches.
    for (const auto& [path, props] : objects_with(interface)) {
        if (get_string(props, parent_property) != parent_path) continue;
        auto uuid = Uuid::parse(get_string(props, "UUID").value_or(""));
        // Children whose UUID does not parse are left out.
        if (uuid) children.push_back({path, *uuid});
    }
    return children;
}

std::unique_ptr<ObjectTracker::Subscription> ObjectTracker::listen(Listener listener) {
    std::lock_guard lock(listeners_mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return std::make_unique<Subscription>(this, id);
}

// Listeners run while the listener lock is held, on the thread that applied the change, which is
// the event-loop thread for signals.
void ObjectTracker::notify(const ObjectEvent& event) {
    std::lock_guard lock(listeners_mutex_);
    for (auto& [id, listener] : listeners_) listener(event);
}

namespace {
// Empty both when the name is missing and when it holds another alternative, such as the monostate
// of an invalidated property.
template <class T>
std::optional<T> get(const Properties& props, const std::string& name) {
    auto found = props.find(name);
    if (found == props.end()) return std::nullopt;
    if (const T* value = std::get_if<T>(&found->second)) return *value;
    return std::nullopt;
}
}  // namespace

std::optional<bool> get_bool(const Properties& props, const std::string& name) { return get<bool>(props, name); }
std::optional<std::string> get_string(const Properties& props, const std::string& name) {
    return get<std::string>(props, name);
}
std::optional<std::int64_t> get_int(const Properties& props, const std::string& name) {
    return get<std::int64_t>(props, name);
}
std::vector<std::string> get_strings(const Properties& props, const std::string& name) {
    return get<std::vector<std::string>>(props, name).value_or(std::vector<std::string>{});
}
std::optional<Bytes> get_bytes(const Properties& props, const std::string& name) { return get<Bytes>(props, name); }

}  // namespace quelmo::ble::bluez
