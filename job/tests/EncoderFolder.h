// A test's own folder with the build's encoder library loaded, for the job's
// tests that run real encodes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "encoder/Lame_dll.h"
#include "tests/support/Peers.h"

namespace job {

class EncoderFolder : public support::TempFolder {
 protected:
  void SetUp() override {
    support::TempFolder::SetUp();
    encoder::LoadEncoderLibraries(support::BinDir());
    ASSERT_TRUE(encoder::LameDLLLoaded) << "encoder library not found in " << support::BinDir();
  }
  // The names in the test's folder, so a test sees what a run left there.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
};

}  // namespace job
