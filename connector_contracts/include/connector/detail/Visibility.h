#pragma once
// CONNECTOR_VISIBLE gives a contract type default symbol visibility, so that its type
// information and vtable stay one entity across the host, the bundles and their tests even
// though every shared library of the project hides its symbols by default. Run-time type
// checks on messages (dynamic_cast, typeid) depend on that.
#if defined(__GNUC__) || defined(__clang__)
#define CONNECTOR_VISIBLE __attribute__((visibility("default")))
#else
#define CONNECTOR_VISIBLE
#endif
