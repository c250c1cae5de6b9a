#pragma once
// For tests: whole files in and out.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace qz::testing {

// The bytes of the file at `path`; throws std::runtime_error when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Writes `bytes` to a file named `fileName` in the test's temporary folder (GoogleTest's TempDir,
// which honours TEST_TMPDIR), replacing it, and gives its path. Callers that run in parallel
// processes choose names of their own. Throws std::runtime_error when it cannot be written.
inline std::string writeTempFile(const std::string& fileName, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + fileName;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
  return path;
}

}  // namespace qz::testing
