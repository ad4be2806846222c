#pragma once

// A text of many megabytes of which only the first and the last page can be
// read: the pages between are mapped without access. A function handed it
// that reads past its ends (decodes, copies or lower-cases the whole text)
// faults and ends the test, where a check of the text's size alone passes.
// The pages between are never touched, so the text costs no memory.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace morvel::test_support {

class GuardedText {
 public:
  // `pages` pages (at least three), each readable one filled with `fill`.
  GuardedText(std::size_t pages, char fill) : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), size_(pages * page_) {
    if (pages < 3) std::abort();
    void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) std::abort();
    data_ = static_cast<char*>(mapped);
    std::memset(data_, fill, page_);
    std::memset(data_ + size_ - page_, fill, page_);
    if (::mprotect(data_ + page_, size_ - 2 * page_, PROT_NONE) != 0) std::abort();
  }
  ~GuardedText() { ::munmap(data_, size_); }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  std::string_view text() const { return {data_, size_}; }

 private:
  std::size_t page_;
  std::size_t size_;
  char* data_ = nullptr;
};

}  // namespace morvel::test_support
