/*
 * Declares the strings that callers and the framework share as keys and values of manifests,
 * framework properties and service properties. Each is only declared here and defined once
 * elsewhere, so a change of text needs no change in this header apart from the trailing comment.
 * As std::string objects they can go straight to lookups that take a const std::string&, such as
 * BundleContext::GetProperty.
 */
#pragma once
// Names of the framework's own properties, headers and values.

#include <string>

#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {
namespace Constants {

// Without extern, a const at namespace scope would have internal linkage and need an initializer
// in each including file. Initializers of globals in other source files should not read these
// strings, since construction order across files is unspecified.
US_Framework_EXPORT extern std::string const SYSTEM_BUNDLE_LOCATION;      // "System Bundle"
US_Framework_EXPORT extern std::string const SYSTEM_BUNDLE_SYMBOLICNAME;  // "system_bundle"
// Manifest header keys. The dots belong to the key itself: use at() or find() on the headers,
// because AtCompoundKey takes dots as steps into nested maps.
US_Framework_EXPORT extern std::string const BUNDLE_ACTIVATOR;            // "bundle.activator"
US_Framework_EXPORT extern std::string const BUNDLE_CATEGORY;             // "bundle.category"
US_Framework_EXPORT extern std::string const BUNDLE_COPYRIGHT;            // "bundle.copyright"
US_Framework_EXPORT extern std::string const BUNDLE_DESCRIPTION;          // "bundle.description"
US_Framework_EXPORT extern std::string const BUNDLE_MANIFESTVERSION;  // "bundle.manifest_version"
US_Framework_EXPORT extern std::string const BUNDLE_NAME;             // "bundle.name"
US_Framework_EXPORT extern std::string const BUNDLE_VENDOR;           // "bundle.vendor"
US_Framework_EXPORT extern std::string const BUNDLE_VERSION;          // "bundle.version"
US_Framework_EXPORT extern std::string const BUNDLE_SYMBOLICNAME;     // "bundle.symbolic_name"
US_Framework_EXPORT extern std::string const
    FRAMEWORK_VERSION;  // "org.cppmicroservices.framework.version"
US_Framework_EXPORT extern std::string const
    FRAMEWORK_VENDOR;  // "org.cppmicroservices.framework.vendor"
US_Framework_EXPORT extern std::string const
    FRAMEWORK_STORAGE;  // "org.cppmicroservices.framework.storage"
US_Framework_EXPORT extern std::string const
    FRAMEWORK_THREADING_SUPPORT;  // "org.cppmicroservices.framework.threading.support"
// This and the next are values, not property keys.
US_Framework_EXPORT extern std::string const FRAMEWORK_THREADING_SINGLE;  // "single"
US_Framework_EXPORT extern std::string const FRAMEWORK_THREADING_MULTI;   // "multi"
US_Framework_EXPORT extern std::string const
    FRAMEWORK_WORKING_DIR;  // "org.cppmicroservices.framework.working.dir"
US_Framework_EXPORT extern std::string const FRAMEWORK_LOG;  // "org.cppmicroservices.framework.log"
US_Framework_EXPORT extern std::string const
    FRAMEWORK_UUID;  // "org.cppmicroservices.framework.uuid"
US_Framework_EXPORT extern std::string const
    LIBRARY_LOAD_OPTIONS;  // "org.cppmicroservices.library.load.options"
// Service property keys. Adding a second spelling that differs only in case, such as
// "Service.Ranking" beside "service.ranking", makes registration throw std::runtime_error.
US_Framework_EXPORT extern std::string const OBJECTCLASS;          // "objectclass"
US_Framework_EXPORT extern std::string const SERVICE_ID;           // "service.id"
US_Framework_EXPORT extern std::string const SERVICE_PID;          // "service.pid"
US_Framework_EXPORT extern std::string const SERVICE_RANKING;      // "service.ranking"
US_Framework_EXPORT extern std::string const SERVICE_VENDOR;       // "service.vendor"
US_Framework_EXPORT extern std::string const SERVICE_DESCRIPTION;  // "service.description"
US_Framework_EXPORT extern std::string const SERVICE_SCOPE;        // "service.scope"
// The scope names are values to compare with a property's content, not keys to look up.
US_Framework_EXPORT extern std::string const SCOPE_SINGLETON;      // "singleton"
US_Framework_EXPORT extern std::string const SCOPE_BUNDLE;         // "bundle"
US_Framework_EXPORT extern std::string const SCOPE_PROTOTYPE;      // "prototype"

}  // namespace Constants
}  // namespace cppmicroservices
