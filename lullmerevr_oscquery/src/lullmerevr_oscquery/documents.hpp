#pragma once
// The OSCQuery documents: the node tree built from the methods, a node's JSON form and the
// host information.
#include <optional>
#include <string>
#include <vector>

#include "core/json_forms.hpp"
#include "core/runtime.hpp"
#include "lullmerevr_oscquery/server_state.hpp"

namespace lullmerevr_oscquery {

/// The tree of the methods, in list order: the root ("/", "Root Container", ACCESS 0) and one
/// node per address part; a later method sets a shared node last.
OSCQueryNode build_tree(const std::vector<OSCQueryMethod>& methods);

/// The node's document: DESCRIPTION, FULL_PATH, ACCESS, CONTENTS, VALUE_TYPE, VALUE, each only
/// when it has content.
quelmo::core::Json node_json(const OSCQueryNode& node);

/// The document of the node that `path` names (empty pieces ignored), or nothing.
quelmo::core::Task<std::optional<std::string>> oscquery_node_document(std::string path);
/// The host information, or nothing while the name or the port is unset (a stop under way).
quelmo::core::Task<std::optional<std::string>> oscquery_host_info_document();

}  // namespace lullmerevr_oscquery
