// include/orvane/bug.h: fatal checks and warnings. On the board each one is a
// trap word listed in the bug table; the host build reports through a hook.
#pragma once
#include <orvane/compiler.h>
#include <asm/bug.h>

#define BUG() __arch_bug()
#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)
#define WARN_ON(cond) ({ bool __w = !!(cond); if (unlikely(__w)) __arch_warn(); __w; })
#define WARN_ON_ONCE(cond) ({ static bool __done; bool __w = !!(cond); \
	if (unlikely(__w) && !__done) { __done = true; __arch_warn(); } __w; })
#define BUILD_BUG_ON(cond) static_assert(!(cond), #cond)
