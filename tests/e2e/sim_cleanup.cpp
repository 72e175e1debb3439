#include "sim_cleanup.h"

namespace pxb::e2e {

void remove_simulated_card(const std::string&) {}

}  // namespace pxb::e2e
