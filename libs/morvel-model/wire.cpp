/*
 * Encodes and decodes primitive values through bounds-checked cursors over the caller's buffers.
 * Varints pass byte by byte through u8, so room and the sticky failure are checked there and in
 * bytes. A varint that runs out of room may leave its first bytes written, so the output counts
 * only if ok() still holds at the end.
 */
#include "morvel-model/wire.hpp"

#include <algorithm>

namespace morvel_model::wire {

void Writer::u8(std::uint8_t value) {
  if (failed_ || size_ >= out_.size()) {
    failed_ = true;
    return;
  }
  out_[size_++] = value;
}

void Writer::u32(std::uint32_t value) {
  while (value >= 0x80) {
    // 300 goes out as 0xAC, 0x02: the cast keeps the low eight bits, and the set top bit says that
    // more follow.
    u8(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  u8(static_cast<std::uint8_t>(value));
}

void Writer::bytes(std::span<const std::uint8_t> data) {
  // size_ never exceeds the buffer, so this subtraction cannot wrap. The data is written whole or
  // not at all.
  if (failed_ || out_.size() - size_ < data.size()) {
    failed_ = true;
    return;
  }
  std::copy(data.begin(), data.end(), out_.begin() + static_cast<std::ptrdiff_t>(size_));
  size_ += data.size();
}

void Writer::index(std::uint32_t index, std::uint32_t count) {
  if (index >= count) {
    failed_ = true;
    return;
  }
  u32(index);
}

std::uint8_t Reader::u8() {
  if (failed_ || pos_ >= in_.size()) {
    failed_ = true;
    return 0;
  }
  return in_[pos_++];
}

bool Reader::boolean() {
  const std::uint8_t byte = u8();
  if (byte > 1) {
    failed_ = true;
    return false;
  }
  return byte == 1;
}

namespace {

// LEB128 of at most `max_bytes` bytes whose last possible byte may not exceed
// `last_limit` (so the value fits the type and the last byte has no
// continuation bit).
std::uint32_t read_varint(Reader& r, int max_bytes, std::uint8_t last_limit) {
  std::uint32_t value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    const std::uint8_t byte = r.u8();
    if (!r.ok()) return 0;
    // A fifth u32 byte has room for four bits (28 + 4 = 32), a third u16 byte for two (14 + 2 =
    // 16).
    if (i == max_bytes - 1 && byte > last_limit) {
      r.fail();
      return 0;
    }
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return value;  // not reached: the last byte's limit has no continuation bit
}

}  // namespace

std::uint16_t Reader::u16() { return static_cast<std::uint16_t>(read_varint(*this, 3, 0x03)); }

std::uint32_t Reader::u32() { return read_varint(*this, 5, 0x0F); }

void Reader::bytes(std::span<std::uint8_t> out) {
  if (failed_ || in_.size() - pos_ < out.size()) {
    failed_ = true;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return;
  }
  std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());
  pos_ += out.size();
}

std::uint32_t Reader::index(std::uint32_t count) {
  const std::uint32_t value = u32();
  // A failed read returns 0, which would pass the range check, so ok() is tested too.
  if (!ok() || value >= count) {
    failed_ = true;
    return 0;
  }
  return value;
}

}  // namespace morvel_model::wire
