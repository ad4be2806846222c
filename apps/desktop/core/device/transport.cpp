/*
 * Gives each link error kind its fixed name; a value outside the enumeration reads as "Io".
 */
#include "device/transport.hpp"

namespace device::transport {

std::string_view name(LinkErrorKind kind) {
  switch (kind) {
    case LinkErrorKind::Io: return "Io";
    case LinkErrorKind::HungUp: return "HungUp";
    case LinkErrorKind::TimedOut: return "TimedOut";
    case LinkErrorKind::Busy: return "Busy";
  }
  return "Io";
}

}  // namespace device::transport
