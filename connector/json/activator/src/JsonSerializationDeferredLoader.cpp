#include "JsonSerializationDeferredLoader.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory_resource>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <typeinfo>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceReferenceBase.h>

#include <connector/diagnostics/Diagnostics.h>

namespace connector::json {

namespace detail {

// Lives in the table of its serializer's names, which every pointer to it shares. Guarded by the
// process-wide binding mutex of the loader's source file, but for the serializer and the name:
// they are set as the binding is made, and the placeholders read them without the lock.
struct NameBinding {
  explicit NameBinding(const std::weak_ptr<JsonSerializer>& target) : serializer(target) {}

  // The placeholders live inside the serializer and are only ever called by it, so a weak
  // reference is enough; a shared one would keep the serializer alive through its own registry.
  // The table's, which outlives its bindings.
  const std::weak_ptr<JsonSerializer>& serializer;
  std::string_view registeredName;  // the table's key
  // The loader whose placeholder holds the name; a live, active loader adopts it when it is gone.
  std::weak_ptr<JsonSerializationDeferredLoader> owner;
  bool placeholder = false;  // the name is taken to hold a loader placeholder
  bool typed = false;        // that placeholder was registered with a type name
  bool served = false;       // the name is taken to hold a real handler
  std::string servedBy;      // the service taken to have registered it; empty when not known
  // The loader whose records pending for the name are kept here, per spelling the name was
  // declared in: without the default prefix ([0]) or as registered ([1]). Set and cleared under
  // the binding mutex, by that loader only; the lists are guarded by its own mutex.
  const JsonSerializationDeferredLoader* pendingLoader = nullptr;
  JsonSerializationDeferredLoader::Pending pending[2];
};

}  // namespace detail

namespace {

using connector::diagnostics::diagnostic_severity;
using Reference = cppmicroservices::ServiceReference<connector::common::DeferredService>;

foundation::log::basic_diagnostic_logger<char> logger("connector::json::deferred");

const std::string kDefaultPrefix = "connector/v1/";

bool takesDefaultPrefix(std::string_view messageType) {
  return messageType.find('/') == std::string_view::npos;
}

// The name `messageType` is registered under: the type itself, or the one made in `made`.
const std::string& registeredNameOf(const std::string& messageType, std::string& made) {
  if (!takesDefaultPrefix(messageType)) {
    return messageType;
  }
  made.reserve(kDefaultPrefix.size() + messageType.size());
  made.assign(kDefaultPrefix).append(messageType);
  return made;
}

// Names a service in log records. Many deferred services are plain registrations without a
// "component.name", so fall back to the service id; this runs inside log statements and must not
// throw there.
std::string describeService(const Reference& reference) noexcept {
  try {
    const cppmicroservices::Any name = reference.GetProperty("component.name");
    if (!name.Empty()) {
      return name.ToString();
    }
    const cppmicroservices::Any id = reference.GetProperty(cppmicroservices::Constants::SERVICE_ID);
    if (!id.Empty()) {
      return "service.id=" + id.ToString();
    }
  } catch (...) {
    // Fall through to the anonymous form.
  }
  return "<unnamed>";  // short enough not to allocate
}

// The placeholders on this thread that are re-dispatching to their serializer, innermost first,
// with the records their load went through. When a placeholder is entered again while it is
// re-dispatching, no real handler replaced it during the load, and calling the serializer again
// would recurse without bound.
struct RedispatchFrame {
  RedispatchFrame(RedispatchFrame*& stackTop, const void* target, const std::string& type,
                  std::vector<std::shared_ptr<ToLoad>> loadRecords)
      : top(stackTop),
        previous(stackTop),
        serializer(target),
        messageType(type),
        records(std::move(loadRecords)) {
    stackTop = this;
  }
  RedispatchFrame(const RedispatchFrame&) = delete;
  RedispatchFrame& operator=(const RedispatchFrame&) = delete;
  ~RedispatchFrame() { top = previous; }

  RedispatchFrame*& top;
  RedispatchFrame* const previous;
  const void* const serializer;
  const std::string& messageType;
  const std::vector<std::shared_ptr<ToLoad>> records;
};

thread_local RedispatchFrame* serializeRedispatches = nullptr;
thread_local RedispatchFrame* deserializeRedispatches = nullptr;

const RedispatchFrame* findRedispatch(const RedispatchFrame* top, const void* serializer,
                                      const std::string& messageType) {
  for (; top != nullptr; top = top->previous) {
    if (top->serializer == serializer && top->messageType == messageType) {
      return top;
    }
  }
  return nullptr;
}

// The framework's order of preference among services: highest ranking, then lowest id. Read once
// per record before sorting, as a property may change while the sort runs.
struct Preference {
  int ranking = 0;
  long id = 0;
};

Preference preferenceOf(const Reference& reference) noexcept {
  Preference preference;
  try {
    const cppmicroservices::Any ranking =
        reference.GetProperty(cppmicroservices::Constants::SERVICE_RANKING);
    if (ranking.Type() == typeid(int)) {
      preference.ranking = cppmicroservices::any_cast<int>(ranking);
    }
    const cppmicroservices::Any id = reference.GetProperty(cppmicroservices::Constants::SERVICE_ID);
    if (id.Type() == typeid(long)) {
      preference.id = cppmicroservices::any_cast<long>(id);
    }
  } catch (...) {
    // A reference that is gone sorts with the defaults; it is not got anyway.
  }
  return preference;
}

// Whether `a` is activated before `b`: the less preferred first, so that the preferred service's
// handler is registered last and stays.
bool activatedBefore(const Preference& a, const Preference& b) {
  if (a.ranking != b.ranking) {
    return a.ranking < b.ranking;
  }
  return a.id > b.id;
}

// Which placeholders a serializer's names hold, across every loader of the process: a loader
// started anew on the same serializer finds the names its predecessor registered. Never
// destroyed, as placeholders may be called while the process exits. Guarded by bindingMutex().
// A binding is handed out by reference, so that a name costs one entry; the loaders and the
// placeholders point into the table, which is dropped only once its serializer is gone.
// A table of names is kept half full: each arrival adds names that are not there yet, and
// finding that out in a fuller table meets a second entry in the bucket more often, which is one
// more cache miss among thousands of entries; the price is a bucket pointer per entry.
constexpr float kTableLoad = 0.5F;

// Makes room in `table` for `adding` more keys. Rehashing walks every node of the table, a cache
// miss each among thousands; it cost a seventh of an arrival when the table doubled. Growing
// four-fold at a time makes the walks three times rarer, for at most four more bucket pointers
// per entry.
template <class Table>
void makeRoomFor(Table& table, std::size_t adding) {
  const std::size_t needed = table.size() + adding;
  if (static_cast<float>(needed) >
      table.max_load_factor() * static_cast<float>(table.bucket_count())) {
    table.reserve(4 * needed);
  }
}

// A name arrives with every bundle that starts, in between installs, and stays until its
// serializer goes. The table's nodes, texts and buckets come from blocks of its own: on the
// general heap the thousands of them took the small blocks that each install had just freed,
// which sent the next install down the allocator's slow path, and lay scattered among the
// bundles' manifests, where every lookup met cold lines. No name leaves the table before the
// table goes, so nothing is given back to the blocks but the buckets outgrown, at most a third
// of the last ones.
struct NameTable {
  // A view of the name's text, with its hash. A new entry is looked up with the caller's text,
  // which the key then trades for the table's own copy: the same characters, so its place does
  // not change. The hash is kept so that neither a lookup passing other keys of its bucket nor
  // growing the table reads their texts.
  struct Key {
    explicit Key(std::string_view name) : text(name), hash(std::hash<std::string_view>{}(name)) {}
    bool operator==(const Key& other) const noexcept {
      return hash == other.hash && text == other.text;
    }
    mutable std::string_view text;
    std::size_t hash;
  };
  struct HashKey {
    std::size_t operator()(const Key& key) const noexcept { return key.hash; }
  };

  explicit NameTable(const std::shared_ptr<JsonSerializer>& owner) : serializer(owner) {
    bindings.max_load_factor(kTableLoad);
  }
  std::string_view keep(std::string_view text) {
    auto* copy = static_cast<char*>(memory.allocate(text.size(), 1));
    std::char_traits<char>::copy(copy, text.data(), text.size());
    return {copy, text.size()};
  }
  const std::weak_ptr<JsonSerializer> serializer;
  std::pmr::monotonic_buffer_resource memory;
  std::pmr::unordered_map<Key, detail::NameBinding, HashKey> bindings{&memory};
};
using Directory = std::map<std::weak_ptr<JsonSerializer>, std::shared_ptr<NameTable>,
                           std::owner_less<std::weak_ptr<JsonSerializer>>>;

std::mutex& bindingMutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}

Directory& directory() {
  static auto* const all = new Directory;
  return *all;
}

// Called with bindingMutex() held. The binding stays while the caller holds `serializer`.
detail::NameBinding& bindingFor(const std::shared_ptr<JsonSerializer>& serializer,
                                const std::string& registeredName) {
  Directory& all = directory();
  auto names = all.find(serializer);
  if (names == all.end()) {
    names = all.emplace(std::weak_ptr<JsonSerializer>(serializer),
                        std::make_shared<NameTable>(serializer))
                .first;
  }
  NameTable& table = *names->second;
  makeRoomFor(table.bindings, 1);
  const auto [entry, made] =
      table.bindings.try_emplace(NameTable::Key{registeredName}, table.serializer);
  if (made) {
    entry->first.text = table.keep(registeredName);
    entry->second.registeredName = entry->first.text;
  }
  return entry->second;
}

// The binding of `registeredName`, or null when it has none. Called with bindingMutex() held.
detail::NameBinding* findBinding(const std::shared_ptr<JsonSerializer>& serializer,
                                 const std::string& registeredName) {
  Directory& all = directory();
  const auto names = all.find(serializer);
  if (names == all.end()) {
    return nullptr;
  }
  const auto entry = names->second->bindings.find(NameTable::Key{registeredName});
  return entry == names->second->bindings.end() ? nullptr : &entry->second;
}

// Drops the tables of serializers that are gone. Run as a loader is torn down, and again as one
// is activated, never as names arrive. At its own loader's teardown a serializer is nearly always
// still held by the component runtime, so its table would otherwise stay until the next
// framework's loader went: a framework started anew in the process would grow the heap by a
// second table while its bundles start, thousands of new pages, instead of reusing the first
// one's memory, which freeing it at activation costs a small part of.
void dropTablesOfGoneSerializers() noexcept {
  Directory gone;  // freed outside the lock
  {
    const std::lock_guard<std::mutex> hold(bindingMutex());
    Directory& all = directory();
    for (auto it = all.begin(); it != all.end();) {
      const auto next = std::next(it);
      if (it->first.expired()) {
        gone.insert(all.extract(it));
      }
      it = next;
    }
  }
}

}  // namespace

std::size_t JsonSerializationDeferredLoader::tablesOfNames() {
  const std::lock_guard<std::mutex> hold(bindingMutex());
  return directory().size();
}

namespace {

const char* const kOutsideHandler = "a handler registered outside deferred loading";

// The framework's no-throw text form, made in `made` unless `value` holds a text: that is its
// own text form, read in place, which spares a string stream and a copy per declaration on
// every arrival and departure.
const std::string& textForm(const cppmicroservices::Any& value, std::string& made) {
  if (const auto* text = cppmicroservices::any_cast<std::string>(&value)) {
    return *text;
  }
  made = value.ToStringNoExcept();
  return made;
}

const std::string kNoTypeName;
const std::string kMessageTypesPath[] = {"embeddedConnector", "startTriggers", "messageTypes"};

// The declaration list inside a copy of property "qz", or null when it has another shape. Walks
// the copy by reference: a lookup with a default would copy the list once more.
const std::vector<cppmicroservices::Any>* messageTypesIn(const cppmicroservices::Any& qz) {
  const cppmicroservices::Any* value = &qz;
  for (const std::string& key : kMessageTypesPath) {
    if (value->Type() != typeid(cppmicroservices::AnyMap)) {
      return nullptr;
    }
    const auto& map = cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(*value);
    const auto entry = map.find(key);
    if (entry == map.end()) {
      return nullptr;
    }
    value = &entry->second;
  }
  if (value->Type() != typeid(std::vector<cppmicroservices::Any>)) {
    return nullptr;
  }
  return &cppmicroservices::ref_any_cast<std::vector<cppmicroservices::Any>>(*value);
}

// Calls `declare(type as declared, type name)` for each declaration of `list`, in order. The
// texts passed are valid for the one call only.
template <class Declare>
void forEachDeclaration(const std::vector<cppmicroservices::Any>& list, const Declare& declare) {
  std::string made;
  for (const cppmicroservices::Any& element : list) {
    if (element.Type() != typeid(cppmicroservices::AnyMap)) {
      declare(textForm(element, made), kNoTypeName);
      continue;
    }
    for (const auto& entry : cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(element)) {
      declare(entry.first, textForm(entry.second, made));
    }
  }
}

std::shared_ptr<JsonSerializer> lockSerializer(const std::weak_ptr<JsonSerializer>& serializer) {
  std::shared_ptr<JsonSerializer> locked = serializer.lock();
  if (!locked) {
    throw std::runtime_error("JSON serializer not available");
  }
  return locked;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> getStartTriggerMessageTypes(
    const Reference& reference) {
  std::vector<std::pair<std::string, std::string>> declarations;
  const cppmicroservices::Any qz = reference.GetProperty("qz");
  if (const std::vector<cppmicroservices::Any>* list = messageTypesIn(qz)) {
    declarations.reserve(list->size());
    forEachDeclaration(*list, [&declarations](const std::string& type, const std::string& name) {
      declarations.emplace_back(type, name);
    });
  }
  return declarations;
}

JsonSerializationDeferredLoader::JsonSerializationDeferredLoader(
    const std::shared_ptr<JsonSerializer>& jsonSerializer)
    : serializer(jsonSerializer) {}

JsonSerializationDeferredLoader::~JsonSerializationDeferredLoader() {
  CONNECTOR_TRACE_FUNCTION_NOTHROW(logger);
  // The pending records go first, as the table's keys view the serializer's names and the
  // bindings' lists are this loader's. A record holds nothing that comes back to the bindings, so
  // those go under the lock. Then let go of the serializer, so that its names go too when this
  // was its last holder.
  toLoad.clear();
  {
    const std::lock_guard<std::mutex> hold(bindingMutex());
    for (detail::NameBinding* binding : ownBindings) {
      for (Pending& list : binding->pending) {
        list.clear();
      }
      binding->pendingLoader = nullptr;
    }
  }
  ownBindings.clear();
  serializer.reset();
  dropTablesOfGoneSerializers();
}

JsonSerializationDeferredLoader::Pending* JsonSerializationDeferredLoader::pendingIn(
    detail::NameBinding* binding, const std::string& messageType, bool make) {
  const std::size_t spelling = takesDefaultPrefix(messageType) ? 0 : 1;
  if (binding != nullptr && binding->pendingLoader == this) {
    return &binding->pending[spelling];
  }
  if (!make) {
    const auto entry = toLoad.find(messageType);
    return entry == toLoad.end() ? nullptr : &entry->second;
  }
  // Only when this loader's table has neither spelling of the name, so that the records of a
  // type are all in one place.
  const std::string_view name = binding->registeredName;
  const bool inTable =
      !toLoad.empty() &&
      (toLoad.count(name) != 0 || (name.size() > kDefaultPrefix.size() &&
                                   name.compare(0, kDefaultPrefix.size(), kDefaultPrefix) == 0 &&
                                   toLoad.count(name.substr(kDefaultPrefix.size())) != 0));
  if (binding->pendingLoader == nullptr && !inTable) {
    ownBindings.push_back(binding);
    binding->pendingLoader = this;
    return &binding->pending[spelling];
  }
  // The type as declared is the registered name or its tail after the default prefix, so the
  // table's key is a view of the binding's, which stays while this loader holds the serializer.
  return &toLoad[name.substr(name.size() - messageType.size())];
}

JsonSerializationDeferredLoader::Pending* JsonSerializationDeferredLoader::pendingFor(
    const std::string& messageType) {
  std::string made;
  const std::string& registeredName = registeredNameOf(messageType, made);
  const std::lock_guard<std::mutex> hold(bindingMutex());
  return pendingIn(findBinding(serializer, registeredName), messageType, false);
}

void JsonSerializationDeferredLoader::dropIfEmpty(const std::string& messageType,
                                                  const Pending* records) {
  if (records == nullptr || !records->empty()) {
    return;
  }
  const auto entry = toLoad.find(messageType);
  if (entry != toLoad.end() && &entry->second == records) {
    toLoad.erase(entry);
  }
}

std::vector<std::pair<std::string, JsonSerializationDeferredLoader::Records>>
JsonSerializationDeferredLoader::pendingByType() {
  std::vector<std::pair<std::string, Records>> all;
  const std::lock_guard<std::mutex> hold(mutex);
  for (const auto& [type, records] : toLoad) {
    all.emplace_back(std::string(type), Records(records.begin(), records.end()));
  }
  const std::lock_guard<std::mutex> holdBindings(bindingMutex());
  for (const detail::NameBinding* binding : ownBindings) {
    const std::string_view name = binding->registeredName;
    for (std::size_t spelling = 0; spelling < 2; ++spelling) {
      const Pending& records = binding->pending[spelling];
      if (!records.empty()) {
        all.emplace_back(std::string(spelling == 0 ? name.substr(kDefaultPrefix.size()) : name),
                         Records(records.begin(), records.end()));
      }
    }
  }
  return all;
}

void JsonSerializationDeferredLoader::Activate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context) {
  CONNECTOR_TRACE_FUNCTION(logger);
  bundleContext = context->GetBundleContext();
  dropTablesOfGoneSerializers();
  const std::weak_ptr<JsonSerializationDeferredLoader> self = shared_from_this();
  const auto added = [self](Reference& reference) {
    if (const std::shared_ptr<JsonSerializationDeferredLoader> loader = self.lock()) {
      // The watcher lets go of the reference after the call, so the record may take it over.
      loader->addDeferredService(std::move(reference));
    }
  };
  const auto removed = [self](Reference& reference) {
    if (const std::shared_ptr<JsonSerializationDeferredLoader> loader = self.lock()) {
      loader->removeDeferredService(reference);
    }
  };
  active.store(true);
  watcher.start(added, removed);
}

void JsonSerializationDeferredLoader::Deactivate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& /*context*/) {
  // The component runtime cannot handle a failure here, so neither may tracing raise one.
  CONNECTOR_TRACE_FUNCTION_NOTHROW(logger);
  active.store(false);
  watcher.stop();
  dropTablesOfGoneSerializers();
}

void JsonSerializationDeferredLoader::registerPlaceholders(const std::string& messageType,
                                                           const std::string& registeredName,
                                                           const std::string& typeName,
                                                           detail::NameBinding& binding) {
  // The placeholders reach their loader through the binding, so that a loader started anew
  // adopts them. Each holds the binding and whether the type was declared without the default
  // prefix, from which its message type follows: no text is copied per registration, and the
  // type is spelled out again only on a call, which happens about once per type.
  const bool prefixed = takesDefaultPrefix(messageType);
  // Both directions: refuse a re-dispatch that came back, load the type, then re-dispatch with
  // this thread's frame noting the records that the load went through.
  static constexpr auto placeholder = [](detail::NameBinding& name, bool withPrefix,
                                         RedispatchFrame*& redispatches, const auto& redispatch) {
    std::shared_ptr<JsonSerializationDeferredLoader> loader;
    {
      const std::lock_guard<std::mutex> hold(bindingMutex());
      loader = name.owner.lock();
    }
    if (!loader) {
      throw std::runtime_error("Deferred loader not available");
    }
    const std::shared_ptr<JsonSerializer> json = lockSerializer(name.serializer);
    const std::string type(withPrefix ? name.registeredName.substr(kDefaultPrefix.size())
                                      : name.registeredName);
    const RedispatchFrame* outer = findRedispatch(redispatches, json.get(), type);
    if (outer != nullptr && !loader->hasUnclaimed(type)) {
      loader->refuseRedispatch(type, std::string(name.registeredName), outer->records, name);
    }
    const RedispatchFrame frame(redispatches, json.get(), type, loader->load(type));
    return redispatch(*json);
  };
  // Each placeholder holds its binding by plain pointer: two words that are trivially copied,
  // which std::function keeps in place instead of allocating, twice per declared type. The
  // binding lives in its serializer's name table, which goes only once the serializer is gone
  // (dropTablesOfGoneSerializers); the serializer calls its placeholders only while it lives and
  // destroys them with itself, and destroying one does not touch the binding.
  detail::NameBinding* const name = &binding;
  const auto toJsonBody = [name, prefixed](const std::unique_ptr<connector::Message>& message) {
    return placeholder(*name, prefixed, serializeRedispatches, [&message](JsonSerializer& json) {
      return json.serializeToJsonObject(message);
    });
  };
  const auto fromJsonBody = [name, prefixed](Poco::JSON::Object::Ptr object) {
    return placeholder(*name, prefixed, deserializeRedispatches, [&](JsonSerializer& json) {
      return json.deserialize(std::string(name->registeredName), std::move(object));
    });
  };
  static_assert(std::is_trivially_copyable_v<decltype(toJsonBody)> &&
                    std::is_trivially_copyable_v<decltype(fromJsonBody)> &&
                    sizeof(toJsonBody) <= 2 * sizeof(void*) &&
                    sizeof(fromJsonBody) <= 2 * sizeof(void*),
                "a placeholder small and trivial enough for std::function to hold in place");
  const bool installed =
      serializer->registerTypeIfNotRegistered(registeredName, typeName, toJsonBody, fromJsonBody);
  const std::lock_guard<std::mutex> hold(bindingMutex());
  if (installed) {
    binding.owner = weak_from_this();
    binding.placeholder = true;
    binding.typed = !typeName.empty();
    binding.served = false;
    binding.servedBy.clear();
  } else if (!binding.placeholder && !binding.served) {
    // Taken by nobody the loaders know of: a handler registered directly.
    binding.served = true;
    binding.servedBy.clear();
  }
}

void JsonSerializationDeferredLoader::addDeferredService(Reference reference) {
  // The reference's own copy of the property, which the declarations are read from in place.
  const cppmicroservices::Any qz = reference.GetProperty("qz");
  const std::vector<cppmicroservices::Any>* declared = messageTypesIn(qz);
  const std::weak_ptr<JsonSerializationDeferredLoader> self = shared_from_this();
  if (declared == nullptr || declared->empty()) {
    return;
  }

  // Held across the serializer calls: registerTypeIfNotRegistered does not call the functions
  // that it is given, so no placeholder can run here and ask for the lock again. Holding it also
  // keeps every record of this loader from being claimed while a placeholder is replaced below.
  std::lock_guard<std::mutex> hold(mutex);
  std::shared_ptr<ToLoad> record;  // made at the first declaration
  std::string madeName;
  forEachDeclaration(*declared, [&](const std::string& messageType, const std::string& typeName) {
    if (!record) {
      // Taken over: nothing below reads the reference once the record holds it.
      record = std::make_shared<ToLoad>(std::move(reference));
    }
    const std::string& registeredName = registeredNameOf(messageType, madeName);
    CONNECTOR_LOG(logger, diagnostic_severity::debug, "Deferred json message type ", registeredName,
                  " (", typeName, ")");
    detail::NameBinding* binding = nullptr;
    Pending* pendingHere = nullptr;
    bool ours = false;
    bool untyped = false;
    {
      std::shared_ptr<JsonSerializationDeferredLoader> owner;  // released after the lock
      const std::lock_guard<std::mutex> holdBinding(bindingMutex());
      binding = &bindingFor(serializer, registeredName);
      pendingHere = pendingIn(binding, messageType, true);
      if (binding->placeholder) {
        owner = binding->owner.lock();
        if (!owner || (owner.get() != this && !owner->active.load())) {
          // Its loader is gone: the placeholder loads through this one from now on.
          binding->owner = self;
        }
        ours = !binding->owner.owner_before(self) && !self.owner_before(binding->owner);
        untyped = !binding->typed;
      }
    }
    Pending& records = *pendingHere;
    // Nobody else adds while this call holds the lock, so a type that this service declared
    // already has the record last.
    if (records.empty() || records.back() != record) {
      records.push_back(record);
    }
    if (!ours) {
      registerPlaceholders(messageType, registeredName, typeName, *binding);
      return;
    }
    // An earlier declaration left this loader's placeholder without a type name, so a message of
    // the class could not be serialized before the activation. Bind it now, unless a load of the
    // type has begun (its real handler is on the way and must not be withdrawn).
    const bool claimed = std::any_of(records.begin(), records.end(),
                                     [](const auto& pending) { return pending->loading.load(); });
    if (untyped && !typeName.empty() && !claimed) {
      serializer->deregisterType(registeredName);
      registerPlaceholders(messageType, registeredName, typeName, *binding);
    }
  });
}

void JsonSerializationDeferredLoader::removeDeferredService(const Reference& reference) {
  const cppmicroservices::Any qz = reference.GetProperty("qz");
  const std::vector<cppmicroservices::Any>* declared = messageTypesIn(qz);
  if (declared == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> hold(mutex);
  forEachDeclaration(*declared, [&](const std::string& messageType, const std::string&) {
    Pending* const records = pendingFor(messageType);
    if (records == nullptr) {
      return;
    }
    const auto it = std::find_if(records->begin(), records->end(), [&](const auto& pending) {
      return pending->reference == reference;
    });
    if (it != records->end()) {
      records->erase(it);
    }
    dropIfEmpty(messageType, records);
  });
}

bool JsonSerializationDeferredLoader::hasUnclaimed(const std::string& messageType) {
  std::lock_guard<std::mutex> hold(mutex);
  const Pending* const records = pendingFor(messageType);
  return records != nullptr &&
         std::any_of(records->begin(), records->end(),
                     [](const auto& record) { return !record->loading.load(); });
}

void JsonSerializationDeferredLoader::finish(ToLoad& record, ToLoad::Outcome outcome) noexcept {
  std::shared_ptr<ToLoad::Gate> gate;
  {
    std::lock_guard<std::mutex> hold(mutex);
    record.outcome.store(outcome);
    record.loaded.store(true);
    // Nobody waits for a finished record any more, so the relation only ever holds live ones.
    for (auto it = waiting.begin(); it != waiting.end();) {
      it = it->second == &record ? waiting.erase(it) : std::next(it);
    }
    gate = record.gate;
  }
  if (gate) {
    try {
      gate->opened.set_value();
    } catch (...) {
      // Set only here, once per record.
    }
  }
}

JsonSerializationDeferredLoader::Claim JsonSerializationDeferredLoader::claimOrWait(
    const std::shared_ptr<ToLoad>& record, const std::string& messageType) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex);
  if (!record->loading.load()) {
    record->loadingThread.store(me);
    record->claimedFor = messageType;
    record->loading.store(true);
    return Claim::Mine;
  }
  if (record->loadingThread.load() == me) {
    lock.unlock();
    // This thread is inside the activation of that very service (or finished it); waiting
    // would wait for itself.
    CONNECTOR_LOG(logger, diagnostic_severity::debug,
                  "Reentrant load detected for: ", describeService(record->reference));
    return Claim::ByAnotherCall;
  }
  lock.unlock();
  CONNECTOR_LOG(logger, diagnostic_severity::debug, "Waiting for other thread to load ",
                describeService(record->reference));
  lock.lock();
  const Claim claim = record->claimedFor == messageType ? Claim::ByThisType : Claim::ByAnotherCall;
  if (record->loaded.load()) {
    return claim;
  }
  // Follow the waits from the record's holder: reaching a record that this thread holds means
  // that waiting would close a cycle nobody leaves. Every wait is checked as it begins, under
  // the lock, so a cycle cannot form unseen.
  const ToLoad* closing = nullptr;
  std::thread::id holder = record->loadingThread.load();
  for (std::size_t hops = 0; hops <= waiting.size(); ++hops) {
    const auto next = waiting.find(holder);
    if (next == waiting.end()) {
      break;
    }
    holder = next->second->loadingThread.load();
    if (holder == me) {
      closing = next->second;
      break;
    }
  }
  if (closing != nullptr) {
    // This thread's snapshot keeps the record it holds alive.
    const Reference mine = closing->reference;
    const Reference theirs = record->reference;
    lock.unlock();
    const std::string text = "Deferred activation cycle: " + describeService(mine) + " needs " +
                             describeService(theirs) +
                             ", which is being activated on another thread and waits for " +
                             describeService(mine);
    CONNECTOR_LOG(logger, diagnostic_severity::error, text);
    throw std::runtime_error(text);
  }
  if (!record->gate) {
    record->gate = std::make_shared<ToLoad::Gate>();
  }
  const std::shared_future<void> passed = record->gate->passed;
  waiting[me] = record.get();  // erased by finish()
  lock.unlock();
  passed.wait();
  return claim;
}

JsonSerializationDeferredLoader::Records JsonSerializationDeferredLoader::load(
    const std::string& messageType) {
  Records snapshot = pendingInLoadOrder(messageType);
  std::vector<const ToLoad*> claimed;  // by this call
  // Whether this call must clear its records from the table at its end; not when each of them
  // belongs to another load of this type, which does it (a crowd of waiters woken at once then
  // leaves without queueing for the lock again).
  bool clearsTable = false;
  // One record at a time: a record is claimed only once the one before it is finished, so this
  // thread holds at most one unfinished claim of this call while it waits for another thread.
  for (const std::shared_ptr<ToLoad>& record : snapshot) {
    const Claim claim = claimOrWait(record, messageType);
    if (claim != Claim::Mine) {
      clearsTable = clearsTable || claim == Claim::ByAnotherCall;
      continue;
    }
    clearsTable = true;
    claimed.push_back(record.get());
    activate(*record);
  }
  for (const std::shared_ptr<ToLoad>& record : snapshot) {
    // Only for the records this call finished: the takeovers its activations made.
    if (std::find(claimed.begin(), claimed.end(), record.get()) != claimed.end() &&
        record->outcome.load() == ToLoad::Outcome::Activated) {
      noteActivated(*record);
    }
  }
  if (clearsTable) {
    retire(messageType, snapshot);
  }
  return snapshot;
}

JsonSerializationDeferredLoader::Records JsonSerializationDeferredLoader::pendingInLoadOrder(
    const std::string& messageType) {
  // The snapshot keeps the records alive while departures erase them from the table.
  Records snapshot;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (const Pending* const records = pendingFor(messageType)) {
      snapshot.assign(records->begin(), records->end());
    }
  }
  if (snapshot.empty()) {
    CONNECTOR_LOG(logger, diagnostic_severity::warning, "Did not find any services to load for ",
                  messageType);
  }
  if (snapshot.size() > 1) {
    std::vector<std::pair<Preference, std::shared_ptr<ToLoad>>> ordered;
    ordered.reserve(snapshot.size());
    for (const std::shared_ptr<ToLoad>& record : snapshot) {
      ordered.emplace_back(preferenceOf(record->reference), record);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return activatedBefore(a.first, b.first);
    });
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      snapshot[i] = std::move(ordered[i].second);
    }
  }
  return snapshot;
}

void JsonSerializationDeferredLoader::activate(ToLoad& record) {
  // Finishes the record whichever way this is left: other threads wait for it without a time
  // limit, so a failure while logging must not leave it unfinished.
  struct Finish {
    JsonSerializationDeferredLoader& loader;
    ToLoad& record;
    ToLoad::Outcome outcome = ToLoad::Outcome::Skipped;  // until the service is asked for
    ~Finish() { loader.finish(record, outcome); }
  } finish{*this, record};
  const Reference& reference = record.reference;
  if (!reference || !reference.GetUsingBundles().empty()) {
    CONNECTOR_LOG(logger, diagnostic_severity::warning,
                  "Service already has a using bundle: ", describeService(reference));
    return;
  }
  CONNECTOR_LOG(logger, diagnostic_severity::debug, "Loading ", describeService(reference));
  try {
    // Getting the service activates it; the loader keeps nothing of it. The framework contains
    // a failing factory or Activate itself and hands out nothing.
    const bool activated = static_cast<bool>(bundleContext.GetService(
        static_cast<const cppmicroservices::ServiceReferenceBase&>(reference)));
    finish.outcome = activated ? ToLoad::Outcome::Activated : ToLoad::Outcome::Failed;
  } catch (const std::exception& error) {
    finish.outcome = ToLoad::Outcome::Failed;
    CONNECTOR_LOG(logger, diagnostic_severity::error, "Error while loading: ", error.what());
    return;
  } catch (...) {
    finish.outcome = ToLoad::Outcome::Failed;
    CONNECTOR_LOG(logger, diagnostic_severity::error, "Unknown error while loading service");
    return;
  }
  if (finish.outcome == ToLoad::Outcome::Failed) {
    CONNECTOR_LOG(logger, diagnostic_severity::error, "Activation of deferred service ",
                  describeService(reference), " failed: the framework handed out no service");
  }
}

void JsonSerializationDeferredLoader::retire(const std::string& messageType,
                                             const Records& loaded) {
  std::string failedService;
  bool anyActivated = false;
  for (const std::shared_ptr<ToLoad>& record : loaded) {
    const ToLoad::Outcome outcome = record->outcome.load();
    anyActivated = anyActivated || outcome == ToLoad::Outcome::Activated;
    if (outcome == ToLoad::Outcome::Failed && failedService.empty()) {
      failedService = describeService(record->reference);
    }
  }
  std::lock_guard<std::mutex> hold(mutex);
  // Only the records this load took part in leave: those that arrived meanwhile stay pending.
  if (Pending* const records = pendingFor(messageType)) {
    records->erase(std::remove_if(records->begin(), records->end(),
                                  [&loaded](const std::shared_ptr<ToLoad>& record) {
                                    return std::find(loaded.begin(), loaded.end(), record) !=
                                           loaded.end();
                                  }),
                   records->end());
    dropIfEmpty(messageType, records);
  }
  if (!failedService.empty()) {
    failedFor[messageType] = failedService;
  } else if (anyActivated) {
    failedFor.erase(messageType);
  }
}

void JsonSerializationDeferredLoader::noteActivated(const ToLoad& record) {
  const std::string activated = describeService(record.reference);
  std::vector<std::pair<std::string, std::string>> takeovers;  // registered name, previous
  std::vector<std::string> seen;
  std::string madeName;
  for (const auto& declaration : getStartTriggerMessageTypes(record.reference)) {
    const std::string& registeredName = registeredNameOf(declaration.first, madeName);
    if (std::find(seen.begin(), seen.end(), registeredName) != seen.end()) {
      continue;
    }
    seen.push_back(registeredName);
    const std::lock_guard<std::mutex> hold(bindingMutex());
    detail::NameBinding& binding = bindingFor(serializer, registeredName);
    if (binding.served && binding.servedBy != activated) {
      takeovers.emplace_back(registeredName,
                             binding.servedBy.empty() ? kOutsideHandler : binding.servedBy);
    }
    // Taken on trust: a declared type is registered by the activation; a re-dispatch that comes
    // back to the placeholder proves otherwise.
    binding.served = true;
    binding.servedBy = activated;
    binding.placeholder = false;
  }
  for (const auto& [registeredName, previous] : takeovers) {
    CONNECTOR_LOG(logger, diagnostic_severity::warning, "Deferred service ", activated,
                  " took over json message type ", registeredName, " from ", previous);
  }
}

void JsonSerializationDeferredLoader::refuseRedispatch(const std::string& messageType,
                                                       const std::string& registeredName,
                                                       const Records& loaded,
                                                       detail::NameBinding& binding) {
  {
    // The call came back to a placeholder: that is what the name holds.
    const std::lock_guard<std::mutex> hold(bindingMutex());
    binding.placeholder = true;
    binding.served = false;
    binding.servedBy.clear();
  }
  // A failed activation explains the missing handler; otherwise each activated service that
  // declared the type and left it to the placeholder broke its bundle's promise.
  std::vector<Reference> broken;
  Reference failed;
  std::string failedEarlier;
  {
    std::lock_guard<std::mutex> hold(mutex);
    for (const std::shared_ptr<ToLoad>& record : loaded) {
      if (record->loaded.load() && record->outcome.load() == ToLoad::Outcome::Failed) {
        failed = record->reference;
        break;
      }
    }
    if (!failed) {
      const auto earlier = failedFor.find(messageType);
      if (earlier != failedFor.end()) {
        failedEarlier = earlier->second;
      }
    }
    for (const std::shared_ptr<ToLoad>& record : loaded) {
      if (!failed && failedEarlier.empty() && record->loaded.load() &&
          record->outcome.load() == ToLoad::Outcome::Activated &&
          std::find(record->reportedTypes.begin(), record->reportedTypes.end(), registeredName) ==
              record->reportedTypes.end()) {
        record->reportedTypes.push_back(registeredName);
        broken.push_back(record->reference);
      }
    }
  }
  if (failed || !failedEarlier.empty()) {
    throw std::runtime_error("Activation of deferred service " +
                             (failed ? describeService(failed) : failedEarlier) +
                             " failed, so no handler was registered for " + registeredName);
  }
  for (const Reference& reference : broken) {
    CONNECTOR_LOG(logger, diagnostic_severity::warning, "Deferred service ",
                  describeService(reference), " declared json message type ", registeredName,
                  " but did not register it");
  }
  throw std::runtime_error("No handler was registered for " + registeredName + " after loading");
}

}  // namespace connector::json
