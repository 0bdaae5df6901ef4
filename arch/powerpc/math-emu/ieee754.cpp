// orvane:host-build
// IEEE 754 binary32/binary64 arithmetic in integers. Every operation first
// computes its exact result (or the exact result with a sticky bit below
// it) as a 128-bit significand times a power of two; round_pack alone
// rounds, so the rounding modes, overflow, underflow (tininess detected
// before rounding) and inexact are decided in one place.
#include <asm/ieee754.h>

namespace {

// An unsigned 128-bit integer in two words, wide enough for the 106-bit product of two 53-bit
// significands. The helpers below wrap modulo 2^128, so callers keep the top bit low enough for
// their sums.
struct u128 {
	u64 hi, lo;
};

constexpr u128 U0 = {0, 0};

inline bool is_zero(u128 a) { return !(a.hi | a.lo); }
inline bool ge(u128 a, u128 b) { return a.hi > b.hi || (a.hi == b.hi && a.lo >= b.lo); }
inline u128 add(u128 a, u128 b)
{
	u128 r = {a.hi + b.hi, a.lo + b.lo};
	r.hi += r.lo < a.lo;
	return r;
}
inline u128 sub(u128 a, u128 b)
{
	u128 r = {a.hi - b.hi, a.lo - b.lo};
	r.hi -= a.lo < b.lo;
	return r;
}
inline u128 shl(u128 a, unsigned n)
{
	// A zero count must leave early: the last line would otherwise shift a 64-bit word by 64,
	// which C++ leaves undefined. The tests for 128 and 64 keep the other word shifts below 64 for
	// the same reason.
	if (n == 0)
		return a;
	if (n >= 128)
		return U0;
	if (n >= 64)
		return {a.lo << (n - 64), 0};
	return {(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
}
inline u128 shr(u128 a, unsigned n)
{
	if (n == 0)
		return a;
	if (n >= 128)
		return U0;
	if (n >= 64)
		return {0, a.hi >> (n - 64)};
	return {a.hi >> n, (a.lo >> n) | (a.hi << (64 - n))};
}
// Shift right, folding every bit shifted out into the lowest bit.
inline u128 shr_jam(u128 a, unsigned n)
{
	u128 r = shr(a, n);
	// Shifting the result back and subtracting exposes the lost bits. For example, 0b1001 shifted
	// by 2 gives 0b10, the lost 01 is not zero, and the result becomes 0b11. Rounding later needs
	// to know that something was lost, not how much.
	if (!is_zero(sub(a, shl(r, n))) || (n >= 128 && !is_zero(a)))
		r.lo |= 1;
	return r;
}
inline int msb(u128 a) // -1 for zero
{
	if (a.hi)
		return 127 - __builtin_clzll(a.hi);
	if (a.lo)
		return 63 - __builtin_clzll(a.lo);
	return -1;
}
// Schoolbook product of 32-bit halves. The middle column adds three values below 2^32, so it
// cannot overflow 64 bits, and its upper half is the carry into the high word.
inline u128 mul64(u64 a, u64 b)
{
	u64 a0 = (u32)a, a1 = a >> 32, b0 = (u32)b, b1 = b >> 32;
	u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
	u64 mid = (p00 >> 32) + (u32)p01 + (u32)p10;
	return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (u32)p00};
}

struct fmt {
	// prec counts the hidden bit; emin and emax are the unbiased exponents of normal numbers.
	int prec, emin, emax, bias;
};
// Indexed directly by ieee_format, so the row order must match the values of IEEE_SINGLE and
// IEEE_DOUBLE.
constexpr fmt FMT[2] = {{24, -126, 127, 127}, {53, -1022, 1023, 1023}};

constexpr u64 SIGN64 = 1ull << 63, EXP64 = 0x7ffull << 52, FRAC64 = (1ull << 52) - 1, QUIET64 = 1ull << 51;

enum cls { K_ZERO, K_FINITE, K_INF, K_NAN };

// value = sig * 2^exp
struct unpacked {
	bool sign;
	cls kind;
	int exp;
	u128 sig;
};

// Splits a binary64 image. For zero, infinity and NaN sig stays zero, so callers must settle those
// kinds before using it. 1.0 becomes 2^52 with exponent 1023 - 1075 = -52.
unpacked unpack(u64 x)
{
	unpacked u = {(x >> 63) != 0, K_FINITE, 0, U0};
	unsigned e = (x >> 52) & 0x7ff;
	u64 f = x & FRAC64;
	if (e == 0x7ff) {
		u.kind = f ? K_NAN : K_INF;
		return u;
	}
	if (e == 0) {
		if (!f) {
			u.kind = K_ZERO;
			return u;
		}
		// A subnormal has no hidden bit and keeps the scale of the smallest normal exponent, so
		// its significand may have its top bit well below 52.
		u.sig = {0, f};
		u.exp = -1074;
		return u;
	}
	u.sig = {0, f | (1ull << 52)};
	u.exp = (int)e - 1075;
	return u;
}

inline u64 sign_bit(ieee_format out, bool s) { return s ? (out == IEEE_SINGLE ? 1ull << 31 : SIGN64) : 0; }
inline u64 inf_of(ieee_format out, bool s)
{
	return sign_bit(out, s) | (out == IEEE_SINGLE ? 0x7f800000ull : EXP64);
}
inline u64 max_of(ieee_format out, bool s)
{
	return sign_bit(out, s) | (out == IEEE_SINGLE ? 0x7f7fffffull : 0x7fefffffffffffffull);
}

// A NaN operand as the result: quiet, its payload cut to the format.
u64 nan_result(ieee_format out, u64 x)
{
	x |= QUIET64;
	if (out == IEEE_DOUBLE)
		return x;
	return ((x >> 32) & 0x80000000u) | 0x7f800000u | ((x & FRAC64) >> 29);
}

// Takes a significand of any alignment, since msb finds its scale. For single precision, 2^24 + 1
// has p = 24, so lsb = 1 and shift = 1: m is 2^23 and the lost bit is exactly half. In nearest
// mode the even m stays, giving 2^24 with inexact set.
u64 round_pack(ieee_format out, bool sign, int exp, u128 sig, ieee_env *env)
{
	const fmt &F = FMT[out];
	int p = msb(sig);
	if (p < 0)
		return sign_bit(out, sign);
	int e = p + exp; // value in [2^e, 2^(e+1))
	bool tiny = e < F.emin;
	// The weight of the last kept bit. Below emin it stops falling, so a tiny value keeps fewer
	// than prec bits, which is the gradual loss of precision of subnormals.
	int lsb = (tiny ? F.emin : e) - (F.prec - 1);
	int shift = lsb - exp;
	u64 m;
	bool half = false, sticky = false;
	if (shift <= 0) {
		m = shl(sig, (unsigned)-shift).lo;
	} else {
		m = shr(sig, (unsigned)shift).lo;
		// The discarded part is compared with half a unit: half says it reaches that, sticky that
		// something remains besides. The two bits are enough for all four modes.
		u128 rest = sub(sig, shl(shr(sig, (unsigned)shift), (unsigned)shift));
		u128 halfway = shl({0, 1}, (unsigned)shift - 1);
		// The whole value lies below half a unit here, and the halfway point no longer fits in 128
		// bits, so it counts as sticky alone.
		if (shift > 128) {
			sticky = true;
		} else {
			half = ge(rest, halfway);
			sticky = !is_zero(half ? sub(rest, halfway) : rest);
		}
	}
	bool inexact = half || sticky;
	bool up = false;
	switch (env->mode) {
	case IEEE_ROUND_NEAREST:
		// A tie goes to the even neighbour: exactly half rounds up when the last kept bit is 1.
		up = half && (sticky || (m & 1));
		break;
	case IEEE_ROUND_ZERO:
		break;
	case IEEE_ROUND_UP:
		up = inexact && !sign;
		break;
	case IEEE_ROUND_DOWN:
		up = inexact && sign;
		break;
	}
	m += up;
	// Rounding up all ones carries to 2^prec. Halving that is exact, because the low bits are
	// zero.
	if (m >> F.prec) {
		m >>= 1;
		lsb++;
	}
	if (inexact) {
		// An exact subnormal result raises nothing; underflow needs both a tiny value and lost
		// bits.
		env->flags |= IEEE_FLAG_INEXACT;
		if (tiny)
			env->flags |= IEEE_FLAG_UNDERFLOW;
	}
	u64 hidden = 1ull << (F.prec - 1);
	// A subnormal that rounded up to the hidden bit passes this test and is packed below as the
	// smallest normal, with biased exponent 1.
	if (!(m & hidden)) // subnormal (or rounded down to zero)
		return sign_bit(out, sign) | m;
	int be = lsb + F.prec - 1;
	if (be > F.emax) {
		env->flags |= IEEE_FLAG_OVERFLOW | IEEE_FLAG_INEXACT;
		// A mode that rounds toward zero for this sign stops at the largest finite number instead
		// of infinity.
		bool to_inf = env->mode == IEEE_ROUND_NEAREST || (env->mode == IEEE_ROUND_UP && !sign) ||
			      (env->mode == IEEE_ROUND_DOWN && sign);
		return to_inf ? inf_of(out, sign) : max_of(out, sign);
	}
	return sign_bit(out, sign) | ((u64)(be + F.bias) << (F.prec - 1)) | (m & (hidden - 1));
}

inline u64 pack_unpacked(ieee_format out, const unpacked &u, ieee_env *env)
{
	switch (u.kind) {
	case K_ZERO:
		return sign_bit(out, u.sign);
	case K_INF:
		return inf_of(out, u.sign);
	default:
		return round_pack(out, u.sign, u.exp, u.sig, env);
	}
}

// The first NaN among the operands (signalling ones flagged), or 0.
bool nan_operands(const u64 *ops, unsigned n, ieee_format out, u64 *res, ieee_env *env)
{
	// The scan goes on after the first NaN, because a signalling NaN in a later operand must still
	// be flagged.
	bool any = false;
	for (unsigned i = 0; i < n; i++) {
		if (ieee_is_snan(ops[i]))
			env->flags |= IEEE_FLAG_INV_SNAN;
		if (!any && ieee_is_nan(ops[i])) {
			*res = nan_result(out, ops[i]);
			any = true;
		}
	}
	return any;
}

u64 invalid(ieee_format out, u32 why, ieee_env *env)
{
	env->flags |= why;
	return ieee_default_nan(out);
}

// Exact sum of two finite values; sign of an exact zero by the mode.
u64 add_finite(ieee_format out, unpacked a, unpacked b, ieee_env *env)
{
	if (a.kind == K_ZERO && b.kind == K_ZERO)
		return sign_bit(out, a.sign == b.sign ? a.sign : env->mode == IEEE_ROUND_DOWN);
	if (b.kind == K_ZERO)
		return round_pack(out, a.sign, a.exp, a.sig, env);
	if (a.kind == K_ZERO)
		return round_pack(out, b.sign, b.exp, b.sig, env);
	// Both significands with their top bit at 125: exponents order magnitudes.
	int na = 125 - msb(a.sig), nb = 125 - msb(b.sig);
	a.sig = shl(a.sig, (unsigned)na);
	a.exp -= na;
	b.sig = shl(b.sig, (unsigned)nb);
	b.exp -= nb;
	// The larger magnitude goes into a, so the subtraction cannot go negative and the result takes
	// the sign of a.
	if (b.exp > a.exp || (b.exp == a.exp && !ge(a.sig, b.sig))) {
		unpacked t = a;
		a = b;
		b = t;
	}
	unsigned d = (unsigned)(a.exp - b.exp);
	// Bit 125 leaves room for the carry of a sum. Operands have at most 106 bits, so shifts of up
	// to 20 lose nothing. After a longer shift a subtraction cancels at most one leading bit,
	// which keeps the jammed bit far below the rounding position.
	b.sig = shr_jam(b.sig, d);
	u128 r = a.sign == b.sign ? add(a.sig, b.sig) : sub(a.sig, b.sig);
	if (is_zero(r))
		return sign_bit(out, env->mode == IEEE_ROUND_DOWN);
	return round_pack(out, a.sign, a.exp, r, env);
}

u64 add_any(ieee_format out, u64 x, u64 y, bool negate_y, ieee_env *env)
{
	u64 ops[2] = {x, y}, res;
	if (nan_operands(ops, 2, out, &res, env))
		return res;
	unpacked a = unpack(x), b = unpack(y);
	// The sign flips after the NaN test, so a subtraction hands on a NaN operand with its own
	// sign.
	b.sign ^= negate_y;
	if (a.kind == K_INF || b.kind == K_INF) {
		if (a.kind == K_INF && b.kind == K_INF && a.sign != b.sign)
			return invalid(out, IEEE_FLAG_INV_ISI, env);
		return inf_of(out, a.kind == K_INF ? a.sign : b.sign);
	}
	return add_finite(out, a, b, env);
}

// Significand with its top bit at 52 (subnormals normalised).
void normalise53(unpacked *u)
{
	// The operand must be nonzero. The smallest subnormal, 1 * 2^-1074, becomes 2^52 * 2^-1126.
	int n = 52 - msb(u->sig);
	u->sig = shl(u->sig, (unsigned)n);
	u->exp -= n;
}

} // namespace

extern "C" {

bool ieee_is_nan(u64 a) { return (a & EXP64) == EXP64 && (a & FRAC64); }
bool ieee_is_snan(u64 a) { return ieee_is_nan(a) && !(a & QUIET64); }
u64 ieee_default_nan(enum ieee_format out) { return out == IEEE_SINGLE ? 0x7fc00000ull : 0x7ff8000000000000ull; }

u64 ieee_widen32(u32 a)
{
	u64 sign = (u64)(a >> 31) << 63;
	unsigned e = (a >> 23) & 0xff;
	u64 f = a & 0x7fffff;
	if (e == 0xff)
		return sign | EXP64 | (f << 29);
	if (e == 0) {
		if (!f)
			return sign;
		// A single subnormal is normal in binary64, so it is renormalised. For f = 1, n is 23 and
		// the exponent field is 1023 - 126 - 23 = 874, which stands for 2^-149. The mask drops the
		// bit that has become hidden.
		int n = 23 - (63 - __builtin_clzll(f)); // shifts that bring the top bit to 23
		f = (f << n) & 0x7fffff;
		return sign | ((u64)(1023 - 126 - n) << 52) | (f << 29);
	}
	return sign | ((u64)(e - 127 + 1023) << 52) | (f << 29);
}

u64 ieee_round_to(enum ieee_format out, u64 a, struct ieee_env *env)
{
	u64 res;
	if (nan_operands(&a, 1, out, &res, env))
		return res;
	return pack_unpacked(out, unpack(a), env);
}

u64 ieee_add(enum ieee_format out, u64 a, u64 b, struct ieee_env *env) { return add_any(out, a, b, false, env); }
u64 ieee_sub(enum ieee_format out, u64 a, u64 b, struct ieee_env *env) { return add_any(out, a, b, true, env); }

u64 ieee_mul(enum ieee_format out, u64 x, u64 y, struct ieee_env *env)
{
	u64 ops[2] = {x, y}, res;
	if (nan_operands(ops, 2, out, &res, env))
		return res;
	unpacked a = unpack(x), b = unpack(y);
	bool s = a.sign != b.sign;
	if ((a.kind == K_INF && b.kind == K_ZERO) || (a.kind == K_ZERO && b.kind == K_INF))
		return invalid(out, IEEE_FLAG_INV_IMZ, env);
	if (a.kind == K_INF || b.kind == K_INF)
		return inf_of(out, s);
	if (a.kind == K_ZERO || b.kind == K_ZERO)
		return sign_bit(out, s);
	// Subnormal operands need no normalising here: the product is exact in at most 106 bits and
	// round_pack finds its top bit.
	return round_pack(out, s, a.exp + b.exp, mul64(a.sig.lo, b.sig.lo), env);
}

u64 ieee_div(enum ieee_format out, u64 x, u64 y, struct ieee_env *env)
{
	u64 ops[2] = {x, y}, res;
	if (nan_operands(ops, 2, out, &res, env))
		return res;
	unpacked a = unpack(x), b = unpack(y);
	bool s = a.sign != b.sign;
	if (a.kind == K_INF && b.kind == K_INF)
		return invalid(out, IEEE_FLAG_INV_IDI, env);
	if (a.kind == K_ZERO && b.kind == K_ZERO)
		return invalid(out, IEEE_FLAG_INV_ZDZ, env);
	// Tested before the zero divisor, so infinity divided by zero gives infinity without the
	// divide-by-zero flag.
	if (a.kind == K_INF)
		return inf_of(out, s);
	if (b.kind == K_ZERO) {
		env->flags |= IEEE_FLAG_DIVZERO;
		return inf_of(out, s);
	}
	if (a.kind == K_ZERO || b.kind == K_INF)
		return sign_bit(out, s);
	normalise53(&a);
	normalise53(&b);
	// 62 quotient bits of a/b (in (1/2, 2)): the integer bit and 61 below it.
	u64 r = a.sig.lo, d = b.sig.lo, q = 0;
	// Restoring division, one bit a turn. r stays below 2 * d at the top of the loop, so one
	// subtraction is enough, and r stays within 54 bits. The first turn gives the integer bit,
	// which is 0 when the significand of a is the smaller.
	for (int i = 0; i < 62; i++) {
		q <<= 1;
		if (r >= d) {
			r -= d;
			q |= 1;
		}
		r <<= 1;
	}
	// A remainder means the quotient goes on; marking the lowest bit keeps it from looking exact
	// or like a tie.
	if (r)
		q |= 1;
	return round_pack(out, s, a.exp - b.exp - 61, {0, q}, env);
}

u64 ieee_sqrt(enum ieee_format out, u64 x, struct ieee_env *env)
{
	u64 res;
	if (nan_operands(&x, 1, out, &res, env))
		return res;
	unpacked a = unpack(x);
	// Zero is handled before the sign test, so the root of -0 is -0 and not an invalid operation.
	if (a.kind == K_ZERO)
		return sign_bit(out, a.sign);
	if (a.sign)
		return invalid(out, IEEE_FLAG_INV_SQRT, env);
	if (a.kind == K_INF)
		return inf_of(out, false);
	normalise53(&a);
	// The exponent must be even to be halved. 2.0 is 2^52 * 2^-51 and becomes 2^53 * 2^-52, the
	// same value.
	if (a.exp & 1) {
		a.sig = shl(a.sig, 1);
		a.exp -= 1;
	}
	// Integer square root of sig * 2^62: 58 or 59 bits, the rest sticky.
	u128 m = shl(a.sig, 62), root = U0, bit = shl({0, 1}, 126);
	while (!is_zero(bit) && !ge(m, bit))
		bit = shr(bit, 2);
	// Digit-by-digit root: bit steps down through the powers of four, and m holds what is left
	// after the digits taken so far. For 4.0, m starts as 2^114, root ends as 2^57, and the
	// exponent (-50 - 62) / 2 = -56 gives 2.
	while (!is_zero(bit)) {
		u128 t = add(root, bit);
		if (ge(m, t)) {
			m = sub(m, t);
			root = add(shr(root, 1), bit);
		} else {
			root = shr(root, 1);
		}
		bit = shr(bit, 2);
	}
	if (!is_zero(m))
		root.lo |= 1;
	return round_pack(out, false, (a.exp - 62) / 2, root, env);
}

u64 ieee_fma(enum ieee_format out, u64 x, u64 z, u64 y, bool sub_b, struct ieee_env *env)
{
	unpacked a = unpack(x), c = unpack(z), b = unpack(y);
	// Worked out before the NaN test, since infinity times zero is flagged even when the addend is
	// a NaN that becomes the result.
	bool imz = (a.kind == K_INF && c.kind == K_ZERO) || (a.kind == K_ZERO && c.kind == K_INF);
	// The operands are x * z + y, but the addend y comes before z when the NaN to return is
	// chosen.
	u64 ops[3] = {x, y, z}, res;
	if (nan_operands(ops, 3, out, &res, env)) {
		if (imz)
			env->flags |= IEEE_FLAG_INV_IMZ;
		return res;
	}
	if (imz)
		return invalid(out, IEEE_FLAG_INV_IMZ, env);
	b.sign ^= sub_b;
	bool ps = a.sign != c.sign;
	if (a.kind == K_INF || c.kind == K_INF) {
		if (b.kind == K_INF && b.sign != ps)
			return invalid(out, IEEE_FLAG_INV_ISI, env);
		return inf_of(out, ps);
	}
	if (b.kind == K_INF)
		return inf_of(out, b.sign);
	// The product stays unrounded, so the sum is rounded once. A zero product keeps its sign,
	// which add_finite needs to choose the sign of a zero sum.
	unpacked p = {ps, K_ZERO, 0, U0};
	if (a.kind != K_ZERO && c.kind != K_ZERO) {
		p.kind = K_FINITE;
		p.exp = a.exp + c.exp;
		p.sig = mul64(a.sig.lo, c.sig.lo);
	}
	return add_finite(out, p, b, env);
}

// Converts x * 2^scale to an integer of the given width, returned in the low bits with the rest
// clear. Out-of-range values saturate with IEEE_FLAG_INV_CVI, and a NaN gives 0. With scale 31 and
// 32 signed bits, 1.0 becomes 2^31, which is above max, so 0x7fffffff is returned.
u64 ieee_to_int(u64 x, unsigned bits, bool is_signed, int scale, enum ieee_round mode, struct ieee_env *env)
{
	if (ieee_is_nan(x)) {
		env->flags |= IEEE_FLAG_INV_CVI | (ieee_is_snan(x) ? IEEE_FLAG_INV_SNAN : 0);
		return 0;
	}
	unpacked a = unpack(x);
	// The width 64 is set apart because shifting a 64-bit one by 64 is undefined.
	u64 max = is_signed ? (1ull << (bits - 1)) - 1 : (bits == 64 ? ~0ull : (1ull << bits) - 1);
	u64 min_mag = is_signed ? 1ull << (bits - 1) : 0; // largest magnitude of a negative result
	u64 mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
	if (a.kind == K_ZERO)
		return 0;
	u64 m = 0;
	bool big = a.kind == K_INF, inexact = false;
	if (!big) {
		int e = a.exp + scale;
		if (e >= 0) {
			// Checked before shifting, so that no bits are lost from the 64-bit m and a huge value
			// cannot wrap into range.
			if (msb(a.sig) + e >= 64)
				big = true;
			else
				m = shl(a.sig, (unsigned)e).lo;
		} else {
			unsigned sh = (unsigned)-e;
			u128 q = shr(a.sig, sh), rest = sub(a.sig, shl(q, sh));
			u128 halfway = sh > 128 ? U0 : shl({0, 1}, sh - 1);
			bool half = sh <= 128 && ge(rest, halfway);
			bool sticky = sh > 128 ? !is_zero(a.sig) : !is_zero(half ? sub(rest, halfway) : rest);
			inexact = half || sticky;
			// For -3.5, sh is 51, q is 3 and the rest is exactly half. Nearest mode makes the odd
			// 3 a 4, and with 32 bits the result is 0xfffffffc.
			m = q.lo;
			bool up = false;
			switch (mode) {
			case IEEE_ROUND_NEAREST:
				up = half && (sticky || (m & 1));
				break;
			case IEEE_ROUND_ZERO:
				break;
			case IEEE_ROUND_UP:
				up = inexact && !a.sign;
				break;
			case IEEE_ROUND_DOWN:
				up = inexact && a.sign;
				break;
			}
			m += up;
		}
	}
	// The range is tested after rounding, and a saturated result returns before inexact is raised.
	if (!a.sign && (big || m > max)) {
		env->flags |= IEEE_FLAG_INV_CVI;
		return max;
	}
	// For unsigned results min_mag is 0: -0.25 truncates to 0 and is merely inexact, while -1 is
	// invalid and gives 0.
	if (a.sign && (big || m > min_mag)) {
		env->flags |= IEEE_FLAG_INV_CVI;
		return (0 - min_mag) & mask;
	}
	if (inexact)
		env->flags |= IEEE_FLAG_INEXACT;
	return (a.sign ? 0 - m : m) & mask;
}

u64 ieee_from_int(enum ieee_format out, u64 v, bool is_signed, struct ieee_env *env)
{
	bool s = is_signed && (v >> 63);
	// Unsigned negation also covers the most negative value: 2^63 negates to itself, which is its
	// correct magnitude.
	u64 mag = s ? 0 - v : v;
	return round_pack(out, s, 0, {0, mag}, env);
}

int ieee_compare(u64 a, u64 b, bool signaling, struct ieee_env *env)
{
	if (ieee_is_nan(a) || ieee_is_nan(b)) {
		if (ieee_is_snan(a) || ieee_is_snan(b))
			env->flags |= IEEE_FLAG_INV_SNAN;
		// A signaling compare raises this for quiet NaNs too; the other kind flags signalling NaNs
		// alone.
		if (signaling)
			env->flags |= IEEE_FLAG_INV_CMP;
		return IEEE_CMP_UN;
	}
	bool sa = a >> 63, sb = b >> 63;
	u64 ma = a & ~SIGN64, mb = b & ~SIGN64;
	// Zeros are settled before the signs are looked at, so -0 equals +0.
	if (!ma && !mb)
		return IEEE_CMP_EQ;
	if (sa != sb)
		return sa ? IEEE_CMP_LT : IEEE_CMP_GT;
	if (ma == mb)
		return IEEE_CMP_EQ;
	// With equal signs the bit patterns order the magnitudes, and a negative sign reverses the
	// answer: for -2 and -1, ma < mb is false and sa is true, so the result is less than.
	return (ma < mb) != sa ? IEEE_CMP_LT : IEEE_CMP_GT;
}
}
