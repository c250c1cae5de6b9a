// qz_zipbundle -o <archive.zip> <symbolic name> <file>...
// Packs each file as "<symbolic name>/<file name>" followed by the folder entry
// "<symbolic name>/" into a deterministic ZIP, the resource archive of one bundle.

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "ZipWriter.h"

namespace {
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[1]) != "-o") {
    std::cerr << "usage: qz_zipbundle -o <archive.zip> <symbolic name> <file>...\n";
    return 2;
  }
  try {
    const std::string output = argv[2];
    const std::string folder = std::string(argv[3]) + "/";
    qz::zipbundle::ZipWriter writer;
    for (int i = 4; i < argc; ++i) {
      writer.AddFile(folder + BaseName(argv[i]), ReadAll(argv[i]));
    }
    writer.AddDirectory(folder);
    const std::string archive = writer.Finish();
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    if (!out) {
      throw std::runtime_error("cannot write " + output);
    }
  } catch (const std::exception& e) {
    std::cerr << "qz_zipbundle: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
