// Host figures on the simulated Mac. Unless a scenario fixes them, they are
// this machine's own: processor ticks from /proc/stat and memory from
// /proc/meminfo, shaped as the Mac's counters.

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/hostsim/state.hpp"
#include "platform/macsys/host.hpp"

namespace platform::hostsim::detail {
namespace {

constexpr macsys::mach_port_t HOST_PORT = 0x103;
constexpr macsys::mach_port_t TASK_PORT = 0x203;

// Reads to the end of the stream rather than by file size, because files under /proc report a size
// of zero. An empty file gives an empty string, which both parsers turn into nullopt.
std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// sysconf answers -1 when it cannot tell. The fallback keeps the result above zero, so it can be
// divided by.
std::uint64_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

// The scenario's ticks win, and /proc/stat is not opened then. Otherwise the file is read afresh
// on each call, so later calls see the counters move on. Callers hold the state's lock.
std::optional<std::vector<CpuTicks>> cpu_ticks(const State& s) {
  if (s.scenario.cpu_ticks) return s.scenario.cpu_ticks;
  const auto text = read_file("/proc/stat");
  return text ? parse_proc_stat(*text) : std::nullopt;
}

// The figures come whole from the scenario or whole from /proc/meminfo, never mixed. The page size
// passed here is the one host_page_size answers in the same case, so page counts and page size
// agree.
std::optional<MemoryFigures> memory(const State& s) {
  if (s.scenario.memory) return s.scenario.memory;
  const auto text = read_file("/proc/meminfo");
  return text ? parse_meminfo(*text, page_size()) : std::nullopt;
}

}  // namespace

// Gives one entry per processor line in the order of the text, or nullopt when there is no such
// line. For "cpu0 60 1 30 500 10 1 2 3" it makes user 60, system 30+1+2+3 = 36, idle 500+10 = 510
// and nice 1.
std::optional<std::vector<CpuTicks>> parse_proc_stat(std::string_view text) {
  std::vector<CpuTicks> cpus;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // "cpuN user nice system idle iowait irq softirq steal ..."; the summary
    // line "cpu " is not a processor.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // Columns a line lacks count as zero. Reading stops after steal, since Linux already includes
    // guest time in user and nice.
    std::uint64_t v[8] = {};
    int n = 0;
    while (n < 8 && fields >> v[n]) ++n;
    // One short processor line fails the whole text. Skipping it would shift the position of every
    // processor after it.
    if (n < 4) return std::nullopt;
    const std::uint64_t user = v[0], nice = v[1], system = v[2] + v[5] + v[6] + v[7], idle = v[3] + v[4];
    // The Mac's counters are 32 bits wide and wrap.
    cpus.push_back({static_cast<std::uint32_t>(user), static_cast<std::uint32_t>(system),
                    static_cast<std::uint32_t>(idle), static_cast<std::uint32_t>(nice)});
  }
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

// With 16000000 kB in total, 12000000 kB available and pages of 4096 bytes, 4000000 kB are in use,
// which makes 4000000 * 1024 / 4096 = 1000000 pages. If more is available than the total, the use
// is zero rather than a wrapped difference.
std::optional<MemoryFigures> parse_meminfo(std::string_view text, std::uint64_t page) {
  std::optional<std::uint64_t> total_kb, available_kb, free_kb;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t value = 0;
    // The key is read up to white space and so keeps its colon. Lines with no number after the key
    // are passed over.
    if (!(fields >> key >> value)) continue;
    if (key == "MemTotal:") total_kb = value;
    if (key == "MemAvailable:") available_kb = value;
    if (key == "MemFree:") free_kb = value;
  }
  // Total and available memory are both required, while a missing MemFree counts as zero free
  // pages. A page size of zero must stop here because the counts below divide by it.
  if (!total_kb || !available_kb || page == 0) return std::nullopt;
  MemoryFigures figures;
  figures.memsize = *total_kb * 1024;
  figures.page_size = page;
  // What is not available counts as memory in use by programs.
  const std::uint64_t used = *total_kb > *available_kb ? (*total_kb - *available_kb) * 1024 : 0;
  figures.stats.internal_page_count = static_cast<macsys::natural_t>(used / page);
  figures.stats.free_count = static_cast<macsys::natural_t>(free_kb.value_or(0) * 1024 / page);
  return figures;
}

}  // namespace platform::hostsim::detail

namespace platform::macsys {

using hostsim::Call;
using hostsim::detail::state;

// Answers the same port each time and counts the calls, which a test reads back through
// Simulation::host_self_calls().
mach_port_t mach_host_self() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.host_self_calls;
  return hostsim::detail::HOST_PORT;
}

mach_port_t mach_task_self() { return hostsim::detail::TASK_PORT; }

// Hands out a heap buffer that the caller must give back through vm_deallocate. The ticks lie
// processor by processor: the value for state k of processor c is at c * CPU_STATE_MAX + k, so
// info_count is the number of processors times CPU_STATE_MAX.
kern_return_t host_processor_info(host_t host, int flavor, natural_t* processor_count,
                                  processor_info_array_t* info, mach_msg_type_number_t* info_count) {
  if (processor_count == nullptr || info == nullptr || info_count == nullptr) return KERN_INVALID_ARGUMENT;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // An injected failure is used up only by a call whose pointers were all given, but before the
  // host and flavor are looked at.
  if (auto failure = hostsim::detail::take_failure(s, Call::HostProcessorInfo)) return failure->status;
  if (host != hostsim::detail::HOST_PORT || flavor != PROCESSOR_CPU_LOAD_INFO) return KERN_INVALID_ARGUMENT;
  const auto ticks = hostsim::detail::cpu_ticks(s);
  if (!ticks) return KERN_FAILURE;
  const std::size_t count = ticks->size() * CPU_STATE_MAX;
  auto* buffer = new integer_t[count == 0 ? 1 : count];
  for (std::size_t cpu = 0; cpu < ticks->size(); ++cpu) {
    for (std::size_t k = 0; k < CPU_STATE_MAX; ++k) {
      buffer[cpu * CPU_STATE_MAX + k] = static_cast<integer_t>((*ticks)[cpu][k]);
    }
  }
  // Recorded with its size in bytes, not elements, because that is what vm_deallocate compares and
  // what the leak count goes by.
  s.buffers.emplace(reinterpret_cast<vm_address_t>(buffer), count * sizeof(integer_t));
  *processor_count = static_cast<natural_t>(ticks->size());
  *info = buffer;
  *info_count = static_cast<mach_msg_type_number_t>(count);
  return KERN_SUCCESS;
}

// Frees only addresses found in s.buffers, so a second return of the same buffer is noted as
// misuse and never reaches delete[]. A wrong size is noted too, but the buffer is still freed and
// the call succeeds.
kern_return_t vm_deallocate(mach_port_t, vm_address_t address, vm_size_t size) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto found = s.buffers.find(address);
  if (found == s.buffers.end()) {
    s.misuse.push_back("vm_deallocate: not a buffer the system handed out");
    return KERN_INVALID_ADDRESS;
  }
  if (found->second != size) s.misuse.push_back("vm_deallocate: size differs from the buffer's");
  s.buffers.erase(found);
  delete[] reinterpret_cast<integer_t*>(address);
  return KERN_SUCCESS;
}

// The count is measured in integer_t units and goes both ways: the caller's room on entry, the
// amount filled on success. A failed call leaves it as it was.
kern_return_t host_statistics64(host_t host, int flavor, integer_t* info, mach_msg_type_number_t* count) {
  if (info == nullptr || count == nullptr) return KERN_INVALID_ARGUMENT;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto failure = hostsim::detail::take_failure(s, Call::HostStatistics64)) return failure->status;
  if (host != hostsim::detail::HOST_PORT || flavor != HOST_VM_INFO64) return KERN_INVALID_ARGUMENT;
  // Must come before the copy, which writes the whole structure whatever room the caller has.
  if (*count < HOST_VM_INFO64_COUNT) return KERN_FAILURE;
  const auto figures = hostsim::detail::memory(s);
  if (!figures) return KERN_FAILURE;
  std::memcpy(info, &figures->stats, sizeof figures->stats);
  *count = HOST_VM_INFO64_COUNT;
  return KERN_SUCCESS;
}

kern_return_t host_page_size(host_t host, vm_size_t* page_size) {
  if (page_size == nullptr) return KERN_INVALID_ARGUMENT;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto failure = hostsim::detail::take_failure(s, Call::HostPageSize)) return failure->status;
  if (host != hostsim::detail::HOST_PORT) return KERN_INVALID_ARGUMENT;
  *page_size = static_cast<vm_size_t>(s.scenario.memory ? s.scenario.memory->page_size : hostsim::detail::page_size());
  return KERN_SUCCESS;
}

// Knows the single name hw.memsize and is read-only. As with the real call, a null old_value asks
// only for the size, and failure is -1 with the reason in errno.
int sysctlbyname(const char* name, void* old_value, std::size_t* old_size, const void* new_value, std::size_t) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto failure = hostsim::detail::take_failure(s, Call::Sysctl)) {
    // The injected status becomes errno. A status of zero is replaced so that a failed call does
    // not leave errno saying success.
    errno = failure->status != 0 ? failure->status : EIO;
    return -1;
  }
  if (name == nullptr || std::strcmp(name, "hw.memsize") != 0) {
    errno = ENOENT;
    return -1;
  }
  if (new_value != nullptr) {
    errno = EPERM;
    return -1;
  }
  if (old_size == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (old_value == nullptr) {
    *old_size = sizeof(std::uint64_t);
    return 0;
  }
  if (*old_size < sizeof(std::uint64_t)) {
    errno = ENOMEM;
    return -1;
  }
  // Fetched last, so size queries and refused calls do not depend on memory figures being there.
  const auto figures = hostsim::detail::memory(s);
  if (!figures) {
    errno = EIO;
    return -1;
  }
  std::memcpy(old_value, &figures->memsize, sizeof figures->memsize);
  *old_size = sizeof(std::uint64_t);
  return 0;
}

}  // namespace platform::macsys
