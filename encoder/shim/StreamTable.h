// Pieces both encoder libraries share: the table that turns 32-bit stream
// handles (all the C interface can carry) into stream objects, and the
// shared-object export marker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "encoder/detail/EncoderAbi.h"

#define ENCODER_EXPORT extern "C" __attribute__((visibility("default")))

namespace encoder::shim {

// Handles are never 0 and never reused while a stream holds them. Calls from
// several threads on different streams are safe; one stream is used by one
// thread at a time.
template <typename Stream>
class StreamTable {
 public:
  abi::StreamHandle Add(std::unique_ptr<Stream> stream) {
    std::lock_guard lock(mutex_);
    do {
      ++next_;
    } while (next_ == 0 || streams_.count(next_) != 0);
    streams_.emplace(next_, std::move(stream));
    return next_;
  }

  Stream* Find(abi::StreamHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  std::unique_ptr<Stream> Remove(abi::StreamHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(handle);
    if (it == streams_.end()) return nullptr;
    auto stream = std::move(it->second);
    streams_.erase(it);
    return stream;
  }

 private:
  std::mutex mutex_;
  std::map<abi::StreamHandle, std::unique_ptr<Stream>> streams_;
  abi::StreamHandle next_ = 0;
};

}  // namespace encoder::shim
