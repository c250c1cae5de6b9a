#include "BundleArchive.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "ElfImage.h"
#include "ZipReader.h"
#include "ZipWriter.h"
#include "cppmicroservices/Any.h"
#include "qz/testing/Files.h"

namespace cppmicroservices::detail {
namespace {

std::string WriteTemp(const std::string& name, const std::string& bytes) {
  return qz::testing::writeTempFile("bundle_archive_test_" + name, bytes);
}

// Copies nothing, so the string must outlive the view and stay unmodified while the view is in
// use.
ByteView View(const std::string& bytes) {
  return ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The contents of section `name` of the ELF image `image`.
std::optional<std::string> Section(const std::string& image, const std::string& name) {
  const auto range = ElfImage::Parse(image).Section(name);
  if (!range) {
    return std::nullopt;
  }
  return image.substr(range->offset, range->size);
}

// Writes files first and folders after them, each in the order given. Tests that expect a certain
// entry order depend on this.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files,
                const std::vector<std::string>& folders) {
  qz::zipbundle::ZipWriter writer;
  for (const auto& file : files) {
    writer.AddFile(file.first, file.second);
  }
  for (const auto& folder : folders) {
    writer.AddDirectory(folder);
  }
  return writer.Finish();
}

std::string BundleZip(const std::string& bsn, const std::string& manifest) {
  return Zip({{bsn + "/manifest.json", manifest}}, {bsn + "/"});
}

// The carrier library with its section renamed, so the framework no longer finds it.
std::string CarrierWithoutSection() {
  std::string bytes = qz::testing::readFile(QZ_TEST_BUNDLE);
  // The NUL makes the search match only where the name ends, as strings in an ELF name table do,
  // and not a longer name that starts the same way.
  const auto at = bytes.find(std::string(".us_resources") + '\0');
  if (at == std::string::npos) {
    // A non-fatal failure, because the fatal ASSERT macros cannot be used in a function that
    // returns a value. The unchanged library is still returned, so the caller carries on.
    ADD_FAILURE() << "no section name in " << QZ_TEST_BUNDLE;
    return bytes;
  }
  // The name has 13 characters, so index 12 is its last 's' and the result is ".us_resourcez".
  // Keeping the length leaves all offsets in the library valid.
  bytes[at + 12] = 'z';
  return bytes;
}

// Catches the base type, so manifest errors are reported here too. An exception of another type
// escapes and fails the test.
std::string ErrorOf(const std::string& path) {
  try {
    ReadBundleArchives(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// The installer tells a bad manifest from the other errors by this type alone.
bool FailsOnManifest(const std::string& path) {
  // The derived type has to be caught first, or the base handler would take manifest errors as
  // well. A successful read and a different runtime_error both give false.
  try {
    ReadBundleArchives(path);
  } catch (const ManifestParseError&) {
    return true;
  } catch (const std::runtime_error&) {
  }
  return false;
}

TEST(BundleArchive, ReadsManifestFromEmbeddedSection) {
  const auto archives = ReadBundleArchives(QZ_TEST_BUNDLE);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].directory, "archive_test_bundle");
  const AnyMap& m = archives[0].manifest;
  EXPECT_EQ(m.GetType(), any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  EXPECT_EQ(any_cast<std::string>(m.at("bundle.symbolic_name")), "archive_test_bundle");
  EXPECT_EQ(any_cast<bool>(m.at("bundle.activator")), false);
  EXPECT_EQ(any_cast<int>(m.at("negative")), -12);
  // Nested objects are case-insensitive maps; a leading '%' is dropped from strings.
  const auto& nested = ref_any_cast<AnyMap>(m.at("nested"));
  const auto& inner = ref_any_cast<AnyMap>(nested.at("INNER"));
  EXPECT_EQ(any_cast<std::string>(inner.at("leaf")), "localised");
  EXPECT_EQ(any_cast<int>(inner.at("count")), 7);
  // null and integers beyond int are left out, also inside arrays.
  const auto& list = ref_any_cast<std::vector<Any>>(m.at("list"));
  // Fatal, since the lines below index up to list[4]. Dropped elements leave no gaps: the values
  // that remain move together.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(any_cast<int>(list[0]), 1);
  EXPECT_DOUBLE_EQ(any_cast<double>(list[1]), 2.5);
  EXPECT_EQ(any_cast<std::string>(list[2]), "three");
  EXPECT_EQ(any_cast<bool>(list[3]), true);
  EXPECT_EQ(any_cast<std::string>(ref_any_cast<AnyMap>(list[4]).at("K")), "v");
  // Uses count because at() throws for a key that is absent.
  EXPECT_EQ(m.count("big"), 0u);
  EXPECT_EQ(m.count("unsignedBig"), 0u);
  EXPECT_EQ(m.count("nothing"), 0u);
}

TEST(BundleArchive, EmbeddedSectionIsTheDeterministicArchive) {
  const std::string library = qz::testing::readFile(QZ_TEST_BUNDLE);
  const auto embedded = Section(library, ".us_resources");
  ASSERT_TRUE(embedded);
  // Rebuilds the archive from the source manifest with the same writer and compares byte for byte.
  // Anything that varied from build to build, such as a timestamp or the entry order, would break
  // the equality.
  const std::string expected =
      BundleZip("archive_test_bundle", qz::testing::readFile(QZ_TEST_MANIFEST));
  EXPECT_EQ(*embedded, expected);

  const MemorySource source(View(*embedded));
  const auto zip = ZipReader::Open(source);
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->Entries().size(), 2u);
  EXPECT_EQ(zip->Entries()[0].name, "archive_test_bundle/manifest.json");
  // In ZIP, method 8 is deflate and method 0 is stored without compression.
  EXPECT_EQ(zip->Entries()[0].method, 8);
  EXPECT_EQ(zip->Entries()[1].name, "archive_test_bundle/");
  EXPECT_EQ(zip->Entries()[1].method, 0);
  EXPECT_EQ(zip->Entries()[1].externalAttributes & 0x10u, 0x10u);
}

// What the build embeds must read back with a standard ZIP reader: two entries, manifest first,
// deflated, then the stored folder entry marked as an MS-DOS directory.
TEST(BundleArchive, EmbeddedArchiveReadsWithAStandardZipReader) {
  const std::string library = qz::testing::readFile(QZ_TEST_BUNDLE);
  const auto section = Section(library, ".us_resources");
  ASSERT_TRUE(section);
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, so `section` keeps ownership and must outlive the
  // archive.
  zip_source_t* source = zip_source_buffer_create(section->data(), section->size(), 0, &error);
  ASSERT_NE(source, nullptr);
  // ZIP_CHECKCONS adds stricter consistency checks on the archive's structure, so a header that
  // disagrees with the directory makes the open fail. On success the archive takes over `source`,
  // and zip_close releases both.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
  ASSERT_EQ(zip_get_num_entries(archive, 0), 2);
  EXPECT_STREQ(zip_get_name(archive, 0, 0), "archive_test_bundle/manifest.json");
  EXPECT_STREQ(zip_get_name(archive, 1, 0), "archive_test_bundle/");
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
  EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
  std::string manifest(static_cast<std::size_t>(stat.size), '\0');
  zip_file_t* file = zip_fopen_index(archive, 0, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(zip_fread(file, manifest.data(), manifest.size()), static_cast<zip_int64_t>(stat.size));
  zip_fclose(file);
  EXPECT_EQ(manifest, qz::testing::readFile(QZ_TEST_MANIFEST));
  ASSERT_EQ(zip_stat_index(archive, 1, 0, &stat), 0);
  EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  ASSERT_EQ(zip_file_get_external_attributes(archive, 1, 0, &system, &attributes), 0);
  EXPECT_EQ(system, ZIP_OPSYS_DOS);
  EXPECT_EQ(attributes & 0x10u, 0x10u);
  for (zip_uint64_t i = 0; i < 2; ++i) {
    // Both flags are given so that extra fields are counted in the central directory as well as in
    // the local header.
    EXPECT_EQ(zip_file_extra_fields_count(archive, i, ZIP_FL_CENTRAL | ZIP_FL_LOCAL), 0);
    // Starts at 1 so that a call that leaves the output untouched cannot pass for an empty
    // comment. The archive comment below is checked the same way.
    zip_uint32_t length = 1;
    zip_file_get_comment(archive, i, &length, 0);
    EXPECT_EQ(length, 0u);
  }
  int commentLength = 1;
  zip_get_archive_comment(archive, &commentLength, 0);
  EXPECT_EQ(commentLength, 0);
  zip_close(archive);
}

TEST(BundleArchive, FindsArchivesOutsideTheSection) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> directories;
  };
  // "b" comes before "a" so that a reader that sorted the folders, instead of keeping archive
  // order, would fail.
  const std::string two = Zip({{"b/manifest.json", R"({"bundle.symbolic_name":"b"})"},
                               {"a/manifest.json", R"({"bundle.symbolic_name":"a"})"}},
                              {});
  // A comment after the end record: the record is no longer the last 22 bytes.
  std::string commented = BundleZip("commented", "{}");
  // Contains the end record's own signature, so finding those four bytes is not enough to identify
  // the record.
  const std::string comment = "made by hand, PK\x05\x06 and all";
  // The last two bytes of the 22-byte end record hold the comment length, low byte first. The
  // comment has 26 characters, so setting the low byte is enough. This must come before the
  // append, after which size() - 2 would point into the comment.
  commented[commented.size() - 2] = static_cast<char>(comment.size());
  commented += comment;
  // In the appended cases the offsets stored in the archive count from its own start and not from
  // the start of the file. In "appended_to_junk" each one is 1000 too small for the file. The
  // carrier's section is renamed there so that the appended archive is the one to be found.
  const Case cases[] = {
      {"plain_zip", BundleZip("plain", "{}"), {"plain"}},
      {"zip_with_comment", commented, {"commented"}},
      {"appended_to_library", CarrierWithoutSection() + BundleZip("appended", "{}"), {"appended"}},
      {"appended_to_junk", std::string(1000, '\x7f') + BundleZip("junk", "{}"), {"junk"}},
      {"folders_without_folder_entries", two, {"b", "a"}},
      {"folder_without_manifest", Zip({}, {"empty/"}), {"empty"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto archives = ReadBundleArchives(WriteTemp(c.name, c.bytes));
    std::vector<std::string> directories;
    for (const auto& archive : archives) {
      directories.push_back(archive.directory);
    }
    EXPECT_EQ(directories, c.directories);
  }
  // The loop compares folder names only. This adds that a folder without a manifest gives an empty
  // map and no error.
  EXPECT_TRUE(
      ReadBundleArchives(WriteTemp("empty_folder", Zip({}, {"empty/"})))[0].manifest.empty());
}

TEST(BundleArchive, RefusesBadFilesWithTheirLocation) {
  std::string corrupt =
      BundleZip("bad", R"({"bundle.symbolic_name":"bad","pad":"xxxxxxxxxxxxxx"})");
  // A local header is 30 fixed bytes followed by the name, here 17 characters, so the compressed
  // data starts at 47. Changing byte 51 damages the deflate stream but leaves the directory
  // intact, so the error appears while reading the manifest and can name the folder.
  const std::size_t data = 30 + std::string("bad/manifest.json").size();  // after the local header
  corrupt[data + 4] = static_cast<char>(corrupt[data + 4] ^ 0x55);
  // The brackets balance, so the text is well-formed JSON and its nesting depth is the reason to
  // refuse it.
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // text after "<location>" or before it when it ends with ": "
  };
  const Case cases[] = {
      {"empty_file", "", "Could not init zip archive for bundle at "},
      {"text_file", "just some text\n", "Could not init zip archive for bundle at "},
      {"library_without_archive", qz::testing::readFile(QZ_PLAIN_LIBRARY),
       "Could not init zip archive for bundle at "},
      {"truncated_end_record", BundleZip("t", "{}").substr(0, BundleZip("t", "{}").size() - 3),
       "Could not init zip archive for bundle at "},
      {"nul_in_name", Zip({{std::string("n\0l/manifest.json", 16), "{}"}}, {}),
       "Could not init zip archive for bundle at "},
      {"no_folders", Zip({{"manifest.json", "{}"}}, {}),
       "Invalid zip archive layout for bundle at "},
      {"not_json", BundleZip("nj", "this is not json"),
       "Parsing of manifest.json for bundle nj at "},
      {"not_an_object", BundleZip("arr", "[1, 2]"), "Parsing of manifest.json for bundle arr at "},
      {"too_deep", BundleZip("deep", R"({"a":)" + deep + "}"),
       "Parsing of manifest.json for bundle deep at "},
      {"corrupt_deflate", corrupt, "Parsing of manifest.json for bundle bad at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTemp(c.name, c.bytes);
    const std::string error = ErrorOf(path);
    // rfind with position 0 tests for a prefix. The reason that follows the location in manifest
    // errors is left unchecked.
    EXPECT_EQ(error.rfind(c.expected + path, 0), 0u) << error;
    // The expected exception type is derived from the expected text, so the two cannot drift apart
    // in the table.
    EXPECT_EQ(FailsOnManifest(path), c.expected.rfind("Parsing of manifest.json", 0) == 0);
  }
  const std::string missing = ::testing::TempDir() + "no_such_bundle.so";
  EXPECT_EQ(ErrorOf(missing), missing + " does not exist");
  // A directory exists but is not a regular file, so it gets the archive error and not "does not
  // exist".
  EXPECT_EQ(ErrorOf(::testing::TempDir()),
            "Could not init zip archive for bundle at " + ::testing::TempDir());
}

// A truncated file is refused, never read as a shorter archive. Whatever else the damage,
// reading ends in a result or a std::runtime_error; the sanitizer builds turn any out-of-bounds
// read into a failure.
TEST(BundleArchive, SurvivesTruncationAndCorruption) {
  const std::string zip = BundleZip("fuzz", qz::testing::readFile(QZ_TEST_MANIFEST));
  const std::string library = qz::testing::readFile(QZ_TEST_BUNDLE);
  // Whether reading `bytes` gave a result (true) or a std::runtime_error (false).
  auto attempt = [](const std::string& bytes) {
    try {
      ReadBundleArchivesFromBytes("fuzz", bytes);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  };
  ASSERT_EQ(ReadBundleArchivesFromBytes("fuzz", zip).size(), 1u);
  ASSERT_EQ(ReadBundleArchivesFromBytes("fuzz", library).size(), 1u);
  for (std::size_t length = 0; length < zip.size(); ++length) {
    EXPECT_FALSE(attempt(zip.substr(0, length))) << "the archive cut to " << length << " bytes";
  }
  for (std::size_t length = 0; length < library.size(); length += 61) {
    EXPECT_FALSE(attempt(library.substr(0, length))) << "the library cut to " << length << " bytes";
  }
  std::mt19937 random(20261222);
  for (int i = 0; i < 5000; ++i) {
    const bool onLibrary = i % 3 == 0;
    std::string bytes = onLibrary ? library : zip;
    // Header bytes are where the offsets live; hit them more often.
    const std::size_t span = onLibrary && i % 2 == 0 ? 128 : bytes.size();
    for (int flips = 1 + i % 4; flips > 0; --flips) {
      bytes[random() % span] = static_cast<char>(random());
    }
    static_cast<void>(attempt(bytes));
  }
}

// Counts what the readers ask for, so that a test sees how much of a file was read.
class CountingSource final : public ByteSource {
 public:
  // Keeps a view of `bytes`, so the string must outlive the source.
  explicit CountingSource(const std::string& bytes) : whole(View(bytes)) {}
  std::uint64_t Size() const override { return whole.Size(); }
  bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) const override {
    // Counted before the read is tried, so refused requests add to the total too. The counters are
    // mutable because Read is const, and they are not synchronized: use one source per thread.
    total += length;
    largest = std::max<std::uint64_t>(largest, length);
    return whole.Read(offset, length, out);
  }
  MemorySource whole;
  mutable std::uint64_t total = 0;
  mutable std::uint64_t largest = 0;
};

// The library with `padding` bytes between its sections and its section header table, the way
// debug information makes a library big; the table moves to the end of the file.
std::string PaddedLibrary(const std::string& library, std::size_t padding) {
  std::uint64_t shoff = 0;
  for (int i = 0; i < 8; ++i) {
    // Reads the 8-byte little-endian section table offset at 0x28 of a 64-bit ELF header: bytes 40
    // 1A followed by zeros give 0x1A40. Without the cast to unsigned char, a byte of 0x80 or more
    // could be sign-extended and set all the higher bits.
    shoff |= static_cast<std::uint64_t>(static_cast<unsigned char>(library[0x28 + i])) << (8 * i);
  }
  std::string padded =
      library.substr(0, shoff) + std::string(padding, '\0') + library.substr(shoff);
  for (int i = 0; i < 8; ++i) {
    // The padding goes in at the old table offset, so everything before it stays where it was and
    // this field is the one that needs the new position.
    padded[0x28 + i] = static_cast<char>(((shoff + padding) >> (8 * i)) & 0xFF);
  }
  return padded;
}

// An end record that says the central directory holds `size` bytes right before it.
std::string EndRecordClaiming(std::uint32_t size) {
  std::string record("PK\x05\x06", 4);
  record += std::string(4, '\0');                // disk numbers
  // The explicit length is needed because the literal contains NUL bytes. The two 16-bit counts
  // are the entries on this disk and in total. With all its fields the record comes to 22 bytes.
  record += std::string("\x01\x00\x01\x00", 4);  // one entry
  for (int i = 0; i < 4; ++i) {
    record.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  }
  record += std::string(4, '\0');  // directory offset 0
  record += std::string(2, '\0');  // no comment
  return record;
}

// Big files cost no more to read than small ones: the readers ask for headers, tables and
// manifests only, whatever lies between them, and a directory that claims to be huge is refused
// before it is read.
TEST(BundleArchive, ReadsOnlyWhatItNeeds) {
  constexpr std::size_t kPadding = 32u << 20;
  const std::string library = qz::testing::readFile(QZ_TEST_BUNDLE);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> directories;  // empty: refused
  };
  // In "directory_over_the_cap" the claimed directory really is present in front of the record,
  // one byte over the limit, so the cap is what has to refuse it and not a range check.
  const Case cases[] = {
      {"library", library, {"archive_test_bundle"}},
      {"library_with_32mib_between", PaddedLibrary(library, kPadding), {"archive_test_bundle"}},
      {"zip_after_32mib", std::string(kPadding, 'x') + BundleZip("appended", "{}"), {"appended"}},
      {"library_without_section_and_32mib_junk",
       CarrierWithoutSection() + std::string(kPadding, 'x'),
       {}},
      {"directory_over_the_cap",
       std::string(ZipReader::kMaxDirectorySize + 1, 'x') +
           EndRecordClaiming(ZipReader::kMaxDirectorySize + 1),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CountingSource source(c.bytes);
    std::vector<std::string> directories;
    try {
      for (const auto& archive : ReadBundleArchivesFrom("counted", source)) {
        directories.push_back(archive.directory);
      }
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not init zip archive for bundle at counted");
    }
    // A refused file leaves the list empty, so a good file that wrongly throws fails here even if
    // its error text matched.
    EXPECT_EQ(directories, c.directories);
    // 256 KiB is 1/128 of the 32 MiB padding, so a reader that scanned the padding would go far
    // beyond it.
    EXPECT_LE(source.total, 256u << 10);
    // 65557 is the 22-byte end record plus the longest comment a 16-bit length allows, 65535
    // bytes.
    EXPECT_LE(source.largest, 65557u);  // the end records' window
  }
}

// What reading `bytes` gives: the directories and symbolic names, or the error.
std::string Outcome(const std::string& bytes) {
  std::string outcome;
  try {
    for (const auto& archive : ReadBundleArchivesFromBytes("reused", bytes)) {
      outcome += archive.directory + "=";
      auto name = archive.manifest.find("bundle.symbolic_name");
      if (name != archive.manifest.end()) {
        outcome += any_cast<std::string>(name->second);
      }
      outcome += ";" + std::to_string(archive.manifest.size()) + ";";
    }
  } catch (const std::runtime_error& e) {
    outcome = std::string("error: ") + e.what();
  }
  return outcome;
}

// A thread reuses its buffers and its inflater from one archive to the next: whatever came
// before (a failed inflate, a bigger or a larger-than-kept manifest, a longer directory), each
// archive reads as it does on a thread that reads nothing else.
TEST(BundleArchive, ReadsEachArchiveAloneWhateverTheThreadReadBefore) {
  std::string corrupt =
      BundleZip("bad", R"({"bundle.symbolic_name":"bad","pad":"xxxxxxxxxxxxxx"})");
  const std::size_t data = 30 + std::string("bad/manifest.json").size();
  corrupt[data + 4] = static_cast<char>(corrupt[data + 4] ^ 0x55);
  std::string truncated = BundleZip("cut", R"({"bundle.symbolic_name":"cut","pad":"yyyyyyyy"})");
  // `data` fits here too because "cut" and "bad" are equally long. The length stays the same: the
  // low four bits of the third compressed byte are flipped.
  truncated[data + 2] = static_cast<char>(truncated[data + 2] ^ 0x0F);
  // Past ScratchBuffer::kMaxPooled once inflated, and poorly compressible.
  std::string large;
  std::mt19937 random(7);
  while (large.size() < ScratchBuffer::kMaxPooled + 1000) {
    large += std::to_string(random()) + ",";
  }
  // `large` ends with a comma, so the 0 closes the list properly. The manifest has three top-level
  // keys, which gives the "3" expected below.
  const std::string big =
      BundleZip("big", R"({"bundle.symbolic_name":"big","list":[)" + large + R"(0],"extra":true})");
  const std::string many = Zip({{"m1/manifest.json", R"({"bundle.symbolic_name":"m1","a":1})"},
                                {"m2/manifest.json", R"({"bundle.symbolic_name":"m2"})"},
                                {"m3/manifest.json", "{}"}},
                               {});
  // The order is the point: a good archive follows a damaged one, and a small one follows the big
  // one. Positions 0 and 2 are also checked by index below.
  const std::vector<std::string> sequence = {
      corrupt,
      BundleZip("small", R"({"bundle.symbolic_name":"small"})"),
      big,
      BundleZip("after_big", R"({"bundle.symbolic_name":"after_big","k":"v"})"),
      truncated,
      many,
      qz::testing::readFile(QZ_TEST_BUNDLE),
      BundleZip("last", R"({"bundle.symbolic_name":"last"})"),
      corrupt,
  };
  std::vector<std::string> alone;
  for (const auto& bytes : sequence) {
    // A new thread starts with its own empty pool, so this is the result without any history.
    // Joining at once keeps `alone` in sequence order and free of concurrent writes.
    std::thread([&] { alone.push_back(Outcome(bytes)); }).join();
  }
  EXPECT_EQ(alone[0].rfind("error: Parsing of manifest.json for bundle bad", 0), 0u) << alone[0];
  EXPECT_EQ(alone[2], "big=big;3;");
  // The second round starts with buffers left by the first, so the opening archive is also read
  // after others.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Outcome(sequence[i]), alone[i]);
    }
  }
  // Threads reading at once each use their own.
  std::vector<std::thread> readers;
  // One slot per thread, so no lock is needed. Distinct int elements may be written concurrently,
  // which std::vector<bool> would not allow.
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // `t` is captured by value because the loop changes it while threads run. The rest is shared
    // by reference and outlives the joins below.
    readers.emplace_back([&, t] {
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        // Each thread starts at a different archive, so different sizes are read at the same time:
        // thread 3 takes 3 to 8 and then 0 to 2.
        const std::size_t which = (i + t) % sequence.size();
        mismatches[t] += Outcome(sequence[which]) == alone[which] ? 0 : 1;
      }
    });
  }
  for (auto& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Reads past the end, or of a file that shrank after it was opened, fail instead of returning
// short or stale bytes (or spinning on a read that returns nothing).
TEST(FileSource, ReadsRangesAndFailsWhenTheFileShrinks) {
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A period of 251 does not line up with powers of two, so a read that is off by 256 bytes
    // shows: position 256 holds 5 where position 0 holds 0.
    bytes[i] = static_cast<char>(i % 251);
  }
  const std::string path = WriteTemp("shrinking", bytes);
  bool exists = false;
  auto file = FileSource::Open(path, exists);
  ASSERT_TRUE(file);
  EXPECT_TRUE(exists);
  EXPECT_EQ(file->Size(), 1000u);
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    bool readable;
  };
  // An empty range is allowed right at the end, 1000, but not past it. In the last case offset
  // plus length wraps around to 1, so a check that simply added them would accept it.
  const Case before[] = {{0, 10, true},   {990, 10, true},  {995, 10, false},
                         {1000, 0, true}, {1001, 0, false}, {~std::uint64_t{0}, 2, false}};
  for (const auto& c : before) {
    SCOPED_TRACE(c.offset);
    std::string out(c.length, '\0');
    const bool read = file->Read(c.offset, c.length, reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(read, c.readable);
    if (read) {
      EXPECT_EQ(out, bytes.substr(c.offset, c.length));
    }
  }
  // Size() stays at the 1000 recorded when the file was opened, so the reads below pass the range
  // check and reach the file. At 95, five bytes arrive and the next pread returns 0, which must
  // end in false and not in a retry.
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  unsigned char out[10];
  EXPECT_TRUE(file->Read(90, 10, out));
  EXPECT_FALSE(file->Read(95, 10, out));
  EXPECT_FALSE(file->Read(500, 10, out));

  EXPECT_FALSE(FileSource::Open(::testing::TempDir(), exists));
  EXPECT_TRUE(exists);
  // `exists` is still true from the directory above, so this also shows that Open resets it.
  EXPECT_FALSE(FileSource::Open(::testing::TempDir() + "no_such_file", exists));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(FileSource::Open("", exists));
  EXPECT_FALSE(exists);
}

// What the loader would map past the end of the file is refused at install, whatever archive the
// file still carries: a library cut right after its resource section keeps a readable archive.
TEST(BundleArchive, RefusesALibraryTheLoaderCouldNotMapWhole) {
  const std::string library = qz::testing::readFile(QZ_TEST_BUNDLE);
  const auto resources = ElfImage::Parse(library).Section(".us_resources");
  ASSERT_TRUE(resources);
  const std::size_t afterResources = resources->offset + resources->size;
  ASSERT_LT(afterResources, library.size());
  const auto patched = [&](std::size_t offset, std::size_t width, std::uint64_t value) {
    std::string bytes = library;
    for (std::size_t i = 0; i < width; ++i) {
      bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
  };
  // The first program header's file size (offset 0x20 in it), wherever the header says it is.
  std::uint64_t phoff = 0;
  std::memcpy(&phoff, library.data() + 0x20, sizeof phoff);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"cut_after_the_resource_section", library.substr(0, afterResources), "outside the file"},
      {"cut_by_one_byte", library.substr(0, library.size() - 1), "outside the file"},
      {"section_table_beyond_file", patched(0x28, 8, 0xFFFFFFFFFFFFFF00ull),
       "the section table lies outside the file"},
      {"section_count_huge", patched(0x3C, 2, 0xFFFE), "the section table lies outside the file"},
      {"name_table_index_out_of_range", patched(0x3E, 2, 0xFFFE), "index is out of range"},
      {"entry_size_too_small", patched(0x3A, 2, 8), "unexpected section header size"},
      {"program_headers_beyond_file", patched(0x20, 8, 0xFFFFFFFFFFFFFF00ull),
       "the program header table lies outside the file"},
      {"segment_beyond_file", patched(phoff + 0x20, 8, library.size() + 4096),
       "the segment 0 lies outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadBundleArchivesFromBytes("cut", c.bytes);
      ADD_FAILURE() << "read without an error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("cut cannot be loaded safely: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.error), std::string::npos) << what;
    }
  }
  EXPECT_EQ(ReadBundleArchivesFromBytes("whole", library).size(), 1u);
  EXPECT_FALSE(Section(library, ".no_such_section"));
}

// Two entries of one name: which one counts would depend on the reader.
TEST(BundleArchive, RefusesTwoEntriesOfOneName) {
  const std::string twice = Zip({{"twin/manifest.json", R"({"bundle.symbolic_name": "a"})"},
                                 {"twin/manifest.json", R"({"bundle.symbolic_name": "b"})"}},
                                {"twin/"});
  EXPECT_EQ(ErrorOf(WriteTemp("twice", twice)), "Invalid zip archive layout for bundle at " +
                                                    WriteTemp("twice", twice) +
                                                    ": it holds two entries named "
                                                    "twin/manifest.json");
  const std::string folders = Zip({{"twin/manifest.json", "{}"}}, {"twin/", "twin/"});
  EXPECT_NE(ErrorOf(WriteTemp("folders", folders)).find("two entries named twin/"),
            std::string::npos);
}

}  // namespace
}  // namespace cppmicroservices::detail
