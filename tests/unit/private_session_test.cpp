// Every test of this program runs in a session of its own.
#include "support/private_session.hpp"
