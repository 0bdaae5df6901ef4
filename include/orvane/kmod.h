// include/orvane/kmod.h: asking the module loader for a module by name.
// Declarations only, until the loader is built.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
// 0 when the loader ran and succeeded, else an error.
int __request_module(bool wait, const char *fmt, ...) __printf(2, 3);
}

#define request_module(...) __request_module(true, __VA_ARGS__)
