/*
 * Carries the tracking status to the UI; the payload is the status's name as a JSON string.
 */
#pragma once
#include "core/events.hpp"
#include "openvr/models.hpp"

namespace quelmo::openvr {

struct OpenVRStatusUpdatedEvent {
    OpenVRStatus status = OpenVRStatus::Inactive;
    core::Json payload() const { return std::string(to_string(status)); }
};

}  // namespace quelmo::openvr
