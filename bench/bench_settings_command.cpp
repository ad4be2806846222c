// The cost of one settings command as the page sees it: dispatch by name,
// the argument read, the transaction under "config lock" (copy, validate,
// serialize, write, flush, rename), the page's record, the device thread's
// command, the activity entry and both events, on the default settings in a
// folder on the disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ipc/commands/dispatch_fixture.hpp"

namespace {

void bench_set_brightness(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvel-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path root = pattern;
  {
    ipc::commands::testing::DispatchFixture desk(true, config::store::ConfigStore::open(root / "settings"));
    int step = 1;
    for (auto _ : state) {
      step = step == 5 ? 1 : step + 1;
      auto answer = desk.call("set_brightness", nlohmann::json{{"step", step}});
      if (!answer) state.SkipWithError(answer.error().c_str());
      state.PauseTiming();
      desk.shell.clear_events();
      (void)desk.sent();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(root);
}

BENCHMARK(bench_set_brightness)->Unit(benchmark::kMillisecond);

}  // namespace
