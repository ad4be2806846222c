/*
 * Holds the one shared state of the simulated Mac and the controls that tests use on it. The
 * macsys calls and the Simulation methods both work on state() under its mutex, so a setter called
 * from a test thread is seen by the next system call on any thread. Objects are reference counted
 * and found by address in a table, which lets wrong use be recorded instead of crashing. A reset
 * counts what the last scenario left behind, then starts a new epoch, so leftover objects are not
 * counted again.
 */
#include "platform/hostsim/simulation.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/hostsim/state.hpp"

namespace platform::hostsim {
namespace detail {

// The shared constants are made once and live as long as the state. They are immortal, so
// release() refuses them and the leak count passes over them.
State::State() {
  true_value = make_immortal<macsys::OpaqueCFBoolean>(*this);
  true_value->value = true;
  false_value = make_immortal<macsys::OpaqueCFBoolean>(*this);
  default_mode = make_immortal<macsys::OpaqueCFString>(*this);
  default_mode->text = "kCFRunLoopDefaultMode";
  common_modes = make_immortal<macsys::OpaqueCFString>(*this);
  common_modes->text = "kCFRunLoopCommonModes";
  bundle = make_immortal<macsys::OpaqueCFBundle>(*this);
  workspace = make_immortal<macsys::OpaqueNSWorkspace>(*this);
  scenario = Scenario::standard();
}

// Made on first use, which C++ guards against two threads at once, and never deleted. Threads
// still running while the process exits therefore find the mutex and the tables in place.
State& state() {
  static State* const instance = new State();
  return *instance;
}

macsys::OpaqueCFString* make_string(State& s, std::string_view text) {
  auto* string = make<macsys::OpaqueCFString>(s);
  string->text = text;
  return string;
}

// Searches by address and never reads through ref, so a pointer to a freed object is noted as
// misuse and answered with null. The caller holds the lock.
Object* lookup(State& s, const void* ref, const char* call) {
  if (ref == nullptr) {
    s.misuse.push_back(std::string(call) + ": null reference");
    return nullptr;
  }
  const auto found = s.objects.find(ref);
  if (found == s.objects.end()) {
    s.misuse.push_back(std::string(call) + ": not a live object");
    return nullptr;
  }
  return found->second;
}

// Drops one reference, and on the last one lets go of what the object holds before deleting it. An
// array with one item that nobody else holds takes the item with it; if the item has a second
// reference, it stays with one.
void release(State& s, Object* object) {
  if (object->immortal) {
    s.misuse.push_back("CFRelease: released an object owned by the system");
    return;
  }
  if (--object->refcount > 0) return;
  switch (object->kind) {
    case Kind::Array:
      for (const void* item : static_cast<macsys::OpaqueCFArray*>(object)->items) {
        release(s, s.objects.at(item));
      }
      break;
    case Kind::Dictionary:
      for (const auto& [key, value] : static_cast<macsys::OpaqueCFDictionary*>(object)->entries) {
        Object* held = s.objects.at(value);
        // Immortal values are skipped, because passing one to release() would be recorded as
        // misuse by the program.
        if (!held->immortal) release(s, held);
      }
      break;
    case Kind::NSEvent:
      release(s, static_cast<macsys::OpaqueNSEvent*>(object)->cg);
      break;
    case Kind::NotificationPort:
      release(s, static_cast<macsys::OpaqueIONotificationPort*>(object)->source);
      break;
    default:
      break;
  }
  // The handle is read from the object, so the table entry goes first and the object after it.
  // From here on lookup() reports the address as not live.
  s.objects.erase(object->handle);
  delete object;
}

namespace {
// The calling thread's autorelease pools, innermost last.
thread_local std::vector<std::vector<const void*>> t_pools;
}  // namespace

// Remembers the handle, not the object, so that the pop can tell whether the object is still
// alive. The list belongs to the calling thread. With no pool open nothing is remembered, and the
// reference stays.
void autorelease(State&, Object* object) {
  if (!t_pools.empty()) t_pools.back().push_back(object->handle);
}

// Answers the first failure that matches, in the order they were injected. An object, selector or
// scope left unset matches anything, while a set selector or scope never matches a call that gives
// no address.
std::optional<Failure> take_failure(State& s, Call call, AudioObjectID object,
                                    const AudioObjectPropertyAddress* address) {
  for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
    if (it->call != call) continue;
    if (it->object && *it->object != object) continue;
    if (it->selector && (address == nullptr || *it->selector != address->mSelector)) continue;
    if (it->scope && (address == nullptr || *it->scope != address->mScope)) continue;
    // Copied first, since the erase below would destroy the entry. With times at 2 the first hit
    // leaves 1 and the second leaves 0 and removes it; without times it stays until the failures
    // are cleared.
    Failure hit = *it;
    if (it->times && --*it->times <= 0) s.failures.erase(it);
    return hit;
  }
  return std::nullopt;
}

}  // namespace detail

using detail::Kind;
using detail::state;

Scenario Scenario::standard() {
  Scenario scenario;
  scenario.devices.push_back({STANDARD_OUTPUT, DeviceSpec::speaker("Built-in Output")});
  scenario.devices.push_back({STANDARD_MICROPHONE, DeviceSpec::microphone("Built-in Microphone")});
  scenario.default_output = STANDARD_OUTPUT;
  scenario.running_apps.push_back({"com.apple.finder", "Finder", macsys::NSApplicationActivationPolicyRegular});
  // An index into running_apps, here the only entry.
  scenario.frontmost = 0;
  scenario.installed.push_back(
      {"com.apple.finder", "/System/Library/CoreServices/Finder.app", {16, 32, 64, 128, 256, 512}});
  scenario.keyboard = detail::us_keyboard();
  return scenario;
}

std::string Leaks::describe() const {
  return fmt::format(
      "listeners {}, strings {}, other objects {}, buffers {}, power registrations {}, "
      "notification ports {}, attached run-loop sources {}",
      listeners, strings, other_objects, buffers, power_registrations, notification_ports,
      attached_sources);
}

namespace {

// Counts what is still open in the current epoch. The caller holds the lock.
Leaks count_leaks(const detail::State& s) {
  Leaks leaks;
  leaks.listeners = s.listeners.size();
  for (const auto& [ref, object] : s.objects) {
    // Objects left over from before a reset carry an older epoch. They stay in the table, so a
    // late release still works, but they are not held against the current test.
    if (object->immortal || object->epoch != s.epoch) continue;
    switch (object->kind) {
      case Kind::String: ++leaks.strings; break;
      case Kind::NotificationPort: ++leaks.notification_ports; break;
      // A port's source goes with its port.
      case Kind::RunLoopSource: break;
      default: ++leaks.other_objects; break;
    }
  }
  leaks.buffers = s.buffers.size();
  for (const auto& registration : s.registrations) {
    // A registration counts until it is both closed and deregistered, so one taken down halfway
    // still shows.
    if (registration.root_open || registration.notifier_live) ++leaks.power_registrations;
  }
  leaks.attached_sources = s.attachments.size();
  return leaks;
}

}  // namespace

// Returns what was left open under the old scenario. Pending deliveries are dropped first and
// those under way are waited for, so that nothing changes the tables while they are counted.
Leaks Simulation::reset(const Scenario& scenario) {
  auto& s = state();
  // Joined after the lock is let go: the thread takes it to end.
  std::optional<base::thread::JoinHandle> hal_ended;
  // Declared after hal_ended, so it is destroyed first and the mutex is free by the time the
  // thread is joined.
  std::unique_lock lock(s.mutex);
  s.queue.clear();
  s.held.clear();
  s.holding = false;
  // The wait gives up the mutex, which lets deliveries in progress take it and finish.
  s.hal_idle.wait(lock, [&] { return s.delivering == 0; });
  // Must come before the clearing below, which empties the very tables it counts.
  const Leaks left = count_leaks(s);

  ++s.epoch;
  s.scenario = scenario;
  s.misuse.clear();
  s.failures.clear();
  s.listeners.clear();
  hal_ended = detail::end_hal_when_unheard(s);
  s.last_batch.clear();
  s.notification_run_loop.reset();
  s.events.clear();
  s.prompts = 0;
  s.holding_posts = false;
  // Anyone waiting on held posts has to look at the flag again, now that it is down.
  s.posts_changed.notify_all();
  s.attachments.clear();
  s.registrations.clear();
  s.allowed.clear();
  // Buffers still handed out stay allocated: a thread that outlived its test
  // may return them yet.
  s.buffers.clear();
  s.host_self_calls = 0;
  s.bundle_identifier = nullptr;
  detail::skip_tool_effects(s);
  detail::wake_run_loops(s);
  return left;
}

Leaks Simulation::leaks() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return count_leaks(s);
}

std::vector<std::string> Simulation::misuse() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.misuse;
}

void Simulation::inject(const Failure& failure) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.failures.push_back(failure);
}

void Simulation::clear_failures() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.failures.clear();
}

void Simulation::set_running_apps(const std::vector<AppSpec>& apps, std::optional<std::size_t> frontmost) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.running_apps = apps;
  s.scenario.frontmost = frontmost;
}

void Simulation::set_frontmost(std::optional<std::size_t> index) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.frontmost = index;
}

void Simulation::set_installed(const std::vector<InstalledApp>& installed) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.installed = installed;
}

// A plain bool is one of the forms a session entry can take.
void Simulation::set_screen_locked(bool locked) { set_session_entry(locked); }

void Simulation::set_session_entry(const SessionEntry& entry) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.screen_locked = entry;
}

void Simulation::set_session_available(bool available) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.has_session = available;
}

void Simulation::set_trusted(bool trusted) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.trusted = trusted;
}

void Simulation::set_grant_on_prompt(bool grant) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.grant_on_prompt = grant;
}

std::size_t Simulation::prompts_shown() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.prompts;
}

std::vector<PostedEvent> Simulation::posted_events() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.events;
}

// Stays in force until release_posts() or a reset.
void Simulation::hold_posts() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.holding_posts = true;
}

void Simulation::release_posts() {
  auto& s = state();
  {
    // The lock is let go before the notify, so woken threads do not run straight into it.
    std::lock_guard lock(s.mutex);
    s.holding_posts = false;
  }
  s.posts_changed.notify_all();
}

// Waits for the total since the events were last cleared, not for new ones: with two already
// recorded, a count of 2 returns at once. Answers false when the limit passes first.
bool Simulation::wait_for_posted_events(std::size_t count, std::chrono::milliseconds limit) const {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  return s.posts_changed.wait_for(lock, limit, [&] { return s.events.size() >= count; });
}

void Simulation::clear_posted_events() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.events.clear();
}

// An empty value drops the fixed ticks and goes back to this machine's own.
void Simulation::set_cpu_ticks(std::optional<std::vector<CpuTicks>> ticks) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.cpu_ticks = std::move(ticks);
}

// Also decides what host_page_size answers, since the page size is part of the figures.
void Simulation::set_memory(std::optional<MemoryFigures> memory) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.memory = memory;
}

std::size_t Simulation::host_self_calls() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.host_self_calls;
}

// Keeps two cases apart: no main bundle at all, and a bundle that has no identifier.
void Simulation::set_bundle_identifier(bool has_bundle, std::optional<std::string> identifier) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.has_main_bundle = has_bundle;
  s.scenario.bundle_identifier = std::move(identifier);
  // A string already handed out stays valid; the next call makes a new one.
  s.bundle_identifier = nullptr;
}

Simulation& sim() {
  static Simulation instance;
  return instance;
}

}  // namespace platform::hostsim

namespace platform::macsys {

using hostsim::detail::state;

// The token is the number of pools open after the push, so the first is 1 and none is null.
void* objc_autoreleasePoolPush() {
  hostsim::detail::t_pools.emplace_back();
  return reinterpret_cast<void*>(hostsim::detail::t_pools.size());
}

// Closes the given pool and any opened inside it. With three open, popping token 2 empties the
// third, then the second, and leaves the first. Tokens mean something only on the thread that
// pushed them.
void objc_autoreleasePoolPop(void* pool) {
  auto& pools = hostsim::detail::t_pools;
  const auto depth = reinterpret_cast<std::uintptr_t>(pool);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (depth == 0 || depth > pools.size()) {
    s.misuse.push_back("objc_autoreleasePoolPop: not an open pool of this thread");
    return;
  }
  while (pools.size() >= depth) {
    // Taken out before the pool is removed, so the handles outlive their pool while they are
    // released.
    std::vector<const void*> handles = std::move(pools.back());
    pools.pop_back();
    for (const void* handle : handles) {
      // Each entry stands for one reference. An object already gone is noted as misuse and
      // skipped, and the remaining entries are still released.
      if (Object* object = hostsim::detail::lookup(s, handle, "objc_autoreleasePoolPop")) {
        hostsim::detail::release(s, object);
      }
    }
  }
}

}  // namespace platform::macsys
