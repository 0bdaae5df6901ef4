// lib/div64.cpp: 64-bit division built from 32-bit divides, shifts and
// subtraction, so none of it calls back into the compiler's helpers.
#include <orvane/div64.h>
#include <orvane/bitops.h>
#include <orvane/export.h>

static inline u64 magnitude(s64 v) { return v < 0 ? 0 - (u64)v : (u64)v; }

extern "C" {

u32 div64_32_generic(u64 *n, u32 base)
{
	u64 rem = *n, b = base, res = 0, d = 1;
	u32 high = (u32)(rem >> 32);

	// The high word's own quotient first: it goes straight into the high
	// result word.
	if (high >= base) {
		high /= base;
		res = (u64)high << 32;
		rem -= (u64)(high * base) << 32;
	}
	while ((s64)b > 0 && b < rem) {
		b += b;
		d += d;
	}
	do {
		if (rem >= b) {
			rem -= b;
			res += d;
		}
		b >>= 1;
		d >>= 1;
	} while (d);
	*n = res;
	return (u32)rem;
}
EXPORT_SYMBOL(div64_32_generic);

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;
	while (dividend >= divisor) {
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}
EXPORT_SYMBOL(iter_div_u64_rem);

u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	u32 high = (u32)(divisor >> 32);
	if (high == 0) {
		u32 rem32;
		u64 quot = div_u64_rem(dividend, (u32)divisor, &rem32);
		*remainder = rem32;
		return quot;
	}
	// Shifting both until the divisor fits 32 bits gives an estimate that
	// is exact or one too large; taking one off makes it exact or one too
	// small, and one correction step finishes.
	int n = 1 + fls(high);
	u64 quot = div_u64(dividend >> n, (u32)(divisor >> n));
	if (quot != 0)
		quot--;
	*remainder = dividend - quot * divisor;
	if (*remainder >= divisor) {
		quot++;
		*remainder -= divisor;
	}
	return quot;
}
EXPORT_SYMBOL(div64_u64_rem);

s64 div64_s64(s64 dividend, s64 divisor)
{
	u64 rem;
	u64 quot = div64_u64_rem(magnitude(dividend), magnitude(divisor), &rem);
	return (s64)(((dividend < 0) != (divisor < 0)) ? 0 - quot : quot);
}
EXPORT_SYMBOL(div64_s64);

s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u32 rem;
	u64 quot = div_u64_rem(magnitude(dividend), (u32)magnitude(divisor), &rem);
	*remainder = dividend < 0 ? -(s32)rem : (s32)rem;
	return (s64)(((dividend < 0) != (divisor < 0)) ? 0 - quot : quot);
}
EXPORT_SYMBOL(div_s64_rem);

}
