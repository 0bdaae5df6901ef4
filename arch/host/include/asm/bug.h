// asm/bug.h (host): checks report to the test harness with file and line.
#pragma once

extern "C" __attribute__((noreturn)) void host_bug(const char *file, int line);
extern "C" void host_warn(const char *file, int line);
#define __arch_bug() host_bug(__FILE__, __LINE__)
#define __arch_warn() host_warn(__FILE__, __LINE__)
