// orvane:host-build
// The classic floating-point instructions, done in software: the e500 core
// has no FPU, so every one of them in a user program arrives here through
// the program check. The registers and FPSCR are the task's (fp_regs,
// fp_status); each operation returns the FPSCR exception bits it raised and
// fp_emulate_insn folds them into FPSCR. Loads and stores touch nothing
// before their user access succeeded.
#include <asm/emulators.h>
#include <asm/fpscr.h>
#include <asm/ieee754.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>

namespace {

constexpr u64 SIGN64 = 1ull << 63;
// What mffs and fctiw leave in the high word of the target.
constexpr u64 FP_HIGH_WORD = 0xfff8000000000000ull;

template <typename T> inline T __user *uaddr(u32 a) { return (T __user *)(unsigned long)a; }

struct fp_insn {
	struct trap_frame *f;
	u64 *fpr;
	u32 fpscr;
	u32 word;
	unsigned d, a, b, c;
};

inline u32 fpscr_of(const struct arch_thread_state *t) { return (u32)t->fp_status; }

u32 fpscr_from_ieee(u32 fl)
{
	u32 r = 0;
	if (fl & IEEE_FLAG_INEXACT)
		r |= FPSCR_XX;
	if (fl & IEEE_FLAG_UNDERFLOW)
		r |= FPSCR_UX;
	if (fl & IEEE_FLAG_OVERFLOW)
		r |= FPSCR_OX;
	if (fl & IEEE_FLAG_DIVZERO)
		r |= FPSCR_ZX;
	if (fl & IEEE_FLAG_INV_SNAN)
		r |= FPSCR_VXSNAN;
	if (fl & IEEE_FLAG_INV_ISI)
		r |= FPSCR_VXISI;
	if (fl & IEEE_FLAG_INV_IDI)
		r |= FPSCR_VXIDI;
	if (fl & IEEE_FLAG_INV_ZDZ)
		r |= FPSCR_VXZDZ;
	if (fl & IEEE_FLAG_INV_IMZ)
		r |= FPSCR_VXIMZ;
	if (fl & IEEE_FLAG_INV_SQRT)
		r |= FPSCR_VXSQRT;
	if (fl & IEEE_FLAG_INV_CVI)
		r |= FPSCR_VXCVI;
	if (fl & IEEE_FLAG_INV_CMP)
		r |= FPSCR_VXVC;
	return r;
}

inline ieee_env env_of(const fp_insn &x) { return {(ieee_round)(x.fpscr & FPSCR_RN), 0}; }

// A result of the given format, kept in double format in the register.
inline u64 as_double(ieee_format fmt, u64 r) { return fmt == IEEE_SINGLE ? ieee_widen32((u32)r) : r; }

// --- loads and stores -----------------------------------------------------------

int fp_load(fp_insn &x, u32 ea, bool single)
{
	u64 v;
	if (single) {
		u32 w;
		if (copy_from_user(&w, uaddr<const u32>(ea), 4))
			return -EFAULT;
		v = ieee_widen32(w); // exact: a signalling NaN stays one
	} else if (copy_from_user(&v, uaddr<const u64>(ea), 8)) {
		return -EFAULT;
	}
	x.fpr[x.d] = v;
	return 0;
}

// stfs rounds to single in the current mode; a store raises no exception.
u32 single_image(const fp_insn &x, u64 v)
{
	if (ieee_is_nan(v))
		return (u32)((v >> 32) & 0x80000000u) | 0x7f800000u | (u32)((v & ((1ull << 52) - 1)) >> 29);
	ieee_env env = env_of(x);
	return (u32)ieee_round_to(IEEE_SINGLE, v, &env);
}

int fp_store(fp_insn &x, u32 ea, bool single)
{
	u64 v = x.fpr[x.d];
	if (single) {
		u32 w = single_image(x, v);
		return copy_to_user(uaddr<u32>(ea), &w, 4) ? -EFAULT : 0;
	}
	return copy_to_user(uaddr<u64>(ea), &v, 8) ? -EFAULT : 0;
}

int fp_stfiwx(fp_insn &x, u32 ea)
{
	u32 w = (u32)x.fpr[x.d];
	return copy_to_user(uaddr<u32>(ea), &w, 4) ? -EFAULT : 0;
}

// --- arithmetic -------------------------------------------------------------------

enum arith_op { OP_DIV, OP_SUB, OP_ADD, OP_SQRT, OP_RES, OP_MUL, OP_RSQRTE, OP_MSUB, OP_MADD, OP_NMSUB, OP_NMADD };

u32 fp_arith(fp_insn &x, arith_op op, ieee_format fmt)
{
	ieee_env env = env_of(x);
	u64 a = x.fpr[x.a], b = x.fpr[x.b], c = x.fpr[x.c], r = 0;
	constexpr u64 ONE = 0x3ff0000000000000ull;
	switch (op) {
	case OP_DIV:
		r = ieee_div(fmt, a, b, &env);
		break;
	case OP_SUB:
		r = ieee_sub(fmt, a, b, &env);
		break;
	case OP_ADD:
		r = ieee_add(fmt, a, b, &env);
		break;
	case OP_SQRT:
		r = ieee_sqrt(fmt, b, &env);
		break;
	case OP_RES: // the estimate is the rounded reciprocal
		r = ieee_div(fmt, ONE, b, &env);
		break;
	case OP_RSQRTE:
		r = ieee_div(fmt, ONE, ieee_sqrt(IEEE_DOUBLE, b, &env), &env);
		break;
	case OP_MUL:
		r = ieee_mul(fmt, a, c, &env);
		break;
	case OP_MSUB:
	case OP_MADD:
	case OP_NMSUB:
	case OP_NMADD: {
		bool sub = op == OP_MSUB || op == OP_NMSUB;
		r = ieee_fma(fmt, a, c, b, sub, &env);
		r = as_double(fmt, r);
		// The negated forms leave a NaN's sign alone.
		if ((op == OP_NMSUB || op == OP_NMADD) && !ieee_is_nan(r))
			r ^= SIGN64;
		x.fpr[x.d] = r;
		return fpscr_from_ieee(env.flags);
	}
	}
	x.fpr[x.d] = as_double(fmt, r);
	return fpscr_from_ieee(env.flags);
}

u32 fp_frsp(fp_insn &x)
{
	ieee_env env = env_of(x);
	x.fpr[x.d] = ieee_widen32((u32)ieee_round_to(IEEE_SINGLE, x.fpr[x.b], &env));
	return fpscr_from_ieee(env.flags);
}

u32 fp_fctiw(fp_insn &x, bool toward_zero)
{
	ieee_env env = env_of(x);
	u64 b = x.fpr[x.b];
	ieee_round mode = toward_zero ? IEEE_ROUND_ZERO : env.mode;
	u32 v = (u32)ieee_to_int(b, 32, true, 0, mode, &env);
	if (ieee_is_nan(b))
		v = 0x80000000u;
	x.fpr[x.d] = FP_HIGH_WORD | v;
	return fpscr_from_ieee(env.flags);
}

u32 fp_fsel(fp_insn &x)
{
	u64 a = x.fpr[x.a];
	bool ge_zero = !ieee_is_nan(a) && (!(a >> 63) || !(a & ~SIGN64));
	x.fpr[x.d] = ge_zero ? x.fpr[x.c] : x.fpr[x.b];
	return 0;
}

u32 fp_compare(fp_insn &x, bool ordered)
{
	ieee_env env = env_of(x);
	u32 c = (u32)ieee_compare(x.fpr[x.a], x.fpr[x.b], ordered, &env);
	unsigned shift = 28 - 4 * ((x.word >> 23) & 7);
	x.f->cr = (x.f->cr & ~(0xfu << shift)) | (c << shift);
	x.fpscr = (x.fpscr & ~FPSCR_FPCC) | (c << 12);
	return fpscr_from_ieee(env.flags);
}

// Bits of FPSCR that only summarise others: never written directly.
constexpr u32 FPSCR_SUMMARY = FPSCR_FEX | FPSCR_VX;

u32 fp_mtfsb(fp_insn &x, bool set)
{
	u32 bit = 0x80000000u >> ((x.word >> 21) & 0x1f);
	if (bit & FPSCR_SUMMARY)
		return 0;
	if (!set) {
		x.fpscr &= ~bit;
		return 0;
	}
	if (bit & FPSCR_EXC_BITS & ~FPSCR_FX)
		return bit; // a raised exception: FX follows
	x.fpscr |= bit;
	return 0;
}

u32 fp_mcrfs(fp_insn &x)
{
	unsigned s = (x.word >> 18) & 7, dsh = 28 - 4 * ((x.word >> 23) & 7);
	u32 field = (x.fpscr >> (28 - 4 * s)) & 0xf;
	x.f->cr = (x.f->cr & ~(0xfu << dsh)) | (field << dsh);
	x.fpscr &= ~(FPSCR_EXC_BITS & (0xf0000000u >> (4 * s)));
	return 0;
}

void fpscr_write_fields(fp_insn &x, u32 fields_mask, u32 value)
{
	fields_mask &= ~FPSCR_SUMMARY;
	x.fpscr = (x.fpscr & ~fields_mask) | (value & fields_mask);
}

u32 fp_mtfsfi(fp_insn &x)
{
	unsigned fld = (x.word >> 23) & 7;
	u32 imm = (x.word >> 12) & 0xf;
	fpscr_write_fields(x, 0xf0000000u >> (4 * fld), imm << (28 - 4 * fld));
	return 0;
}

u32 fp_mtfsf(fp_insn &x)
{
	unsigned fm = (x.word >> 17) & 0xff;
	u32 mask = 0;
	for (unsigned i = 0; i < 8; i++)
		if (fm & (0x80u >> i))
			mask |= 0xf0000000u >> (4 * i);
	fpscr_write_fields(x, mask, (u32)x.fpr[x.b]);
	return 0;
}

// --- decoding ---------------------------------------------------------------------

constexpr int NOT_FP = -ENOSYS;

// Primary 59 and 63 with bit 0x20: the A-form arithmetic by bits 1-5.
int decode_a_form(fp_insn &x, unsigned xo, ieee_format fmt, u32 *r)
{
	switch (xo) {
	case 18:
		*r = fp_arith(x, OP_DIV, fmt);
		return 0;
	case 20:
		*r = fp_arith(x, OP_SUB, fmt);
		return 0;
	case 21:
		*r = fp_arith(x, OP_ADD, fmt);
		return 0;
	case 22:
		*r = fp_arith(x, OP_SQRT, fmt);
		return 0;
	case 25:
		*r = fp_arith(x, OP_MUL, fmt);
		return 0;
	case 28:
		*r = fp_arith(x, OP_MSUB, fmt);
		return 0;
	case 29:
		*r = fp_arith(x, OP_MADD, fmt);
		return 0;
	case 30:
		*r = fp_arith(x, OP_NMSUB, fmt);
		return 0;
	case 31:
		*r = fp_arith(x, OP_NMADD, fmt);
		return 0;
	}
	if (fmt == IEEE_SINGLE && xo == 24) {
		*r = fp_arith(x, OP_RES, fmt);
		return 0;
	}
	if (fmt == IEEE_DOUBLE && xo == 23) {
		*r = fp_fsel(x);
		return 0;
	}
	if (fmt == IEEE_DOUBLE && xo == 26) {
		*r = fp_arith(x, OP_RSQRTE, fmt);
		return 0;
	}
	return NOT_FP;
}

// Primary 63 with bit 0x20 clear: by bits 1-10.
int decode_x_form(fp_insn &x, unsigned xo, u32 *r)
{
	u64 b = x.fpr[x.b];
	switch (xo) {
	case 0:
		*r = fp_compare(x, false);
		return 0;
	case 32:
		*r = fp_compare(x, true);
		return 0;
	case 12:
		*r = fp_frsp(x);
		return 0;
	case 14:
		*r = fp_fctiw(x, false);
		return 0;
	case 15:
		*r = fp_fctiw(x, true);
		return 0;
	case 40:
		x.fpr[x.d] = b ^ SIGN64;
		return 0;
	case 72:
		x.fpr[x.d] = b;
		return 0;
	case 136:
		x.fpr[x.d] = b | SIGN64;
		return 0;
	case 264:
		x.fpr[x.d] = b & ~SIGN64;
		return 0;
	case 38:
		*r = fp_mtfsb(x, true);
		return 0;
	case 70:
		*r = fp_mtfsb(x, false);
		return 0;
	case 64:
		*r = fp_mcrfs(x);
		return 0;
	case 134:
		*r = fp_mtfsfi(x);
		return 0;
	case 583:
		x.fpr[x.d] = FP_HIGH_WORD | x.fpscr;
		return 0;
	case 711:
		*r = fp_mtfsf(x);
		return 0;
	}
	return NOT_FP;
}

// Loads and stores; *update is set for the forms that write the address
// back to rA.
int decode_memory(fp_insn &x, unsigned primary, u32 *ea, bool *update)
{
	struct trap_frame *f = x.f;
	unsigned ra = x.a, rb = x.b;
	int kind; // 0 lfs, 1 lfd, 2 stfs, 3 stfd, 4 stfiwx
	if (primary >= 48 && primary <= 55) {
		kind = (primary - 48) / 2;
		*update = primary & 1;
		*ea = (ra ? f->gpr[ra] : 0) + (u32)(s32)(s16)(x.word & 0xffff);
	} else {
		switch ((x.word >> 1) & 0x3ff) {
		case 535: kind = 0; *update = false; break;
		case 567: kind = 0; *update = true; break;
		case 599: kind = 1; *update = false; break;
		case 631: kind = 1; *update = true; break;
		case 663: kind = 2; *update = false; break;
		case 695: kind = 2; *update = true; break;
		case 727: kind = 3; *update = false; break;
		case 759: kind = 3; *update = true; break;
		case 983: kind = 4; *update = false; break;
		default: return NOT_FP;
		}
		// rA = 0 reads as 0 in the plain indexed forms, as in the D forms.
		*ea = (ra ? f->gpr[ra] : 0) + f->gpr[rb];
	}
	if (*update && ra == 0)
		return NOT_FP; // an invalid form
	switch (kind) {
	case 0:
		return fp_load(x, *ea, true);
	case 1:
		return fp_load(x, *ea, false);
	case 2:
		return fp_store(x, *ea, true);
	case 3:
		return fp_store(x, *ea, false);
	default:
		return fp_stfiwx(x, *ea);
	}
}

} // namespace

extern "C" {

u32 fpscr_apply(u32 fpscr, u32 raised)
{
	if (raised)
		fpscr |= FPSCR_FX | (raised & FPSCR_EXC_BITS);
	if (fpscr & FPSCR_VX_DETAIL)
		fpscr |= FPSCR_VX;
	else
		fpscr &= ~FPSCR_VX;
	bool fex = ((fpscr & FPSCR_VX) && (fpscr & FPSCR_VE)) || ((fpscr & FPSCR_OX) && (fpscr & FPSCR_OE)) ||
		   ((fpscr & FPSCR_UX) && (fpscr & FPSCR_UE)) || ((fpscr & FPSCR_ZX) && (fpscr & FPSCR_ZE)) ||
		   ((fpscr & FPSCR_XX) && (fpscr & FPSCR_XE));
	return fex ? fpscr | FPSCR_FEX : fpscr & ~FPSCR_FEX;
}

int fp_emulate_insn(struct trap_frame *f)
{
	u32 word;
	if (copy_from_user(&word, uaddr<const u32>(f->nip), 4))
		return -EFAULT;
	struct arch_thread_state *t = &current->thread;
	fp_insn x = {f, t->fp_regs, fpscr_of(t), word, (word >> 21) & 0x1f, (word >> 16) & 0x1f,
		     (word >> 11) & 0x1f, (word >> 6) & 0x1f};
	unsigned primary = word >> 26;
	u32 raised = 0, ea = 0;
	bool update = false, arith = false;
	int err;
	u64 old_d = x.fpr[x.d];

	if ((primary >= 48 && primary <= 55) || primary == 31) {
		err = decode_memory(x, primary, &ea, &update);
	} else if (primary == 59) {
		err = decode_a_form(x, (word >> 1) & 0x1f, IEEE_SINGLE, &raised);
		arith = true;
	} else if (primary == 63) {
		if (word & 0x20)
			err = decode_a_form(x, (word >> 1) & 0x1f, IEEE_DOUBLE, &raised);
		else
			err = decode_x_form(x, (word >> 1) & 0x3ff, &raised);
		arith = true;
	} else {
		err = NOT_FP;
	}
	if (err)
		return err;

	// An enabled invalid operation or zero divide leaves the target as it
	// was, for the handler to see the operands.
	if (((raised & FPSCR_VX_DETAIL) && (x.fpscr & FPSCR_VE)) || ((raised & FPSCR_ZX) && (x.fpscr & FPSCR_ZE)))
		x.fpr[x.d] = old_d;
	x.fpscr = fpscr_apply(x.fpscr, raised);
	t->fp_status = (t->fp_status & 0xffffffff00000000ull) | x.fpscr;
	if (arith && (word & 1))
		f->cr = (f->cr & ~0x0f000000u) | ((x.fpscr >> 4) & 0x0f000000u);
	if (x.fpscr & FPSCR_FEX)
		return 1;
	if (update)
		f->gpr[x.a] = ea;
	f->nip += 4;
	return 0;
}
}
