// The catalog reader and checks over arbitrary texts: a registry text, a NUL
// byte, then the text of product "nubo". Whatever the texts hold, parsing
// ends with a catalog or an error text, and a catalog keeps its invariants.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view registry = input.substr(0, split);
  const std::string_view product =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const catalog::ProductText texts[] = {{"nubo", product}};
  const auto parsed = catalog::Catalog::parse(registry, texts);
  if (!parsed) {
    if (parsed.error().text().empty()) std::abort();
    return 0;
  }
  for (const auto& entry : parsed->products) {
    if (entry.number == 0 || entry.boards.empty() || !catalog::valid_id(entry.id)) std::abort();
    for (std::size_t i = 0; i < entry.boards.size(); ++i) {
      if (entry.boards[i].number == 0) std::abort();
      if (i > 0 && !(entry.boards[i - 1].id < entry.boards[i].id)) std::abort();
      if (!parsed->product_board(entry.number, entry.boards[i].number)) std::abort();
    }
  }
  (void)parsed->usb_ids();
  return 0;
}
