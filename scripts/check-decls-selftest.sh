#!/usr/bin/env bash
# check-decls-selftest.sh: the declaration check must fail on a function,
# an extern variable, a record or a constant declared a second time, and
# pass on the forms that are no second declaration.
selftest_name=check-decls
check_run() { python3 "$top/scripts/check-decls.py" --root "$tmp/t"; }
. "$(dirname "$0")/selftest-lib.sh"

# A clean tree that the planted files are added to, one case at a time.
base() {
  rm -rf "$tmp/t"
  mkdir -p "$tmp/t/include/orvane" "$tmp/t/kernel" "$tmp/t/lib" "$tmp/t/arch/host/include/asm" \
           "$tmp/t/arch/powerpc/include/asm" "$tmp/t/usr/include" "$tmp/t/tests/lib"
  cat > "$tmp/t/include/orvane/owner.h" <<'EOF'
// The owner of every planted name.
#pragma once
#define OWNED_LIMIT 16
#define owned_max(a, b) ((a) > (b) ? (a) : (b))
extern "C" {
struct owned_record {
	int field;
};
int owned_call(int arg);
extern int owned_value;
extern char owned_start[], owned_end[];
static inline int owned_twice(int x) { return x * 2; }
}
template <typename T> T owned_pick(T a);
enum owned_kinds { OWNED_NONE, OWNED_KIND = 2 };
enum class owned_state { OWNED_IDLE };
int owned_overload(int a);
int owned_overload(long a);
EOF
  cat > "$tmp/t/kernel/owned.cpp" <<'EOF'
#include <orvane/owner.h>
#define LOCAL_STEP 4
extern "C" {
int owned_value = 1;
int owned_call(int arg) { return arg + LOCAL_STEP + owned_value; }
EXPORT_SYMBOL(owned_call);
static int helper(void);
static int helper(void) { return 0; }
}
EOF
}



base; expect pass "the clean tree"

# Second declarations.
base; plant lib/user.cpp 'extern "C" int owned_call(int arg);'; expect fail "an extern \"C\" prototype in another .cpp"
base; plant lib/user.cpp 'extern "C" { int owned_call(int); }'; expect fail "a prototype in another extern \"C\" block"
base; plant include/orvane/other.h $'#pragma once\nextern "C" int owned_call(int arg);'; expect fail "a prototype in a second header"
base; plant lib/user.cpp $'void f(void)\n{\n\textern int owned_value;\n}'; expect fail "a block-scope extern"
base; plant lib/user.cpp 'extern "C" int owned_value;'; expect fail "an extern variable again"
base; plant lib/user.cpp 'extern "C" char owned_end[];'; expect fail "the second name of a multi-name extern"
base; plant lib/user.cpp 'extern "C" int owned_twice(int x);'; expect fail "a prototype of a header's inline function"
base; plant include/orvane/other.h $'#pragma once\nstruct owned_record {\n\tint field;\n};'; expect fail "a record defined in a second header"
base; plant lib/user.cpp '#define OWNED_LIMIT 16'; expect fail "a header's constant copied into a .cpp"
base; plant include/orvane/other.h $'#pragma once\n#define owned_max(a, b) ((a) > (b) ? (a) : (b))'; expect fail "a macro in a second header"
base; plant lib/user.cpp '#define LOCAL_STEP 4'; expect fail "a .cpp macro copied into another .cpp"
base; plant include/orvane/other.h $'#pragma once\nconstexpr int OWNED_LIMIT = 16;'; expect fail "a constant as constexpr in a second header"
base; plant lib/user.cpp 'constexpr int OWNED_LIMIT = 16;'; expect fail "a header's constant as constexpr in a .cpp"
base; plant lib/user.cpp '#define OWNED_KIND 2'; expect fail "an enumerator of a header copied as a macro"
base; plant arch/powerpc/include/asm/owned.h $'#pragma once\nextern "C" int owned_call(int arg);'; expect fail "an architecture header repeating a portable declaration"

# Forms that are no second declaration.
base; plant lib/user.cpp $'static int helper(void);\nstatic int helper(void) { return 1; }'; expect pass "static functions of one name in two files"
base; plant lib/user.cpp $'namespace {\nint helper(void);\n}'; expect pass "a declaration in an unnamed namespace"
base; plant lib/user.cpp 'enum class other_state { OWNED_IDLE };'; expect pass "an enumerator of a scoped enum"
base; plant lib/user.cpp '#define LOCAL_STEP 8'; expect pass "local .cpp macros of one name and other values"
base; plant lib/user.cpp $'#define OWNED_LIMIT 16\nint x = OWNED_LIMIT;\n#undef OWNED_LIMIT'; expect pass "a local macro that is #undef'd"
base; plant include/orvane/other.h $'#ifndef OWNED_LIMIT\n#define OWNED_LIMIT 16\n#endif'; expect pass "a default under #ifndef"
base; plant include/orvane/guarded.h $'#ifndef OWNER_H\n#define OWNER_H\n#endif'; plant include/orvane/guarded2.h $'#ifndef OWNER_H\n#define OWNER_H\n#endif'; expect pass "include guards"
base; plant arch/host/include/asm/hw.h $'#pragma once\nextern "C" int hw_read(void);'; plant arch/powerpc/include/asm/hw.h $'#pragma once\nextern "C" int hw_read(void);'; expect pass "one interface in each architecture"
base; plant usr/include/rt.h '#define OWNED_LIMIT 16'; plant tests/lib/t.cpp 'extern "C" int owned_call(int arg);'; expect pass "copies in usr/ and tests/"
base; plant lib/user.cpp 'int owned_overload(const char *a);'; expect fail "an overload away from the owner's header"
base; plant lib/user.cpp 'struct local_record { int f; };'; plant kernel/other.cpp 'struct local_record { long g; };'; expect pass "records local to their .cpp files"
base; plant lib/user.cpp $'extern "C" {\nint owned_call(int arg)\n{\n\treturn arg;\n}\n}'; expect pass "a definition"
# The system-call list declares its handlers: a header may not again.
list=arch/powerpc/kernel/syscalls.list
base; plant $list '0   planted  plain  long sys_planted(int arg)'; expect pass "a handler of the system-call list"
base; plant $list '0   planted  plain  long sys_planted(int arg)'
plant include/orvane/other.h $'#pragma once\nextern "C" long sys_planted(int arg);'; expect fail "a handler of the system-call list declared in a header"

selftest_done
