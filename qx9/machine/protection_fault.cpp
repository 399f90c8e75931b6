/*
 * Builds the fault's message from the address and reason, and keeps the address for address().
 */
#include "qx9/machine/protection_fault.h"

namespace qx9 {

GeneralProtectionFault::GeneralProtectionFault(FarAddress address, const std::string& what)
    : std::runtime_error(fmt::format("general protection fault at {}: {}", address, what)), address_(address) {}

}  // namespace qx9
