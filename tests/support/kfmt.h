// tests/support/kfmt.h: the kernel's formatter and parsers under their host
// names (the host build renames kernel copies of C-library names to k_NAME),
// for tests that also use the host's <cstdio> as an oracle.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {
int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
int k_snprintf(char *buf, size_t size, const char *fmt, ...);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
int scnprintf(char *buf, size_t size, const char *fmt, ...);
int k_vsprintf(char *buf, const char *fmt, va_list args);
int k_sprintf(char *buf, const char *fmt, ...);
char *kasprintf(unsigned gfp, const char *fmt, ...);

extern unsigned host_warn_count;
}
