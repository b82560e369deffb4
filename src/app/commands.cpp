#include "app/application.hpp"

namespace qm {

void register_commands(Application& /*app*/) {
  // Each subsystem adds its handlers here as it lands.
}

}  // namespace qm
