#pragma once
// The start triggers of a deferred service: the JSON message types it declares in its service
// property "qz" -> "embeddedConnector.startTriggers.messageTypes", and the names they are
// registered under with the JSON serializer. The deferred loader, the host's `list` and the
// bundle checker read the property through this library only, so that the three agree.
//
// The declaration list holds plain values (one message type each, no type name) and maps (one
// message type per entry: the key is the type, the value its type name). Every shape is accepted:
// a property of an unexpected shape at any level declares nothing, an element of an unexpected
// shape declares its text form. What a well-formed property would not hold is told to an
// Observer, for a checker to report; the reading itself never fails.
//
// Functions of values only: safe from any thread on values no thread changes. Nothing here
// throws but std::bad_alloc.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cppmicroservices/Any.h>

namespace connector::start_triggers {

// The prefix of the registered name of a message type declared without a '/'.
inline constexpr std::string_view kDefaultPrefix = "connector/v1/";

// The name a declared message type is registered under: the text itself when it holds a '/'
// anywhere (even last), else kDefaultPrefix followed by it (so "" becomes the bare prefix).
std::string registeredNameOf(std::string_view declared);

// The declarations of the "qz" property value `qz` as written: (message type as declared, type
// name, empty for a plain value) in list order, map entries in the map's own order, repeats kept.
std::vector<std::pair<std::string, std::string>> messageTypesOf(const cppmicroservices::Any& qz);

// Whether `qz` holds anything at "embeddedConnector.startTriggers", of whatever shape: a service
// that means to be deferred, well-formed or not.
bool declaresStartTriggers(const cppmicroservices::Any& qz);

// One registered name of a service.
struct Declaration {
  std::string registeredName;
  std::string typeName;  // empty when no declaration of the name gives one
};

// How a declaration was written.
enum class Form {
  kText,       // a text element
  kMapEntry,   // an entry of a map element
  kOtherValue  // an element neither text nor map, declared by its text form
};

// One declaration as the reading meets it, valid for the one Observer call only.
struct Declared {
  std::size_t element;  // index of its element in the list, from 0
  Form form;
  const std::string& messageType;     // as declared
  const std::string& registeredName;  // registeredNameOf(messageType)
  // An earlier declaration of the list has the same registered name; the later one only adds
  // its type name when the earlier had none.
  bool repeated;
};

// What a well-formed property would not hold. The reading goes on after each.
struct Fault {
  enum class Kind {
    kNoList,           // nothing at the path (or "qz" or a map on the way is no map)
    kNotAList,         // the value at the path is `value`, not a list: nothing is declared
    kNotTextOrMap,     // element `element` is `value`, neither a text nor a map
    kEmptyMap,         // element `element` is a map without entries: it declares nothing
    kTypeNameNotText,  // entry `key` of map element `element` maps to `value`, not a text
  };
  Kind kind;
  std::size_t element = 0;
  const cppmicroservices::Any* value = nullptr;
  const std::string* key = nullptr;
};

// Told of each declaration and fault of a reading, in list order (a fault of an element before
// its declarations). Must not throw but std::bad_alloc.
class Observer {
 public:
  virtual void declared(const Declared& declared) = 0;
  virtual void faulted(const Fault& fault) = 0;

 protected:
  ~Observer() = default;
};

// The registered names `qz` declares, each once, at the place of its first declaration: a later
// declaration of a name already listed only adds its type name when the earlier had none. Each
// declaration and fault met on the way goes to `observer` when one is given.
std::vector<Declaration> readDeclarations(const cppmicroservices::Any& qz,
                                          Observer* observer = nullptr);

}  // namespace connector::start_triggers
