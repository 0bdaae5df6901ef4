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
struct owned_info {
	abi_s32 oi_kind;
	abi_s32 oi_code;
	union {
		abi_u32 words[6];
		struct {
			abi_u32 a, b;
		} pair;
	} oi_data;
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
base; plant_more usr/include/rt_x.h '#define RT_OWNED_FLAG 0x10'; expect fail "a constant copied under a prefixed name"
base; plant_more usr/tests/x_test.c '#define OWNED_FLAG_ (16)'; expect fail "a constant copied under a suffixed name"
base; plant_more usr/tests/x_test.c '#define RT_OWNED_FLAG 0x20'; expect pass "a name alike with a value of its own"
base; plant_more usr/tests/x_test.c '#define OWNED 0x10'; expect pass "the same value under a shorter name"
base; plant_more usr/tests/a_test.c 'static void f(void) { struct { uint32_t first; uint16_t second, third; char name[8]; uint32_t rec; } l; (void)l; }'
expect fail "a record copied without a name"
base; plant_more usr/tests/u_test.c 'struct my_info { int32_t kind, code; int32_t rest[6]; };'; expect fail "a copy of a record with a union"
base; plant_more usr/tests/h_test.c 'struct my_head { uint32_t first; uint16_t second, third; char name[8]; uint8_t rest[4]; };'
expect fail "a copy of a record's head, the rest in bytes"
base; plant_more usr/tests/h_test.c 'struct my_head { uint32_t first; uint16_t second, third; char name[8]; };'
expect pass "a record that is only shorter"

selftest_done
