/*
 * Builds the OSCQuery node tree from the method list and renders nodes and host information as
 * JSON documents. build_tree walks each method's address part by part and creates missing nodes on
 * the way, and node_json renders a node together with all its children. The two document tasks
 * read shared server state: oscquery_node_document copies the stored root and walks a request path
 * down to one node, and oscquery_host_info_document needs both the service name and the OSC port
 * to be set.
 */
#include "lullmerevr_oscquery/documents.hpp"

#include <cmath>
#include <string_view>

namespace lullmerevr_oscquery {
namespace {

namespace core = quelmo::core;

// Empty pieces are skipped, so "/a//b/" gives {"a", "b"}, while "" and "/" give no parts and thus
// name the root.
std::vector<std::string_view> address_parts(std::string_view address) {
    std::vector<std::string_view> parts;
    while (!address.empty()) {
        const std::size_t slash = address.find('/');
        const std::string_view part = address.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        address.remove_prefix(slash + 1);
    }
    return parts;
}

// One-letter type tag written to VALUE_TYPE; NoType maps to an empty string, though build_tree
// never asks for it.
const char* type_letter(OSCQueryValueType type) {
    switch (type) {
        case OSCQueryValueType::Bool: return "F";
        case OSCQueryValueType::Int: return "i";
        case OSCQueryValueType::Float: return "f";
        case OSCQueryValueType::String: return "s";
        case OSCQueryValueType::NoType: return "";
    }
    return "";
}

// The VALUE made from a method's text; nothing when an Int or Float text is no finite JSON
// number (a document never holds NaN, infinity or null there).
std::optional<core::Json> value_of(OSCQueryValueType type, const std::string& text) {
    switch (type) {
        // Any text other than exactly "true", including "True" or "1", gives false.
        case OSCQueryValueType::Bool: return core::Json(text == "true");
        case OSCQueryValueType::Int:
        case OSCQueryValueType::Float: {
            // Int and Float share one path: whatever number the text parses to is kept as is, and
            // only a float result is checked for NaN and infinity.
            core::Json number = core::Json::parse(text, nullptr, false);
            if (!number.is_number()) return std::nullopt;
            if (number.is_number_float() && !std::isfinite(number.get<double>())) return std::nullopt;
            return number;
        }
        case OSCQueryValueType::String: return core::Json(text);
        case OSCQueryValueType::NoType: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Methods share nodes by address prefix, so "/a/x" and "/a/y" both hang under one "a" node whose
// full_path is "/a". A node created only as a step on the way keeps just its full_path and default
// fields. When two methods name the same address, the later one overwrites description, access,
// type and value.
OSCQueryNode build_tree(const std::vector<OSCQueryMethod>& methods) {
    OSCQueryNode root{.full_path = "/", .description = "Root Container", .access = 0};
    for (const auto& method : methods) {
        OSCQueryNode* node = &root;
        std::string path;
        for (std::string_view part : address_parts(method.address)) {
            path += "/";
            path += part;
            OSCQueryNode* next = node->child(part);
            if (next == nullptr) {
                node->contents.emplace_back(std::string(part), OSCQueryNode{.full_path = path});
                next = &node->contents.back().second;
            }
            node = next;
        }
        node->description = method.description;
        node->access = access_number(method.access);
        // A NoType method sets only description and access; a type and value set by an earlier
        // method at the same address stay.
        if (method.value_type == OSCQueryValueType::NoType) continue;
        node->value_type = type_letter(method.value_type);
        // The old value is dropped first, so a number text that value_of rejects leaves VALUE
        // empty, and node_json then omits it.
        if (method.value) {
            node->value.clear();
            if (auto value = value_of(method.value_type, *method.value)) node->value.push_back(std::move(*value));
        }
    }
    return root;
}

// Recurses once per level of the tree; CONTENTS is keyed by each child's address part, and VALUE
// is written as the whole value list.
core::Json node_json(const OSCQueryNode& node) {
    core::Json out = core::Json::object();
    if (node.description) out["DESCRIPTION"] = *node.description;
    out["FULL_PATH"] = node.full_path;
    out["ACCESS"] = node.access;
    if (!node.contents.empty()) {
        core::Json contents = core::Json::object();
        for (const auto& [name, child] : node.contents) contents[name] = node_json(child);
        out["CONTENTS"] = std::move(contents);
    }
    if (node.value_type) out["VALUE_TYPE"] = *node.value_type;
    if (!node.value.empty()) out["VALUE"] = node.value;
    return out;
}

// A path of "" or "/" yields the root document, and any part with no matching child yields
// nothing.
core::Task<std::optional<std::string>> oscquery_node_document(std::string path) {
    // A copy, so the walk and the writing hold no lock.
    std::optional<OSCQueryNode> root = co_await state::root_node().load();
    if (!root) co_return std::nullopt;
    const OSCQueryNode* node = &*root;
    for (std::string_view part : address_parts(path)) {
        node = const_cast<OSCQueryNode*>(node)->child(part);
        if (node == nullptr) co_return std::nullopt;
    }
    co_return core::json_text(node_json(*node));
}

// OSC_IP is always the loopback address, and OSC_PORT is the stored port.
core::Task<std::optional<std::string>> oscquery_host_info_document() {
    const std::optional<std::string> name = co_await state::service_name().load();
    const std::optional<std::uint16_t> port = co_await state::osc_port().load();
    if (!name || !port) co_return std::nullopt;
    const core::Json info = {
        {"NAME", *name},
        {"OSC_TRANSPORT", "UDP"},
        {"OSC_IP", "127.0.0.1"},
        {"OSC_PORT", *port},
        {"EXTENSIONS", {{"ACCESS", true}, {"VALUE", true}, {"DESCRIPTION", true}}},
    };
    co_return core::json_text(info);
}

}  // namespace lullmerevr_oscquery
