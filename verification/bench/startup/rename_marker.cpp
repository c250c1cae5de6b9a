// rename_marker IN OUT FROM TO: copies the file IN to OUT with every occurrence of the text FROM
// replaced by TO, which must have the same length. bench_startup compiles its bundle code once
// and gives each copy of the object its own bundle number this way: the marker appears only in
// symbol names, type names and string literals, and an object file holds no hashes or sizes of
// those that a same-length replacement could break. Fails (status 1) when FROM does not occur.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: rename_marker IN OUT FROM TO\n";
    return 2;
  }
  const std::string from = argv[3];
  const std::string to = argv[4];
  if (from.empty() || from.size() != to.size()) {
    std::cerr << "rename_marker: FROM and TO must be non-empty and of the same length\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) {
    std::cerr << "rename_marker: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::size_t count = 0;
  for (std::size_t at = bytes.find(from); at != std::string::npos;
       at = bytes.find(from, at + from.size())) {
    std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    ++count;
  }
  if (count == 0) {
    std::cerr << "rename_marker: " << from << " does not occur in " << argv[1] << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "rename_marker: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
