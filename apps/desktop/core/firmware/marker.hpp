#pragma once

// The two text records a firmware build places in an image's data, and the
// search that finds them. The companion reads nothing else of an image's
// contents: the identity record says which product and board the image is
// for, its version and the oldest wire protocol it speaks; the version record
// repeats the version.
//
//   "MORVEL-FW-IDENTITY:" "p=1;b=1;v=0.1.4;m=0.1" NUL   (NUL within 64 bytes)
//   "MORVEL-FW-VERSION:"  "0.1.4" NUL                   (NUL within 32 bytes)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "morvel-model/version.hpp"

namespace firmware_marker {

inline constexpr std::string_view IDENTITY_PREFIX = "MORVEL-FW-IDENTITY:";
inline constexpr std::size_t IDENTITY_WINDOW = 64;
inline constexpr std::string_view VERSION_PREFIX = "MORVEL-FW-VERSION:";
inline constexpr std::size_t VERSION_WINDOW = 32;

struct ImageIdentity {
  std::string version;  // triple form, as written
  morvel_model::version::ProtocolVersion min_protocol;
  std::uint16_t product = 0;
  std::uint16_t board = 0;
};

// Three "."-separated decimal parts, each non-empty digits of at most
// 4294967295 (leading zeros allowed): "0.1.4".
bool is_triple(std::string_view text);

// "p=<product>;b=<board>;v=<triple>;m=<major>.<minor>", exactly these four
// fields in this order; numbers are 16-bit digits only.
std::optional<ImageIdentity> parse_image_identity(std::string_view text);

struct Record {
  std::size_t offset;     // where the prefix starts
  std::string_view text;  // the bytes between the prefix and the NUL
};

// The first valid record whose prefix starts at or after `from`. Every offset
// where the prefix occurs is tried; an occurrence whose window (the bytes
// after the prefix, at most `window` of them) holds no NUL, or whose text
// fails `grammar`, is passed over, never an error.
std::optional<Record> find_record(std::span<const std::uint8_t> image, std::size_t from,
                                  std::string_view prefix, std::size_t window,
                                  bool (*grammar)(std::string_view));

}  // namespace firmware_marker
