// tests/support/kfmt.h: the kernel's formatter, scanner and parsers for host
// tests. The formatter and scanner carry C-library names, so the host build
// renames them to k_NAME; they are declared here under those names, beside
// the test's own <cstdio>, which is their oracle. Include after the host's
// headers.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "ktypes.h"

// compiler.h's spelling of __always_inline differs from the C library's.
#pragma push_macro("__always_inline")
#undef __always_inline
#include <orvane/kstrtox.h>
#include <orvane/parser.h>
#include <orvane/errno.h>
#undef __always_inline
#pragma pop_macro("__always_inline")

extern "C" {
int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
int k_snprintf(char *buf, size_t size, const char *fmt, ...);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
int scnprintf(char *buf, size_t size, const char *fmt, ...);
int k_vsprintf(char *buf, const char *fmt, va_list args);
int k_sprintf(char *buf, const char *fmt, ...);
int k_vsscanf(const char *buf, const char *fmt, va_list args);
int k_sscanf(const char *buf, const char *fmt, ...);
char *kvasprintf(unsigned gfp, const char *fmt, va_list args);
char *kasprintf(unsigned gfp, const char *fmt, ...);
void kfree(const void *p);

extern unsigned host_warn_count;
extern int fake_slab_fail_after;
}
