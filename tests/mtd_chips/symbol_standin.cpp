// The host has no loadable modules: no exported symbol is found by name.
#include <orvane/module.h>

extern "C" unsigned long __symbol_get(const char *) { return 0; }
extern "C" void __symbol_put(const char *) {}
