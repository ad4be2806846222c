// Throughput of the frame path for a small (Ping-sized), a typical and the
// largest payload. Bytes per second count payload bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "morvel-protocol/frame.hpp"

namespace {

namespace frame = morvel_protocol::frame;

constexpr frame::EncodeHeader HEADER{.major = 0, .minor = 3, .sequence = 1};

// Message-like bytes: mostly small non-zero values with a zero now and then,
// so the stuffing sees both short and long blocks.
std::vector<std::uint8_t> payload_of(std::size_t size) {
  std::vector<std::uint8_t> payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i % 23 == 7 ? 0 : i * 37 + 11);
  return payload;
}

void bench_encode(benchmark::State& state) {
  const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
  frame::WireBuffer out{};
  for (auto _ : state) {
    auto written = frame::encode_frame(HEADER, payload, out);
    if (!written) state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetItemsProcessed(state.iterations());
}

void bench_decode(benchmark::State& state) {
  const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
  frame::WireBuffer wire{};
  auto written = frame::encode_frame(HEADER, payload, wire);
  if (!written) {
    state.SkipWithError("encoding failed");
    return;
  }
  const std::span<const std::uint8_t> piece(wire.data(), *written - 1);
  frame::FrameScratch scratch{};
  for (auto _ : state) {
    auto decoded = frame::decode_frame(piece, scratch);
    if (!decoded) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(bench_encode)->Arg(3)->Arg(64)->Arg(512);
BENCHMARK(bench_decode)->Arg(3)->Arg(64)->Arg(512);

}  // namespace
