// The OHCI register and schedule model (see ohci_model.h), and the DMA
// memory of the tests: pools and coherent buffers from one low arena.
#include "ohci_model.h"
#include <sys/mman.h>
#include <cstring>
#include <cstdlib>
#include "fake_delay.h"
#include <orvane/dmapool.h>
#include <asm/dma-mapping.h>

OhciModel *model;

static uint8_t *arena;
static size_t arena_used;
static const size_t ARENA_SIZE = 64 << 20;

void *model_dma_alloc(size_t size, size_t align, uint64_t *bus)
{
	if (!arena) {
		arena = (uint8_t *)mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
					-1, 0);
		if (arena == MAP_FAILED)
			abort();
	}
	if (align < 16)
		align = 16;
	arena_used = (arena_used + align - 1) & ~(align - 1);
	if (arena_used + size > ARENA_SIZE)
		return nullptr;
	void *p = arena + arena_used;
	arena_used += size;
	memset(p, 0x5a, size);
	*bus = (uint64_t)(uintptr_t)p;
	return p;
}

extern "C" {
// Blocks are never reused: a stale bus address still points at memory the
// test can inspect, and a freed TD that the driver touches shows as 0x6b.
struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align, size_t)
{
	struct dma_pool *pool = (struct dma_pool *)calloc(1, sizeof(*pool));
	strncpy(pool->name, name, sizeof(pool->name) - 1);
	pool->dev = dev;
	pool->block_size = (u32)size;
	pool->chunk_size = (u32)align;
	return pool;
}
void *dma_pool_alloc(struct dma_pool *pool, gfp_t, u64 *handle)
{
	return model_dma_alloc(pool->block_size, pool->chunk_size, handle);
}
void dma_pool_free(struct dma_pool *pool, void *vaddr, u64) { memset(vaddr, 0x6b, pool->block_size); }
void dma_pool_destroy(struct dma_pool *pool) { free(pool); }
struct dma_pool *dmam_pool_create(const char *name, struct device *dev, size_t size, size_t align, size_t b)
{
	return dma_pool_create(name, dev, size, align, b);
}
void dmam_pool_destroy(struct dma_pool *pool) { dma_pool_destroy(pool); }
}

uint32_t OhciModel::rd(unsigned off) const
{
	uint32_t v = regs[off / 4];
	return be_regs ? be32_to_cpu(v) : le32_to_cpu(v);
}
void OhciModel::wr(unsigned off, uint32_t v) { regs[off / 4] = be_regs ? cpu_to_be32(v) : cpu_to_le32(v); }
uint32_t OhciModel::d32(uint32_t v) const { return be_desc ? be32_to_cpu(v) : le32_to_cpu(v); }
uint32_t OhciModel::c32(uint32_t v) const { return be_desc ? cpu_to_be32(v) : cpu_to_le32(v); }

void OhciModel::reset_values()
{
	wr(OHCI_CONTROL, 0);
	wr(OHCI_FMINTERVAL, 0x2EDF);
	wr(OHCI_RH_A, 0x02000000 | RH_A_PSM | nports);
	wr(OHCI_RH_B, 0);
	wr(OHCI_INTRENABLE, 0);
	wr(OHCI_INTRSTATUS, OHCI_INTR_FNO);
	enable = pending = 0;
	wr(OHCI_FMNUMBER, 0);
}

void OhciModel::poll()
{
	sync();
	if ((rd(OHCI_CMDSTATUS) & OHCI_HCR) && !never_reset) {
		uint32_t keep_fm = rd(OHCI_FMINTERVAL);
		reset_values();
		wr(OHCI_FMINTERVAL, keep_fm & 0x3FFF);
		wr(OHCI_CONTROL, OHCI_USB_SUSPEND);
		wr(OHCI_CMDSTATUS, 0);
	}
}

// A TD's buffer, its direction and its result; returns false when the
// endpoint has nothing to say yet (a NAK: the TD stays).
bool OhciModel::run_td(uint32_t ed_addr)
{
	struct ohci_ed *ed = (struct ohci_ed *)(uintptr_t)ed_addr;
	uint32_t info = d32(ed->hw_info);
	uint32_t head = d32(ed->hw_head);
	uint32_t tail = d32(ed->hw_tail) & TD_MASK;
	if ((info & ED_SKIP) || (head & ED_H) || (head & TD_MASK) == tail)
		return false;
	struct ohci_td *td = (struct ohci_td *)(uintptr_t)(head & TD_MASK);
	uint32_t tinfo = d32(td->hw_info);
	if (info & ED_ISO)
		return run_iso_td(ed, td);
	unsigned dir;
	if (info & ED_IN)
		dir = 2;
	else if (info & ED_OUT)
		dir = 1;
	else
		dir = (tinfo & TD_DP_IN) ? 2 : (tinfo & TD_DP_OUT) ? 1 : 0;
	unsigned fa = info & 0x7F, ep = (info >> 7) & 0xF;
	auto &q = replies[key(fa, ep, dir)];
	if (q.empty())
		return false;
	ModelReply r = q.front();
	q.pop_front();

	uint32_t cbp = d32(td->hw_cbp), be = d32(td->hw_be);
	uint32_t len = cbp ? be - cbp + 1 : 0;
	td_lens.push_back(len);
	uint32_t moved = 0;
	if (dir == 2) {
		moved = (uint32_t)r.in.size();
		if (moved > len) {
			moved = len;
			if (!r.cc)
				r.cc = 8;
		}
		if (moved)
			memcpy((void *)(uintptr_t)cbp, r.in.data(), moved);
		if (moved < len && !r.cc && !(tinfo & TD_R))
			r.cc = TD_DATAUNDERRUN;
	} else {
		moved = r.out_take < 0 ? len : (uint32_t)r.out_take;
		out_seen.insert(out_seen.end(), (uint8_t *)(uintptr_t)cbp, (uint8_t *)(uintptr_t)cbp + moved);
	}
	uint32_t next = d32(td->hw_next) & TD_MASK;
	td->hw_cbp = c32(moved >= len ? 0 : cbp + moved);
	// Toggle: from the TD when it names one, else carried by the ED.
	uint32_t carry = head & ED_C;
	uint32_t t = tinfo & TD_T_DATA1;
	uint32_t cur = (t & 0x02000000) ? (t & 0x01000000 ? 1 : 0) : (carry ? 1 : 0);
	uint32_t nt = r.cc ? cur : cur ^ 1;
	td->hw_info = c32((tinfo & ~TD_CC) | ((uint32_t)r.cc << 28));
	uint32_t nhead = next | (nt ? ED_C : 0) | (r.cc ? ED_H : 0);
	ed->hw_head = c32(nhead);
	td->hw_next = c32(done);
	done = (uint32_t)(uintptr_t)td;
	return true;
}

// One packet: the status word is the low half of the descriptor's fifth
// 32-bit word, as the controller sees it in its own byte order.
bool OhciModel::run_iso_td(struct ohci_ed *ed, struct ohci_td *td)
{
	uint32_t info = d32(ed->hw_info);
	unsigned fa = info & 0x7F, ep = (info >> 7) & 0xF, dir = (info & ED_IN) ? 2 : 1;
	auto &q = replies[key(fa, ep, dir)];
	if (q.empty())
		return false;
	ModelReply r = q.front();
	q.pop_front();
	uint32_t *w4 = (uint32_t *)td->hw_psw;
	uint32_t psw = d32(*w4) & 0xFFFF;
	uint32_t start = (d32(td->hw_cbp) & 0xFFFFF000) | (psw & 0x0FFF);
	uint32_t len = d32(td->hw_be) - start + 1;
	uint32_t moved = 0;
	if (dir == 2) {
		moved = (uint32_t)r.in.size() < len ? (uint32_t)r.in.size() : len;
		memcpy((void *)(uintptr_t)start, r.in.data(), moved);
		if (moved < len && !r.cc)
			r.cc = TD_DATAUNDERRUN;
	}
	td_lens.push_back(len);
	*w4 = c32((d32(*w4) & 0xFFFF0000) | ((uint32_t)r.cc << 12) | moved);
	td->hw_info = c32(d32(td->hw_info) & ~TD_CC);
	uint32_t next = d32(td->hw_next) & TD_MASK;
	ed->hw_head = c32(next | (d32(ed->hw_head) & ED_C));
	td->hw_next = c32(done);
	done = (uint32_t)(uintptr_t)td;
	return true;
}

void OhciModel::walk_list(uint32_t head, bool periodic)
{
	for (uint32_t ed = head; ed; ed = d32(((struct ohci_ed *)(uintptr_t)ed)->hw_next)) {
		while (run_td(ed))
			if (periodic)
				break;
	}
}

void OhciModel::frame()
{
	poll();
	uint32_t ctl = rd(OHCI_CONTROL);
	if ((ctl & OHCI_CTRL_HCFS) != OHCI_USB_OPER)
		return;
	struct ohci_hcca *hcca = (struct ohci_hcca *)(uintptr_t)rd(OHCI_HCCA);
	uint16_t fn = (uint16_t)(rd(OHCI_FMNUMBER) + 1);
	wr(OHCI_FMNUMBER, fn);
	if (be_desc)
		*(uint16_t *)&hcca->frame_no = cpu_to_be16(fn);
	else
		hcca->frame_no = cpu_to_le32(fn);
	sync();
	uint32_t st = pending | OHCI_INTR_SF;
	if (ctl & OHCI_CTRL_PLE)
		walk_list(d32(hcca->int_table[fn % 32]), true);
	if (ctl & OHCI_CTRL_CLE)
		walk_list(rd(OHCI_ED_CONTROLHEAD), false);
	if (ctl & OHCI_CTRL_BLE)
		walk_list(rd(OHCI_ED_BULKHEAD), false);
	if (done && !(st & OHCI_INTR_WDH)) {
		hcca->done_head = c32(done);
		done = 0;
		st |= OHCI_INTR_WDH;
	}
	pending = st;
	wr(OHCI_INTRSTATUS, st | OHCI_INTR_FNO);
}

// Over plain memory a write replaces a register, so the model settles the
// driver's writes at each of its steps: the interrupt status keeps FNO
// (never enabled by the driver) as a mark, and a value without it is the
// driver's write-one-to-clear; the enable register's value is added to the
// model's enable set, the disable register's value taken out of it.
void OhciModel::sync()
{
	uint32_t v = rd(OHCI_INTRSTATUS);
	if (!(v & OHCI_INTR_FNO) || v == 0xFFFFFFFF)
		pending &= ~v;
	wr(OHCI_INTRSTATUS, pending | OHCI_INTR_FNO);
	enable |= rd(OHCI_INTRENABLE);
	enable &= ~rd(OHCI_INTRDISABLE);
	wr(OHCI_INTRDISABLE, 0);
	wr(OHCI_INTRENABLE, enable);
}
