/*
 * Defines the strings shared as property keys, and some of their values, for bundles, the
 * framework and services. They are std::string objects at namespace scope, so a static initializer
 * in another source file may run before they are constructed and must not depend on them. Code
 * that writes a key and code that looks it up have to agree on the exact text, so a changed
 * spelling here also affects literals and manifests that spell it out.
 */
#include "cppmicroservices/Constants.h"

namespace cppmicroservices::Constants {

std::string const SYSTEM_BUNDLE_LOCATION = "System Bundle";
std::string const SYSTEM_BUNDLE_SYMBOLICNAME = "system_bundle";
std::string const BUNDLE_ACTIVATOR = "bundle.activator";
std::string const BUNDLE_CATEGORY = "bundle.category";
std::string const BUNDLE_COPYRIGHT = "bundle.copyright";
std::string const BUNDLE_DESCRIPTION = "bundle.description";
std::string const BUNDLE_MANIFESTVERSION = "bundle.manifest_version";
std::string const BUNDLE_NAME = "bundle.name";
std::string const BUNDLE_VENDOR = "bundle.vendor";
std::string const BUNDLE_VERSION = "bundle.version";
std::string const BUNDLE_SYMBOLICNAME = "bundle.symbolic_name";
std::string const FRAMEWORK_VERSION = "org.cppmicroservices.framework.version";
std::string const FRAMEWORK_VENDOR = "org.cppmicroservices.framework.vendor";
std::string const FRAMEWORK_STORAGE = "org.cppmicroservices.framework.storage";
std::string const FRAMEWORK_THREADING_SUPPORT = "org.cppmicroservices.framework.threading.support";
// A value rather than a key, like "multi" below, hence no dotted prefix.
std::string const FRAMEWORK_THREADING_SINGLE = "single";
std::string const FRAMEWORK_THREADING_MULTI = "multi";
std::string const FRAMEWORK_WORKING_DIR = "org.cppmicroservices.framework.working.dir";
std::string const FRAMEWORK_LOG = "org.cppmicroservices.framework.log";
std::string const FRAMEWORK_UUID = "org.cppmicroservices.framework.uuid";
std::string const LIBRARY_LOAD_OPTIONS = "org.cppmicroservices.library.load.options";
std::string const OBJECTCLASS = "objectclass";
std::string const SERVICE_ID = "service.id";
std::string const SERVICE_PID = "service.pid";
std::string const SERVICE_RANKING = "service.ranking";
std::string const SERVICE_VENDOR = "service.vendor";
std::string const SERVICE_DESCRIPTION = "service.description";
std::string const SERVICE_SCOPE = "service.scope";
// From here on the strings are plain values again, not keys.
std::string const SCOPE_SINGLETON = "singleton";
std::string const SCOPE_BUNDLE = "bundle";
std::string const SCOPE_PROTOTYPE = "prototype";

}  // namespace cppmicroservices::Constants
