#pragma once
// For tests: whole files in and out. readFile() gives a file's bytes; writeTempFile() writes
// bytes to a file of the given name in the test's temporary folder (GoogleTest's TempDir, which
// honours TEST_TMPDIR) and gives its path. Callers that run in parallel processes choose names
// of their own. Both throw std::runtime_error when the file cannot be read or written.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace qz::testing {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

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
