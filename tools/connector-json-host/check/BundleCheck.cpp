/*
 * Finds out, from a library's ELF image and the manifests in its bundle archives, what would keep
 * its components from working in a host process, and words the findings as Problems.
 * checkLibrary() and checkBytes() feed checkWith(), which reads the image, then the archives, and
 * stops at the first stage that fails; otherwise checkImage() runs one Checker over the archives.
 * What the library needs is compared with the framework libraries of the running process, which
 * checkLibraries() gathers once through loadedFrameworkLibraries() before it walks its list of
 * paths, prints the findings and turns them into an exit status.
 */
#include "BundleCheck.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>

#include <connector/start_triggers/StartTriggers.h>

#include "BundleArchive.h"
#include "ByteSource.h"
#include "ComponentMetadata.h"
#include "ElfImage.h"
#include "JsonPosition.h"
#include "LoadedLibraries.h"
#include "NearMiss.h"
#include "PluginPermissions.h"
#include "ZipReader.h"

namespace connector::host::check {

using cppmicroservices::detail::ElfError;
using cppmicroservices::detail::ElfImage;
using cppmicroservices::scrimpl::ComponentIssue;
using cppmicroservices::scrimpl::ComponentMetadata;

namespace {

using cppmicroservices::Any;
using cppmicroservices::AnyMap;
using AnyList = std::vector<Any>;

// The file-name stems of the libraries a bundle shares with the host; one copy each per process.
constexpr const char* kFrameworkStems[] = {"libCppMicroServices.so", "libusServiceComponent.so"};
// Compared as exact text with the interfaces a component offers; a match makes component() demand
// start triggers and forbid "immediate".
constexpr const char* kDeferredService = "connector::common::DeferredService";
// Given to the component reader as its limit and repeated in the message about a filter nested too
// deep, so the two cannot drift apart.
constexpr std::size_t kMaxFilterDepth = 256;
// Edits (case aside) within which an exported symbol is taken for the one meant.
constexpr std::size_t kSymbolNearMiss = 3;

// A stem counts only as the whole name or when a dot follows: "libCppMicroServices.so.x" matches,
// "libCppMicroServices.sox" does not. The result points into kFrameworkStems, so it stays valid
// and serves as a map key; null means the library is none of the shared ones.
const char* stemOf(const std::string& name) {
  for (const char* stem : kFrameworkStems) {
    const std::size_t length = std::strlen(stem);
    if (name.compare(0, length, stem) == 0 && (name.size() == length || name[length] == '.')) {
      return stem;
    }
  }
  return nullptr;
}

// Null stands for a missing key and for a value of another type alike, because the pointer form of
// any_cast does not throw. The result points into `map` and lives no longer than the entry.
template <class T>
const T* member(const AnyMap& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : cppmicroservices::any_cast<T>(&it->second);
}

// Words a value of the wrong type for a message. Booleans and numbers are shown with their value,
// as in "a boolean (true)"; texts, lists and maps are named by kind only.
std::string kindOf(const Any& value) {
  if (value.Type() == typeid(AnyMap)) {
    return "a map";
  }
  if (value.Type() == typeid(AnyList)) {
    return "a list";
  }
  if (value.Type() == typeid(bool)) {
    return std::string("a boolean (") +
           (cppmicroservices::any_cast<bool>(value) ? "true" : "false") + ")";
  }
  if (value.Type() == typeid(int) || value.Type() == typeid(double)) {
    return "a number (" + value.ToStringNoExcept() + ")";
  }
  if (value.Type() == typeid(std::string)) {
    return "a text";
  }
  return "a value of another type";
}

// Checks the bundles of one library and appends what it finds to the caller's list, going on after
// a fault wherever the rest can still be read. It keeps references to the image and the list, so
// both must outlive it. Use one object for all bundles of a library: declaredBy has to span them
// to catch a message type declared in two.
class Checker {
 public:
  Checker(std::string libraryPath, const ElfImage& elfImage, std::vector<Problem>& problemList)
      : library(std::move(libraryPath)), image(elfImage), problems(problemList) {}

  // The order matters: the symbolic name is settled first because the exported symbols are built
  // from it, and "scr" is read for components only after its own shape is known. A manifest
  // without "scr" is no fault.
  void bundle(const cppmicroservices::detail::BundleArchive& archive) {
    const auto* symbolicName = member<std::string>(archive.manifest, "bundle.symbolic_name");
    if (archive.manifest.empty()) {
      report({}, "bundle folder \"" + archive.directory + "\" has no manifest.json");
      return;
    }
    if (symbolicName == nullptr || symbolicName->empty()) {
      report({}, "bundle folder \"" + archive.directory +
                     "\": its manifest has no text \"bundle.symbolic_name\"");
      return;
    }
    const std::string& bsn = *symbolicName;
    const auto* activator = member<bool>(archive.manifest, "bundle.activator");
    // A missing or non-boolean "bundle.activator" counts as false, so no activator symbols are
    // asked for.
    const bool startsActivator = activator != nullptr && *activator;
    const cppmicroservices::scrimpl::ScrHeader scr =
        cppmicroservices::scrimpl::ReadScrHeader(archive.manifest);
    if (startsActivator || scr.present) {
      // The runtime and the framework hand the bundle its context through this before anything
      // else of the library runs.
      exported({}, "_us_set_bundle_context_instance_" + bsn, "the bundle context setter");
    }
    if (startsActivator) {
      exported({}, "_us_create_activator_" + bsn, "the activator factory");
      exported({}, "_us_destroy_activator_" + bsn, "the activator factory");
    }
    if (!scr.present) {
      return;
    }
    if (!scr.isObject) {
      report({}, "\"scr\" is not a map");
      return;
    }
    // The runtime reads no component of a header without it; the checker reads them all the same.
    if (!scr.versionKnown) {
      report({}, "\"scr\" needs \"version\": 1");
    }
    const AnyList* components = scr.components;
    if (components == nullptr) {
      report({}, "\"scr\" has no list \"components\"");
      return;
    }
    componentNames.clear();  // names are per bundle; message types are per process
    for (std::size_t i = 0; i < components->size(); ++i) {
      component((*components)[i], i);
    }
  }

 private:
  void report(const std::string& component, std::string text) {
    problems.push_back({library, component, std::move(text)});
  }

  // Reports `symbol` unless the image defines it, and adds the closest exported name when one lies
  // within kSymbolNearMiss edits. `what` only words the message.
  void exported(const std::string& component, const std::string& symbol, const char* what) {
    if (image.Defines(symbol)) {
      return;
    }
    std::string text = what + std::string(" ") + symbol + " is not exported";
    // A factory renamed in the code or misspelt in the manifest: the exported one of the same
    // kind that is closest, when it is close.
    const std::size_t kind = symbol.find('_');
    // The kind is the text up to and including the first underscore. For "NewInstance_x" that is
    // "NewInstance_", so a DeleteInstance_ symbol is never suggested; for the "_us_" symbols it is
    // just "_", and there the edit limit does the narrowing.
    if (kind != std::string::npos) {
      std::vector<std::string> sameKind;
      for (const std::string& defined : image.DefinedSymbols()) {
        if (defined.compare(0, kind + 1, symbol, 0, kind + 1) == 0) {
          sameKind.push_back(defined);
        }
      }
      const std::string near = nearest(symbol, sameKind, kSymbolNearMiss);
      if (!near.empty()) {
        text += "; the library exports " + near;
      }
    }
    report(component, text);
  }

  // An interface name one typo away from a connector interface matches nothing at run time.
  void nearMiss(const std::string& label, const std::string& subject,
                const std::string& interface) {
    const std::string intended = intendedConnectorInterface(interface);
    if (!intended.empty()) {
      report(label, subject + " names " + interface + ", no connector interface: did you mean " +
                        intended + "?");
    }
  }

  // Checks one entry of "components" in the order factory symbols, services, references, start
  // triggers. Only an entry that is not a map ends the check early; other faults are reported and
  // the rest is still examined.
  void component(const Any& item, std::size_t index) {
    const auto* map = cppmicroservices::any_cast<AnyMap>(&item);
    const std::string position = "#" + std::to_string(index + 1);
    if (map == nullptr) {
      report(position, "is not a map");
      return;
    }
    std::vector<ComponentIssue> issues;
    // Faults are collected in `issues` instead of ending the reading, so the parts of `md` that
    // could be read are checked below even when others are bad.
    const ComponentMetadata md =
        cppmicroservices::scrimpl::ReadComponent(*map, nullptr, issues, kMaxFilterDepth);
    const std::string& name = md.name.str();
    // A component without a usable name is labelled by its place counted from one: index 0 gives
    // "#1".
    const std::string label = name.empty() ? position : name;
    // Only the two faults of the component's own texts are worded here. The missing service is
    // handled further down and the reference faults in references().
    for (const ComponentIssue& issue : issues) {
      if (issue.kind == ComponentIssue::Kind::kImplementationClass) {
        report(label, "has no text \"implementation-class\"");
      } else if (issue.kind == ComponentIssue::Kind::kName) {
        report(label, "\"name\" is not a non-empty text");
      }
    }
    // The symbol suffix belongs to the name, so without one there is nothing to look for. The two
    // factories are checked separately, since a library may export one and lack the other.
    if (!name.empty()) {
      exported(label, "NewInstance_" + md.SymbolSuffix(), "the factory");
      exported(label, "DeleteInstance_" + md.SymbolSuffix(), "the factory");
    }

    bool deferred = false;
    std::string offered;
    for (const auto& interface : md.interfaces) {
      deferred = deferred || interface.str() == kDeferredService;
      offered += (offered.empty() ? "" : ", ") + interface.str();
      nearMiss(label, "its service", interface.str());
    }
    // insert() yields false in `second` when the name is already in the set. Unnamed components
    // are left out, or two of them would be reported as duplicates of each other.
    if (!name.empty() && !componentNames.insert(name).second) {
      report(label, "a second component of this name in the bundle; the runtime refuses it");
    }
    if (std::any_of(issues.begin(), issues.end(), [](const ComponentIssue& issue) {
          return issue.kind == ComponentIssue::Kind::kImmediateWithoutService;
        })) {
      report(label,
             "is not immediate but offers no service: nothing could ever create it; the runtime "
             "refuses it");
    }
    references(label, md, issues);
    if (deferred && md.immediate) {
      report(label, std::string("offers ") + kDeferredService +
                        " but is immediate: it would be created at start-up, never deferred; set "
                        "\"immediate\": false");
    }
    // A deferred component has its declarations read, which also reports that they are absent. For
    // any other component their mere presence is the fault, and they are not read further.
    if (deferred) {
      startTriggers(label, *map);
    } else if (connector::start_triggers::declaresStartTriggers(qzOf(*map))) {
      report(label, std::string("has \"qz\" start triggers but does not offer ") +
                        kDeferredService +
                        (offered.empty() ? std::string() : " (it offers " + offered + ")") +
                        ": the deferred loader never sees them");
    }
  }

  // The reader's faults of the references, worded per reference, and the near misses of the
  // interfaces it could read. What else the runtime refuses in a component the host shows when
  // it starts the bundle.
  void references(const std::string& label, const ComponentMetadata& md,
                  const std::vector<ComponentIssue>& issues) {
    using Kind = ComponentIssue::Kind;
    // This fault concerns the list as a whole, so it is worded before, and apart from, the loop
    // that matches issues to single references.
    for (const ComponentIssue& issue : issues) {
      if (issue.kind == Kind::kReferences) {
        report(label, "\"references\" is not a list");
      }
    }
    // Going through the references outside and the issues inside groups the messages by reference,
    // whatever order the reader found the faults in. Indexes count from zero, messages from one:
    // index 1 is "reference 2".
    for (std::size_t i = 0; i < md.references.size(); ++i) {
      const std::string where = "reference " + std::to_string(i + 1);
      const std::string& name = md.references[i].name.str();
      for (const ComponentIssue& issue : issues) {
        if (issue.reference != i) {
          continue;
        }
        // Stays null when the issue carries no value or one that is not a text; the message about
        // an unknown choice then leaves the quoted value out.
        const auto* text =
            issue.value == nullptr ? nullptr : cppmicroservices::any_cast<std::string>(issue.value);
        // Set by the three kinds that share one wording, which is put together after the switch,
        // for example: reference 2 has an unknown "policy" "sometimes".
        const char* choice = nullptr;
        // The kinds for a reference that is not a map and a target that is not a text dereference
        // issue.value unchecked, so the reader has to supply it with them.
        switch (issue.kind) {
          case Kind::kReferenceNotObject:
            report(label, where + " is " + kindOf(*issue.value) + ", not a map");
            break;
          case Kind::kReferenceName:
            report(label, where + " has no text \"name\"");
            break;
          case Kind::kReferenceInterface:
            report(label, where + " has no text \"interface\"");
            break;
          case Kind::kDuplicateReference:
            report(label, where + " \"" + name + "\" is declared twice");
            break;
          case Kind::kCardinality:
            choice = "cardinality";
            break;
          case Kind::kPolicy:
            choice = "policy";
            break;
          case Kind::kPolicyOption:
            choice = "policy-option";
            break;
          case Kind::kTargetNotText:
            report(label,
                   where + " has a target filter that is " + kindOf(*issue.value) + ", not a text");
            break;
          case Kind::kTargetTooDeep:
            report(label, where + " has a target filter nested " + std::to_string(issue.nesting) +
                              " deep (at most " + std::to_string(kMaxFilterDepth) + " are read)");
            break;
          case Kind::kTargetBad:
            report(label, where + " has a bad target filter: " + issue.detail);
            break;
          default:
            break;
        }
        if (choice != nullptr) {
          report(label, where + " has an unknown \"" + choice + "\"" +
                            (text == nullptr ? std::string() : " \"" + *text + "\""));
        }
      }
      const std::string& interface = md.references[i].interfaceName.str();
      if (!interface.empty()) {
        nearMiss(label, where + (name.empty() ? std::string() : " \"" + name + "\""), interface);
      }
    }
  }

  // Words the start-trigger reading's findings for one component.
  class TriggerReport final : public connector::start_triggers::Observer {
   public:
    // Keeps the checker and the label by reference, so it must not outlive the startTriggers()
    // call that makes it.
    TriggerReport(Checker& checker, const std::string& label) : owner(checker), component(label) {}

    // The cases exclude each other in this order: an empty name, then a repeat within the
    // component, then a clash with another component. Only a name that passes the first two enters
    // declaredBy, so a component is never reported as clashing with itself.
    void declared(const connector::start_triggers::Declared& d) override {
      // A value of another shape is refused below, not taken for the type its text form names.
      if (d.form == connector::start_triggers::Form::kOtherValue) {
        return;
      }
      if (d.messageType.empty()) {
        owner.report(component, where(d.element) + " has an empty type name");
      } else if (d.repeated) {
        // emplace() leaves an existing entry alone, so the first component stays on record: when
        // A, B and C declare the same type, B and C are both reported against A.
        owner.report(component, "declares message type " + d.registeredName + " twice");
      } else if (const auto [it, fresh] = owner.declaredBy.emplace(d.registeredName, component);
                 !fresh) {
        owner.report(component, "declares message type " + d.registeredName + ", which component " +
                                    it->second + " of this library declares too");
      }
    }

    // Words a declaration that could not be read. The kinds that describe a wrong value
    // dereference f.value, and the class name case f.key too, so the reader must set these for
    // them.
    void faulted(const connector::start_triggers::Fault& f) override {
      using Kind = connector::start_triggers::Fault::Kind;
      switch (f.kind) {
        case Kind::kNoList:
          owner.report(component,
                       "declares no start triggers "
                       "(properties.qz.embeddedConnector.startTriggers.messageTypes)");
          return;
        case Kind::kNotAList:
          owner.report(component,
                       "start triggers \"messageTypes\" is " + kindOf(*f.value) + ", not a list");
          return;
        case Kind::kNotTextOrMap:
          owner.report(component, where(f.element) + " is " + kindOf(*f.value) +
                                      ", not a text or a map of a type name to its C++ class");
          return;
        case Kind::kEmptyMap:
          owner.report(component, where(f.element) + " is an empty map");
          return;
        case Kind::kTypeNameNotText:
          // An empty class name is allowed: the entry then declares the type as a plain text
          // does.
          owner.report(component, where(f.element) + " \"" + *f.key + "\" maps to " +
                                      kindOf(*f.value) + ", not a C++ class name text");
          return;
      }
    }

   private:
    // Elements are numbered from zero by the reader and from one in messages: element 0 is "start
    // trigger 1".
    static std::string where(std::size_t element) {
      return "start trigger " + std::to_string(element + 1);
    }

    Checker& owner;
    const std::string& component;
  };

  void startTriggers(const std::string& label, const AnyMap& component) {
    // The findings arrive through the observer's callbacks while readDeclarations() runs, so the
    // report need only live for this call.
    TriggerReport report(*this, label);
    connector::start_triggers::readDeclarations(qzOf(component), &report);
  }

  // Gives the component's "qz" property, or a shared empty Any when "properties" is missing, is
  // not a map or lacks the key. Callers therefore need no null check, but the reference is valid
  // only as long as `component` is.
  static const Any& qzOf(const AnyMap& component) {
    static const Any none;
    const auto* properties = member<AnyMap>(component, "properties");
    // Without properties the iterator is a mere placeholder. The return below tests `properties`
    // first, so the placeholder is neither compared nor dereferenced.
    const auto qz = properties == nullptr ? AnyMap::const_iterator() : properties->find("qz");
    return properties == nullptr || qz == properties->end() ? none : qz->second;
  }

  std::string library;
  const ElfImage& image;
  std::vector<Problem>& problems;
  std::map<std::string, std::string> declaredBy;  // registered name -> first component
  std::set<std::string> componentNames;
};

// Cuts the library's path out of an exception text, since describe() puts the path in front of
// every problem anyway.
std::string withoutLocation(std::string text, const std::string& location) {
  // The longer piece has to go first. With the order reversed, "failed for bundle at P" would lose
  // only " at P" and keep a dangling " for bundle".
  for (const std::string& piece : {" for bundle at " + location, " at " + location}) {
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece)) {
      text.erase(at, piece.size());
    }
  }
  return text;
}

}  // namespace

namespace {

// Names come from the file under test; a control character in one must not break the line or
// reach the terminal.
std::string printable(const std::string& text) {
  static const char* const digits = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass for control
    // characters. As unsigned values they are copied unchanged, which keeps UTF-8 names readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // The high half of the byte is written first: a line feed, 0x0a, becomes the four characters
      // \x0a.
      shown += "\\x";
      shown += digits[byte >> 4];
      shown += digits[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

// The line is escaped after it is put together, so the path, the component name and the text are
// all covered. A problem of the library as a whole has an empty component and loses that part.
std::string describe(const Problem& problem) {
  return printable(
      problem.library + ": " +
      (problem.component.empty() ? std::string() : "component " + problem.component + ": ") +
      problem.text);
}

// Maps each stem to the exact name of the copy this process has loaded. A stem is absent when no
// such library is mapped or it could not be read, and mismatchIn() then raises no objection over
// it.
std::map<std::string, std::string> loadedFrameworkLibraries() {
  const std::vector<std::string> paths = loadedLibraries();
  std::map<std::string, std::string> loaded;
  for (const std::string& path : paths) {
    const std::string file = std::filesystem::path(path).filename().string();
    if (const char* stem = stemOf(file)) {
      try {
        const ElfImage image = ElfImage::Open(path, ElfImage::Parts::Dependencies);
        // The soname is preferred because a dependent library records that name at link time,
        // while the file on disk may be called otherwise. emplace() keeps the first library found
        // for a stem.
        loaded.emplace(stem, image.Soname().empty() ? file : image.Soname());
      } catch (const ElfError&) {
        // A library the loader mapped but that cannot be read again cannot be compared either.
      }
    }
  }
  return loaded;
}

namespace {

// Describes the first needed framework library whose name differs from the loaded one of the same
// stem, or gives "". Needing "libCppMicroServices.so.x" while "libCppMicroServices.so.y" is loaded
// is a mismatch: both reduce to one stem, but the full names differ.
std::string mismatchIn(const ElfImage& image, const std::map<std::string, std::string>& loaded) {
  for (const std::string& needed : image.Needed()) {
    const char* stem = stemOf(needed);
    if (stem == nullptr) {
      continue;
    }
    const auto it = loaded.find(stem);
    if (it != loaded.end() && it->second != needed) {
      return "it was built against another CppMicroServices build: it needs " + needed +
             ", this process runs on " + it->second +
             ", and loading it would bring a second copy of the framework into the process";
    }
  }
  return {};
}

// The mismatch comes first, followed by the findings of each archive in order. The checker writes
// straight into `problems`, so that list is declared before it.
std::vector<Problem> checkImage(
    const std::string& library, const ElfImage& image,
    const std::vector<cppmicroservices::detail::BundleArchive>& archives,
    const std::map<std::string, std::string>& loaded) {
  std::vector<Problem> problems;
  if (const std::string mismatch = mismatchIn(image, loaded); !mismatch.empty()) {
    problems.push_back({library, {}, mismatch});
  }
  Checker checker(library, image, problems);
  for (const auto& archive : archives) {
    checker.bundle(archive);
  }
  return problems;
}

// "<folder>/manifest.json, line L, column C" for the first manifest in the archive of `file`
// that is not JSON, read as installing reads it; "" when none can be found so.
std::string manifestErrorPosition(const cppmicroservices::detail::ByteSource& file) {
  namespace cd = cppmicroservices::detail;
  // Declared outside the try block and before `zip`, because a reader opened on the section is
  // still used after that block and must be destroyed first.
  std::optional<cd::SubSource> section;
  std::optional<cd::ZipReader> zip;
  try {
    if (cd::ElfImage::HasElfMagic(file)) {
      if (const auto range =
              cd::ElfImage::Read(file, cd::ElfImage::Parts::Layout).Section(".us_resources")) {
        section.emplace(file, range->offset, range->size);
        zip = cd::ZipReader::Open(*section);
      }
    }
  } catch (const cd::ElfError&) {
    return {};  // a layout the loader refuses is reported on its own
  }
  // Reached with no reader when the file is not ELF, has no such section, or the section is no
  // ZIP. The whole file is then tried as an archive.
  if (!zip) {
    zip = cd::ZipReader::Open(file);
  }
  if (!zip) {
    return {};
  }
  const std::string manifest = "/manifest.json";
  for (const cd::ZipReader::Entry& entry : zip->Entries()) {
    // Accepts a manifest exactly one folder deep: "a/manifest.json" passes, while
    // "/manifest.json", "manifest.json" and "a/b/manifest.json" are skipped.
    const std::size_t slash = entry.name.find('/');
    if (slash == 0 || slash == std::string::npos ||
        entry.name.compare(slash, std::string::npos, manifest) != 0) {
      continue;
    }
    std::string error;
    const std::optional<std::string> text = zip->Extract(entry, error);
    // An entry that cannot be extracted is passed over and its error dropped, since only a
    // position is wanted here; the caller already has a message without one.
    if (!text) {
      continue;
    }
    if (const std::optional<TextPosition> position = firstJsonError(*text)) {
      return entry.name + ", line " + std::to_string(position->line) + ", column " +
             std::to_string(position->column);
    }
  }
  return {};
}

// The one course of checks for files and for bytes in memory; the callables supply what differs.
// findErrorPosition() runs only after a manifest failed to parse, so a good library is not read
// again for it.
template <class ReadImage, class ReadArchives, class FindErrorPosition>
std::vector<Problem> checkWith(const std::string& library, ReadImage readImage,
                               ReadArchives readArchives, FindErrorPosition findErrorPosition,
                               const std::map<std::string, std::string>& loaded) {
  ElfImage image;
  try {
    image = readImage();
  } catch (const ElfError& e) {
    return {{library, {}, std::string("not a bundle library: ") + e.what()}};
  }
  if (!image.IsSharedLibrary()) {
    return {{library, {}, "not a bundle library: not a shared library"}};
  }
  std::vector<cppmicroservices::detail::BundleArchive> archives;
  try {
    archives = readArchives();
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception too. Without this handler, running out of memory would be
    // reported as a fault of the library.
    throw;
  } catch (const std::exception& e) {
    std::string text = withoutLocation(e.what(), library);
    // rfind(text, 0) == 0 tests for a prefix. These prefixes must equal the start of the messages
    // ReadBundleArchives throws; a message that differs falls through to the general wording.
    if (text.rfind("Could not init zip archive", 0) == 0) {
      text = "not a bundle: it carries no bundle archive (no .us_resources section, no ZIP)";
    } else if (text.rfind("Parsing of manifest.json", 0) == 0) {
      const std::string position = findErrorPosition();
      text = (position.empty() ? "bad manifest: " : "bad manifest (" + position + "): ") + text;
    } else {
      text = "unreadable bundle archive: " + text;
    }
    std::vector<Problem> problems{{library, {}, text}};
    // The mismatch needs only the image, so it is reported even though the archives could not be
    // read.
    if (const std::string mismatch = mismatchIn(image, loaded); !mismatch.empty()) {
      problems.push_back({library, {}, mismatch});
    }
    return problems;
  }
  return checkImage(library, image, archives, loaded);
}

}  // namespace

// An unreadable file gives "" as well, so an empty result means that no mismatch was found, not
// that the library is a good one.
std::string secondFrameworkCopy(const std::string& path,
                                const std::map<std::string, std::string>& loaded) {
  try {
    return mismatchIn(ElfImage::Open(path, ElfImage::Parts::Dependencies), loaded);
  } catch (const ElfError&) {
    return {};
  }
}

std::vector<Problem> checkLibrary(const std::string& path,
                                  const std::map<std::string, std::string>& loaded) {
  std::vector<Problem> problems = checkWith(
      path, [&] { return ElfImage::Open(path); },
      [&] { return cppmicroservices::detail::ReadBundleArchives(path); },
      [&] {
        // Open() needs somewhere to put this flag, but the result is not used: a null file alone
        // decides that there is no position to give.
        bool exists = false;
        const auto file = cppmicroservices::detail::FileSource::Open(path, exists);
        return file ? manifestErrorPosition(*file) : std::string();
      },
      loaded);
  // The host refuses such a file from its plug-in folders; with no plug-in root known here, every
  // folder up to the file system's root counts.
  if (const std::string writable = writableByOthers(path, {}); !writable.empty()) {
    problems.push_back({path, {}, "refused by the host: " + writable});
  }
  return problems;
}

// The findings go to `out` and the closing count to `summary`, which stays silent when there are
// none. The result serves as an exit status: 0 without problems, 1 otherwise; an empty list gives
// 0.
int checkLibraries(const std::vector<std::string>& libraries, std::ostream& out,
                   std::ostream& summary, const std::string& program) {
  const std::map<std::string, std::string> loaded = loadedFrameworkLibraries();
  std::size_t count = 0;
  std::size_t faulty = 0;
  for (const std::string& library : libraries) {
    const std::vector<Problem> problems = checkLibrary(library, loaded);
    for (const Problem& problem : problems) {
      out << describe(problem) << "\n";
    }
    if (problems.empty()) {
      out << library << ": no problems found\n";
    }
    count += problems.size();
    // Libraries are counted here and problems above: three libraries with 2, 0 and 1 problems end
    // in "3 problems in 2 of 3 libraries".
    faulty += problems.empty() ? 0 : 1;
  }
  // Flushed before the summary is written, so that the findings come first when both streams end
  // up in the same place.
  out.flush();
  if (count != 0) {
    summary << program << ": " << count << (count == 1 ? " problem" : " problems") << " in "
            << faulty << " of " << libraries.size()
            << (libraries.size() == 1 ? " library\n" : " libraries\n");
  }
  return count == 0 ? 0 : 1;
}

// `name` only labels the problems and the archives. With no file behind the bytes, the permission
// check of checkLibrary() has no counterpart here.
std::vector<Problem> checkBytes(const std::string& name, const std::string& bytes,
                                const std::map<std::string, std::string>& loaded) {
  return checkWith(
      name, [&] { return ElfImage::Parse(bytes); },
      [&] { return cppmicroservices::detail::ReadBundleArchivesFromBytes(name, bytes); },
      [&] {
        const cppmicroservices::detail::MemorySource file(cppmicroservices::detail::ByteView(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        return manifestErrorPosition(file);
      },
      loaded);
}

}  // namespace connector::host::check
