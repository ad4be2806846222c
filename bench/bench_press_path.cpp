// The press-to-action path of the desk, as the device thread runs it: a
// button press goes through the input gate, the profile and the pending
// action to the action worker's thread, whose media key is the job running;
// the worker's result comes back as the device's feedback. Each run makes a
// few thousand presses one after another and reports, in microseconds, the
// median and 99th percentile of press-to-job (the press handed to the desk
// until the worker delivers its key) and job-to-feedback (the key delivered
// until the feedback waits to be sent). The device thread collects results
// once per turn, so in the program a feedback also waits for the next turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "activity/log.hpp"
#include "desk/runtime.hpp"
#include "input/ingress.hpp"
#include "runtime/desk_input.hpp"
#include "runtime/host_services.hpp"
#include "shell/recording.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Delivers media keys by noting when they arrived.
class TimingSynth final : public platform::InputSynth {
 public:
  std::expected<void, platform::ActionError> send_media_key(platform::MediaKey,
                                                            const platform::InputContext&) const override {
    delivered.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    return {};
  }
  std::expected<void, platform::ActionError> send_shortcut(const platform::shortcut::Shortcut&,
                                                           const platform::InputContext&) const override {
    return {};
  }
  mutable std::atomic<Clock::rep> delivered{0};
};

class FixedForeground final : public platform::ForegroundObserver {
 public:
  platform::Foreground foreground() const override { return platform::Foreground::app("com.apple.finder", "Finder"); }
};

double percentile(std::vector<double>& values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

void press_path(benchmark::State& state) {
  const auto presses = static_cast<std::size_t>(state.range(0));
  auto host = runtime::device_task::macos_host_services({});
  auto synth = std::make_shared<TimingSynth>();
  host.services.synth = synth;
  host.services.foreground = std::make_shared<FixedForeground>();

  // Events are recorded, not shown: the benchmark times the desk, not a window.
  shell::RecordingShell window;
  activity::ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  runtime::device_task::DeviceClock clock(base::clock::system_steady());
  runtime::device_task::Recorder recorder(window, log);
  auto desk = desk::DeskRuntime::start(host.services, host.launch, base::clock::system_steady());
  input::InputIngress ingress;
  ingress.serve(1);
  runtime::device_task::DisplayChoice display;
  runtime::device_task::DeskInput input(clock, recorder, desk, ingress, host.services, display);

  morvel_protocol::message::InputEvent press;
  press.session_id = 1;
  press.source = morvel_model::input::InputSource::button_at(1);
  press.phase = morvel_model::input::InputPhase::press();

  for (auto _ : state) {
    std::vector<double> to_job;
    std::vector<double> to_feedback;
    to_job.reserve(presses);
    to_feedback.reserve(presses);
    for (std::size_t i = 0; i < presses; ++i) {
      synth->delivered.store(0, std::memory_order_relaxed);
      press.gesture_id = static_cast<std::uint16_t>(i);
      const auto pressed = Clock::now();
      input.handle({press}, std::nullopt, false);
      Clock::rep delivered = 0;
      while ((delivered = synth->delivered.load(std::memory_order_acquire)) == 0) {
      }
      while (desk.feedback.empty()) input.collect_jobs();
      const auto answered = Clock::now();
      desk.feedback.clear();
      const auto job_at = Clock::time_point(Clock::duration(delivered));
      to_job.push_back(std::chrono::duration<double, std::micro>(job_at - pressed).count());
      to_feedback.push_back(std::chrono::duration<double, std::micro>(answered - job_at).count());
    }
    state.counters["press_to_job_p50_us"] = percentile(to_job, 0.50);
    state.counters["press_to_job_p99_us"] = percentile(to_job, 0.99);
    state.counters["job_to_feedback_p50_us"] = percentile(to_feedback, 0.50);
    state.counters["job_to_feedback_p99_us"] = percentile(to_feedback, 0.99);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * presses));
}

BENCHMARK(press_path)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
