#pragma once

// The setting that says the device is a simulated one, as the README's
// simulator recipe gives it: with it the program offers and writes the
// stand-in firmware it was built with. Held for as long as a test needs it,
// then put back as it was.

#include <stdlib.h>

#include <optional>
#include <string>

#include "firmware/carried.hpp"

namespace test_support {

class SimulatedDevice {
 public:
  explicit SimulatedDevice(bool declared = true) {
    if (const char* value = ::getenv(firmware::SIMULATED_DEVICE_VARIABLE)) saved_ = value;
    declare(declared);
  }
  ~SimulatedDevice() {
    if (saved_) {
      ::setenv(firmware::SIMULATED_DEVICE_VARIABLE, saved_->c_str(), 1);
    } else {
      ::unsetenv(firmware::SIMULATED_DEVICE_VARIABLE);
    }
  }
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  static void declare(bool declared) {
    if (declared) {
      ::setenv(firmware::SIMULATED_DEVICE_VARIABLE, "1", 1);
    } else {
      ::unsetenv(firmware::SIMULATED_DEVICE_VARIABLE);
    }
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace test_support
