// orvane:host-build
// The SoC's DMA controllers as DMA engine providers. A transaction is a
// chain of hardware link descriptors from the channel's pool; submitted
// chains are linked in hardware behind the pending ones, so a started
// queue runs without the processor. The channel interrupt updates the
// completed cookie and restarts the queue; the tasklet runs callbacks and
// gives descriptors back.
#include "fsldma.h"
#include <asm/io.h>
#include <asm/dma-mapping.h>
#include <asm/irq.h>
#include <asm/time.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/of_platform.h>
#include <orvane/platform_device.h>
#include <orvane/ioport.h>
#include <orvane/dmapool.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/init.h>
#include <orvane/byteorder.h>

#define dev_err_line(dev, fmt, ...) \
	printk(KERN_ERR "%s %s: " fmt, dev_driver_string(dev), dev_name(dev), ##__VA_ARGS__)

namespace {

// At least 128 bytes, and a larger descriptor is rounded up to a multiple of 32: 136 would give
// (136 + 31) & ~31 = 160.
constexpr size_t DESC_BLOCK = sizeof(struct fsl_desc_sw) > 128 ? (sizeof(struct fsl_desc_sw) + 31) & ~31ul : 128;
// With 32-bit pointers the descriptor fits one block of the pool.
static_assert(sizeof(void *) > 4 || sizeof(struct fsl_desc_sw) <= 128, "a software descriptor is one pool block");

fsldma_chan *to_chan(struct dma_channel *c) { return container_of(c, fsldma_chan, common); }
fsl_desc_sw *to_desc(struct dma_tx_descriptor *tx) { return container_of(tx, fsl_desc_sw, async_tx); }

bool big_endian(const fsldma_chan *c) { return c->feature & FSL_DMA_BIG_ENDIAN; }
bool is_85xx(const fsldma_chan *c) { return (c->feature & FSL_DMA_IP_MASK) == FSL_DMA_IP_85XX; }

// Byte order follows the channel's feature bits, so chan_probe has to set feature before the first
// register access.
u32 reg_in(fsldma_chan *c, unsigned off)
{
	auto *a = (volatile u32 __iomem *)((u8 __iomem *)c->regs + off);
	return big_endian(c) ? in_be32(a) : in_le32(a);
}
void reg_out(fsldma_chan *c, unsigned off, u32 v)
{
	auto *a = (volatile u32 __iomem *)((u8 __iomem *)c->regs + off);
	big_endian(c) ? out_be32(a, v) : out_le32(a, v);
}
// The upper half goes to the lower offset, and each half is converted to the channel's byte order
// on its own.
void reg_out64(fsldma_chan *c, unsigned off, u64 v)
{
	reg_out(c, off, (u32)(v >> 32));
	reg_out(c, off + 4, (u32)v);
}
// Descriptors are read by the hardware from memory, so their words need the same byte order as the
// registers. cpu_word is the way back, used when a stored word has to be modified.
u32 hw_word(const fsldma_chan *c, u32 v) { return big_endian(c) ? cpu_to_be32(v) : cpu_to_le32(v); }
u32 cpu_word(const fsldma_chan *c, u32 v) { return big_endian(c) ? be32_to_cpu(v) : le32_to_cpu(v); }

u32 get_sr(fsldma_chan *c) { return reg_in(c, FSL_DMA_SR); }
u32 get_mr(fsldma_chan *c) { return reg_in(c, FSL_DMA_MR); }
void set_mr(fsldma_chan *c, u32 v) { reg_out(c, FSL_DMA_MR, v); }
bool chan_idle(fsldma_chan *c)
{
	// Idle means that the busy bit is clear or that the channel reports itself halted, even if
	// busy is still set.
	u32 sr = get_sr(c);
	return !(sr & FSL_DMA_SR_CB) || (sr & FSL_DMA_SR_CH);
}

void set_desc_cnt(fsldma_chan *c, fsl_desc_sw *d, u32 count) { d->hw.count = hw_word(c, count); }
void set_desc_src(fsldma_chan *c, fsl_desc_sw *d, u64 src)
{
	// On 85xx the snoop attribute shares a word with the upper address bits. Other channels carry
	// snooping in the link word instead, which is why the choice is reversed in set_desc_next and
	// set_desc_eol.
	u32 snoop = is_85xx(c) ? FSL_DMA_SATR_SREADTYPE_SNOOP_READ : 0;
	d->hw.src_hi = hw_word(c, (u32)(src >> 32) | snoop);
	d->hw.src_lo = hw_word(c, (u32)src);
}
void set_desc_dst(fsldma_chan *c, fsl_desc_sw *d, u64 dst)
{
	u32 snoop = is_85xx(c) ? FSL_DMA_DATR_DWRITETYPE_SNOOP_WRITE : 0;
	d->hw.dst_hi = hw_word(c, (u32)(dst >> 32) | snoop);
	d->hw.dst_lo = hw_word(c, (u32)dst);
}
void set_desc_next(fsldma_chan *c, fsl_desc_sw *d, u64 next)
{
	u32 snoop = is_85xx(c) ? 0 : FSL_DMA_SNEN;
	d->hw.next_hi = hw_word(c, (u32)(next >> 32));
	// Overwrites the whole low word, so an end-of-list mark set earlier disappears.
	// fsl_dma_tx_submit depends on this when it extends the pending queue.
	d->hw.next_lo = hw_word(c, (u32)next | snoop);
}
void set_desc_eol(fsldma_chan *c, fsl_desc_sw *d)
{
	u32 snoop = is_85xx(c) ? 0 : FSL_DMA_SNEN;
	// Keeps the link address and adds the mark. The stored word is converted to processor order
	// first, since the flags are defined in that order.
	d->hw.next_lo = hw_word(c, cpu_word(c, d->hw.next_lo) | FSL_DMA_EOL | snoop);
}

void set_cdar(fsldma_chan *c, u64 addr) { reg_out64(c, FSL_DMA_CDAR, addr | FSL_DMA_SNEN); }

// Stops the channel and waits (up to 1 ms) for it to go idle.
void dma_halt(fsldma_chan *c)
{
	u32 mode = get_mr(c);
	// The abort bit is written while the other mode bits are unchanged; a second write then clears
	// it together with both start bits. The remaining mode settings survive the halt.
	mode |= FSL_DMA_MR_CA;
	set_mr(c, mode);
	mode &= ~(FSL_DMA_MR_CS | FSL_DMA_MR_EMS_EN | FSL_DMA_MR_CA);
	set_mr(c, mode);
	// One hundred polls of 10 microseconds make up the limit. The wait spins, since
	// fsl_chan_xfer_ld_queue calls it with desc_lock held and interrupts off.
	for (int i = 0; i < 100; i++) {
		if (chan_idle(c))
			return;
		udelay(10);
	}
	if (!chan_idle(c))
		dev_err_line(c->dev, "DMA halt timeout!\n");
}

// Feature operations.
void toggle_ext_pause(fsldma_chan *c, int enable)
{
	// Only the feature flag changes here; fsl_chan_xfer_ld_queue turns it into mode bits at the
	// next start.
	if (enable)
		c->feature |= FSL_DMA_CHAN_PAUSE_EXT;
	else
		c->feature &= ~FSL_DMA_CHAN_PAUSE_EXT;
}
void toggle_ext_start(fsldma_chan *c, int enable)
{
	if (enable)
		c->feature |= FSL_DMA_CHAN_START_EXT;
	else
		c->feature &= ~FSL_DMA_CHAN_START_EXT;
}
int loop_log2(int size)
{
	switch (size) {
	case 1: return 0;
	case 2: return 1;
	case 4: return 2;
	case 8: return 3;
	default: return -1;
	}
}
void set_loop_size(fsldma_chan *c, int size, u32 hold, int shift)
{
	u32 mode = get_mr(c);
	if (size == 0) {
		mode &= ~hold;
	} else {
		// Sizes other than 1, 2, 4 and 8 leave the register as it was. Size 4 stores 2 in the
		// two-bit field, and size 0 turns the hold off.
		int l = loop_log2(size);
		if (l < 0)
			return;
		mode = (mode & ~(3u << shift)) | hold | ((u32)l << shift);
	}
	set_mr(c, mode);
}
void set_src_loop_size(fsldma_chan *c, int size) { set_loop_size(c, size, FSL_DMA_MR_SAHE, FSL_DMA_MR_SAHTS_SHIFT); }
void set_dst_loop_size(fsldma_chan *c, int size) { set_loop_size(c, size, FSL_DMA_MR_DAHE, FSL_DMA_MR_DAHTS_SHIFT); }
void set_request_count(fsldma_chan *c, int size)
{
	BUG_ON(size > 1024);
	u32 l = 0;
	// Finds the largest power of two not above size: 1024 gives 10, 1000 gives 9, and both 0 and 1
	// give 0.
	while ((1 << (l + 1)) <= size)
		l++;
	u32 mode = get_mr(c);
	mode = (mode & ~FSL_DMA_MR_BWC_MASK) | (l << FSL_DMA_MR_BWC_SHIFT);
	set_mr(c, mode);
}

// Cookies run from 1 to 0x7fffffff and then start at 1 again. Zero and negative values are never
// issued, which leaves -EBUSY free as a marker.
dma_cookie_t next_cookie(dma_cookie_t c) { return c == 0x7fffffff || c < 0 ? 1 : c + 1; }

dma_cookie_t fsl_dma_tx_submit(struct dma_tx_descriptor *tx)
{
	fsldma_chan *c = to_chan(tx->chan);
	fsl_desc_sw *first = to_desc(tx);
	dma_cookie_t cookie = 0;
	unsigned long flags;
	spin_lock_irqsave(&c->desc_lock, flags);
	fsl_desc_sw *d;
	// The list holds the first descriptor too. Each link gets its own cookie, and the caller
	// receives the last one, which stands for the whole transaction.
	list_for_each_entry(d, &first->tx_list, node) {
		cookie = next_cookie(c->common.cookie);
		c->common.cookie = cookie;
		d->async_tx.cookie = cookie;
	}
	if (!list_empty(&c->ld_pending)) {
		fsl_desc_sw *tail = list_last_entry(&c->ld_pending, fsl_desc_sw, node);
		// Replaces the tail's end-of-list mark with a link to the new chain. This has to happen
		// before the splice, after which the tail would be the new chain's own last descriptor.
		set_desc_next(c, tail, first->bus);
	}
	list_splice_tail_init(&first->tx_list, &c->ld_pending);
	spin_unlock_irqrestore(&c->desc_lock, flags);
	return cookie;
}

fsl_desc_sw *desc_get(fsldma_chan *c)
{
	u64 bus;
	// GFP_ATOMIC keeps the allocation from sleeping, so descriptors can be prepared in contexts
	// that must not sleep.
	auto *d = (fsl_desc_sw *)dma_pool_alloc(c->desc_pool, GFP_ATOMIC, &bus);
	if (!d)
		return nullptr;
	memset(d, 0, sizeof(*d));
	INIT_LIST_HEAD(&d->tx_list);
	INIT_LIST_HEAD(&d->node);
	dma_async_tx_descriptor_init(&d->async_tx, &c->common);
	d->async_tx.tx_submit = fsl_dma_tx_submit;
	d->async_tx.phys = (dma_addr_t)bus;
	d->bus = bus;
	return d;
}

void desc_put(fsldma_chan *c, fsl_desc_sw *d) { dma_pool_free(c->desc_pool, d, d->bus); }

void free_list(fsldma_chan *c, struct list_head *list)
{
	fsl_desc_sw *d, *n;
	list_for_each_entry_safe(d, n, list, node) {
		list_del(&d->node);
		desc_put(c, d);
	}
}

// Gives back what a failed preparation took.
struct dma_tx_descriptor *prep_failed(fsldma_chan *c, fsl_desc_sw *first)
{
	dev_err_line(c->dev, "No free memory for link descriptor\n");
	if (first)
		free_list(c, &first->tx_list);
	return nullptr;
}

// Appends d to the transaction of first, linked from prev.
void chain_desc(fsldma_chan *c, fsl_desc_sw **first, fsl_desc_sw **prev, fsl_desc_sw *d)
{
	// The first descriptor becomes the head and also enters its own tx_list, so code that walks
	// the list covers it without a special case.
	if (!*first)
		*first = d;
	else
		set_desc_next(c, *prev, d->bus);
	d->async_tx.cookie = 0;
	d->async_tx.flags = DMA_CTRL_ACK;
	*prev = d;
	list_add_tail(&d->node, &(*first)->tx_list);
}

void finish_chain(fsldma_chan *c, fsl_desc_sw *last, unsigned long flags)
{
	// The caller's flags go on the last link only; earlier links keep the plain acknowledge flag
	// from chain_desc.
	last->async_tx.flags = (u32)flags;
	last->async_tx.cookie = -EBUSY;
	set_desc_eol(c, last);
}

int fsl_dma_alloc_chan_resources(struct dma_channel *dchan)
{
	fsldma_chan *c = to_chan(dchan);
	// A pool that already exists is kept. Returning 1 is fine because dma_chan_get treats only
	// negative values as failure.
	if (c->desc_pool)
		return 1;
	c->desc_pool = dma_pool_create("fsl_dma_engine_desc_pool", c->dev, DESC_BLOCK, 32, 0);
	if (!c->desc_pool) {
		dev_err_line(c->dev, "unable to allocate channel %d descriptor pool\n", c->id);
		return -ENOMEM;
	}
	return 1;
}

void fsl_dma_free_chan_resources(struct dma_channel *dchan)
{
	fsldma_chan *c = to_chan(dchan);
	unsigned long flags;
	spin_lock_irqsave(&c->desc_lock, flags);
	// Descriptors have to be back in the pool before it is destroyed. Clearing the pointer
	// afterwards lets the next allocation create a fresh pool.
	free_list(c, &c->ld_pending);
	free_list(c, &c->ld_running);
	spin_unlock_irqrestore(&c->desc_lock, flags);
	dma_pool_destroy(c->desc_pool);
	c->desc_pool = nullptr;
}

struct dma_tx_descriptor *fsl_dma_prep_interrupt(struct dma_channel *dchan, unsigned long flags)
{
	if (!dchan)
		return nullptr;
	fsldma_chan *c = to_chan(dchan);
	fsl_desc_sw *d = desc_get(c);
	if (!d)
		return prep_failed(c, nullptr);
	d->async_tx.flags = (u32)flags;
	d->async_tx.cookie = -EBUSY;
	// The descriptor moves no data: its byte count stays 0 from the memset. It is put on its own
	// tx_list so that submission treats it like any other chain.
	set_desc_eol(c, d);
	list_add_tail(&d->node, &d->tx_list);
	return &d->async_tx;
}

struct dma_tx_descriptor *fsl_dma_prep_memcpy(struct dma_channel *dchan, dma_addr_t dest, dma_addr_t src, size_t len,
					       unsigned long flags)
{
	if (!dchan || !len)
		return nullptr;
	fsldma_chan *c = to_chan(dchan);
	fsl_desc_sw *first = nullptr, *prev = nullptr;
	u64 d_addr = dest, s_addr = src;
	while (len) {
		fsl_desc_sw *d = desc_get(c);
		if (!d)
			return prep_failed(c, first);
		// A copy of FSL_DMA_BCR_MAX_CNT + 10 bytes becomes two links, one of the maximum size and
		// one of 10 bytes.
		size_t copy = len < FSL_DMA_BCR_MAX_CNT ? len : FSL_DMA_BCR_MAX_CNT;
		set_desc_cnt(c, d, (u32)copy);
		set_desc_src(c, d, s_addr);
		set_desc_dst(c, d, d_addr);
		chain_desc(c, &first, &prev, d);
		len -= copy;
		s_addr += copy;
		d_addr += copy;
	}
	finish_chain(c, prev, flags);
	return &first->async_tx;
}

void fsl_chan_xfer_ld_queue(fsldma_chan *c)
{
	unsigned long flags;
	spin_lock_irqsave(&c->desc_lock, flags);
	// A busy channel is left alone, and the new work stays pending until the interrupt handler
	// calls here again after the current run.
	if (list_empty(&c->ld_pending) || !chan_idle(c)) {
		spin_unlock_irqrestore(&c->desc_lock, flags);
		return;
	}
	dma_halt(c);
	// Taken before the splice, which empties the pending list. Descriptors of an earlier run may
	// still sit in ld_running awaiting cleanup, so the start address cannot be read from there.
	fsl_desc_sw *first = list_first_entry(&c->ld_pending, fsl_desc_sw, node);
	list_splice_tail_init(&c->ld_pending, &c->ld_running);
	set_cdar(c, first->bus);
	u32 mode = get_mr(c);
	if (is_85xx(c) && (c->feature & FSL_DMA_CHAN_PAUSE_EXT)) {
		reg_out(c, FSL_DMA_BCR, 0);
		mode |= FSL_DMA_MR_EMP_EN;
	} else {
		mode &= ~FSL_DMA_MR_EMP_EN;
	}
	// With external start the channel is only armed and waits for the outside signal; otherwise
	// the start bit sets it going at once. dma_halt has left both bits clear.
	if (c->feature & FSL_DMA_CHAN_START_EXT)
		mode |= FSL_DMA_MR_EMS_EN;
	else
		mode |= FSL_DMA_MR_CS;
	set_mr(c, mode);
	spin_unlock_irqrestore(&c->desc_lock, flags);
}

void fsl_dma_issue_pending(struct dma_channel *dchan) { fsl_chan_xfer_ld_queue(to_chan(dchan)); }

// The last running descriptor is done when the channel stopped; one still
// running leaves the cookie before it.
void update_completed_cookie(fsldma_chan *c)
{
	unsigned long flags;
	spin_lock_irqsave(&c->desc_lock, flags);
	if (list_empty(&c->ld_running)) {
		spin_unlock_irqrestore(&c->desc_lock, flags);
		return;
	}
	fsl_desc_sw *last = list_last_entry(&c->ld_running, fsl_desc_sw, node);
	// With cookies 5, 6 and 7 running, an idle channel yields 7 and a busy one 6. Stepping back
	// from 1 gives 0x7fffffff, the cookie issued before the wrap.
	dma_cookie_t cookie = last->async_tx.cookie;
	if (!chan_idle(c)) {
		cookie--;
		if (cookie <= 0)
			cookie = 0x7fffffff;
	}
	c->completed_cookie = cookie;
	spin_unlock_irqrestore(&c->desc_lock, flags);
}

enum dma_status cookie_status(dma_cookie_t cookie, dma_cookie_t done, dma_cookie_t used)
{
	// With done 5 and used 8, cookie 5 is complete, 7 is in progress, and 9 counts as complete
	// because it can only date from before a wrap. Once used has wrapped to 2 with done still
	// 0x7ffffffe, cookies 0x7fffffff and 1 are in progress.
	if (done <= used)
		return cookie <= done || cookie > used ? DMA_SUCCESS : DMA_IN_PROGRESS;
	return cookie <= done && cookie > used ? DMA_SUCCESS : DMA_IN_PROGRESS;
}

void fsl_chan_ld_cleanup(fsldma_chan *c)
{
	unsigned long flags;
	spin_lock_irqsave(&c->desc_lock, flags);
	while (!list_empty(&c->ld_running)) {
		fsl_desc_sw *d = list_first_entry(&c->ld_running, fsl_desc_sw, node);
		// The list is in submission order, so the first unfinished descriptor ends the walk.
		if (cookie_status(d->async_tx.cookie, c->completed_cookie, c->common.cookie) == DMA_IN_PROGRESS)
			break;
		// Unlinked while the lock is held, because the tasklet and fsl_tx_status can both be
		// cleaning up; the second finds the next descriptor, not this one.
		list_del(&d->node);
		dma_async_tx_callback cb = d->async_tx.callback;
		void *param = d->async_tx.callback_param;
		if (cb) {
			// The callback may submit new work on this channel, which takes desc_lock, so it must
			// run with the lock dropped.
			spin_unlock_irqrestore(&c->desc_lock, flags);
			cb(param);
			spin_lock_irqsave(&c->desc_lock, flags);
		}
		spin_unlock_irqrestore(&c->desc_lock, flags);
		// Also needs the lock dropped, as it submits and starts dependents. The descriptor goes
		// back to the pool only afterwards, since its next link is read here.
		dma_run_dependencies(&d->async_tx);
		spin_lock_irqsave(&c->desc_lock, flags);
		desc_put(c, d);
	}
	spin_unlock_irqrestore(&c->desc_lock, flags);
}

void dma_do_tasklet(unsigned long data) { fsl_chan_ld_cleanup((fsldma_chan *)data); }

enum dma_status fsl_tx_status(struct dma_channel *dchan, dma_cookie_t cookie, dma_cookie_t *done_out,
			      dma_cookie_t *used_out)
{
	fsldma_chan *c = to_chan(dchan);
	// Polling can thus run callbacks in the caller's context. The cleanup does not look at the
	// hardware: completed_cookie moves forward only in the interrupt path.
	fsl_chan_ld_cleanup(c);
	unsigned long flags;
	spin_lock_irqsave(&c->desc_lock, flags);
	dma_cookie_t done = c->completed_cookie, used = c->common.cookie;
	spin_unlock_irqrestore(&c->desc_lock, flags);
	if (done_out)
		*done_out = done;
	if (used_out)
		*used_out = used;
	return cookie_status(cookie, done, used);
}

irqreturn_t fsldma_chan_irq(int, void *data)
{
	fsldma_chan *c = (fsldma_chan *)data;
	u32 stat = get_sr(c);
	// Writing back the bits just read acknowledges these events. One that arrives later is not
	// part of stat and is not lost.
	reg_out(c, FSL_DMA_SR, stat);
	// Busy and halted are states, not events. With nothing else set, the shared line was raised by
	// another device.
	if (!(stat & ~(FSL_DMA_SR_CB | FSL_DMA_SR_CH)))
		return IRQ_NONE;
	bool update = false, xfer = false;
	if (stat & FSL_DMA_SR_TE)
		dev_err_line(c->dev, "Transfer Error!\n");
	if ((stat & FSL_DMA_SR_PE) && reg_in(c, FSL_DMA_BCR) == 0)
		update = xfer = true; // an interrupt-only descriptor is done
	if (stat & FSL_DMA_SR_EOCDI)
		update = true;
	if (stat & FSL_DMA_SR_EOSI)
		update = xfer = true;
	if (stat & FSL_DMA_SR_EOLNI)
		xfer = true;
	// The cookie must be updated before the queue is restarted. With 1 to 3 finished and 4 and 5
	// pending, this order records 3; restarting first would move 5 into ld_running and record 4
	// while it may still be in transfer.
	if (update)
		update_completed_cookie(c);
	if (xfer)
		fsl_chan_xfer_ld_queue(c);
	// Callbacks and descriptor release are left to the tasklet, outside hard interrupt context.
	tasklet_schedule(&c->tasklet);
	return IRQ_HANDLED;
}

irqreturn_t fsldma_ctrl_irq(int irq, void *data)
{
	fsldma_device *fdev = (fsldma_device *)data;
	u32 gsr = fdev->feature & FSL_DMA_BIG_ENDIAN ? in_be32((volatile u32 __iomem *)fdev->regs)
						      : in_le32((volatile u32 __iomem *)fdev->regs);
	int handled = 0;
	for (int i = 0; i < FSL_DMA_MAX_CHANS_PER_DEVICE; i++) {
		fsldma_chan *c = fdev->chan[i];
		// The summary register gives each channel one byte from the top down: channel 0 has bits
		// 24 to 31, channel 1 bits 16 to 23. The shift works for indexes up to 3.
		u32 byte = (gsr >> (24 - 8 * i)) & 0xff;
		if (!c || !byte)
			continue;
		fsldma_chan_irq(irq, c);
		handled++;
	}
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

void free_irqs(fsldma_device *fdev)
{
	if (fdev->irq) {
		free_irq(fdev->irq, fdev);
		return;
	}
	for (fsldma_chan *c : fdev->chan)
		if (c && c->irq) {
			free_irq(c->irq, c);
		}
}

int request_irqs(fsldma_device *fdev)
{
	// A controller interrupt serves all channels through fsldma_ctrl_irq. Without one, each
	// channel needs its own, and free_irqs makes the same distinction.
	if (fdev->irq)
		return request_irq(fdev->irq, fsldma_ctrl_irq, IRQF_SHARED_LINE, "fsldma-controller", fdev);
	int ret = 0;
	int i;
	for (i = 0; i < FSL_DMA_MAX_CHANS_PER_DEVICE; i++) {
		fsldma_chan *c = fdev->chan[i];
		if (!c)
			continue;
		if (!c->irq) {
			dev_err_line(fdev->dev, "no interrupts property defined for DMA channel %d. Please fix your device tree\n",
				     c->id);
			ret = -ENODEV;
			break;
		}
		ret = request_irq(c->irq, fsldma_chan_irq, IRQF_SHARED_LINE, "fsldma-chan", c);
		if (ret) {
			dev_err_line(fdev->dev, "unable to request IRQ for DMA channel %d\n", c->id);
			break;
		}
	}
	if (ret) {
		// Gives back what was requested before index i; the failing channel itself holds nothing.
		for (int k = 0; k < i; k++)
			if (fdev->chan[k] && fdev->chan[k]->irq)
				free_irq(fdev->chan[k]->irq, fdev->chan[k]);
	}
	return ret;
}

int chan_probe(fsldma_device *fdev, struct of_node *node, u32 feature, const char *compatible)
{
	auto *c = (fsldma_chan *)kzalloc(sizeof(fsldma_chan), GFP_KERNEL);
	if (!c) {
		dev_err_line(fdev->dev, "no free memory for DMA channels!\n");
		return -ENOMEM;
	}
	c->regs = of_iomap(node, 0);
	if (!c->regs) {
		dev_err_line(fdev->dev, "unable to ioremap registers\n");
		kfree(c);
		return -ENOMEM;
	}
	struct resource res;
	if (of_address_to_resource(node, 0, &res)) {
		dev_err_line(fdev->dev, "unable to find 'reg' property\n");
		iounmap(c->regs);
		kfree(c);
		return -ENODEV;
	}
	// Has to be set before set_mr below, because register access takes its byte order from it. The
	// controller copies the first channel's feature for its own summary register.
	c->feature = feature;
	if (!fdev->feature)
		fdev->feature = feature;
	else if (fdev->feature != feature)
		printk(KERN_WARNING "%s %s: channels of different kinds on one controller\n",
		       dev_driver_string(fdev->dev), dev_name(fdev->dev));
	// Registers at an address ending in 0x100 give channel 0, and at 0x180 give (0x80 >> 7) = 1.
	// The mask drops the higher address bits.
	c->id = (int)(((res.start - 0x100) >> 7) & 0x1f);
	if (c->id >= FSL_DMA_MAX_CHANS_PER_DEVICE) {
		dev_err_line(fdev->dev, "too many channels for device\n");
		iounmap(c->regs);
		kfree(c);
		return -EINVAL;
	}
	// Nothing after this point fails, so the error paths above only undo the mapping and the
	// allocation.
	fdev->chan[c->id] = c;
	c->fdev = fdev;
	c->dev = fdev->dev;
	tasklet_init(&c->tasklet, dma_do_tasklet, (unsigned long)c);
	set_mr(c, 0);
	if (is_85xx(c))
		set_mr(c, 0x08000000u | FSL_DMA_MR_EIE | FSL_DMA_MR_EOLNIE | FSL_DMA_MR_EOLSIE);
	else
		set_mr(c, FSL_DMA_MR_EOTIE | FSL_DMA_MR_PRC_RM);
	set_cdar(c, 0);
	// Stays null where the hardware has no external pause, so fsl_dma_prep_slave_sg tests the
	// pointer before the call.
	c->toggle_ext_pause = is_85xx(c) ? toggle_ext_pause : nullptr;
	c->toggle_ext_start = toggle_ext_start;
	c->set_src_loop_size = set_src_loop_size;
	c->set_dst_loop_size = set_dst_loop_size;
	c->set_request_count = set_request_count;
	spin_lock_init(&c->desc_lock);
	INIT_LIST_HEAD(&c->ld_pending);
	INIT_LIST_HEAD(&c->ld_running);
	c->common.device = &fdev->common;
	// Zero means that the channel has no interrupt of its own, which is valid only if the
	// controller has one.
	c->irq = (int)irq_of_parse_and_map(node, 0);
	// The order in which channels are appended here decides the numbers that
	// dma_async_device_register gives them.
	list_add_tail(&c->common.device_node, &fdev->common.channels);
	fdev->common.chancnt++;
	printk(KERN_INFO "%s %s: #%d (%s), irq %d\n", dev_driver_string(fdev->dev), dev_name(fdev->dev), c->id,
	       compatible, c->irq ? c->irq : fdev->irq);
	return 0;
}

void chan_remove(fsldma_chan *c)
{
	if (c->irq)
		irq_dispose_mapping(c->irq);
	list_del(&c->common.device_node);
	iounmap(c->regs);
	kfree(c);
}

void free_device(fsldma_device *fdev)
{
	for (fsldma_chan *&c : fdev->chan)
		if (c) {
			chan_remove(c);
			c = nullptr;
		}
	if (fdev->irq)
		irq_dispose_mapping(fdev->irq);
	iounmap(fdev->regs);
	kfree(fdev);
}

int fsldma_of_probe(struct platform_device *op, const struct of_match_entry *)
{
	struct device *dev = &op->dev;
	struct of_node *np = of_device_node(dev);
	auto *fdev = (fsldma_device *)kzalloc(sizeof(fsldma_device), GFP_KERNEL);
	if (!fdev) {
		dev_err_line(dev, "No enough memory for 'priv'\n");
		return -ENOMEM;
	}
	fdev->dev = dev;
	INIT_LIST_HEAD(&fdev->common.channels);
	fdev->regs = of_iomap(np, 0);
	if (!fdev->regs) {
		dev_err_line(dev, "unable to ioremap registers\n");
		kfree(fdev);
		return -ENOMEM;
	}
	fdev->irq = (int)irq_of_parse_and_map(np, 0);
	dma_cap_set(DMA_MEMCPY, &fdev->common.cap_mask);
	dma_cap_set(DMA_INTERRUPT, &fdev->common.cap_mask);
	dma_cap_set(DMA_SLAVE, &fdev->common.cap_mask);
	fdev->common.device_alloc_chan_resources = fsl_dma_alloc_chan_resources;
	fdev->common.device_free_chan_resources = fsl_dma_free_chan_resources;
	fdev->common.device_prep_dma_interrupt = fsl_dma_prep_interrupt;
	fdev->common.device_prep_dma_memcpy = fsl_dma_prep_memcpy;
	fdev->common.device_tx_status = fsl_tx_status;
	fdev->common.device_issue_pending = fsl_dma_issue_pending;
	// Stored as untyped pointers, so the compiler does not check these two signatures; whoever
	// calls them must cast back to the exact type.
	fdev->common.device_prep_slave_sg = (void *)fsl_dma_prep_slave_sg;
	fdev->common.device_control = (void *)fsl_dma_device_control;
	fdev->common.dev = dev;
	if (!dev->dma_mask)
		dev->dma_mask = &dev->coherent_dma_mask;
	dma_set_mask(dev, (1ull << 36) - 1);
	dev_set_drvdata(dev, fdev);

	// A channel that cannot be set up is reported and left out: its slot stays null, and the later
	// loops over the array skip it.
	for (struct of_node *child = nullptr; (child = of_get_next_child(np, child)) != nullptr;) {
		if (of_device_is_compatible(child, "fsl,eloplus-dma-channel"))
			chan_probe(fdev, child, FSL_DMA_IP_85XX | FSL_DMA_BIG_ENDIAN, "fsl,eloplus-dma-channel");
		else if (of_device_is_compatible(child, "fsl,elo-dma-channel"))
			chan_probe(fdev, child, FSL_DMA_IP_83XX, "fsl,elo-dma-channel");
	}

	// Handlers are in place before the provider is registered, because a client can claim a
	// channel and start transfers as soon as it is on the list.
	int ret = request_irqs(fdev);
	if (ret) {
		dev_err_line(dev, "unable to request IRQs\n");
		dev_set_drvdata(dev, nullptr);
		free_device(fdev);
		return ret;
	}
	ret = dma_async_device_register(&fdev->common);
	if (ret) {
		// The channels would be unreachable: undo the probe.
		free_irqs(fdev);
		dev_set_drvdata(dev, nullptr);
		free_device(fdev);
		return ret;
	}
	return 0;
}

int fsldma_of_remove(struct platform_device *op)
{
	auto *fdev = (fsldma_device *)dev_get_drvdata(&op->dev);
	if (!fdev)
		return 0;
	// The order matters: first no new clients, then no interrupts, then no tasklets, and only then
	// is the memory freed. Killing the tasklets earlier would let an interrupt schedule one again.
	dma_async_device_unregister(&fdev->common);
	free_irqs(fdev);
	for (fsldma_chan *c : fdev->chan)
		if (c)
			tasklet_kill(&c->tasklet);
	dev_set_drvdata(&op->dev, nullptr);
	free_device(fdev);
	return 0;
}

const struct of_match_entry fsldma_of_ids[] = {
	{"", "", "fsl,eloplus-dma", nullptr},
	{"", "", "fsl,elo-dma", nullptr},
	{"", "", "", nullptr},
};

struct of_platform_driver fsldma_of_driver = {
	.probe = fsldma_of_probe,
	.remove = fsldma_of_remove,
	.driver = {.name = "fsl-elo-dma", .of_match_table = fsldma_of_ids},
};

} // namespace

extern "C" {

struct dma_tx_descriptor *fsl_dma_prep_slave_sg(struct dma_channel *dchan, struct sg_entry *sgl, unsigned int sg_len,
						int direction, unsigned long flags)
{
	// Slave transfers need private_data to point to a struct fsl_dma_slave, which the channel's
	// holder has to set before preparing one.
	if (!dchan || !dchan->private_data || !sg_len)
		return nullptr;
	fsldma_chan *c = to_chan(dchan);
	auto *slave = (struct fsl_dma_slave *)dchan->private_data;
	if (list_empty(&slave->addresses))
		return nullptr;
	struct fsl_dma_hw_addr *hw = list_first_entry(&slave->addresses, struct fsl_dma_hw_addr, entry);
	size_t hw_used = 0;
	fsl_desc_sw *first = nullptr, *prev = nullptr;
	struct sg_entry *sg = sgl;
	bool ranges_left = true;
	for (unsigned int i = 0; i < sg_len && sg && ranges_left; i++, sg = sg_next(sg)) {
		size_t sg_used = 0;
		// Each piece is bounded by what is left of the memory segment, the hardware's maximum
		// count and what is left of the device range. Segments of 100 and 50 bytes against ranges
		// of 64 and 200 give pieces of 64, 36 and 50.
		while (sg_used < sg->dma_length) {
			size_t piece = sg->dma_length - sg_used;
			if (piece > FSL_DMA_BCR_MAX_CNT)
				piece = FSL_DMA_BCR_MAX_CNT;
			if (piece > hw->length - hw_used)
				piece = hw->length - hw_used;
			fsl_desc_sw *d = desc_get(c);
			if (!d)
				return prep_failed(c, first);
			u64 dev_addr = hw->address + hw_used, mem_addr = sg->dma_address + sg_used;
			set_desc_cnt(c, d, (u32)piece);
			// Any other direction value is handled as memory to device.
			if (direction == DMA_FROM_DEVICE) {
				set_desc_src(c, d, dev_addr);
				set_desc_dst(c, d, mem_addr);
			} else {
				set_desc_src(c, d, mem_addr);
				set_desc_dst(c, d, dev_addr);
			}
			chain_desc(c, &first, &prev, d);
			sg_used += piece;
			hw_used += piece;
			// When the last device range is used up, both loops end. Memory beyond that point gets
			// no descriptor, and the chain built so far is still returned.
			if (hw_used >= hw->length) {
				if (list_is_last(&hw->entry, &slave->addresses)) {
					ranges_left = false;
					break;
				}
				hw = list_entry(hw->entry.next, struct fsl_dma_hw_addr, entry);
				hw_used = 0;
			}
		}
	}
	if (!first)
		return nullptr;
	finish_chain(c, prev, flags);
	// These settings belong to the channel, not to the chain. Loop sizes and request count reach
	// the mode register now, at preparation, while the external start and pause flags wait in
	// feature until the queue is started. All of them stay in force for later transfers.
	if (c->set_src_loop_size)
		c->set_src_loop_size(c, (int)slave->src_loop_size);
	if (c->set_dst_loop_size)
		c->set_dst_loop_size(c, (int)slave->dst_loop_size);
	if (c->toggle_ext_start)
		c->toggle_ext_start(c, slave->external_start);
	if (c->toggle_ext_pause)
		c->toggle_ext_pause(c, slave->external_pause);
	if (c->set_request_count)
		c->set_request_count(c, (int)slave->request_count);
	return &first->async_tx;
}

// Terminate all: the one control command.
int fsl_dma_device_control(struct dma_channel *dchan, int, unsigned long)
{
	if (!dchan)
		return -EINVAL;
	fsldma_chan *c = to_chan(dchan);
	// The hardware must stop before the lists are freed, or it would go on following links in
	// memory already returned to the pool. Both lists are dropped without running callbacks, and
	// the command argument is ignored.
	dma_halt(c);
	unsigned long flags;
	spin_lock_irqsave(&c->desc_lock, flags);
	free_list(c, &c->ld_pending);
	free_list(c, &c->ld_running);
	spin_unlock_irqrestore(&c->desc_lock, flags);
	return 0;
}

int fsldma_init(void)
{
	printk(KERN_INFO "Freescale Elo / Elo Plus DMA driver\n");
	int ret = of_register_platform_driver(&fsldma_of_driver);
	if (ret)
		printk(KERN_ERR "fsldma: failed to register platform driver\n");
	return ret;
}
module_init(fsldma_init);

void fsldma_exit(void) { of_unregister_platform_driver(&fsldma_of_driver); }

}
