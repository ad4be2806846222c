// Messages through whole frames: one iteration encodes a message into its
// stuffed frame and decodes it back, as the session does on either end.
// items_per_second is round trips per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "morvel-protocol/codec.hpp"

namespace {

using namespace morvel_protocol;

message::Message desk_status() {
  morvel_model::desk::DeskStatus status;
  status.mode = morvel_model::desk::DeskMode::Clock;
  status.clock = morvel_model::desk::ClockTime{23, 59, 58};
  status.volume = 100;
  status.muted = false;
  status.media = morvel_model::desk::MediaStatus::Playing;
  status.cpu = 87;
  status.ram = 64;
  status.high_load = true;
  return message::DeskStatus{0x9E3779B9, status};
}

void round_trip(benchmark::State& state, const message::Message& message) {
  // Decoding is given only major 0, matching the 0 passed to encode_message below; the two have to
  // change together.
  const std::array<std::uint16_t, 1> majors{0};
  frame::WireBuffer wire{};
  frame::FrameScratch scratch{};
  std::uint16_t sequence = 0;
  for (auto _ : state) {
    // The 16-bit sequence wraps from 65535 to 0, so a run can be any length.
    auto written = codec::encode_message(message, 0, 3, sequence++, wire);
    if (!written) {
      state.SkipWithError("encoding failed");
      // SkipWithError does not leave the loop by itself; without the break the failed result would
      // be dereferenced below.
      break;
    }
    // The decoder gets the frame without its last written byte: if 20 bytes were written, it sees
    // bytes 0 to 18.
    auto decoded = codec::decode_message(std::span<const std::uint8_t>(wire.data(), *written - 1), scratch, majors);
    if (!decoded) {
      state.SkipWithError("decoding failed");
      break;
    }
    // Keeps the compiler from dropping a result nobody reads.
    benchmark::DoNotOptimize(decoded);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The message is built once, as an argument, so its construction stays outside the timed loop.
void bench_desk_status_round_trip(benchmark::State& state) { round_trip(state, desk_status()); }
void bench_ping_round_trip(benchmark::State& state) { round_trip(state, message::Ping{123456}); }

BENCHMARK(bench_desk_status_round_trip);
BENCHMARK(bench_ping_round_trip);

}  // namespace
