// asm/ieee754.h: the IEEE 754 arithmetic the floating-point emulators share,
// on binary32 and binary64 bit patterns, in integer arithmetic only (the
// kernel is built without floating point). It knows no processor: the FPU
// and SPE emulators map its flags and rounding modes onto their own
// status words.
#pragma once
#include <orvane/types.h>

extern "C" {

// The rounding modes, numbered as both FPSCR[RN] and SPEFSCR[FRMC] number them.
enum ieee_round {
	IEEE_ROUND_NEAREST = 0,
	IEEE_ROUND_ZERO = 1,
	IEEE_ROUND_UP = 2,   // toward +infinity
	IEEE_ROUND_DOWN = 3, // toward -infinity
};

// Result formats. Operands are always binary64 patterns: binary32 values are
// widened first (ieee_widen32, exact), results come back in the low bits.
enum ieee_format {
	IEEE_SINGLE = 0,
	IEEE_DOUBLE = 1,
};

// Exception flags, with the reason of an invalid operation spelled out.
#define IEEE_FLAG_INEXACT 0x001u
#define IEEE_FLAG_UNDERFLOW 0x002u
#define IEEE_FLAG_OVERFLOW 0x004u
#define IEEE_FLAG_DIVZERO 0x008u
#define IEEE_FLAG_INV_SNAN 0x010u // a signalling NaN operand
#define IEEE_FLAG_INV_ISI 0x020u  // infinity - infinity
#define IEEE_FLAG_INV_IDI 0x040u  // infinity / infinity
#define IEEE_FLAG_INV_ZDZ 0x080u  // zero / zero
#define IEEE_FLAG_INV_IMZ 0x100u  // infinity * zero
#define IEEE_FLAG_INV_SQRT 0x200u // square root of a negative value
#define IEEE_FLAG_INV_CVI 0x400u  // conversion to an integer out of range or of a NaN
#define IEEE_FLAG_INV_CMP 0x800u  // ordered compare of a NaN
#define IEEE_FLAG_INVALID 0xff0u

// Compare results, as the bits of a PowerPC condition field.
#define IEEE_CMP_LT 0x8
#define IEEE_CMP_GT 0x4
#define IEEE_CMP_EQ 0x2
#define IEEE_CMP_UN 0x1

// Rounding mode in, flags out (accumulated: callers clear them).
struct ieee_env {
	enum ieee_round mode;
	u32 flags;
};

// binary32 to binary64 bit for bit: exact, no flags, a signalling NaN stays one.
u64 ieee_widen32(u32 a);
// Rounds a binary64 value to the format (a NaN is quieted, a signalling one flagged).
u64 ieee_round_to(enum ieee_format out, u64 a, struct ieee_env *env);

u64 ieee_add(enum ieee_format out, u64 a, u64 b, struct ieee_env *env);
u64 ieee_sub(enum ieee_format out, u64 a, u64 b, struct ieee_env *env);
u64 ieee_mul(enum ieee_format out, u64 a, u64 b, struct ieee_env *env);
u64 ieee_div(enum ieee_format out, u64 a, u64 b, struct ieee_env *env);
u64 ieee_sqrt(enum ieee_format out, u64 a, struct ieee_env *env);
// a * c + b (b negated first when sub_b), rounded once. A NaN result is the
// first NaN of a, b, c, quieted.
u64 ieee_fma(enum ieee_format out, u64 a, u64 c, u64 b, bool sub_b, struct ieee_env *env);

// To an integer of bits (32 or 64) after scaling by 2^scale (fractions), in
// the given rounding mode; saturates out-of-range values. A NaN gives 0
// (callers that want another value test for it first).
u64 ieee_to_int(u64 a, unsigned bits, bool is_signed, int scale, enum ieee_round mode, struct ieee_env *env);
// From a 64-bit integer (two's complement when is_signed).
u64 ieee_from_int(enum ieee_format out, u64 v, bool is_signed, struct ieee_env *env);

// IEEE_CMP_*; signalling compares flag any NaN, quiet ones only signalling NaNs.
int ieee_compare(u64 a, u64 b, bool signaling, struct ieee_env *env);

bool ieee_is_nan(u64 a);
bool ieee_is_snan(u64 a);
// The default quiet NaN of the format.
u64 ieee_default_nan(enum ieee_format out);
}
