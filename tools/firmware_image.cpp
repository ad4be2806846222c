// Build-time helper for the firmware images the companion carries.
//
//   firmware_image generate --registry <registry.toml> --product <id>=<product.toml>...
//                           --for <product id>/<board id> --version <x.y.z> --output <file>
//     Writes a stand-in device image: a minimal little-endian ELF32 RISC-V
//     executable (a single idle loop) whose data holds the identity and
//     version records for that product and board. The numbers and the oldest
//     protocol come from the catalog texts, so the image follows the catalog.
//
//   firmware_image check --stamp <file> <image>...
//     Checks the image list exactly as the program does at start-up and, when
//     it passes, writes the checked paths (one a line) to the stamp file. A
//     build never embeds images that the program would refuse.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "firmware/bundle.hpp"
#include "firmware/marker.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

int failure(std::string_view message) {
  fmt::print(stderr, "firmware_image: {}\n", message);
  return 1;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

void pad_to(Bytes& out, std::size_t offset) { out.resize(std::max(out.size(), offset), 0); }

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The smallest executable the flashing tool would take for the device's chip:
// code mapped at the instruction bus, data at the data bus, sections named so
// that binary tools show where the records sit.
Bytes stand_in_elf(std::string_view identity, std::string_view version) {
  constexpr std::uint32_t TEXT_OFFSET = 0x80;
  constexpr std::uint32_t TEXT_ADDRESS = 0x42000000 + TEXT_OFFSET;
  constexpr std::uint32_t DATA_OFFSET = 0x90;
  constexpr std::uint32_t DATA_ADDRESS = 0x3C000000 + DATA_OFFSET;
  constexpr std::uint32_t IDLE_LOOP = 0x0000006F;  // jal x0, 0: jump to itself

  Bytes data;
  append(data, firmware_marker::IDENTITY_PREFIX);
  append(data, identity);
  data.push_back(0);
  append(data, firmware_marker::VERSION_PREFIX);
  append(data, version);
  data.push_back(0);
  const auto data_size = static_cast<std::uint32_t>(data.size());

  const std::string_view names("\0.text\0.rodata\0.shstrtab\0", 25);
  const std::uint32_t names_offset = DATA_OFFSET + data_size;
  const std::uint32_t sections_offset = (names_offset + static_cast<std::uint32_t>(names.size()) + 3) & ~3u;

  Bytes elf;
  // ELF header
  append(elf, "\x7F" "ELF");
  elf.push_back(1);  // 32-bit
  elf.push_back(1);  // little-endian
  elf.push_back(1);  // ELF version
  pad_to(elf, 16);
  put16(elf, 2);    // executable
  put16(elf, 243);  // RISC-V
  put32(elf, 1);
  put32(elf, TEXT_ADDRESS);  // entry
  put32(elf, 52);            // program headers
  put32(elf, sections_offset);
  put32(elf, 0x1);  // compressed instructions, soft-float ABI
  put16(elf, 52);
  put16(elf, 32);
  put16(elf, 2);
  put16(elf, 40);
  put16(elf, 4);
  put16(elf, 3);  // .shstrtab

  const auto program_header = [&](std::uint32_t offset, std::uint32_t address, std::uint32_t size,
                                  std::uint32_t flags) {
    put32(elf, 1);  // loadable
    put32(elf, offset);
    put32(elf, address);
    put32(elf, address);
    put32(elf, size);
    put32(elf, size);
    put32(elf, flags);
    put32(elf, 4);
  };
  program_header(TEXT_OFFSET, TEXT_ADDRESS, 4, 0x5);         // read, execute
  program_header(DATA_OFFSET, DATA_ADDRESS, data_size, 0x4);  // read

  pad_to(elf, TEXT_OFFSET);
  put32(elf, IDLE_LOOP);
  pad_to(elf, DATA_OFFSET);
  elf.insert(elf.end(), data.begin(), data.end());
  append(elf, names);
  pad_to(elf, sections_offset);

  const auto section_header = [&](std::uint32_t name, std::uint32_t type, std::uint32_t flags,
                                  std::uint32_t address, std::uint32_t offset, std::uint32_t size,
                                  std::uint32_t align) {
    for (const std::uint32_t word : {name, type, flags, address, offset, size, 0u, 0u, align, 0u}) {
      put32(elf, word);
    }
  };
  section_header(0, 0, 0, 0, 0, 0, 0);
  section_header(1, 1, 0x6, TEXT_ADDRESS, TEXT_OFFSET, 4, 4);            // .text: alloc, exec
  section_header(7, 1, 0x2, DATA_ADDRESS, DATA_OFFSET, data_size, 1);    // .rodata: alloc
  section_header(15, 3, 0, 0, names_offset, static_cast<std::uint32_t>(names.size()), 1);
  return elf;
}

int generate(const std::vector<std::string_view>& args) {
  std::string registry_path, target, version, output;
  std::vector<std::pair<std::string, std::string>> product_paths;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string_view option = args[i];
    const std::string value(args[i + 1]);
    if (option == "--registry") {
      registry_path = value;
    } else if (option == "--product") {
      const auto eq = value.find('=');
      if (eq == std::string::npos) return failure("--product takes <id>=<product.toml>");
      product_paths.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (option == "--for") {
      target = value;
    } else if (option == "--version") {
      version = value;
    } else if (option == "--output") {
      output = value;
    } else {
      return failure(fmt::format("unknown option {}", option));
    }
  }
  const auto slash = target.find('/');
  if (args.size() % 2 != 0 || registry_path.empty() || slash == std::string::npos ||
      output.empty()) {
    return failure("generate needs --registry, --for <product>/<board>, --version and --output");
  }
  if (!firmware_marker::is_triple(version)) {
    return failure(fmt::format("version `{}` is not three dot-separated numbers", version));
  }

  const auto registry = read_file(registry_path);
  if (!registry) return failure(fmt::format("cannot read {}", registry_path));
  std::vector<std::string> texts;
  for (const auto& [id, path] : product_paths) {
    auto text = read_file(path);
    if (!text) return failure(fmt::format("cannot read {}", path));
    texts.push_back(std::move(*text));
  }
  std::vector<catalog::ProductText> products;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    products.push_back({product_paths[i].first, texts[i]});
  }
  const auto parsed = catalog::Catalog::parse(*registry, products);
  if (!parsed) return failure(fmt::format("catalog: {}", parsed.error().text()));

  const std::string product_id = target.substr(0, slash);
  const std::string board_id = target.substr(slash + 1);
  const catalog::Product* product = parsed->product_by_id(product_id);
  const catalog::Board* board = product != nullptr ? product->board_by_id(board_id) : nullptr;
  if (board == nullptr) return failure(fmt::format("the catalog has no {}", target));

  const std::string identity =
      fmt::format("p={};b={};v={};m={}.{}", product->number, board->number, version,
                  board->firmware.min_protocol.major, board->firmware.min_protocol.minor);
  if (!write_file(output, stand_in_elf(identity, version))) {
    return failure(fmt::format("cannot write {}", output));
  }
  return 0;
}

int check(const std::vector<std::string_view>& args) {
  if (args.size() < 2 || args[0] != "--stamp") return failure("check needs --stamp <file>");
  const std::string stamp(args[1]);
  std::vector<std::string> files;
  for (std::size_t i = 2; i < args.size(); ++i) {
    auto bytes = read_file(std::string(args[i]));
    if (!bytes) return failure(fmt::format("cannot read {}", args[i]));
    files.push_back(std::move(*bytes));
  }
  std::vector<std::span<const std::uint8_t>> images;
  for (const auto& file : files) {
    images.emplace_back(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  }
  const auto bundle = firmware_bundle::FirmwareBundle::parse(images);
  if (!bundle) return failure(fmt::format("the firmware images are invalid: {}", bundle.error()));
  for (const auto& image : bundle->images) {
    fmt::print("firmware image for product {} board {}: version {}, protocol {}.{} or later, {} bytes\n",
               image.product, image.board, image.version, image.min_protocol.major,
               image.min_protocol.minor, image.bytes.size());
  }
  std::string list;
  for (std::size_t i = 2; i < args.size(); ++i) list += fmt::format("{}\n", args[i]);
  if (!write_file(stamp, Bytes(list.begin(), list.end()))) {
    return failure(fmt::format("cannot write {}", stamp));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "generate") return generate({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "check") return check({args.begin() + 1, args.end()});
  return failure("usage: firmware_image generate ... | check --stamp <file> <image>...");
}
