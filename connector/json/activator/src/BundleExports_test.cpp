// The bundle library's dynamic symbol table against its manifest: the framework and the component
// runtime find the entry points by name, so every name must be there, and nothing else may be.
#include <set>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BundleFile.h"

namespace connector::json {
namespace {

const std::string kSetterPrefix = "_us_set_bundle_context_instance_";

// Reads the symbols from the built library itself at every call, so the tests judge what was
// linked rather than what the header declares.
std::vector<std::string> exports() {
  return qztest::definedDynamicSymbols(QZ_NM, QZ_BUNDLE_FILE);
}

struct EmbeddedBundle {
  std::string folder;
  Poco::JSON::Object::Ptr manifest;
};

// Takes the bundle's resource archive out of the library's ELF section. Entry 0 is read as the
// manifest, so the tests depend on it coming first in the archive, and the text before the first
// slash of its name is the folder.
EmbeddedBundle embeddedBundle() {
  const auto sections = qztest::elfSections(qztest::readFile(QZ_BUNDLE_FILE), ".us_resources");
  if (sections.size() != 1) {
    throw std::runtime_error("expected one .us_resources section");
  }
  const qztest::ZipArchive archive(sections.front());
  std::string folder = archive.name(0);
  folder = folder.substr(0, folder.find('/'));
  Poco::JSON::Parser parser;
  return {folder, parser.parse(archive.read(0)).extract<Poco::JSON::Object::Ptr>()};
}

// Turns a manifest class name into the tail of its factory names:
// "connector::json::JsonSerializerImpl" becomes "connector_json_JsonSerializerImpl". The search
// can resume at the replaced spot because the underscore put there cannot begin another "::".
std::string exportSuffix(std::string implementationClass) {
  for (auto at = implementationClass.find("::"); at != std::string::npos;
       at = implementationClass.find("::", at)) {
    implementationClass.replace(at, 2, "_");
  }
  return implementationClass;
}

TEST(BundleExports, AreExactlyTheNineEntryPoints) {
  EXPECT_THAT(exports(),
              ::testing::UnorderedElementsAre(
                  "NewInstance_connector_json_JsonSerializerImpl",
                  "DeleteInstance_connector_json_JsonSerializerImpl",
                  "NewInstance_connector_json_JsonSerializationDeferredLoader",
                  "DeleteInstance_connector_json_JsonSerializationDeferredLoader",
                  "NewInstance_connector_json_JsonSerializerServiceProvider",
                  "DeleteInstance_connector_json_JsonSerializerServiceProvider",
                  "NewInstance_connector_json_JsonDeserializerServiceProvider",
                  "DeleteInstance_connector_json_JsonDeserializerServiceProvider",
                  "_us_set_bundle_context_instance_com_quillmark_connectorjsonactivator"));
}

// Both directions: a component without its factories cannot be created, and a factory without a
// component means the manifest and the code disagree.
TEST(BundleExports, MatchTheManifestComponentsOneToOne) {
  const auto components = embeddedBundle().manifest->getObject("scr")->getArray("components");
  std::set<std::string> expected;
  for (std::size_t i = 0; i < components->size(); ++i) {
    const auto suffix = exportSuffix(components->getObject(static_cast<unsigned>(i))
                                         ->getValue<std::string>("implementation-class"));
    expected.insert("NewInstance_" + suffix);
    expected.insert("DeleteInstance_" + suffix);
  }
  std::set<std::string> factories;
  for (const auto& name : exports()) {
    // With position 0, rfind matches at the very start or not at all, which makes this a prefix
    // test. Whatever is not a setter counts as a factory, so a stray export fails the comparison
    // too.
    if (name.rfind(kSetterPrefix, 0) != 0) {
      factories.insert(name);
    }
  }
  EXPECT_EQ(factories, expected);
  // Four components with two names each. The count also catches two components sharing one
  // implementation class, which the set would silently merge.
  EXPECT_EQ(expected.size(), 8u);
}

TEST(BundleExports, SymbolicNameIsTheArchiveFolderAndTheSetterSuffix) {
  const auto bundle = embeddedBundle();
  const auto symbolicName = bundle.manifest->getValue<std::string>("bundle.symbolic_name");
  EXPECT_EQ(bundle.folder, symbolicName);
  std::vector<std::string> setters;
  for (const auto& name : exports()) {
    if (name.rfind(kSetterPrefix, 0) == 0) {
      setters.push_back(name.substr(kSetterPrefix.size()));
    }
  }
  // Demands exactly one setter, whose suffix equals the symbolic name unaltered; unlike class
  // names, it gets no character replacement here.
  EXPECT_THAT(setters, ::testing::ElementsAre(symbolicName));
}

}  // namespace
}  // namespace connector::json
