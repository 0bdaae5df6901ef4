// The schedule walker of ehci_sched_model.h and the DMA pools it maps.
#include "ehci_sched_model.h"
#include <cstring>
#include <orvane/dmapool.h>

namespace {
// Descriptor memory for the driver under test lives in one static arena, which the walker sees at
// bus addresses from here up. Offset 0x80 in the arena is bus address 0x10000080, so the two views
// differ by a constant.
constexpr u32 BUS_BASE = 0x10000000;
constexpr size_t ARENA = 16u << 20;
alignas(4096) u8 arena[ARENA];
// Bytes handed out so far, padding included. It only grows: a freed block is not used again, so a
// stale link cannot reach a newer descriptor.
size_t arena_used;

u32 le(le32 v) { return le32_to_cpu(v); }
le32 tole(u32 v) { return cpu_to_le32(v); }
}

int ehm_blocks;

// Takes a raw hardware link: the low five bits hold type and terminate flags and are masked off,
// so 0x10000082 gives offset 0x80. Callers test the terminate bit first, since it is lost here.
// Addresses beyond the allocated part give null, which ends a walk.
void *ehm_virt(u32 bus)
{
	bus &= ~0x1fu;
	if (bus < BUS_BASE || bus - BUS_BASE >= arena_used)
		return nullptr;
	return arena + (bus - BUS_BASE);
}

extern "C" {
struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align, size_t boundary)
{
	struct dma_pool *pool = (struct dma_pool *)calloc(1, sizeof(*pool));
	strncpy(pool->name, name, sizeof(pool->name) - 1);
	pool->dev = dev;
	// Rounds up to a power of two of at least 32, the unit hardware links can address; size 96
	// with align 32 gives 128.
	size_t b = 32;
	while (b < size || b < align)
		b <<= 1;
	pool->block_size = (u32)b;
	pool->boundary = (u32)boundary;
	return pool;
}

void *dma_pool_alloc(struct dma_pool *pool, gfp_t, u64 *handle)
{
	size_t b = pool->block_size;
	// The mask works because the block size is a power of two: with 128-byte blocks, 160 used
	// rounds up to 256.
	arena_used = (arena_used + b - 1) & ~(b - 1);
	if (arena_used + b > ARENA)
		return nullptr;
	void *p = arena + arena_used;
	*handle = BUS_BASE + arena_used;
	arena_used += b;
	// Filled with a non-zero pattern so that a field the driver forgets to set does not pass for
	// zero.
	memset(p, 0xa5, b);
	ehm_blocks++;
	return p;
}

void dma_pool_free(struct dma_pool *, void *vaddr, u64)
{
	if (vaddr) {
		// Every block has at least 32 bytes. A link read from here is 0x5a5a5a5a, outside the
		// window, so the walk stops.
		memset(vaddr, 0x5a, 32);
		ehm_blocks--;
	}
}

void dma_pool_destroy(struct dma_pool *pool) { free(pool); }
}

void ehm_run_qh(struct ehci_qh_hw *hw, const ehm_device &dev)
{
	u32 info1 = le(hw->hw_info1);
	// Each turn either loads the next qTD into the overlay or runs the loaded one as a single
	// device call, whatever its length. The bound stops a looped chain.
	for (int guard = 0; guard < 256; guard++) {
		u32 tok = le(hw->hw_token);
		if (tok & QTD_STS_HALT)
			return;
		if (!(tok & QTD_STS_ACTIVE)) {
			u32 next = le(hw->hw_qtd_next);
			if (next & 1)
				return;
			auto *qtd = (struct ehci_qtd *)ehm_virt(next);
			if (!qtd || !(le(qtd->hw_token) & QTD_STS_ACTIVE))
				return;
			hw->hw_current = tole(next & ~0x1fu);
			hw->hw_qtd_next = qtd->hw_next;
			hw->hw_alt_next = qtd->hw_alt_next;
			hw->hw_token = qtd->hw_token;
			memcpy(hw->hw_buf, qtd->hw_buf, sizeof(hw->hw_buf));
			continue;
		}
		auto *qtd = (struct ehci_qtd *)ehm_virt(le(hw->hw_current));
		ehm_xfer x{'q', info1 & 0x7f, (info1 >> 8) & 0xf, QTD_PID(tok), QTD_LENGTH(tok), 0};
		ehm_result r = dev(x);
		// The token is left untouched, so the next run asks about the same qTD again.
		if (r.nak)
			return;
		u32 done = r.done > x.len ? x.len : r.done;
		u32 left = r.left >= 0 ? (u32)r.left : x.len - done;
		// Bit 31, the data toggle, survives. With 512 bytes asked and 100 done, 412 goes into bits
		// 16 to 30.
		u32 nt = (tok & ~(u32)QTD_STS_ACTIVE & ~(0x7fffu << 16)) | (left & 0x7fff) << 16 | r.status;
		if (r.cerr >= 0)
			nt = (nt & ~(3u << 10)) | (u32)r.cerr << 10;
		qtd->hw_token = tole(nt);
		hw->hw_token = tole(nt);
		if (nt & QTD_STS_HALT)
			return;
		// A short IN continues at the alternate link, unless that is terminated; otherwise the
		// next link loaded with the qTD stands.
		if (x.pid == 1 && left && !(le(hw->hw_alt_next) & 1))
			hw->hw_qtd_next = hw->hw_alt_next;
	}
}

// The head itself is not run, only the queue heads linked after it, until the link returns to the
// head.
void ehm_run_async(struct ehci_qh *head, const ehm_device &dev)
{
	u32 self = (u32)head->bus_addr & ~0x1fu;
	u32 link = le(head->hw->hw_next);
	for (int guard = 0; guard < 64 && (link & ~0x1fu) != self && !(link & 1); guard++) {
		auto *hw = (struct ehci_qh_hw *)ehm_virt(link);
		if (!hw)
			return;
		ehm_run_qh(hw, dev);
		link = le(hw->hw_next);
	}
}

void ehm_run_frame(struct ehci_hcd *ehci, unsigned frame, const ehm_device &dev)
{
	u32 link = le(ehci->frame_list[frame]);
	for (int guard = 0; guard < 64 && !(link & 1); guard++) {
		void *obj = ehm_virt(link);
		if (!obj)
			return;
		switch (link & 6) {
		case Q_TYPE_ITD: {
			auto *itd = (struct ehci_itd *)obj;
			u32 b0 = le(itd->hw_bufp[0]), b1 = le(itd->hw_bufp[1]);
			for (unsigned uf = 0; uf < 8; uf++) {
				u32 t = le(itd->hw_transaction[uf]);
				if (!(t & EHCI_ISOC_ACTIVE))
					continue;
				ehm_xfer x{'i', b0 & 0x7f, (b0 >> 8) & 0xf, (b1 >> 11) & 1, EHCI_ITD_LENGTH(t), uf};
				ehm_result r = dev(x);
				if (r.nak)
					continue;
				// Unlike a qTD or siTD, an iTD slot reports the bytes received, not those left:
				// 700 of 1024 on an IN writes 700. An OUT keeps its length.
				u32 n = r.left >= 0 ? (u32)r.left : (x.pid ? r.done : x.len);
				t = (t & ~(EHCI_ISOC_ACTIVE | (0xfffu << 16))) | (n & 0xfff) << 16 | r.status;
				itd->hw_transaction[uf] = tole(t);
			}
			link = le(itd->hw_next);
			break;
		}
		case Q_TYPE_SITD: {
			auto *sitd = (struct ehci_sitd *)obj;
			u32 ep = le(sitd->hw_fullspeed_ep), t = le(sitd->hw_results);
			if (t & SITD_STS_ACTIVE) {
				ehm_xfer x{'s', ep & 0x7f, (ep >> 8) & 0xf, ep >> 31, SITD_LENGTH(t), 0};
				ehm_result r = dev(x);
				if (!r.nak) {
					u32 done = r.done > x.len ? x.len : r.done;
					// The count written back is what remains: 188 asked and 100 done leaves 88.
					u32 left = r.left >= 0 ? (u32)r.left : x.len - done;
					t = (t & ~(SITD_STS_ACTIVE | (0x3ffu << 16))) | (left & 0x3ff) << 16 | r.status;
					sitd->hw_results = tole(t);
				}
			}
			link = le(sitd->hw_next);
			break;
		}
		case Q_TYPE_QH: {
			auto *hw = (struct ehci_qh_hw *)obj;
			ehm_run_qh(hw, dev);
			link = le(hw->hw_next);
			break;
		}
		default:
			return;
		}
	}
}

// Register accessors of the driver over a plain register block: the
// schedule-status bits follow their enables at once, and the doorbell
// rings back at once (the test ends the unlink as the interrupt would).
int ehm_doorbells;

extern "C" {
u32 ehci_readl(const struct ehci_hcd *, const u32 __iomem *reg) { return *(const volatile u32 *)reg; }

void ehci_writel(const struct ehci_hcd *ehci, u32 val, u32 __iomem *reg)
{
	volatile u32 *r = (volatile u32 *)reg;
	// Only command writes have side effects. Writing run plus async enable sets STS_ASS, clears
	// STS_HALT and STS_PSS, and keeps a pending STS_IAA.
	if (reg == &ehci->op_regs->command) {
		if (val & CMD_IAAD) {
			ehm_doorbells++;
			val &= ~(u32)CMD_IAAD;
			ehci->op_regs->status |= STS_IAA;
		}
		u32 sts = ehci->op_regs->status & ~(u32)(STS_PSS | STS_ASS | STS_HALT);
		if (val & CMD_PSE)
			sts |= STS_PSS;
		if (val & CMD_ASE)
			sts |= STS_ASS;
		if (!(val & CMD_RUN))
			sts |= STS_HALT;
		ehci->op_regs->status = sts;
	}
	*r = val;
}
}
