// The shared IEEE 754 core against the host generator's table
// (gen_cases.py): every operation over zeros, subnormals, the extreme
// normals, infinities, quiet and signalling NaNs and halfway cases, in each
// rounding mode, with the exact flags.
#include <gtest/gtest.h>
#include <cstdio>
#include <asm/ieee754.h>
#include "ieee_cases.h"

namespace {

// Runs one table row through the core and hands back the result bits, with the raised flags in
// *flags. An op with no case here leaves both at 0, so its row fails unless the table expects
// zeros.
u64 run(const ieee_case &c, u32 *flags)
{
	// Flags start at 0 for each row, so nothing raised by an earlier row can leak into the exact
	// comparison.
	ieee_env env = {(ieee_round)c.mode, 0};
	ieee_format out = c.single ? IEEE_SINGLE : IEEE_DOUBLE;
	u64 r = 0;
	switch (c.op) {
	case IC_ADD: r = ieee_add(out, c.a, c.b, &env); break;
	case IC_SUB: r = ieee_sub(out, c.a, c.b, &env); break;
	case IC_MUL: r = ieee_mul(out, c.a, c.b, &env); break;
	case IC_DIV: r = ieee_div(out, c.a, c.b, &env); break;
	case IC_SQRT: r = ieee_sqrt(out, c.a, &env); break;
	// The table's c goes in ahead of b; fms differs only in the true argument.
	case IC_FMA: r = ieee_fma(out, c.a, c.c, c.b, false, &env); break;
	case IC_FMS: r = ieee_fma(out, c.a, c.c, c.b, true, &env); break;
	case IC_ROUND: r = ieee_round_to(out, c.a, &env); break;
	case IC_TOI32: r = ieee_to_int(c.a, 32, true, 0, env.mode, &env); break;
	case IC_TOU32: r = ieee_to_int(c.a, 32, false, 0, env.mode, &env); break;
	case IC_TOI64: r = ieee_to_int(c.a, 64, true, 0, env.mode, &env); break;
	case IC_TOU64: r = ieee_to_int(c.a, 64, false, 0, env.mode, &env); break;
	case IC_TOSF: r = ieee_to_int(c.a, 32, true, 31, env.mode, &env); break;
	case IC_TOUF: r = ieee_to_int(c.a, 32, false, 32, env.mode, &env); break;
	case IC_FROMI64: r = ieee_from_int(out, c.a, true, &env); break;
	case IC_FROMU64: r = ieee_from_int(out, c.a, false, &env); break;
	// The cast lets the relation share the u64 result column; a negative one would arrive
	// sign-extended to 64 bits.
	case IC_CMPU: r = (u64)ieee_compare(c.a, c.b, false, &env); break;
	case IC_CMPO: r = (u64)ieee_compare(c.a, c.b, true, &env); break;
	}
	*flags = env.flags;
	return r;
}

// Indexed by c.op, so the order must follow the values of the IC_ constants.
const char *const op_names[] = {"add", "sub", "mul", "div", "sqrt", "fma", "fms", "round", "toi32",
				"tou32", "toi64", "tou64", "tosf", "touf", "fromi64", "fromu64", "cmpu", "cmpo"};

TEST(ieee754, table_of_host_results)
{
	unsigned failures = 0;
	for (const auto &c : ieee_cases) {
		u32 flags;
		u64 r = run(c, &flags);
		// Comparing bits rather than doubles tells -0 from +0 and lets identical NaNs match.
		if (r == c.result && flags == c.flags)
			continue;
		// The count goes on past the 20 printed reports: 25 mismatches print 20 and the final
		// check shows 25.
		if (++failures <= 20)
			ADD_FAILURE() << op_names[c.op] << (c.single ? " single" : " double") << " mode " << (int)c.mode
				      << std::hex << " a=" << c.a << " b=" << c.b << " c=" << c.c << ": got " << r
				      << " flags " << flags << ", want " << c.result << " flags " << c.flags;
	}
	EXPECT_EQ(failures, 0u) << "of " << sizeof(ieee_cases) / sizeof(ieee_cases[0]);
}

// Smallest subnormal: 2^-149 gets the biased exponent 1023 - 149 = 874 = 0x36a, hence
// 0x36a0000000000000.
TEST(ieee754, widening_is_exact_and_keeps_signalling_nans)
{
	struct {
		u32 in;
		u64 out;
	} cases[] = {
		{0x00000001, 0x36a0000000000000ull}, // smallest subnormal becomes a normal double
		{0x807fffff, 0xb80fffffc0000000ull}, // largest negative subnormal
		{0x7f7fffff, 0x47efffffe0000000ull},
		{0x7fa00001, 0x7ff4000020000000ull}, // signalling NaN stays signalling
		{0xff800000, 0xfff0000000000000ull},
		{0x80000000, 0x8000000000000000ull},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ieee_widen32(c.in), c.out) << std::hex << c.in;
}

} // namespace
