#pragma once
// Compiler and symbol-visibility switches shared by the framework and every bundle.
// US_ABI_EXPORT / US_ABI_IMPORT mark symbols a shared library exports / imports;
// US_ABI_LOCAL keeps a symbol inside its library. The US_*_FUNC names are the entry points
// through which the framework reaches a bundle library, keyed by its symbolic name.

#if defined(_WIN32)
#define US_ABI_EXPORT __declspec(dllexport)
#define US_ABI_IMPORT __declspec(dllimport)
#define US_ABI_LOCAL
#else
#define US_ABI_EXPORT __attribute__((visibility("default")))
#define US_ABI_IMPORT __attribute__((visibility("default")))
#define US_ABI_LOCAL __attribute__((visibility("hidden")))
#endif

#define US_STR_(x) #x
#define US_STR(x) US_STR_(x)
#define US_CONCAT_(a, b) a##b
#define US_CONCAT(a, b) US_CONCAT_(a, b)

#define US_CTX_INS(bsn) US_CONCAT(_us_bundle_context_instance_, bsn)
#define US_GET_CTX_FUNC(bsn) US_CONCAT(_us_get_bundle_context_instance_, bsn)
#define US_SET_CTX_FUNC(bsn) US_CONCAT(_us_set_bundle_context_instance_, bsn)
#define US_CREATE_ACTIVATOR_FUNC(bsn) US_CONCAT(_us_create_activator_, bsn)
#define US_DESTROY_ACTIVATOR_FUNC(bsn) US_CONCAT(_us_destroy_activator_, bsn)
