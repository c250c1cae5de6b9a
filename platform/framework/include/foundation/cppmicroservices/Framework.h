#pragma once
// The host process's framework: the one CppMicroServices framework that bundles and host code
// share.
//
// The host program sets it once it has created (and usually started) the framework and clears
// it when shutting down. All three functions are safe to call from any thread at any time; none
// throws.

#include <memory>

#include <cppmicroservices/Framework.h>

#if defined(_WIN32)
#if defined(QZ_CPPMICROSERVICES_BUILDING)
#define QZ_CPPMICROSERVICES_API __declspec(dllexport)
#else
#define QZ_CPPMICROSERVICES_API __declspec(dllimport)
#endif
#else
#define QZ_CPPMICROSERVICES_API __attribute__((visibility("default")))
#endif

namespace foundation::cppmicroservices {

// A shared handle on the framework set, or an empty pointer when none is.
QZ_CPPMICROSERVICES_API std::shared_ptr<::cppmicroservices::Framework> getFramework();
// Makes `framework` the process's, replacing any set before (an empty pointer clears it).
QZ_CPPMICROSERVICES_API void setFramework(std::shared_ptr<::cppmicroservices::Framework> framework);
// Clears the framework set; getFramework() returns an empty pointer from then on.
QZ_CPPMICROSERVICES_API void clearFramework();

}  // namespace foundation::cppmicroservices
