// imgresize IN OUT WIDTH HEIGHT [FILTER-INDEX]
//
// Resizes a 24-bit BMP or binary PPM (P6) file with FilteredResize; the input
// kind is told by its signature, the output kind by OUT's extension (.bmp or
// .ppm). FILTER-INDEX indexes ResampleFilterList (6, Mitchell, by default).
// --reference evaluates every channel sum in extended precision, the slow
// literal path; --time prints the milliseconds of load, resize and save on
// stderr. For tests and benchmarks.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/Picture.h"
#include "imaging/Ppm.h"
#include "imaging/detail/resample_reference.h"
#include "imaging/resample.h"

namespace {

using Clock = std::chrono::steady_clock;

int Usage() {
  std::fprintf(stderr,
               "usage: imgresize [--reference] [--time] IN OUT WIDTH HEIGHT [FILTER-INDEX]\n"
               "  IN, OUT: 24-bit BMP or binary PPM; FILTER-INDEX 0 to %zu (default %d):\n",
               imaging::ResampleFilterList.size() - 1, imaging::kMitchellFilterIndex);
  for (std::size_t k = 0; k < imaging::ResampleFilterList.size(); ++k)
    std::fprintf(stderr, "    %zu  %s\n", k, imaging::ResampleFilterList[k].Name);
  return 2;
}

int ParseCount(const char* text, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < 0 || v > 1000000)
    throw imaging::Error(std::string("invalid ") + what + " '" + text + "'");
  return int(v);
}

bool EndsWith(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t k = 0; k < tail.size(); ++k) {
    char c = s[s.size() - tail.size() + k];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != tail[k]) return false;
  }
  return true;
}

// The input mapped rather than copied: a 6000 x 4000 picture is 72 MB, and
// reading it into fresh memory costs more than resizing it.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw imaging::Error(std::string("cannot open '") + path + "' for reading: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const std::uint8_t*>(p);
        size_ = std::size_t(st.st_size);
      }
    }
    ::close(fd);
    if (!data_) {
      copy_ = imaging::ReadFileBytes(path);
      data_ = copy_.data();
      size_ = copy_.size();
    }
  }
  ~MappedFile() {
    if (copy_.empty() && data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> copy_;
};

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool reference = false, timing = false;
  std::vector<const char*> args;
  for (int k = 1; k < argc; ++k) {
    const std::string_view a = argv[k];
    if (a == "--reference")
      reference = true;
    else if (a == "--time")
      timing = true;
    else
      args.push_back(argv[k]);
  }
  if (args.size() != 4 && args.size() != 5) return Usage();
  try {
    const std::string out = args[1];
    const bool outBmp = EndsWith(out, ".bmp");
    if (!outBmp && !EndsWith(out, ".ppm")) throw imaging::Error("output '" + out + "' must end in .bmp or .ppm");
    const int width = ParseCount(args[2], "width");
    const int height = ParseCount(args[3], "height");
    const int filter = args.size() == 5 ? ParseCount(args[4], "filter index") : imaging::kMitchellFilterIndex;
    if (filter >= int(imaging::ResampleFilterList.size()))
      throw imaging::Error("filter index " + std::to_string(filter) + " is not in the filter list");

    const auto t0 = Clock::now();
    imaging::Bitmap source;
    {
      const MappedFile file(args[0]);
      const auto data = file.Bytes();
      source = data.size() >= 2 && data[0] == 'P' && data[1] == '6' ? imaging::DecodePpm(data)
                                                                    : imaging::DecodeBmp(data);
    }
    const auto t1 = Clock::now();
    imaging::Bitmap dest(width, height);
    const imaging::TResampleFilterEntry& entry = imaging::ResampleFilterList[std::size_t(filter)];
    if (reference)
      imaging::detail::FilteredResizeReference(source, dest, entry.Filter, entry.Support);
    else
      imaging::FilteredResize(source, dest, entry.Filter, entry.Support);
    const auto t2 = Clock::now();
    imaging::WriteFileBytes(out, outBmp ? imaging::EncodeBmp(dest) : imaging::EncodePpm(dest));
    const auto t3 = Clock::now();
    if (timing)
      std::fprintf(stderr, "load %.1f ms, resize %.1f ms, save %.1f ms\n", Ms(t0, t1), Ms(t1, t2), Ms(t2, t3));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "imgresize: %s\n", e.what());
    return 1;
  }
}
