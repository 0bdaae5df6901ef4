// orvane:host-build
// User instructions the e500 core lacks or traps on, done in the kernel:
// mfpvr, dcba, mcrxr, the string moves, popcntb and isel. The instruction
// and every operand byte go through the user-access routines, so a bad
// address is -EFAULT (a SIGSEGV for the task), never an oops. Also the
// choice of the SIGFPE code from an FP or SPE status word.
#include <asm/traps.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/trap-hw.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/signal.h>
#include <orvane/errno.h>

namespace {

constexpr u32 OP_MFPVR = 0x7c1f42a6, MASK_MFPVR = 0xfc1fffff;
constexpr u32 OP_DCBA = 0x7c0005ec, OP_MCRXR = 0x7c000400, OP_POPCNTB = 0x7c0000f4;
constexpr u32 MASK_X = 0xfc0007fe;
constexpr u32 OP_STRING = 0x7c00042a, MASK_STRING = 0xfc00067e;
constexpr u32 OP_LSWX = 0x7c00042a, OP_LSWI = 0x7c0004aa, OP_STSWX = 0x7c00052a, OP_STSWI = 0x7c0005aa;
constexpr u32 OP_ISEL = 0x7c00001e, MASK_ISEL = 0xfc00003e;

inline unsigned rd_field(u32 w) { return (w >> 21) & 0x1f; }
inline unsigned ra_field(u32 w) { return (w >> 16) & 0x1f; }
inline unsigned rb_field(u32 w) { return (w >> 11) & 0x1f; }

template <typename T> inline T __user *uaddr(u32 a) { return (T __user *)(unsigned long)a; }

// lswx, lswi, stswx, stswi. Loads build the registers in a copy, so a
// fault half-way leaves the task's registers as they were.
int emulate_string(struct trap_frame *f, u32 word)
{
	u32 op = word & MASK_X;
	bool indexed = op == OP_LSWX || op == OP_STSWX;
	bool load = op == OP_LSWX || op == OP_LSWI;
	if (op != OP_LSWX && op != OP_LSWI && op != OP_STSWX && op != OP_STSWI)
		return -EINVAL;
	unsigned rt = rd_field(word), ra = ra_field(word), rb = rb_field(word);
	if (op == OP_LSWX && (rt == ra || rt == rb))
		return -EINVAL;
	u32 ea = ra ? f->gpr[ra] : 0;
	u32 nb;
	if (indexed) {
		ea += f->gpr[rb];
		nb = f->xer & 0x7f;
	} else {
		nb = rb ? rb : 32;
	}
	u32 regs[32];
	__builtin_memcpy(regs, f->gpr, sizeof(regs));
	for (u32 i = 0; i < nb; i++, ea++) {
		unsigned shift = 24 - 8 * (i % 4);
		u8 byte;
		if (load) {
			if (copy_from_user(&byte, uaddr<const u8>(ea), 1))
				return -EFAULT;
			if (i % 4 == 0)
				regs[rt] = 0;
			regs[rt] |= (u32)byte << shift;
		} else {
			byte = (u8)(regs[rt] >> shift);
			if (copy_to_user(uaddr<u8>(ea), &byte, 1))
				return -EFAULT;
		}
		if (i % 4 == 3)
			rt = (rt + 1) & 31;
	}
	if (load)
		__builtin_memcpy(f->gpr, regs, sizeof(regs));
	return 0;
}

u32 bytes_popcount(u32 v)
{
	u32 out = 0;
	for (unsigned b = 0; b < 4; b++)
		out |= (u32)__builtin_popcount((v >> (8 * b)) & 0xff) << (8 * b);
	return out;
}

} // namespace

extern "C" {

int emulate_instruction(struct trap_frame *f)
{
	if (!frame_is_full(f))
		printk(KERN_CRIT "%s: partial register set\n", "emulate_instruction");
	u32 word;
	if (copy_from_user(&word, uaddr<const u32>(f->nip), 4))
		return -EFAULT;

	if ((word & MASK_MFPVR) == OP_MFPVR) {
		f->gpr[rd_field(word)] = trap_hw_pvr();
		return 0;
	}
	if ((word & MASK_X) == OP_DCBA)
		return 0;
	if ((word & MASK_X) == OP_MCRXR) {
		unsigned shift = 4 * ((word >> 23) & 7);
		f->cr = (f->cr & ~(0xf0000000u >> shift)) | ((f->xer & 0xf0000000u) >> shift);
		f->xer &= 0x0fffffffu;
		return 0;
	}
	if ((word & MASK_STRING) == OP_STRING)
		return emulate_string(f, word);
	if ((word & MASK_X) == OP_POPCNTB) {
		f->gpr[ra_field(word)] = bytes_popcount(f->gpr[rd_field(word)]);
		return 0;
	}
	if ((word & MASK_ISEL) == OP_ISEL) {
		unsigned bc = (word >> 6) & 0x1f, ra = ra_field(word);
		bool set = (f->cr >> (31 - bc)) & 1;
		f->gpr[rd_field(word)] = set ? (ra ? f->gpr[ra] : 0) : f->gpr[rb_field(word)];
		return 0;
	}
	return -EINVAL;
}

int fp_status_signal_code(u32 fpscr)
{
	static constexpr struct {
		u32 status, enable;
		int code;
	} order[] = {
		{0x20000000, 0x80, FPE_FLTINV},
		{0x10000000, 0x40, FPE_FLTOVF},
		{0x08000000, 0x20, FPE_FLTUND},
		{0x04000000, 0x10, FPE_FLTDIV},
		{0x02000000, 0x08, FPE_FLTRES},
	};
	for (const auto &o : order)
		if ((fpscr & o.status) && (fpscr & o.enable))
			return SI_CLASS_FAULT | o.code;
	return 0;
}

int spe_status_signal_code(u32 spefscr, u32 mode)
{
	static constexpr struct {
		u32 status, mode;
		int code;
	} order[] = {
		{0x100, PR_FP_EXC_OVF, FPE_FLTOVF},
		{0x200, PR_FP_EXC_UND, FPE_FLTUND},
		{0x400, PR_FP_EXC_DIV, FPE_FLTDIV},
		{0x800, PR_FP_EXC_INV, FPE_FLTINV},
		{0x3000, PR_FP_EXC_RES, FPE_FLTRES},
	};
	for (const auto &o : order)
		if ((spefscr & o.status) && (mode & o.mode))
			return SI_CLASS_FAULT | o.code;
	return 0;
}
}
