#!/usr/bin/env bash
# check-abi-copies-selftest.sh: the ABI-copy check must fail on a constant
# or a record of include/orvane/abi copied under usr/, and pass on a tree
# that only includes them, names of its own and mentions in comments.
selftest_name=check-abi-copies
check_run() { python3 "$top/scripts/check-abi-copies.py" --root "$tmp/t"; }
. "$(dirname "$0")/selftest-lib.sh"

base() {
  rm -rf "$tmp/t"
  mkdir -p "$tmp/t/include/orvane/abi" "$tmp/t/usr/include" "$tmp/t/usr/tests"
  cat > "$tmp/t/include/orvane/abi/owned.h" <<'X'
// include/orvane/abi/owned.h: the planted ABI.
#pragma once
#include <orvane/abi/types.h>
#define OWNED_FLAG 0x10u
#define OWNED_MACRO(x) ((x) << 1)
struct owned_record {
	abi_u32 word;
};
union owned_union {
	abi_u32 word;
};
#define OWNED_NAME_LEN 8
struct owned_layout {
	abi_u32 ol_first;
	abi_u16 ol_second, ol_third;
	char ol_name[OWNED_NAME_LEN];
	struct owned_record ol_rec;
};
X
  cat > "$tmp/t/usr/include/rt_owned.h" <<'X'
/* A runtime header that takes the ABI as it is: struct owned_record { is
 * only named here, and #define OWNED_FLAG too. */
#include <orvane/abi/owned.h>
#define RT_OWN_NAME 3
struct rt_own_helper {
	struct owned_record rec;
};
static inline int own_flag(const struct owned_record *r) { return (r->word & OWNED_FLAG) != 0; }
X
}



base; expect pass "the clean tree"
base; plant_more usr/tests/x_test.c '#define OWNED_FLAG 0x10u'; expect fail "a constant copied into a test"
base; plant_more usr/include/rt_x.h '#  define OWNED_MACRO(x) ((x) << 1)'; expect fail "a function-like macro copied into a header"
base; plant_more usr/lib/x.c 'struct owned_record { unsigned int word; };'; expect fail "a record copied into the runtime"
base; plant_more usr/tests/y_test.c 'union owned_union
{ unsigned int word; };'; expect fail "a union copied over two lines"
base; plant_more usr/tests/z_test.c 'static struct owned_record r = {0};'; expect pass "a use of the record"
base; plant_more usr/tests/r_test.c 'struct my_layout { uint32_t first; uint16_t second, third; char name[8]; uint32_t rec; };'
expect fail "a record copied under another name"
base; plant_more usr/tests/r_test.c 'struct my_words { uint32_t a; uint16_t b, c; char text[8]; uint32_t d; };'
expect pass "a record of the same sizes but names of its own"
base; plant_more usr/tests/z_test.c '/* #define OWNED_FLAG 1 and struct owned_record { } in a comment */'; expect pass "mentions in a comment"

selftest_done
