#pragma once

#include "cppmicroservices/GlobalConfig.h"

// Export macro of the usServiceComponent library. The library is built with
// US_ServiceComponent_EXPORTS defined; everyone else imports its symbols.

#if defined(_WIN32)
#if defined(US_ServiceComponent_EXPORTS)
#define US_ServiceComponent_EXPORT __declspec(dllexport)
#else
#define US_ServiceComponent_EXPORT __declspec(dllimport)
#endif
#else
#define US_ServiceComponent_EXPORT __attribute__((visibility("default")))
#endif
