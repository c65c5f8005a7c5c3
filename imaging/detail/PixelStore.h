// The zero-filled byte block behind a Bitmap. Large blocks are aligned to 2 MiB
// and offered to the kernel as transparent huge pages: a 6000 x 4000 picture
// then costs a few dozen page faults instead of some 17 000, which dominates
// the time of loading it on a virtual machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::detail {

class PixelStore {
 public:
  PixelStore() = default;
  explicit PixelStore(std::size_t size);
  PixelStore(const PixelStore& other);
  PixelStore(PixelStore&& other) noexcept;
  PixelStore& operator=(PixelStore other) noexcept;
  ~PixelStore();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace imaging::detail
