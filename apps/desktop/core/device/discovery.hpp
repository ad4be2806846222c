#pragma once

// Which serial ports may hold the device, and which of them to try next.
// Everything here runs on the device thread; the rotator keeps a small history
// per port so that a silent or incompatible device does not starve the others.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"

namespace device::discovery {

// Milliseconds since the device thread's epoch, on its monotonic clock.
using Instant = std::chrono::milliseconds;

using catalog::UsbId;

// One enumerated port. Both ids are present for a USB port and absent for any
// other kind (Bluetooth, built-in UARTs).
struct PortCandidate {
  std::string path;
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;
  friend bool operator==(const PortCandidate&, const PortCandidate&) = default;
};

struct PortHistory {
  std::string path;
  std::optional<Instant> backoff_until;
  std::uint32_t backoff_steps = 0;
  std::uint32_t handshake_timeouts = 0;
  bool incompatible = false;
  friend bool operator==(const PortHistory&, const PortHistory&) = default;
};

// The USB ids of every board of the built-in catalog, taken at first use and
// kept for the life of the process.
const std::vector<UsbId>& default_allowlist();

// The candidates, in order, whose vendor and product id both appear together as
// one pair of the allow-list.
std::vector<PortCandidate> filter_candidates(std::span<const PortCandidate> candidates,
                                             std::span<const UsbId> allowlist);

// Retry delay after n earlier steps: 250 ms doubled per step, 5000 ms from the
// fifth step on.
std::chrono::milliseconds retry_backoff(std::uint32_t steps);

inline constexpr std::uint32_t HANDSHAKE_TIMEOUT_LIMIT = 3;

class CandidateRotator {
 public:
  // The port to try next, or none when every available port is skipped.
  std::optional<std::string> next(std::span<const PortCandidate> candidates,
                                  std::span<const UsbId> allowlist, Instant now);

  // The handshake on this port timed out: back off and count it.
  void record_handshake_timeout(std::string_view path, Instant now);
  // Another failure on this port: back off without counting a time-out.
  void record_backoff(std::string_view path, Instant now);
  // A session was established: the port starts with a clean slate.
  void record_established(std::string_view path);
  // The device on this port speaks a protocol we do not: never choose it again
  // while it stays plugged in.
  void mark_incompatible(std::string_view path);

  // Forgets every port's history and the last choice: after the host wakes,
  // every port is worth trying at once.
  void forget() {
    history_.clear();
    last_.reset();
  }

  bool any_incompatible() const;
  const std::vector<PortHistory>& history() const { return history_; }
  const std::optional<std::string>& last() const { return last_; }

 private:
  PortHistory* find(std::string_view path);
  void step_backoff(PortHistory& entry, Instant now);

  std::vector<PortHistory> history_;
  std::optional<std::string> last_;
};

// Simulated devices on pseudo-terminals are listed through this variable beside
// the real ports: comma-separated "path=VVVV:PPPP" entries with hex USB ids.
inline constexpr const char* PORTS_VARIABLE = "MORVEL_SERIAL_PORTS";

struct PortEntries {
  std::vector<PortCandidate> ports;
  std::vector<std::string> malformed;
};

PortEntries parse_port_entries(std::string_view text);

// Lists the system's ports followed by the entries of the port variable. An entry
// naming a path the system already listed gives that port its ids. Malformed
// entries are skipped with one warning per distinct variable text, so a bad
// setting does not flood the log on every connection attempt.
class PortLister {
 public:
  using SystemPorts = std::function<std::vector<PortCandidate>()>;
  using ReadVariable = std::function<std::optional<std::string>()>;

  PortLister(SystemPorts system_ports, ReadVariable read_variable);

  std::vector<PortCandidate> list();

 private:
  SystemPorts system_ports_;
  ReadVariable read_variable_;
  std::mutex mutex_;
  std::optional<std::string> warned_text_;
};

}  // namespace device::discovery
