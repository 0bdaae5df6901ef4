// orvane:host-build
// The SPE floating-point special cases the hardware hands over (denormal,
// NaN and infinite operands, overflow and underflow, enabled exceptions),
// completed to IEEE 754 on the task's 64-bit SPE registers: the upper
// halves in spe_high, the lower ones in the frame's registers. Also the
// rounding fix-up of the round exception, which finishes a result the
// hardware truncated in a directed rounding mode.
#include <asm/emulators.h>
#include <asm/fpscr.h>
#include <asm/ieee754.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/trap-hw.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/errno.h>

namespace {

constexpr unsigned KIND_VECTOR = 4, KIND_SINGLE = 6, KIND_DOUBLE = 7;
// Opcode offsets from the first opcode of each kind (640, 704, 736).
enum spe_off {
	SPE_ADD = 0, SPE_SUB = 1, SPE_CFUID = 2, SPE_CFSID = 3, SPE_ABS = 4, SPE_NABS = 5, SPE_NEG = 6,
	SPE_MUL = 8, SPE_DIV = 9, SPE_CTUIDZ = 10, SPE_CTSIDZ = 11, SPE_CMPGT = 12, SPE_CMPLT = 13,
	SPE_CMPEQ = 14, SPE_CFD_CFS = 15, SPE_CFSI = 17, SPE_CTUI = 20, SPE_CTSI = 21, SPE_CTUF = 22,
	SPE_CTSF = 23, SPE_CTUIZ = 24, SPE_CTSIZ = 26,
};
constexpr unsigned kind_base(unsigned kind) { return kind == KIND_VECTOR ? 640 : kind == KIND_SINGLE ? 704 : 736; }

template <typename T> inline T __user *uaddr(u32 a) { return (T __user *)(unsigned long)a; }

inline u64 reg64(const struct trap_frame *f, const struct arch_thread_state *t, unsigned n)
{
	return ((u64)t->spe_high[n] << 32) | f->gpr[n];
}

u32 sticky_of(u32 fl)
{
	u32 s = 0;
	if (fl & IEEE_FLAG_INEXACT)
		s |= SPEFSCR_FINXS;
	if (fl & IEEE_FLAG_INVALID)
		s |= SPEFSCR_FINVS;
	if (fl & IEEE_FLAG_DIVZERO)
		s |= SPEFSCR_FDBZS;
	if (fl & IEEE_FLAG_UNDERFLOW)
		s |= SPEFSCR_FUNFS;
	if (fl & IEEE_FLAG_OVERFLOW)
		s |= SPEFSCR_FOVFS;
	return s;
}

constexpr u32 SIGN32 = 0x80000000u;

inline u64 wide(ieee_format fmt, u64 v) { return fmt == IEEE_SINGLE ? ieee_widen32((u32)v) : v; }

// Arithmetic and sign changes on a value of the format (a single one in
// the low word). false when the offset is none of them.
bool spe_arith(unsigned off, ieee_format fmt, u64 a, u64 b, ieee_env *env, u64 *r)
{
	u64 sign = fmt == IEEE_SINGLE ? SIGN32 : 1ull << 63;
	switch (off) {
	case SPE_ADD:
		*r = ieee_add(fmt, wide(fmt, a), wide(fmt, b), env);
		return true;
	case SPE_SUB:
		*r = ieee_sub(fmt, wide(fmt, a), wide(fmt, b), env);
		return true;
	case SPE_MUL:
		*r = ieee_mul(fmt, wide(fmt, a), wide(fmt, b), env);
		return true;
	case SPE_DIV:
		*r = ieee_div(fmt, wide(fmt, a), wide(fmt, b), env);
		return true;
	case SPE_ABS:
		*r = a & ~sign;
		return true;
	case SPE_NABS:
		*r = a | sign;
		return true;
	case SPE_NEG:
		*r = a ^ sign;
		return true;
	}
	return false;
}

// The conversions to a 32-bit integer or fraction of a binary64 value.
// The vector fraction forms run with SPEFSCR cleared: round to nearest,
// nothing raised.
bool spe_to_word(unsigned off, u64 v, bool vector, ieee_env *env, u32 *r)
{
	ieee_env quiet = {IEEE_ROUND_NEAREST, 0};
	switch (off) {
	case SPE_CTUI:
		*r = (u32)ieee_to_int(v, 32, false, 0, env->mode, env);
		return true;
	case SPE_CTSI:
		*r = (u32)ieee_to_int(v, 32, true, 0, env->mode, env);
		return true;
	case SPE_CTUIZ:
		*r = (u32)ieee_to_int(v, 32, false, 0, IEEE_ROUND_ZERO, env);
		return true;
	case SPE_CTSIZ:
		*r = (u32)ieee_to_int(v, 32, true, 0, IEEE_ROUND_ZERO, env);
		return true;
	case SPE_CTUF:
	case SPE_CTSF: {
		bool s = off == SPE_CTSF;
		ieee_env *e = vector ? &quiet : env;
		*r = (u32)ieee_to_int(v, 32, s, s ? 31 : 32, e->mode, e);
		return true;
	}
	}
	return false;
}

// One single-precision element of a scalar or vector instruction.
bool single_op(unsigned off, u32 a, u32 b, bool vector, ieee_env *env, u32 *r)
{
	u64 r64;
	if (spe_arith(off, IEEE_SINGLE, a, b, env, &r64)) {
		*r = (u32)r64;
		return true;
	}
	if (spe_to_word(off, ieee_widen32(b), vector, env, r))
		return true;
	if (!vector && off == SPE_CFSI) {
		*r = (u32)ieee_from_int(IEEE_SINGLE, (u64)(s64)(s32)b, true, env);
		return true;
	}
	return false;
}

// A compare of the format: true when it holds.
bool spe_cmp_holds(unsigned off, ieee_format fmt, u64 a, u64 b, ieee_env *env)
{
	int c = ieee_compare(wide(fmt, a), wide(fmt, b), off != SPE_CMPEQ, env);
	return c == (off == SPE_CMPGT ? IEEE_CMP_GT : off == SPE_CMPLT ? IEEE_CMP_LT : IEEE_CMP_EQ);
}

// The instruction's result into *dv (D's 64 bits) or, for compares, the CR
// field into *crf. false: no operation.
bool spe_compute(u32 word, unsigned kind, u64 av, u64 bv, u64 *dv, int *crf, ieee_env *env)
{
	unsigned off = (word & 0x7ff) - kind_base(kind);
	bool cmp = off == SPE_CMPGT || off == SPE_CMPLT || off == SPE_CMPEQ;
	u32 al = (u32)av, bl = (u32)bv, ah = (u32)(av >> 32), bh = (u32)(bv >> 32);
	constexpr u64 HIGH = 0xffffffff00000000ull;
	u32 r;
	if (kind == KIND_SINGLE) {
		if (cmp) {
			*crf = spe_cmp_holds(off, IEEE_SINGLE, al, bl, env) ? 0x4 : 0;
			return true;
		}
		if (off == SPE_CFD_CFS) // efscfd
			r = (u32)ieee_round_to(IEEE_SINGLE, bv, env);
		else if (!single_op(off, al, bl, false, env, &r))
			return false;
		*dv = (*dv & HIGH) | r;
		return true;
	}
	if (kind == KIND_VECTOR) {
		if (cmp) {
			bool h = spe_cmp_holds(off, IEEE_SINGLE, ah, bh, env), l = spe_cmp_holds(off, IEEE_SINGLE, al, bl, env);
			*crf = (h ? 0x8 : 0) | (l ? 0x4 : 0) | ((h || l) ? 0x2 : 0) | ((h && l) ? 0x1 : 0);
			return true;
		}
		u32 rh, rl;
		if (!single_op(off, ah, bh, true, env, &rh) || !single_op(off, al, bl, true, env, &rl))
			return false;
		*dv = ((u64)rh << 32) | rl;
		return true;
	}
	// Double.
	if (cmp) {
		*crf = spe_cmp_holds(off, IEEE_DOUBLE, av, bv, env) ? 0x4 : 0;
		return true;
	}
	if (spe_arith(off, IEEE_DOUBLE, av, bv, env, dv))
		return true;
	switch (off) {
	case SPE_CFD_CFS: // efdcfs
		*dv = ieee_round_to(IEEE_DOUBLE, ieee_widen32(bl), env);
		return true;
	case SPE_CTUIDZ:
	case SPE_CTSIDZ:
		*dv = ieee_to_int(bv, 64, off == SPE_CTSIDZ, 0, IEEE_ROUND_ZERO, env);
		return true;
	}
	if (!spe_to_word(off, bv, false, env, &r))
		return false;
	*dv = (*dv & HIGH) | r;
	return true;
}

// The word at nip, checked to be a primary-opcode-4 instruction.
int spe_fetch(const struct trap_frame *f, u32 *word)
{
	if (copy_from_user(word, uaddr<const u32>(f->nip), 4))
		return -EFAULT;
	if ((*word >> 26) != 4)
		return -EINVAL;
	return 0;
}

inline void cr_field_set(struct trap_frame *f, unsigned field, u32 v)
{
	unsigned shift = 28 - 4 * field;
	f->cr = (f->cr & ~(0xfu << shift)) | (v << shift);
}

// Rounds one truncated result up by a unit in the last place when the
// mode asks for a larger magnitude: toward +infinity for positive values,
// toward -infinity for negative ones.
inline bool grows(u32 high_word, unsigned mode)
{
	bool neg = high_word & SIGN32;
	return mode == IEEE_ROUND_UP ? !neg : mode == IEEE_ROUND_DOWN && neg;
}

} // namespace

extern "C" {

int spe_reissue_erratum;

int spe_insn_class(unsigned long insn)
{
	unsigned op = insn & 0x7ff;
	switch (op) {
	case 640: case 641: case 648: case 649: case 704: case 705: case 712: case 713:
	case 736: case 737: case 744: case 745:
		return SPE_CLASS_AB;
	case 644: case 645: case 646: case 708: case 709: case 710: case 740: case 741: case 742:
		return SPE_CLASS_A;
	case 660: case 661: case 662: case 663: case 664: case 666: case 719: case 721:
	case 724: case 725: case 726: case 727: case 728: case 730: case 746: case 747: case 751:
	case 756: case 757: case 758: case 759: case 760: case 762:
		return SPE_CLASS_B;
	case 652: case 653: case 654: case 716: case 717: case 718: case 748: case 749: case 750:
		return SPE_CLASS_CMP;
	}
	return SPE_CLASS_NONE;
}

int spe_fp_emulate(struct trap_frame *f)
{
	u32 word;
	int err = spe_fetch(f, &word);
	if (err)
		return err;
	if (spe_insn_class(word) == SPE_CLASS_NONE) {
		printk("<3>\nOoops! SPE instruction no type found.");
		printk("<3>\ninst code: %08lx\n", (unsigned long)word);
		return -ENOSYS;
	}
	struct arch_thread_state *t = &current->thread;
	unsigned d = (word >> 21) & 0x1f, a = (word >> 16) & 0x1f, b = (word >> 11) & 0x1f;
	u64 dv = reg64(f, t, d), av = reg64(f, t, a), bv = reg64(f, t, b);
	t->spe_status = trap_hw_spefscr();

	unsigned kind = (word >> 5) & 7;
	if (kind != KIND_VECTOR && kind != KIND_SINGLE && kind != KIND_DOUBLE)
		return -EINVAL;
	ieee_env env = {(ieee_round)(t->spe_status & SPEFSCR_FRMC), 0};
	int crf = -1;
	if (!spe_compute(word, kind, av, bv, &dv, &crf, &env)) {
		if (spe_reissue_erratum) {
			f->nip -= 4; // the caller's advance re-issues it in hardware
			return 0;
		}
		printk("<3>\nOoops! IEEE-754 compliance handler encountered un-supported instruction.\ninst code: %08lx\n",
		       (unsigned long)word);
		return -ENOSYS;
	}
	t->spe_status = (t->spe_status & ~SPEFSCR_STICKY) | sticky_of(env.flags);
	trap_hw_spefscr_write(t->spe_status);
	if (crf >= 0) {
		cr_field_set(f, (word >> 23) & 7, (u32)crf);
	} else {
		t->spe_high[d] = (u32)(dv >> 32);
		f->gpr[d] = (u32)dv;
	}
	return 0;
}

int spe_round_fixup(struct trap_frame *f)
{
	u32 word;
	int err = spe_fetch(f, &word);
	if (err)
		return err;
	if (spe_insn_class(word) == SPE_CLASS_CMP)
		return -ENOSYS;
	struct arch_thread_state *t = &current->thread;
	unsigned d = (word >> 21) & 0x1f, kind = (word >> 5) & 7;
	u32 hi = t->spe_high[d], lo = f->gpr[d];
	t->spe_status = trap_hw_spefscr();
	unsigned mode = t->spe_status & SPEFSCR_FRMC;
	switch (kind) {
	case KIND_SINGLE:
		lo += grows(lo, mode);
		break;
	case KIND_DOUBLE: {
		u64 v = ((u64)hi << 32) | lo;
		v += grows(hi, mode);
		hi = (u32)(v >> 32);
		lo = (u32)v;
		break;
	}
	case KIND_VECTOR:
		lo += grows(lo, mode);
		hi += grows(hi, mode);
		break;
	default:
		return -EINVAL;
	}
	t->spe_high[d] = hi;
	f->gpr[d] = lo;
	return 0;
}
}
