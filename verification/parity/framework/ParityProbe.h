#pragma once
// The service the parity bundle's activator registers.

namespace qz::parity {

struct ParityProbe {
  virtual ~ParityProbe() = default;
};

}  // namespace qz::parity
