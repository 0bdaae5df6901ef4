// asm/tail_branch.h: the host's form of the fast path's tail branches.
// The host build calls: its functions have frames either way.
#pragma once
#define leaf_return_address() __builtin_return_address(0)
#define tail_branch1(fn, a) return fn(a)
#define tail_branch2(fn, a, b) return fn(a, b)
#define tail_branch3(fn, a, b, c) return fn(a, b, c)
#define tail_branch4(fn, a, b, c, d) return fn(a, b, c, d)
#define tail_branch6(fn, a, b, c, d, e, f) return fn(a, b, c, d, e, f)
#define tail_branch8(fn, a, b, c, d, e, f, g, h) return fn(a, b, c, d, e, f, g, h)
#define tail_branch2_void(fn, a, b) return fn(a, b)
#define value_fence(x) ((void)(x))
