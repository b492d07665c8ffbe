#include "ws/client_id.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace quelmo::ws {

std::string make_client_id() {
    // The pure generator takes each id's bytes straight from getrandom and sets the version and
    // variant bits; it keeps no state, so a generator per call is as good as a shared one.
    boost::uuids::random_generator_pure generate;
    return boost::uuids::to_string(generate());
}

}  // namespace quelmo::ws
