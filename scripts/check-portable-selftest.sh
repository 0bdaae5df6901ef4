#!/usr/bin/env bash
# check-portable-selftest.sh: the portability check must fail on each kind
# of violation planted in portable code or in an asm/ header, and on a stale
# allow-list entry; it must pass on the same words in comments and strings,
# in the places that may hold them, and on an allowed line.
selftest_name=check-portable
check_run() { python3 "$top/scripts/check-portable.py" --root "$tmp/t"; }
. "$(dirname "$0")/selftest-lib.sh"

# A clean tree that the planted files are added to, one case at a time.
base() {
  rm -rf "$tmp/t"
  mkdir -p "$tmp/t/include/orvane" "$tmp/t/kernel" "$tmp/t/arch/powerpc/include/asm" \
           "$tmp/t/arch/host/include/asm" "$tmp/t/usr/lib" "$tmp/t/tests/lib" "$tmp/t/scripts"
  printf '#pragma once\n#include <stddef.h>\n' > "$tmp/t/include/orvane/types.h"
  printf '#pragma once\n#define barrier() __asm__ __volatile__("" ::: "memory")\n' > "$tmp/t/include/orvane/compiler.h"
  printf '#pragma once\n#include <orvane/types.h>\nstruct task_struct { int pid; };\n' > "$tmp/t/include/orvane/sched.h"
  printf '#pragma once\n#include <orvane/types.h>\n#include <asm/reg.h>\nint read_reg(void);\n' \
    > "$tmp/t/arch/powerpc/include/asm/hw.h"
  printf '#pragma once\n#define SPRN_PID 48\n' > "$tmp/t/arch/powerpc/include/asm/reg.h"
  printf '#include <orvane/sched.h>\n#include <asm/hw.h>\nint f(void) { return read_reg(); }\n' \
    > "$tmp/t/kernel/clean.cpp"
  : > "$tmp/t/scripts/check-portable-allow.txt"
}



base; expect pass "the clean tree"

# Violations in portable code.
base; plant kernel/a.cpp 'void f(void) { asm volatile("sync"); }'; expect fail "asm volatile"
base; plant kernel/a.cpp 'void f(int x) { __asm__ __volatile__("" : "+r"(x)); }'; expect fail "a register fence"
base; plant kernel/a.cpp 'void f(int x) { __asm__("" : "+r"(x)); }'; expect fail "__asm__ without volatile"
base; plant lib/a.cpp 'int f(void) { asm goto("b %l0" :::: out); return 0; out: return 1; }'; expect fail "asm goto"
base; plant include/orvane/a.h 'register struct task_struct *cur __asm__("r2");'; expect fail "a register variable in a header"
base; plant kernel/a.cpp $'#ifdef __powerpc__\nint x;\n#endif'; expect fail "__powerpc__"
base; plant kernel/a.cpp $'#if defined(_ARCH_PPC)\nint x;\n#endif'; expect fail "_ARCH_PPC"
base; plant mm/a.cpp $'#ifndef ORVANE_TARGET\nint x;\n#endif'; expect fail "ORVANE_TARGET"
base; plant kernel/a.cpp 'unsigned f(unsigned a, unsigned b) { return __builtin_ppc_mulhwu(a, b); }'; expect fail "a processor builtin"
base; plant fs/a.cpp 'unsigned long f(struct trap_frame *r) { return r->gpr[1]; }'; expect fail "a frame's register slot"
base; plant fs/a.cpp 'unsigned long f(struct trap_frame *r) { return r->nip; }'; expect fail "the frame's nip"
base; plant drivers/a.cpp '#include "../arch/powerpc/kernel/private.h"'; expect fail "an include into arch/ by path"
base; plant drivers/a.cpp '#include <arch/powerpc/include/asm/hw.h>'; expect fail "an include of arch/ by its full path"

# Violations of the asm/ layering.
base; plant arch/powerpc/include/asm/task.h $'#pragma once\n#include <orvane/sched.h>'; expect fail "an asm/ header including the core"
base; plant arch/host/include/asm/task.h $'#pragma once\n#include <orvane/sched.h>'; expect fail "a host asm/ header including the core"
base; plant include/orvane/kernel.h $'#pragma once\n#include <orvane/sched.h>'; expect fail "a leaf header including the core"

# The allow-list.
base; plant kernel/a.cpp 'void f(int x) { __asm__("" : "+r"(x)); }'
plant scripts/check-portable-allow.txt 'kernel/a.cpp asm __asm__("" : "+r"(x)); # someone'; expect pass "an allowed line"
base; plant kernel/a.cpp 'void f(int x) { __asm__("" : "+r"(x)); }'
plant scripts/check-portable-allow.txt 'kernel/a.cpp asm __asm__("" : "+r"(y)); # someone'; expect fail "an entry for another line"
base; plant kernel/a.cpp 'void f(int x) { __asm__("" : "+r"(x)); }'
plant scripts/check-portable-allow.txt 'kernel/a.cpp target __asm__("" : "+r"(x)); # someone'; expect fail "an entry for another rule"
base; plant scripts/check-portable-allow.txt 'kernel/gone.cpp asm __asm__("" : "+r"(x)); # someone'; expect fail "a stale entry"

# The same words where they are no violation.
base; plant kernel/a.cpp $'// asm volatile("sync"), __powerpc__, ORVANE_TARGET, r->gpr[1]\n/* register int r asm("r3"); */\nint x;'
expect pass "comments"
base; plant kernel/a.cpp 'const char *s = "asm(\"sync\") __powerpc__ ORVANE_TARGET ->nip #include <arch/x.h>";'
expect pass "a string"
base; plant kernel/a.cpp $'const char *s = R"(asm("x") __powerpc__)";'; expect pass "a raw string"
base; plant kernel/a.cpp 'int disasm(int x); int f(void) { return disasm(1); }'; expect pass "asm inside another name"
base; plant arch/powerpc/kernel/a.cpp 'void f(void) { asm volatile("sync"); }'; expect pass "asm under arch/"
base; plant usr/lib/a.c 'long sc(long n) { register long r0 asm("r0") = n; asm volatile("sc" : "+r"(r0)); return r0; }'
expect pass "a user program's system-call stub"
base; plant tests/lib/a.cpp $'#ifdef ORVANE_TARGET\n#endif'; expect pass "tests/"
base; plant arch/powerpc/include/asm/b.h $'#pragma once\n#include <orvane/types.h>\n#include <asm/hw.h>\n#include <stdint.h>'
expect pass "an asm/ header including leaf, asm/ and freestanding headers"

selftest_done
