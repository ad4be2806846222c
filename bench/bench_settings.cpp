// The cost of a settings change: resolving a well-filled settings record and
// a whole save (validate, serialize, write, flush, rename) into a folder on
// the disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "config/resolve.hpp"
#include "config/store.hpp"
#include "desk/builtins.hpp"

namespace {

using config::schema::ActionSpec;
using config::schema::ConfigFile;
using config::schema::SlotSpec;

// Every custom profile and macro the limits allow, each bound slot labelled.
ConfigFile full_file() {
  ConfigFile file;
  for (int m = 0; m < 32; ++m) {
    config::schema::MacroSpec macro{.id = "macro-" + std::to_string(m), .name = "Macro " + std::to_string(m), .steps = {}};
    // Even steps are shortcuts and odd ones delays: s = 0 gives cmd+shift+0, s = 1 a delay of 100,
    // so each macro holds four of both.
    for (int s = 0; s < 8; ++s) {
      macro.steps.push_back(s % 2 ? config::schema::StepSpec{config::schema::StepSpec::Delay{100}}
                                  : config::schema::StepSpec{config::schema::StepSpec::Action{
                                        ActionSpec{ActionSpec::Shortcut{"cmd+shift+" + std::to_string(s)}}}});
    }
    file.macros.push_back(std::move(macro));
  }
  for (int c = 0; c < 16; ++c) {
    config::schema::CustomProfile profile{.id = "custom-" + std::to_string(c), .name = "Profile " + std::to_string(c), .apps = {}, .in_pin_cycle = false, .bindings = {}};
    // Numbering by c * 32 + a keeps the 512 app ids distinct across profiles: profile 0 ends at
    // app31, profile 1 starts at app32, profile 15 ends at app511.
    for (int a = 0; a < 32; ++a) profile.apps.push_back("com.example.app" + std::to_string(c * 32 + a));
    // Refers to a macro by the id given in the loop above, so there must be at least as many
    // macros as profiles; macro-16 to macro-31 stay unbound.
    profile.bindings.press = SlotSpec{ActionSpec{ActionSpec::Macro{"macro-" + std::to_string(c)}}, "Run"};
    profile.bindings.buttons[0].press = SlotSpec{ActionSpec{ActionSpec::Launch{"Safari"}}, "Web"};
    file.custom_profiles.push_back(std::move(profile));
  }
  return file;
}

const std::vector<desk::profile::Profile>& builtins() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls cost almost nothing.
  static const auto profiles = desk::profile::builtins_for(desk::profile::HostOs::MacOs);
  return profiles;
}

void bench_resolve(benchmark::State& state) {
  const ConfigFile file = full_file();
  for (auto _ : state) {
    auto resolved = config::resolve::resolve(builtins(), file);
    if (!resolved) state.SkipWithError("resolution failed");
    benchmark::DoNotOptimize(resolved);
  }
}

void bench_save(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvel-bench-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so the folder's real name is in pattern only
  // after this call; root is therefore taken from it afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path root = pattern;
  auto store = config::store::ConfigStore::open(root / "settings");
  ConfigFile a = state.range(0) ? full_file() : ConfigFile{};
  // The copy can differ from a only in brightness, so both records are of nearly equal size. The
  // loop alternates them, starting with a.
  ConfigFile b = a;
  b.display.brightness = 3;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    if (!store.save(flip ? a : b)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations());
  // Runs after the timed loop and removes the settings folder along with its parent.
  std::filesystem::remove_all(root);
}

BENCHMARK(bench_resolve)->Unit(benchmark::kMicrosecond);
// 0: the default settings; 1: every profile and macro the limits allow.
BENCHMARK(bench_save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
