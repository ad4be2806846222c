#pragma once

// The compact encoding shared with the device firmware: values one after the
// other in declaration order, no names, tags, lengths or padding. u16 and u32
// are unsigned LEB128 (shortest form written, longer forms accepted), i16 is
// zigzag over u16, optional is a 0x00/0x01 tag, an enumeration is its variant
// index as a u32 followed by that variant's fields.
//
// Writer and Reader work over caller buffers and never allocate. Both keep a
// sticky failure: after the first error every further call does nothing (a
// Reader then yields zeros), and the caller checks ok() once at the end.
//
// Types take part by overloads of write(Writer&, const T&) and
// read(Reader&, T&) found by argument-dependent lookup, or generically:
// - an enumeration E with `constexpr std::uint32_t variant_count(E)` beside it;
// - a record T with `static auto fields(auto& self)` returning std::tie of its
//   fields in wire order.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>

namespace morvel_model::wire {

enum class WireError : std::uint8_t {
  // Encoding: the output buffer is too small, or a value has no encoding
  // (an enumeration index past its last variant).
  Unencodable = 0,
  // Decoding: input ended early, bad varint, bool, optional tag or index.
  Malformed = 1,
};

constexpr std::uint16_t zigzag(std::int16_t value) {
  const auto v = static_cast<std::uint16_t>(value);
  return static_cast<std::uint16_t>((v << 1) ^ (value < 0 ? 0xFFFF : 0));
}

constexpr std::int16_t unzigzag(std::uint16_t value) {
  return static_cast<std::int16_t>((value >> 1) ^ (0 - (value & 1)));
}

class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> out) : out_(out) {}

  void u8(std::uint8_t value);
  void boolean(bool value) { u8(value ? 1 : 0); }
  void u16(std::uint16_t value) { u32(value); }
  void u32(std::uint32_t value);
  void i16(std::int16_t value) { u16(zigzag(value)); }
  void bytes(std::span<const std::uint8_t> data);
  // An enumeration index; refuses one past the last variant.
  void index(std::uint32_t index, std::uint32_t count);
  void fail() { failed_ = true; }

  bool ok() const { return !failed_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> written() const { return out_.first(size_); }

 private:
  std::span<std::uint8_t> out_;
  std::size_t size_ = 0;
  bool failed_ = false;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  std::uint8_t u8();
  bool boolean();
  std::uint16_t u16();
  std::uint32_t u32();
  std::int16_t i16() { return unzigzag(u16()); }
  void bytes(std::span<std::uint8_t> out);
  // The tag of an optional value: true when a value follows.
  bool present() { return boolean(); }
  // An enumeration index below `count`.
  std::uint32_t index(std::uint32_t count);
  void fail() { failed_ = true; }

  bool ok() const { return !failed_; }
  std::size_t consumed() const { return pos_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

inline void write(Writer& w, std::uint8_t v) { w.u8(v); }
inline void write(Writer& w, bool v) { w.boolean(v); }
inline void write(Writer& w, std::uint16_t v) { w.u16(v); }
inline void write(Writer& w, std::uint32_t v) { w.u32(v); }
inline void write(Writer& w, std::int16_t v) { w.i16(v); }
template <std::size_t N>
void write(Writer& w, const std::array<std::uint8_t, N>& v) {
  w.bytes(v);
}

inline void read(Reader& r, std::uint8_t& v) { v = r.u8(); }
inline void read(Reader& r, bool& v) { v = r.boolean(); }
inline void read(Reader& r, std::uint16_t& v) { v = r.u16(); }
inline void read(Reader& r, std::uint32_t& v) { v = r.u32(); }
inline void read(Reader& r, std::int16_t& v) { v = r.i16(); }
template <std::size_t N>
void read(Reader& r, std::array<std::uint8_t, N>& v) {
  r.bytes(v);
}

template <class E>
concept WireEnum = std::is_enum_v<E> && requires(E e) {
  { variant_count(e) } -> std::convertible_to<std::uint32_t>;
};

template <WireEnum E>
void write(Writer& w, E value) {
  w.index(static_cast<std::uint32_t>(value), variant_count(E{}));
}

template <WireEnum E>
void read(Reader& r, E& value) {
  value = static_cast<E>(r.index(variant_count(E{})));
}

template <class T>
concept WireRecord = requires(T& t) { T::fields(t); };

template <WireRecord T>
void write(Writer& w, const T& record) {
  std::apply([&w](const auto&... field) { (write(w, field), ...); }, T::fields(record));
}

template <WireRecord T>
void read(Reader& r, T& record) {
  std::apply([&r](auto&... field) { (read(r, field), ...); }, T::fields(record));
}

template <class T>
void write(Writer& w, const std::optional<T>& value) {
  w.boolean(value.has_value());
  if (value) write(w, *value);
}

template <class T>
void read(Reader& r, std::optional<T>& value) {
  value.reset();
  if (!r.present()) return;
  T inner{};
  read(r, inner);
  if (r.ok()) value = inner;
}

// A whole value into `out`; the number of bytes written.
template <class T>
std::expected<std::size_t, WireError> encode(const T& value, std::span<std::uint8_t> out) {
  Writer w(out);
  write(w, value);
  if (!w.ok()) return std::unexpected(WireError::Unencodable);
  return w.size();
}

// A whole value from the front of `in`; bytes after it are not looked at.
template <class T>
std::expected<T, WireError> decode(std::span<const std::uint8_t> in) {
  Reader r(in);
  T value{};
  read(r, value);
  if (!r.ok()) return std::unexpected(WireError::Malformed);
  return value;
}

}  // namespace morvel_model::wire
