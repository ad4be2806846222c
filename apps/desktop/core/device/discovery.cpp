/*
 * Finds the serial ports that may hold a device and picks which to try next. The lister merges the
 * system's ports with entries parsed from a variable; the rotator filters such a list by USB id,
 * brings its per-port history in line with it and goes round the remaining ports. Callers report
 * how each attempt ended, and those reports decide which ports the next round skips. Reports count
 * only for ports that an earlier choice has entered in the history.
 */
#include "device/discovery.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/logging.hpp"

namespace device::discovery {

namespace {

constexpr std::string_view TARGET = "device::discovery";

// Wrapping to zero would put a port that failed for very long back at the shortest delay and below
// the time-out limit.
std::uint32_t saturating_increment(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// Strips spaces and tabs only; a blank text comes back empty.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// At most four digits keep the value within 16 bits, and a prefix such as "0x" fails on its 'x'.
// "1A86" builds up as 1, 26, 424, 6790.
std::optional<std::uint16_t> parse_hex_id(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  for (char c : text) {
    std::uint16_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint16_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint16_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint16_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

std::optional<PortCandidate> parse_entry(std::string_view entry) {
  // The path may itself hold '=', the ids never do.
  const auto equals = entry.rfind('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const auto path = trim(entry.substr(0, equals));
  const auto ids = trim(entry.substr(equals + 1));
  // Splits at the first colon; a second one stays in the product text and makes it fail as a
  // non-hex character. Blanks beside the colon fail the same way, because only the outer ends are
  // trimmed.
  const auto colon = ids.find(':');
  if (path.empty() || colon == std::string_view::npos) return std::nullopt;
  const auto vendor = parse_hex_id(ids.substr(0, colon));
  const auto product = parse_hex_id(ids.substr(colon + 1));
  if (!vendor || !product) return std::nullopt;
  return PortCandidate{std::string(path), vendor, product};
}

}  // namespace

const std::vector<UsbId>& default_allowlist() {
  // Initialised once, on the first call, so the returned reference stays valid and later calls do
  // not collect the ids again.
  static const std::vector<UsbId> allowlist = catalog::Catalog::embedded().usb_ids();
  return allowlist;
}

std::vector<PortCandidate> filter_candidates(std::span<const PortCandidate> candidates,
                                             std::span<const UsbId> allowlist) {
  std::vector<PortCandidate> kept;
  for (const auto& candidate : candidates) {
    // Must come before the ids are dereferenced; a port lacking either one can't match a pair.
    if (!candidate.vendor_id || !candidate.product_id) continue;
    const UsbId id{*candidate.vendor_id, *candidate.product_id};
    if (std::find(allowlist.begin(), allowlist.end(), id) != allowlist.end()) {
      kept.push_back(candidate);
    }
  }
  return kept;
}

std::chrono::milliseconds retry_backoff(std::uint32_t steps) {
  // The bound caps the delay and also keeps the shift small: step 4 gives 250 << 4 = 4000, while
  // step 5 would already give 8000.
  if (steps < 5) return std::chrono::milliseconds(250 << steps);
  return std::chrono::milliseconds(5000);
}

// Works in two stages: first the history is made to match the allowed ports, then the ports are
// scanned once, starting after the last choice.
std::optional<std::string> CandidateRotator::next(std::span<const PortCandidate> candidates,
                                                  std::span<const UsbId> allowlist,
                                                  Instant now) {
  std::vector<std::string> available;
  for (auto& candidate : filter_candidates(candidates, allowlist)) {
    // A path listed twice gets one turn per round and one history entry.
    if (std::find(available.begin(), available.end(), candidate.path) == available.end()) {
      available.push_back(std::move(candidate.path));
    }
  }

  // A port that vanished from one enumeration is forgotten with its marks: when
  // it comes back it is a fresh plug-in and starts afresh.
  std::erase_if(history_, [&](const PortHistory& entry) {
    return std::find(available.begin(), available.end(), entry.path) == available.end();
  });
  for (const auto& path : available) {
    if (!find(path)) {
      PortHistory fresh;
      fresh.path = path;
      history_.push_back(std::move(fresh));
    }
  }
  // The last choice is left in place, so the round continues from it if that port returns.
  if (available.empty()) return std::nullopt;

  std::size_t start = 0;
  if (last_) {
    const auto it = std::find(available.begin(), available.end(), *last_);
    // The start may equal the number of ports when the last choice was the final one; the modulo
    // below wraps it to 0. A last choice that vanished leaves the start at 0.
    if (it != available.end()) start = static_cast<std::size_t>(it - available.begin()) + 1;
  }

  for (std::size_t i = 0; i < available.size(); ++i) {
    const auto& path = available[(start + i) % available.size()];
    // The dereference relies on the loop above having given each available path an entry.
    const PortHistory& entry = *find(path);
    if (entry.incompatible) continue;
    if (entry.backoff_until && now < *entry.backoff_until) continue;
    if (entry.handshake_timeouts >= HANDSHAKE_TIMEOUT_LIMIT) {
      // A port that keeps timing out yields to any port that may still answer.
      // When no such port is left it is tried again, paced by its back-off:
      // otherwise two silent ports would never be retried at all.
      const bool others_hopeless =
          std::all_of(history_.begin(), history_.end(), [&](const PortHistory& other) {
            return other.path == path || other.incompatible ||
                   other.handshake_timeouts >= HANDSHAKE_TIMEOUT_LIMIT;
          });
      // Another port that is merely in back-off still counts as hopeful, so the scan can end
      // without a choice although this port's own wait is over.
      if (!others_hopeless) continue;
    }
    last_ = path;
    return path;
  }
  return std::nullopt;
}

void CandidateRotator::record_handshake_timeout(std::string_view path, Instant now) {
  if (auto* entry = find(path)) {
    step_backoff(*entry, now);
    entry->handshake_timeouts = saturating_increment(entry->handshake_timeouts);
  }
}

void CandidateRotator::record_backoff(std::string_view path, Instant now) {
  if (auto* entry = find(path)) step_backoff(*entry, now);
}

// An incompatible mark is not cleared here; it goes when the port vanishes from the list or the
// history is forgotten.
void CandidateRotator::record_established(std::string_view path) {
  if (auto* entry = find(path)) {
    entry->backoff_until.reset();
    entry->backoff_steps = 0;
    entry->handshake_timeouts = 0;
  }
}

void CandidateRotator::mark_incompatible(std::string_view path) {
  if (auto* entry = find(path)) entry->incompatible = true;
}

bool CandidateRotator::any_incompatible() const {
  return std::any_of(history_.begin(), history_.end(),
                     [](const PortHistory& entry) { return entry.incompatible; });
}

// The pointer leads into the history vector, so it must not be kept across a call that adds or
// erases entries.
PortHistory* CandidateRotator::find(std::string_view path) {
  const auto it = std::find_if(history_.begin(), history_.end(),
                               [&](const PortHistory& entry) { return entry.path == path; });
  return it == history_.end() ? nullptr : &*it;
}

// The delay is read before the count goes up, so the first failure waits 250 ms. The new deadline
// counts from now and replaces the old one.
void CandidateRotator::step_backoff(PortHistory& entry, Instant now) {
  entry.backoff_until = now + retry_backoff(entry.backoff_steps);
  entry.backoff_steps = saturating_increment(entry.backoff_steps);
}

PortEntries parse_port_entries(std::string_view text) {
  PortEntries result;
  while (!text.empty()) {
    const auto comma = text.find(',');
    // Without a comma the length is npos, which takes the whole rest as the last entry.
    const auto raw = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const auto entry = trim(raw);
    if (entry.empty()) continue;  // "a=1:2," or ",," carry no entry to complain about
    if (auto port = parse_entry(entry)) {
      result.ports.push_back(std::move(*port));
    } else {
      result.malformed.emplace_back(entry);
    }
  }
  return result;
}

PortLister::PortLister(SystemPorts system_ports, ReadVariable read_variable)
    : system_ports_(std::move(system_ports)), read_variable_(std::move(read_variable)) {}

std::vector<PortCandidate> PortLister::list() {
  auto ports = system_ports_();
  const auto text = read_variable_();
  if (!text) return ports;

  auto entries = parse_port_entries(*text);
  for (auto& entry : entries.ports) {
    const auto same = std::find_if(ports.begin(), ports.end(), [&](const PortCandidate& port) {
      return port.path == entry.path;
    });
    // The entry takes over the port's place, so the order stays. An appended entry is found too,
    // so of two entries with the same path the later one wins.
    if (same != ports.end()) {
      *same = std::move(entry);
    } else {
      ports.push_back(std::move(entry));
    }
  }

  if (!entries.malformed.empty()) {
    // Guards the remembered text alone; the merge above works on local values.
    std::lock_guard lock(mutex_);
    // The whole text is compared, so changing a valid entry warns again about the malformed ones
    // beside it.
    if (warned_text_ != *text) {
      warned_text_ = *text;
      std::string skipped;
      for (const auto& entry : entries.malformed) {
        if (!skipped.empty()) skipped += ',';
        skipped += entry;
      }
      base::logging::warn(TARGET, "malformed serial port entries skipped",
                    {{"variable", PORTS_VARIABLE}, {"entries", skipped}});
    }
  }
  return ports;
}

}  // namespace device::discovery
