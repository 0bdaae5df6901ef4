// asm/tlb-hw.h (host): a register model of the e500 TLB behind the same
// inline names the board uses, so the TLB code runs unchanged in the unit
// tests. TLB0 is 4-way, 128 sets of 4 KB entries; TLB1 is fully
// associative. Protected (IPROT) entries survive every invalidation.
#pragma once
#include <orvane/types.h>
#include <asm/reg.h>

// Keeps both translation arrays and the MAS registers in one global, host_tlb, and applies each
// operation to them at once. Callers load the MAS fields with tlbhw_mtspr, then tlbhw_we copies
// them into the entry they select; tlbhw_re and a hit in tlbhw_sx fill them from an entry.
// Invalidations clear just the valid bit, 0x80000000 in mas1, and leave the entry's other fields
// in place. host_tlb_reset must run first, since a zero tlb1cfg hides the whole of TLB1.
struct host_tlb_entry {
	u32 mas1, mas2, mas3, mas7;
};

struct host_tlb_model {
	u32 mas0, mas1, mas2, mas3, mas4, mas6, mas7;
	u32 pid, mmucsr0, tlb0cfg, tlb1cfg, l1csr1;
	host_tlb_entry tlb0[128][4];
	host_tlb_entry tlb1[64];
	unsigned writes, flashes, ivaxes, ilxes, icache_invalidates;
	unsigned next_victim; // TLB0's round-robin way
};

inline host_tlb_model host_tlb;

// tlb1_entries must not exceed 64, the length of the tlb1 array, because walks and selection rely
// on the count in the low 12 bits of tlb1cfg.
static inline void host_tlb_reset(unsigned tlb1_entries, unsigned max_tsize_pow4)
{
	host_tlb = host_tlb_model{};
	host_tlb.tlb0cfg = 512;
	host_tlb.tlb1cfg = (max_tsize_pow4 << 16) | tlb1_entries;
}

static inline unsigned long host_tlb_entry_size(const host_tlb_entry &e)
{
	// The five-bit size field counts doublings from 1 KB: a value of 2 gives 1 << 12, a 4 KB page.
	return 1UL << (((e.mas1 >> 7) & 0x1f) + 10);
}
static inline bool host_tlb_covers(const host_tlb_entry &e, unsigned long ea)
{
	unsigned long sz = host_tlb_entry_size(e);
	unsigned long base = e.mas2 & ~(sz - 1) & 0xffffffffUL;
	return (e.mas1 & 0x80000000) && ea >= base && ea - base < sz;
}
static inline u32 host_tlb_tid(const host_tlb_entry &e) { return (e.mas1 >> 16) & 0x3fff; }
static inline bool host_tlb_protected(const host_tlb_entry &e) { return e.mas1 & 0x40000000; }

template <typename F> static inline void host_tlb_each(F f)
{
	for (unsigned s = 0; s < 128; s++)
		for (unsigned w = 0; w < 4; w++)
			f(host_tlb.tlb0[s][w], 0u, s * 4 + w);
	for (unsigned i = 0; i < (host_tlb.tlb1cfg & 0xfff); i++)
		f(host_tlb.tlb1[i], 1u, i);
}

static inline void host_tlb_flash(bool tlb0, bool tlb1)
{
	host_tlb.flashes++;
	host_tlb_each([&](host_tlb_entry &e, unsigned sel, unsigned) {
		if (((sel == 0 && tlb0) || (sel == 1 && tlb1)) && !host_tlb_protected(e))
			e.mas1 &= ~0x80000000u;
	});
}

template <unsigned spr> static inline void tlbhw_mtspr(u32 v)
{
	switch (spr) {
	case SPRN_MAS0: host_tlb.mas0 = v; break;
	case SPRN_MAS1: host_tlb.mas1 = v; break;
	case SPRN_MAS2: host_tlb.mas2 = v; break;
	case SPRN_MAS3: host_tlb.mas3 = v; break;
	case SPRN_MAS4: host_tlb.mas4 = v; break;
	case SPRN_MAS6: host_tlb.mas6 = v; break;
	case SPRN_MAS7: host_tlb.mas7 = v; break;
	case SPRN_PID: host_tlb.pid = v; break;
	// The invalidate bit is counted but not stored, so a caller that polls it sees the flash
	// finished.
	case SPRN_L1CSR1: host_tlb.l1csr1 = v & ~L1CSR1_ICFI; if (v & L1CSR1_ICFI) host_tlb.icache_invalidates++; break;
	case SPRN_MMUCSR0: host_tlb_flash(v & 0x4, v & 0x2); host_tlb.mmucsr0 = 0; break;
	default: break;
	}
}
template <unsigned spr> static inline u32 tlbhw_mfspr()
{
	switch (spr) {
	case SPRN_MAS0: return host_tlb.mas0;
	case SPRN_MAS1: return host_tlb.mas1;
	case SPRN_MAS2: return host_tlb.mas2;
	case SPRN_MAS3: return host_tlb.mas3;
	case SPRN_MAS4: return host_tlb.mas4;
	case SPRN_MAS6: return host_tlb.mas6;
	case SPRN_MAS7: return host_tlb.mas7;
	case SPRN_PID: return host_tlb.pid;
	case SPRN_L1CSR1: return host_tlb.l1csr1;
	case SPRN_MMUCSR0: return host_tlb.mmucsr0;
	case SPRN_TLB0CFG: return host_tlb.tlb0cfg;
	case SPRN_TLB1CFG: return host_tlb.tlb1cfg;
	default: return 0;
	}
}

// An index past the configured TLB1 size gives null: tlbhw_we then only counts the write and
// tlbhw_re leaves the MAS registers alone. TLB0 takes its set from the address, so mas2 0x12345000
// selects set 0x45.
static inline host_tlb_entry *host_tlb_selected()
{
	unsigned esel = (host_tlb.mas0 >> 16) & 0xfff;
	if (host_tlb.mas0 & 0x10000000)
		return esel < (host_tlb.tlb1cfg & 0xfff) ? &host_tlb.tlb1[esel] : nullptr;
	return &host_tlb.tlb0[(host_tlb.mas2 >> 12) & 127][esel & 3];
}

static inline void tlbhw_we()
{
	host_tlb_entry *e = host_tlb_selected();
	host_tlb.writes++;
	if (e)
		*e = {host_tlb.mas1, host_tlb.mas2, host_tlb.mas3, host_tlb.mas7};
}
static inline void tlbhw_re()
{
	if (host_tlb_entry *e = host_tlb_selected()) {
		host_tlb.mas1 = e->mas1;
		host_tlb.mas2 = e->mas2;
		host_tlb.mas3 = e->mas3;
		host_tlb.mas7 = e->mas7;
	}
}
static inline void tlbhw_sx(unsigned long ea)
{
	u32 pid = (host_tlb.mas6 >> 16) & 0xff, as = host_tlb.mas6 & 1;
	bool hit = false;
	host_tlb_each([&](host_tlb_entry &e, unsigned sel, unsigned idx) {
		// The walk cannot stop early, so hit makes the first match win, with TLB0 walked before
		// TLB1.
		if (hit || !host_tlb_covers(e, ea) || ((e.mas1 >> 12) & 1) != as)
			return;
		// An entry with TID 0 matches whatever PID is searched for.
		if (host_tlb_tid(e) != 0 && host_tlb_tid(e) != pid)
			return;
		hit = true;
		// The flat index becomes a way again; with the set taken from mas2, a following tlbhw_we
		// rewrites the entry found.
		host_tlb.mas0 = (sel << 28) | ((sel ? idx : idx % 4) << 16);
		host_tlb.mas1 = e.mas1;
		host_tlb.mas2 = e.mas2;
		host_tlb.mas3 = e.mas3;
		host_tlb.mas7 = e.mas7;
	});
	if (!hit) {
		// A miss fills MAS0 from MAS4's default array and, for TLB0, the
		// next victim's way.
		unsigned nv = host_tlb.next_victim;
		host_tlb.next_victim = (nv + 1) & 3;
		host_tlb.mas0 = (host_tlb.mas4 & 0x30000000) | (nv << 16) | host_tlb.next_victim;
		// The clear valid bit tells the caller of the miss. mas2 keeps its old value, so it must
		// be set before a TLB0 write.
		host_tlb.mas1 = 0;
	}
}
// Low bits of ea are flags: 0x8 picks TLB1 and 0x4 drops everything unprotected there, so 0xc
// empties TLB1 of such entries. The PID is not compared.
static inline void tlbhw_ivax(unsigned long ea)
{
	bool tlb1 = ea & 0x8, all = ea & 0x4;
	host_tlb.ivaxes++;
	host_tlb_each([&](host_tlb_entry &e, unsigned sel, unsigned) {
		if (sel != (unsigned)tlb1 || host_tlb_protected(e))
			return;
		if (all || host_tlb_covers(e, ea & ~0xfffUL))
			e.mas1 &= ~0x80000000u;
	});
}
template <typename F> static inline void host_tlb_ilx(F match)
{
	host_tlb.ilxes++;
	host_tlb_each([&](host_tlb_entry &e, unsigned, unsigned) {
		if (!host_tlb_protected(e) && match(e))
			e.mas1 &= ~0x80000000u;
	});
}
static inline void tlbhw_ilx_all() { host_tlb_ilx([](const host_tlb_entry &) { return true; }); }
// The match is exact, so unlike in tlbhw_sx, TID 0 entries stay unless the PID in mas6 is 0.
static inline void tlbhw_ilx_pid()
{
	u32 pid = (host_tlb.mas6 >> 16) & 0xff;
	host_tlb_ilx([&](const host_tlb_entry &e) { return host_tlb_tid(e) == pid; });
}
static inline void tlbhw_ilx_va(unsigned long ea)
{
	u32 pid = (host_tlb.mas6 >> 16) & 0xff;
	host_tlb_ilx([&](const host_tlb_entry &e) { return host_tlb_tid(e) == pid && host_tlb_covers(e, ea); });
}
static inline void tlbhw_tlbsync() {}
static inline void tlbhw_sync() {}
static inline void tlbhw_icache_invalidate() { tlbhw_mtspr<SPRN_L1CSR1>(host_tlb.l1csr1 | L1CSR1_ICFI); }
