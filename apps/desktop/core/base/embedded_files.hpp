#pragma once

// Files the build compiles into the program. Each list is a table that the
// build generates (cmake/MorvelEmbed.cmake) with `.incbin`, so the files stay
// plain files in the repository and a change to one rebuilds the program
// without any source edit.

#include <cstddef>
#include <span>
#include <string_view>

namespace base::embedded_files {

// One entry of a generated table; the layout is the table's, word by word.
struct Entry {
  const char* name;
  std::size_t name_size;
  const unsigned char* data;
  std::size_t size;

  std::string_view name_text() const { return {name, name_size}; }
  std::span<const unsigned char> bytes() const { return {data, size}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

static_assert(sizeof(Entry) == 4 * sizeof(void*), "the generated tables are four words per entry");

}  // namespace base::embedded_files

// Declares the table `symbol` and its length `symbol_count`, as generated.
#define MORVEL_EMBEDDED_FILES(symbol)                          \
  extern "C" const base::embedded_files::Entry symbol[];             \
  extern "C" const std::size_t symbol##_count
