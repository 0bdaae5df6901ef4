// The target's 64-bit helpers, compiled here into the test itself (they are
// the board's, in arch/powerpc; the host's compiler has its own).
#include <gtest/gtest.h>
#include <random>
#include "ktypes.h"
#include "../../arch/powerpc/lib/int64.cpp"

namespace {
// Fixed values sit on the edges where two-word arithmetic can go wrong: zero, the 32-bit word
// boundary, the sign bit and all ones. The random ones come from a fixed seed, so a failure
// repeats on the next run.
std::vector<u64> interesting()
{
	std::vector<u64> v = {0, 1, 2, 3, 7, 10, 0xffffffffULL, 0x100000000ULL, 0x100000001ULL, 0x7fffffffffffffffULL,
			      0x8000000000000000ULL, ~0ULL, ~0ULL - 1, 1000000007ULL, 0x123456789abcdefULL};
	std::mt19937_64 rng(1);
	for (int i = 0; i < 200; i++) {
		u64 x = rng();
		// Shifting right by 0 to 63 bits spreads the operands over many widths; unshifted, nearly
		// all of them would have a high word in use.
		v.push_back(x >> (rng() % 64));
	}
	return v;
}
} // namespace

TEST(int64, unsigned_and_signed_division_match_native)
{
	auto vals = interesting();
	for (u64 n : vals)
		for (u64 d : vals) {
			if (d == 0)
				continue;
			u64 r = 12345;
			ASSERT_EQ(__udivmoddi4(n, d, &r), n / d) << n << "/" << d;
			ASSERT_EQ(r, n % d) << n << "%" << d;
			ASSERT_EQ(__udivdi3(n, d), n / d);
			ASSERT_EQ(__umoddi3(n, d), n % d);
			s64 sn = (s64)n, sd = (s64)d;
			// The quotient would be 2^63, one more than s64 holds, so the native division to
			// compare with is undefined.
			if (sn == INT64_MIN && sd == -1)
				continue;
			ASSERT_EQ(__divdi3(sn, sd), sn / sd) << sn << "/" << sd;
			ASSERT_EQ(__moddi3(sn, sd), sn % sd) << sn << "%" << sd;
		}
}

TEST(int64, shifts_multiply_and_compares_match_native)
{
	auto vals = interesting();
	for (u64 a : vals) {
		for (int s = 0; s < 64; s++) {
			ASSERT_EQ((u64)__ashldi3((s64)a, s), a << s) << a << "<<" << s;
			ASSERT_EQ((u64)__lshrdi3((s64)a, s), a >> s) << a << ">>" << s;
			ASSERT_EQ(__ashrdi3((s64)a, s), (s64)a >> s) << a << " sra " << s;
		}
		for (u64 b : vals) {
			ASSERT_EQ((u64)__muldi3((s64)a, (s64)b), a * b);
			// The compare helpers answer 0, 1 or 2 for less, equal or greater.
			ASSERT_EQ(__ucmpdi2(a, b), a < b ? 0 : a > b ? 2 : 1);
			ASSERT_EQ(__cmpdi2((s64)a, (s64)b), (s64)a < (s64)b ? 0 : (s64)a > (s64)b ? 2 : 1);
		}
	}
}
