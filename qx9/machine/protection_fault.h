// A general protection fault: a program touched a far address that its block does
// not cover, or wrote where it may only read. The web server answers the request
// it happened in with 500; a main routine that faults ends its program.
#pragma once

#include <stdexcept>
#include <string>

#include "qx9/machine/far_address.h"

namespace qx9 {

class GeneralProtectionFault : public std::runtime_error {
 public:
  GeneralProtectionFault(FarAddress address, const std::string& what);
  FarAddress address() const { return address_; }

 private:
  FarAddress address_;
};

}  // namespace qx9
