// The resources embedded in the built bundle library, read back with standard tools: the ELF
// section, the ZIP archive inside it (libzip, with the raw headers checked for what libzip does not
// show) and the manifest, parsed with Poco JSON and compared key by key.
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BundleFile.h"

namespace connector::json {
namespace {

// Both archive entries sit under this name, and the packing test passes it to the packer. The
// expected manifest below spells the same value out again, so a rename has to change both places.
constexpr const char* kSymbolicName = "com_quillmark_connectorjsonactivator";

// The library is read and searched once, on the first call, and later callers share the cached
// bytes. If the lambda throws, the static stays uninitialised, so the next test to call this tries
// again and fails with the same message instead of working on an empty string.
const std::string& resourceArchive() {
  static const std::string bytes = [] {
    const auto sections = qztest::elfSections(qztest::readFile(QZ_BUNDLE_FILE), ".us_resources");
    // With no section, front() below would be undefined behaviour; with two, it would silently
    // pick one of them.
    if (sections.size() != 1) {
      throw std::runtime_error("expected one .us_resources section, found " +
                               std::to_string(sections.size()));
    }
    return sections.front();
  }();
  return bytes;
}

// The order is part of the contract: manifestText() reads entry 0 without looking at its name.
TEST(BundleArchive, HoldsTheManifestThenTheFolderAndNothingElse) {
  const qztest::ZipArchive archive(resourceArchive());
  ASSERT_EQ(archive.size(), 2);
  EXPECT_EQ(archive.name(0), std::string(kSymbolicName) + "/manifest.json");
  EXPECT_EQ(archive.name(1), std::string(kSymbolicName) + "/");

  struct Expected {
    std::uint16_t method;
    bool folder;
  };
  // Indexed by archive position, so the rows must stay in the order asserted above: the compressed
  // manifest, then the folder.
  const Expected expected[] = {{ZIP_CM_DEFLATE, false}, {ZIP_CM_STORE, true}};
  for (std::uint64_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(archive.name(i));
    zip_stat_t stat;
    zip_stat_init(&stat);
    ASSERT_EQ(zip_stat_index(archive.get(), i, 0, &stat), 0);
    EXPECT_EQ(stat.comp_method, expected[i].method);
    // A folder has no data. Being stored, it must also take no compressed bytes, whereas even an
    // empty deflate stream occupies two.
    if (expected[i].folder) {
      EXPECT_EQ(stat.size, 0u);
      EXPECT_EQ(stat.comp_size, 0u);
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes), 0);
    EXPECT_EQ(system, ZIP_OPSYS_DOS);
    // Comparing two booleans checks both directions: the bit has to be set on the folder and clear
    // on the manifest.
    EXPECT_EQ((attributes & 0x10u) != 0, expected[i].folder) << "MS-DOS directory bit";
    // ZIP keeps extra fields separately in the central directory and in the local header, and the
    // two sets may differ, so each is counted.
    EXPECT_EQ(zip_file_extra_fields_count(archive.get(), i, ZIP_FL_CENTRAL), 0);
    EXPECT_EQ(zip_file_extra_fields_count(archive.get(), i, ZIP_FL_LOCAL), 0);
    // Only the length matters here, so the returned comment pointer is dropped.
    zip_uint32_t commentLength = 0;
    zip_file_get_comment(archive.get(), i, &commentLength, 0);
    EXPECT_EQ(commentLength, 0u);
  }
  int archiveCommentLength = 0;
  zip_get_archive_comment(archive.get(), &archiveCommentLength, 0);
  EXPECT_EQ(archiveCommentLength, 0);
}

// libzip hides the general-purpose flags, so walk the local headers: each entry's data must be
// followed directly by the next header, which rules out data descriptors and padding.
TEST(BundleArchive, LocalEntriesFollowEachOtherWithoutDataDescriptors) {
  const std::string& bytes = resourceArchive();
  // ZIP numbers are little-endian. Going through unsigned char stops bytes from 0x80 up being
  // sign-extended into the high half, and at() throws at the end of the data instead of reading
  // past it. The bytes 50 4b give 0x4b50.
  const auto read16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
  };
  // The low half comes first: 50 4b 03 04 reads as 0x4b50 and 0x0403, which combine to 0x04034b50,
  // the local header signature.
  const auto read32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(read16(at)) | static_cast<std::uint32_t>(read16(at + 2))
                                                        << 16;
  };
  // Offset of the current local header. Starting at 0 also demands that nothing precedes the first
  // entry.
  std::size_t at = 0;
  for (int entry = 0; entry < 2; ++entry) {
    SCOPED_TRACE(entry);
    // Fatal, because the lengths read below mean nothing unless a header really starts here.
    ASSERT_EQ(read32(at), 0x04034b50u) << "local header signature";
    EXPECT_EQ(read16(at + 6) & 0x0008u, 0u) << "data descriptor flag";
    EXPECT_EQ(read16(at + 28), 0u) << "local extra field length";
    // Skips the 30 fixed header bytes, the name (length at 26), the extra field (length at 28) and
    // the compressed data (size at 18). The folder's name has 37 characters, so its step is 30 +
    // 37 + 0 + 0 = 67; the manifest's is 30 + 50 plus its compressed size.
    at += 30u + read16(at + 26) + read16(at + 28) + read32(at + 18);
  }
  EXPECT_EQ(read32(at), 0x02014b50u) << "central directory right after the second entry";
}

// Each fresh pack is compared with the archive embedded when the library was built, so anything
// that varies between runs, such as a current timestamp, would make it fail.
TEST(BundleArchive, IsTheSameBytesOnEveryPacking) {
  const std::string dir = ::testing::TempDir();
  for (const char* name : {"first.zip", "second.zip"}) {
    const std::string output = dir + "/" + name;
    // The single quotes keep paths with spaces in one argument. The redirection puts the packer's
    // error text into the captured output, which the assertion below prints.
    const auto packed = qztest::runCommand("'" QZ_ZIPBUNDLE "' -o '" + output + "' " +
                                           kSymbolicName + " '" QZ_MANIFEST_SOURCE "' 2>&1");
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(qztest::readFile(output), resourceArchive()) << name;
  }
}

// --- the manifest -------------------------------------------------------------------------------

const std::string& manifestText() {
  // The archive object is a temporary, gone after this line; the static string owns the text that
  // later callers share.
  static const std::string text = qztest::ZipArchive(resourceArchive()).read(0);
  return text;
}

// The text is cached but the tree is not: each call parses again and hands back a tree of its own.
Poco::Dynamic::Var parseManifest() {
  // Keeping the document's own key order lets the order itself be checked.
  Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
  return parser.parse(manifestText());
}

// Every leaf of the document under its path of keys (and array positions), as JSON text, so a
// string "true" and the literal true stay apart.
void flatten(const Poco::Dynamic::Var& value, const std::string& path,
             std::map<std::string, std::string>& leaves) {
  // Each level appends " > " and a key or index to the path. The root path is empty, so the leaves
  // start with the separator, as in " > scr > components > 0 > properties > classifier". An empty
  // object or array adds no leaf.
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    const auto object = value.extract<Poco::JSON::Object::Ptr>();
    for (const auto& key : object->getNames()) {
      flatten(object->get(key), path + " > " + key, leaves);
    }
  } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    const auto array = value.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t i = 0; i < array->size(); ++i) {
      flatten(array->get(static_cast<unsigned>(i)), path + " > " + std::to_string(i), leaves);
    }
  } else if (value.isString()) {
    // The added quotes are what keeps a string "1" distinct from the number 1.
    leaves[path] = "\"" + value.toString() + "\"";
  } else if (value.type() == typeid(bool)) {
    // Handled before the integers, because C++ counts bool as an integer type and a true that fell
    // through could be recorded as 1.
    leaves[path] = value.extract<bool>() ? "true" : "false";
  } else if (value.isInteger()) {
    leaves[path] = std::to_string(value.convert<long long>());
  } else {
    // Other types, such as a floating-point number, become a type name in angle brackets. No
    // expected value looks like that, so they surface as a mismatch instead of being lost.
    leaves[path] = "<" + std::string(value.type().name()) + ">";
  }
}

TEST(BundleManifest, HoldsExactlyTheDeclaredKeysAndValues) {
  // The inner quotes belong to the value, because flatten() records strings with them.
  const std::string serializer = "\"connector::json::JsonSerializer\"";
  const std::string provider = "\"connector::ServiceProvider\"";
  const std::map<std::string, std::string> expected = {
      {" > bundle.activator", "false"},
      {" > bundle.symbolic_name", "\"com_quillmark_connectorjsonactivator\""},
      {" > bundle.vendor", "\"connector-json-activator project\""},
      {" > qz > clientdir", "\"connector/json/activator\""},
      {" > qz > component > name", "\"connector/json\""},
      {" > qz > connectorFilters > 0 > profile", "\"vornik\""},
      {" > qz > connectorFilters > 1 > profile", "\"minimalhttp\""},
      {" > qz > connectorFilters > 2 > profile", "\"extendedhttp\""},
      {" > qz > connectorFilters > 3 > profile", "\"servicehost\""},
      {" > qz > installpath",
       "\"bin/linux64/connector_plugins/connector/json/libqzconnectorjsonactivator.so\""},
      {" > qz > module > name", "\"libqzconnectorjsonactivator\""},
      {" > scr > version", "1"},
      {" > scr > components > 0 > implementation-class", "\"connector::json::JsonSerializerImpl\""},
      {" > scr > components > 0 > properties > classifier", "\"json\""},
      {" > scr > components > 0 > service > interfaces > 0", serializer},
      {" > scr > components > 1 > immediate", "true"},
      {" > scr > components > 1 > implementation-class",
       "\"connector::json::JsonSerializationDeferredLoader\""},
      {" > scr > components > 1 > inject-references", "true"},
      {" > scr > components > 1 > properties > classifier", "\"json/deferredLoader\""},
      {" > scr > components > 1 > references > 0 > interface", serializer},
      {" > scr > components > 1 > references > 0 > name", "\"JsonSerializer\""},
      {" > scr > components > 1 > service > interfaces > 0", "\"void\""},
      {" > scr > components > 2 > implementation-class",
       "\"connector::json::JsonSerializerServiceProvider\""},
      {" > scr > components > 2 > inject-references", "true"},
      {" > scr > components > 2 > properties > classifier", "\"json/serializer\""},
      {" > scr > components > 2 > properties > qz > embeddedConnector > serviceName",
       "\"connector/json/serialize\""},
      {" > scr > components > 2 > references > 0 > interface", serializer},
      {" > scr > components > 2 > references > 0 > name", "\"JsonSerializer\""},
      {" > scr > components > 2 > service > interfaces > 0", provider},
      {" > scr > components > 3 > implementation-class",
       "\"connector::json::JsonDeserializerServiceProvider\""},
      {" > scr > components > 3 > inject-references", "true"},
      {" > scr > components > 3 > properties > classifier", "\"json/deserializer\""},
      {" > scr > components > 3 > properties > qz > embeddedConnector > serviceName",
       "\"connector/json/deserialize\""},
      {" > scr > components > 3 > references > 0 > interface", serializer},
      {" > scr > components > 3 > references > 0 > name", "\"JsonSerializer\""},
      {" > scr > components > 3 > service > interfaces > 0", provider},
  };
  std::map<std::string, std::string> leaves;
  flatten(parseManifest(), "", leaves);
  // This pass finds missing and changed leaves, and the next one finds extra leaves. Neither stops
  // at the first failure, so one run lists all the differences.
  for (const auto& [path, value] : expected) {
    const auto found = leaves.find(path);
    if (found == leaves.end()) {
      ADD_FAILURE() << "missing: " << path;
    } else {
      EXPECT_EQ(found->second, value) << path;
    }
  }
  for (const auto& [path, value] : leaves) {
    EXPECT_TRUE(expected.count(path)) << "unexpected: " << path << " = " << value;
  }
}

// Meaningful only because parseManifest() keeps the document's key order; a parser that sorted the
// keys would make this pass for any input. Array elements may come in any order and are only
// searched for objects inside them.
void expectSortedKeys(const Poco::Dynamic::Var& value, const std::string& path) {
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    const auto object = value.extract<Poco::JSON::Object::Ptr>();
    const auto names = object->getNames();
    // Strings compare by character code, so '-' sorts before letters and capitals before lower
    // case.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()))
        << "keys out of order under '" << path << "': " << ::testing::PrintToString(names);
    for (const auto& key : names) {
      expectSortedKeys(object->get(key), path + "/" + key);
    }
  } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    const auto array = value.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t i = 0; i < array->size(); ++i) {
      expectSortedKeys(array->get(static_cast<unsigned>(i)), path + "/" + std::to_string(i));
    }
  }
}

TEST(BundleManifest, KeysAreInAlphabeticalOrderAtEveryLevel) {
  expectSortedKeys(parseManifest(), "");
}

TEST(BundleManifest, IsPlainAscii) {
  const std::string& text = manifestText();
  // Where char is signed, the byte 0xC3 has the value -61 and would never compare as 0x80 or more
  // without the cast.
  const auto wide = std::find_if(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  EXPECT_EQ(wide, text.end()) << "non-ASCII byte at " << (wide - text.begin());
}

// A dotted key would read the same through a dotted-path lookup but not through nested maps.
TEST(BundleManifest, ProviderServiceNamesAreNestedObjects) {
  // The parsed tree is a temporary, but Poco's pointers are reference-counted, so the array
  // survives it.
  const auto components =
      parseManifest().extract<Poco::JSON::Object::Ptr>()->getObject("scr")->getArray("components");
  const std::map<std::string, std::string> serviceNames = {
      {"connector::json::JsonSerializerServiceProvider", "connector/json/serialize"},
      {"connector::json::JsonDeserializerServiceProvider", "connector/json/deserialize"}};
  std::size_t seen = 0;
  for (std::size_t i = 0; i < components->size(); ++i) {
    const auto component = components->getObject(static_cast<unsigned>(i));
    const auto wanted = serviceNames.find(component->getValue<std::string>("implementation-class"));
    // The other components have no nested service name to check.
    if (wanted == serviceNames.end()) {
      continue;
    }
    // Without this count the test would pass even if neither provider class appeared in the
    // manifest.
    ++seen;
    // getObject() gives a null pointer when the key is absent, which is what a flat
    // "qz.embeddedConnector.serviceName" key would cause. Hence the fatal checks before each
    // pointer is used.
    const auto qz = component->getObject("properties")->getObject("qz");
    ASSERT_TRUE(qz) << wanted->first;
    EXPECT_EQ(qz->size(), 1u);
    const auto connector = qz->getObject("embeddedConnector");
    ASSERT_TRUE(connector) << wanted->first;
    EXPECT_EQ(connector->getValue<std::string>("serviceName"), wanted->second);
  }
  EXPECT_EQ(seen, serviceNames.size());
}

}  // namespace
}  // namespace connector::json
