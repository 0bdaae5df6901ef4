// orvane:host-build
// Unaligned accesses the e500 refuses (multiple and string moves, reserved
// loads, SPE doubleword loads and stores, dcbz on uncached memory), done
// byte by byte in software at the frame's DEAR. User memory is reached only
// through the user-access routines, so a bad address is -EFAULT, never an
// oops. Loads gather every byte before a register changes: a fault leaves
// the registers as they were.
#include <asm/align.h>
#include <asm/emulators.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/reg.h>
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>

namespace {

struct align_entry {
	u8 len;
	u8 flags;
	u32 match; // the instruction's opcode fields; 0 for an empty entry
};

struct align_row {
	u8 index;
	align_entry entry;
};

constexpr u32 D(u32 p) { return p << 26; }
constexpr u32 DS(u32 p, u32 sub) { return p << 26 | sub; }
constexpr u32 X(u32 xo) { return 31u << 26 | xo << 1; }

// The entries of the table align_index indexes. Several words share an
// index (lwarx and lwz, for one), so each entry also names the one
// instruction it stands for.
constexpr align_row align_rows[] = {
	{0, {4, 0x00, D(32)}},       // lwz
	{2, {4, 0x01, D(36)}},       // stw
	{4, {2, 0x00, D(40)}},       // lhz
	{5, {2, 0x02, D(42)}},       // lha
	{6, {2, 0x01, D(44)}},       // sth
	{7, {4, 0x10, D(46)}},       // lmw
	{8, {4, 0x44, D(48)}},       // lfs
	{9, {8, 0x04, D(50)}},       // lfd
	{10, {4, 0x45, D(52)}},      // stfs
	{11, {8, 0x05, D(54)}},      // stfd
	{13, {8, 0x00, DS(58, 0)}},  // ld
	{15, {8, 0x01, DS(62, 0)}},  // std
	{16, {4, 0x08, D(33)}},      // lwzu
	{18, {4, 0x09, D(37)}},      // stwu
	{20, {2, 0x08, D(41)}},      // lhzu
	{21, {2, 0x0a, D(43)}},      // lhau
	{22, {2, 0x09, D(45)}},      // sthu
	{23, {4, 0x11, D(47)}},      // stmw
	{24, {4, 0x4c, D(49)}},      // lfsu
	{25, {8, 0x0c, D(51)}},      // lfdu
	{26, {4, 0x4d, D(53)}},      // stfsu
	{27, {8, 0x0d, D(55)}},      // stfdu
	{28, {16, 0x04, DS(57, 0)}}, // lfdp
	{30, {16, 0x05, DS(61, 0)}}, // stfdp
	{32, {8, 0x00, X(21)}},      // ldx
	{34, {8, 0x01, X(149)}},     // stdx
	{37, {4, 0x02, X(341)}},     // lwax
	{40, {4, 0xd0, X(533)}},     // lswx
	{41, {4, 0x90, X(597)}},     // lswi
	{42, {4, 0xd1, X(661)}},     // stswx
	{43, {4, 0x91, X(725)}},     // stswi
	{45, {8, 0x08, DS(58, 1)}},  // ldu
	{47, {8, 0x09, DS(62, 1)}},  // stdu
	{48, {8, 0x08, X(53)}},      // ldux
	{50, {8, 0x09, X(181)}},     // stdux
	{53, {4, 0x0a, X(373)}},     // lwaux
	{72, {4, 0x20, X(534)}},     // lwbrx
	{74, {4, 0x21, X(662)}},     // stwbrx
	{76, {2, 0x20, X(790)}},     // lhbrx
	{77, {4, 0x02, DS(58, 2)}},  // lwa
	{78, {2, 0x21, X(918)}},     // sthbrx
	{95, {0, 0x81, X(1014)}},    // dcbz
	{96, {4, 0x00, X(23)}},      // lwzx
	{98, {4, 0x01, X(151)}},     // stwx
	{100, {2, 0x00, X(279)}},    // lhzx
	{101, {2, 0x02, X(343)}},    // lhax
	{102, {2, 0x01, X(407)}},    // sthx
	{104, {4, 0x44, X(535)}},    // lfsx
	{105, {8, 0x04, X(599)}},    // lfdx
	{106, {4, 0x45, X(663)}},    // stfsx
	{107, {8, 0x05, X(727)}},    // stfdx
	{108, {16, 0x04, X(791)}},   // lfdpx
	{109, {4, 0x06, X(855)}},    // lfiwax
	{110, {16, 0x05, X(919)}},   // stfdpx
	{111, {4, 0x05, X(983)}},    // stfiwx
	{112, {4, 0x08, X(55)}},     // lwzux
	{114, {4, 0x09, X(183)}},    // stwux
	{116, {2, 0x08, X(311)}},    // lhzux
	{117, {2, 0x0a, X(375)}},    // lhaux
	{118, {2, 0x09, X(439)}},    // sthux
	{120, {4, 0x4c, X(567)}},    // lfsux
	{121, {8, 0x0c, X(631)}},    // lfdux
	{122, {4, 0x4d, X(695)}},    // stfsux
	{123, {8, 0x0d, X(759)}},    // stfdux
	{125, {4, 0x04, X(867)}},    // word into an FP register
};

struct spe_entry {
	u8 len;
	u8 flags;
};

struct spe_row {
	u8 index;
	spe_entry entry;
};

// The entries of the SPE table, indexed by (insn >> 1) & 0x1f; each covers
// the form and its indexed form.
constexpr spe_row spe_rows[] = {
	{0, {8, 0x80}},  // evldd
	{1, {8, 0x40}},  // evldw
	{2, {8, 0x00}},  // evldh
	{4, {2, 0x00}},  // evlhhesplat
	{6, {2, 0x00}},  // evlhhousplat
	{7, {2, 0x02}},  // evlhhossplat
	{8, {4, 0x00}},  // evlwhe
	{10, {4, 0x00}}, // evlwhou
	{11, {4, 0x02}}, // evlwhos
	{12, {4, 0x40}}, // evlwwsplat
	{14, {4, 0x00}}, // evlwhsplat
	{16, {8, 0x81}}, // evstdd
	{17, {8, 0x41}}, // evstdw
	{18, {8, 0x01}}, // evstdh
	{24, {4, 0x01}}, // evstwhe
	{26, {4, 0x01}}, // evstwho
	{28, {4, 0x41}}, // evstwwe
	{30, {4, 0x41}}, // evstwwo
};

template <typename Entry, unsigned N> struct table {
	Entry e[N];
};

template <typename Entry, unsigned N, typename Row, unsigned M> constexpr table<Entry, N> build(const Row (&rows)[M])
{
	table<Entry, N> t{};
	for (const Row &r : rows)
		t.e[r.index] = r.entry;
	return t;
}

constinit const table<align_entry, 128> align_table = build<align_entry, 128>(align_rows);
constinit const table<spe_entry, 32> spe_align_table = build<spe_entry, 32>(spe_rows);

constexpr u32 SPE_LDST_MASK = 0xfc0007c0u, SPE_LDST = 0x10000300u; // opcode 4, extended 0x300-0x33f

inline unsigned reg_field(u32 insn) { return (insn >> 21) & 0x1f; }
inline unsigned base_field(u32 insn) { return (insn >> 16) & 0x1f; }

inline u32 sext16(u32 v) { return (u32)(s32)(s16)(u16)v; }
inline u32 swab16(u32 v) { return (v >> 8 & 0xff) | (v & 0xff) << 8; }
inline u32 swab32(u32 v) { return v >> 24 | (v >> 8 & 0xff00) | (v & 0xff00) << 8 | v << 24; }

// The bytes at a user address (checked against the user limit) or, for a
// kernel-mode fault, at a kernel address: 0 or -EFAULT.
int mem_read(bool user, u32 addr, void *buf, unsigned n)
{
	if (user)
		return copy_from_user(buf, (const void __user *)(unsigned long)addr, n) ? -EFAULT : 0;
	return probe_kernel_read(buf, (const void *)(unsigned long)addr, n) ? -EFAULT : 0;
}

int mem_write(bool user, u32 addr, const void *buf, unsigned n)
{
	if (user)
		return copy_to_user((void __user *)(unsigned long)addr, buf, n) ? -EFAULT : 0;
	return probe_kernel_write((void *)(unsigned long)addr, buf, n) ? -EFAULT : 0;
}

// An access of len bytes at addr stays at or below the user limit (the
// user-access routines check the same before they touch a byte).
bool below_user_limit(u32 addr, unsigned len)
{
	return access_ok((const void __user *)(unsigned long)addr, len);
}

// Memory order is most significant byte first; len is 2, 4 or 8.
void to_bytes(u8 *b, unsigned len, u32 hi, u32 lo)
{
	if (len == 8) {
		to_bytes(b, 4, 0, hi);
		to_bytes(b + 4, 4, 0, lo);
		return;
	}
	for (unsigned i = 0; i < len; i++)
		b[i] = (u8)(lo >> (8 * (len - 1 - i)));
}

void from_bytes(const u8 *b, unsigned len, u32 *hi, u32 *lo)
{
	*hi = 0;
	*lo = 0;
	if (len == 8) {
		u32 ignored;
		from_bytes(b, 4, &ignored, hi);
		from_bytes(b + 4, 4, &ignored, lo);
		return;
	}
	for (unsigned i = 0; i < len; i++)
		*lo = *lo << 8 | b[i];
}

int fix_spe(struct trap_frame *f, u32 insn, const struct align_form &form)
{
	u32 addr = f->dear;
	unsigned r = reg_field(insn);
	spe_state_sync(current);
	struct arch_thread_state *t = &current->thread;
	u32 h = t->spe_high[r], l = f->gpr[r];
	u8 buf[8];

	if (form.flags & SPE_ALIGN_ST) {
		u32 hi, lo;
		switch (form.index) {
		case 16:
		case 17:
		case 18:
			hi = h, lo = l;
			break;
		case 24:
			hi = 0, lo = (h & 0xffff0000u) | (l >> 16);
			break;
		case 26:
			hi = 0, lo = (h << 16) | (l & 0xffff);
			break;
		case 28:
			hi = 0, lo = h;
			break;
		case 30:
			hi = 0, lo = l;
			break;
		default:
			return -EINVAL;
		}
		to_bytes(buf, form.len, hi, lo);
		return mem_write(true, addr, buf, form.len) ? -EFAULT : 1;
	}

	u32 hi = 0, v = 0;
	if (form.len == 2 || form.len == 4 || form.len == 8) {
		if (mem_read(true, addr, buf, form.len))
			return -EFAULT;
		from_bytes(buf, form.len, &hi, &v);
	}
	switch (form.index) {
	case 0:
	case 1:
	case 2:
		h = hi, l = v;
		break;
	case 4:
		h = l = v << 16;
		break;
	case 6:
	case 7:
		h = l = v;
		break;
	case 8:
		h = v & 0xffff0000u, l = v << 16;
		break;
	case 10:
	case 11:
		h = v >> 16, l = v & 0xffff;
		break;
	case 12:
		h = l = v;
		break;
	case 14:
		h = (v >> 16) * 0x10001u, l = (v & 0xffff) * 0x10001u;
		break;
	default:
		return -EINVAL;
	}
	if (form.flags & SPE_ALIGN_SE) {
		h = sext16(h);
		l = sext16(l);
	}
	t->spe_high[r] = h;
	f->gpr[r] = l;
	return 1;
}

// lmw, stmw and the string moves. The bytes run from gpr[R] on, wrapping
// from r31 to r0.
int fix_multiple(struct trap_frame *f, u32 insn, const struct align_form &form)
{
	if (!user_mode(f) || form.len > 4)
		return 0;
	unsigned r = reg_field(insn), count;
	if (!(form.flags & ALIGN_STR)) {
		count = (32 - r) * 4;
	} else if (form.flags & ALIGN_S) {
		count = f->xer & 0x7f;
		if (!count)
			return 1;
	} else {
		count = (insn >> 11) & 0x1f;
		if (!count)
			count = 32;
	}
	u32 addr = f->dear;
	bool reversed = form.flags & ALIGN_SW;
	u8 buf[128];
	u32 regs[32];
	__builtin_memcpy(regs, f->gpr, sizeof(regs));
	auto shift_of = [reversed](unsigned i) { return reversed ? 8 * (i % 4) : 24 - 8 * (i % 4); };

	if (form.flags & ALIGN_ST) {
		for (unsigned i = 0; i < count; i++)
			buf[i] = (u8)(regs[(r + i / 4) % 32] >> shift_of(i));
		return mem_write(true, addr, buf, count) ? -EFAULT : 1;
	}
	if (mem_read(true, addr, buf, count))
		return -EFAULT;
	for (unsigned i = 0; i < count; i++) {
		u32 &reg = regs[(r + i / 4) % 32];
		if (i % 4 == 0)
			reg = 0;
		reg |= (u32)buf[i] << shift_of(i);
	}
	__builtin_memcpy(f->gpr, regs, sizeof(regs));
	return 1;
}

// lfdp, stfdp and their indexed forms: two FP registers, R even.
int fix_fp_pair(struct trap_frame *f, u32 insn, const struct align_form &form)
{
	unsigned r = reg_field(insn);
	if (r & 1)
		return 0;
	u64 *fpr = current->thread.fp_regs;
	bool reversed = form.flags & ALIGN_SW;
	u8 buf[16];
	if (form.flags & ALIGN_ST) {
		for (unsigned i = 0; i < 16; i++) {
			unsigned byte = reversed ? i % 8 : 7 - i % 8;
			buf[i] = (u8)(fpr[r + i / 8] >> (8 * byte));
		}
		return mem_write(true, f->dear, buf, 16) ? -EFAULT : 1;
	}
	if (mem_read(true, f->dear, buf, 16))
		return -EFAULT;
	u64 v[2] = {0, 0};
	for (unsigned i = 0; i < 16; i++) {
		unsigned byte = reversed ? i % 8 : 7 - i % 8;
		v[i / 8] |= (u64)buf[i] << (8 * byte);
	}
	fpr[r] = v[0];
	fpr[r + 1] = v[1];
	return 1;
}

int fix_table_form(struct trap_frame *f, u32 insn, struct align_form form)
{
	bool user = user_mode(f);
	u32 addr = f->dear;
	if (form.len == 0 && form.flags == ALIGN_DCBZ) {
		static constexpr u8 zeros[32] = {};
		addr &= ~31u;
		return mem_write(user, addr, zeros, 32) ? -EFAULT : 1;
	}
	if (form.len == 0)
		return 0;
	if (f->msr & MSR_LE)
		form.flags ^= ALIGN_SW;
	if (form.flags & ALIGN_M)
		return fix_multiple(f, insn, form);

	unsigned r = reg_field(insn), len = form.len;
	bool fp = form.flags & ALIGN_F;
	u64 *fpr = current->thread.fp_regs;
	if (fp) {
		if (!user)
			return 0;
		fp_state_sync(current);
		// No single/double conversion here: those take the signal.
		if (form.flags & ALIGN_S)
			return 0;
		if (len == 16)
			return fix_fp_pair(f, insn, form);
	}
	if (len != 2 && len != 4 && len != 8)
		return 0;

	u8 buf[8];
	u32 hi = 0, lo = 0;
	if (form.flags & ALIGN_ST) {
		if (fp)
			hi = (u32)(fpr[r] >> 32), lo = (u32)fpr[r];
		else
			lo = f->gpr[r];
	} else {
		if (mem_read(user, addr, buf, len))
			return -EFAULT;
		from_bytes(buf, len, &hi, &lo);
	}
	if (form.flags & ALIGN_SW) {
		if (len == 2) {
			lo = (lo & 0xffff0000u) | swab16(lo);
		} else if (len == 4) {
			lo = swab32(lo);
		} else {
			u32 t = swab32(hi);
			hi = swab32(lo);
			lo = t;
		}
	}
	if (form.flags & ALIGN_SE) {
		if (len == 2)
			lo = sext16(lo);
		hi = (lo & 0x80000000u) ? 0xffffffffu : 0;
	}
	if (form.flags & ALIGN_ST) {
		to_bytes(buf, len, hi, lo);
		if (mem_write(user, addr, buf, len))
			return -EFAULT;
	} else if (fp) {
		fpr[r] = (u64)hi << 32 | lo;
	} else {
		f->gpr[r] = lo;
	}
	if (form.flags & ALIGN_U)
		f->gpr[base_field(insn)] = addr;
	return 1;
}

} // namespace

extern "C" {

unsigned align_index(u32 insn)
{
	u32 p = insn >> 26;
	if (p == 31) {
		u32 xo = (insn >> 1) & 0x3ff;
		return ((xo & 3) << 5) | (((xo >> 5) & 1) << 4) | ((xo >> 6) & 0xf);
	}
	unsigned index = ((p & 1) << 4) | ((p >> 1) & 0xf);
	if (p > 55)
		index |= (insn & 3) << 5;
	return index;
}

int align_decode(u32 insn, struct align_form *form)
{
	u32 p = insn >> 26;
	if (p == 4) {
		unsigned index = (insn >> 1) & 0x1f;
		const spe_entry &e = spe_align_table.e[index];
		if ((insn & SPE_LDST_MASK) != SPE_LDST || !e.len)
			return -EINVAL;
		*form = {(u8)index, e.len, e.flags, 1};
		return 0;
	}
	unsigned index = align_index(insn);
	const align_entry &e = align_table.e[index];
	u32 mask = p == 31 ? 0xfc0007feu : p > 55 ? 0xfc000003u : 0xfc000000u;
	if (!e.match || (insn & mask) != e.match)
		return -EINVAL;
	*form = {(u8)index, e.len, e.flags, 0};
	return 0;
}

int fix_alignment(struct trap_frame *f)
{
	if (!frame_is_full(f))
		printk(KERN_CRIT "%s: partial register set\n", "fix_alignment");
	bool user = user_mode(f);
	u32 insn;
	if (mem_read(user, f->nip, &insn, 4))
		return -EFAULT;

	struct align_form form;
	bool decoded = align_decode(insn, &form) == 0;
	if (insn >> 26 == 4) {
		if (!user)
			return 0;
		if (!decoded)
			return below_user_limit(f->dear, 0) ? -EINVAL : -EFAULT;
		return fix_spe(f, insn, form);
	}
	if (!decoded)
		return 0;
	return fix_table_form(f, insn, form);
}
}
