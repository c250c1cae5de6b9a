// Service filters from arbitrary text, matched against a small property map.
//
// Input: the filter text, optionally followed by a NUL byte and the value of the map's "text"
// property (so that substring patterns meet arbitrary values). A filter either parses or fails
// with std::invalid_argument carrying a reason; a parsed filter matches without throwing, and
// its text form parses again to a filter with the same text form and the same verdicts. A real
// service's reference, a map of that reference's properties and the registry's filtered query all
// give one verdict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/LDAPFilter.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/ServiceRegistration.h>

namespace {

using cppmicroservices::Any;
using cppmicroservices::AnyMap;
using cppmicroservices::LDAPFilter;

[[noreturn]] void fail(const char* what, const std::string& filter) {
  std::fprintf(stderr, "fuzz_ldap_filter: %s\nfilter: %s\n", what, filter.c_str());
  std::abort();
}

AnyMap properties(const std::string& text) {
  AnyMap nested{{"leaf", Any(std::string("deep"))}};
  return AnyMap{
      {"objectclass",
       Any(std::vector<std::string>{"connector::common::DeferredService", "example::Other"})},
      {"name", Any(std::string("Alpha Beta"))},
      {"text", Any(text)},
      {"empty", Any(std::string())},
      {"count", Any(7)},
      {"big", Any(1234567890123L)},
      {"ratio", Any(2.5)},
      {"flag", Any(true)},
      {"list", Any(std::vector<Any>{Any(1), Any(std::string("two")), Any(3.5)})},
      {"nested", Any(nested)},
  };
}

struct Filtered {
  virtual ~Filtered() = default;
};

// A framework with one service whose properties resemble the map's.
struct Registered {
  Registered() : framework(cppmicroservices::FrameworkFactory().NewFramework()) {
    framework.Start();
    context = framework.GetBundleContext();
    cppmicroservices::ServiceProperties props{
        {"name", Any(std::string("Alpha Beta"))},
        {"count", Any(7)},
        {"ratio", Any(2.5)},
        {"flag", Any(true)},
        {"list", Any(std::vector<Any>{Any(1), Any(std::string("two")), Any(3.5)})},
        {"nested", Any(AnyMap{{"leaf", Any(std::string("deep"))}})},
    };
    reference =
        context.RegisterService<Filtered>(std::make_shared<Filtered>(), props).GetReference();
    for (const std::string& key : reference.GetPropertyKeys()) {
      asMap[key] = reference.GetProperty(key);
    }
  }
  cppmicroservices::Framework framework;
  cppmicroservices::BundleContext context;
  cppmicroservices::ServiceReferenceU reference;
  AnyMap asMap;
};

Registered& registered() {
  static Registered instance;
  return instance;
}

void checkService(const LDAPFilter& filter, const std::string& text) {
  Registered& r = registered();
  try {
    const bool byReference = filter.Match(r.reference);
    if (filter.Match(r.asMap) != byReference) {
      fail("a reference and a map of its properties match differently", text);
    }
    const auto found = r.context.GetServiceReferences(us_service_interface_iid<Filtered>(), text);
    const bool listed = std::find(found.begin(), found.end(), r.reference) != found.end();
    if (listed != byReference) {
      fail("the registry's filtered query disagrees with the filter", text);
    }
  } catch (const std::exception& e) {
    fail(e.what(), text);
  }
}

struct Verdict {
  bool match;
  bool matchCase;
  bool operator!=(const Verdict& other) const {
    return match != other.match || matchCase != other.matchCase;
  }
};

Verdict judge(const LDAPFilter& filter, const AnyMap& map, const std::string& text) {
  try {
    return Verdict{filter.Match(map), filter.MatchCase(map)};
  } catch (const std::exception& e) {
    fail(e.what(), text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  registered();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string text = input.substr(0, split);
  const AnyMap map =
      properties(split == std::string::npos ? std::string() : input.substr(split + 1));

  LDAPFilter filter;
  try {
    filter = LDAPFilter(text);
  } catch (const std::invalid_argument& e) {
    if (e.what()[0] == '\0') {
      fail("a refused filter without a reason", text);
    }
    return 0;
  } catch (const std::exception& e) {
    fail("a bad filter failed with something other than std::invalid_argument", text);
  }
  if (!filter) {
    fail("a parsed filter is null", text);
  }
  const Verdict verdict = judge(filter, map, text);
  checkService(filter, text);

  const std::string form = filter.ToString();
  LDAPFilter again;
  try {
    again = LDAPFilter(form);
  } catch (const std::exception& e) {
    fail("the text form of a parsed filter does not parse", form);
  }
  if (again.ToString() != form) {
    fail("the text form changes when parsed again", form);
  }
  if (judge(again, map, form) != verdict) {
    fail("the text form of a filter matches differently", form);
  }
  return 0;
}
