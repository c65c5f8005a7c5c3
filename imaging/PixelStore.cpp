/*
 * Manages one zeroed heap block: Allocate takes small blocks from calloc and large ones from
 * aligned_alloc, and free releases either kind. Copy construction delegates to the sizing
 * constructor, and assignment takes its argument by value, so copying and moving share one swap
 * and the old block dies with the parameter.
 */
#include "imaging/detail/PixelStore.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace imaging::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::uint8_t* Allocate(std::size_t size) {
  if (size == 0) return nullptr;
  if (size < 2 * kHugePage) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (!p) throw std::bad_alloc();
    return p;
  }
  // The size becomes a multiple of the alignment: 5 MiB turns into 6 MiB.
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
  if (!p) throw std::bad_alloc();
  // Advice only: without huge pages the block works the same, page by page.
  ::madvise(p, rounded, MADV_HUGEPAGE);
  // Only the requested bytes are cleared, not the rounding tail.
  std::memset(p, 0, size);
  return p;
}

}  // namespace

PixelStore::PixelStore(std::size_t size) : data_(Allocate(size)), size_(size) {}

PixelStore::PixelStore(const PixelStore& other) : PixelStore(other.size_) {
  if (size_) std::memcpy(data_, other.data_, size_);
}

PixelStore::PixelStore(PixelStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PixelStore& PixelStore::operator=(PixelStore other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  return *this;
}

PixelStore::~PixelStore() { std::free(data_); }

}  // namespace imaging::detail
