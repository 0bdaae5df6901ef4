// Relay channels: each buffer is a virtually contiguous area of pages cut
// into equal sub-buffers. Writers fill the current one and switch when a
// record does not fit; the owner decides whether a switch may overwrite
// unconsumed data. Readers are woken by a per-buffer tick timer, never by
// the writers. The files live in relay_file.cpp.
#include "relay_internal.h"
#include <orvane/dcache.h>
#include <orvane/kernel.h>
#include <orvane/stat.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/init.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vmalloc.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>
#include <asm/pgtable.h>

extern "C" {

// Creation, flush, close, reset and late file set-up.
static DEFINE_MUTEX(relay_channels_mutex);
// Open channels, linked and unlinked only under relay_channels_mutex.
static LIST_HEAD(relay_channels);

static int relay_default_subbuf_start(struct relay_buffer *buf, void *, void *, size_t)
{
	// Refuses the switch while every sub-buffer holds unconsumed data, so by default new records
	// are dropped rather than old ones overwritten.
	return !relay_buf_full(buf);
}

static void relay_default_mapped(struct relay_buffer *, struct file *) {}
static void relay_default_unmapped(struct relay_buffer *, struct file *) {}

static struct dentry *relay_default_create_file(const char *, struct dentry *, umode_t, struct relay_buffer *, int *)
{
	// No file means failure to the callers: a channel opened with a name, or given one later,
	// needs an owner that supplies create_file.
	return nullptr;
}

static int relay_default_remove_file(struct dentry *) { return -EINVAL; }

static constinit struct relay_callbacks relay_default_callbacks = {
	.on_subbuf_start = relay_default_subbuf_start,
	.on_mapped = relay_default_mapped,
	.on_unmapped = relay_default_unmapped,
	.create_file = relay_default_create_file,
	.remove_file = relay_default_remove_file,
};

// Gaps are filled in the owner's own table, which the channel then points to. The table must
// therefore be writable and outlive the channel.
static void relay_complete_callbacks(struct relay_channel *chan, struct relay_callbacks *cb)
{
	if (!cb) {
		chan->callbacks = &relay_default_callbacks;
		return;
	}
	if (!cb->on_subbuf_start)
		cb->on_subbuf_start = relay_default_subbuf_start;
	if (!cb->on_mapped)
		cb->on_mapped = relay_default_mapped;
	if (!cb->on_unmapped)
		cb->on_unmapped = relay_default_unmapped;
	if (!cb->create_file)
		cb->create_file = relay_default_create_file;
	if (!cb->remove_file)
		cb->remove_file = relay_default_remove_file;
	chan->callbacks = cb;
}

// Runs when the last reference goes. The opener holds one and each buffer another, so a buffer
// still held by a reader keeps the channel alive after relay_close.
static void relay_channel_release(struct kref *kref)
{
	kfree(container_of(kref, struct relay_channel, refs));
}

// --- The area ---

static void relay_free_page_array(struct page **pages, u32 count)
{
	// Must make the same choice as relay_alloc_area. With 4096-byte pages and 8-byte pointers, 512
	// entries still come from kmalloc memory and 513 from vmalloc.
	if ((size_t)count * sizeof(*pages) > PAGE_SIZE)
		vfree(pages);
	else
		kfree(pages);
}

// Also undoes a half-built area: the mapping may be null, and entries never filled are null
// because the array starts zeroed.
static void relay_free_area(struct relay_buffer *buf)
{
	if (buf->area)
		vunmap(buf->area);
	for (u32 i = 0; i < buf->page_total; i++) {
		if (!buf->pages[i])
			continue;
		buf->pages[i]->private_ = 0;
		__free_page(buf->pages[i]);
	}
	relay_free_page_array(buf->pages, buf->page_total);
	buf->area = nullptr;
	buf->pages = nullptr;
}

static bool relay_alloc_area(struct relay_buffer *buf, size_t area_bytes)
{
	u32 count = (u32)(area_bytes >> PAGE_SHIFT);
	size_t array_bytes = (size_t)count * sizeof(struct page *);
	struct page **pages;
	if (array_bytes > PAGE_SIZE) {
		pages = (struct page **)vmalloc(array_bytes);
		// vmalloc does not clear its memory, and relay_free_area relies on null for the pages that
		// were not allocated.
		if (pages)
			memset(pages, 0, array_bytes);
	} else {
		pages = (struct page **)kzalloc(array_bytes, GFP_KERNEL);
	}
	if (!pages)
		return false;
	buf->pages = pages;
	buf->page_total = count;
	for (u32 i = 0; i < count; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		if (!pages[i])
			goto fail;
		// The splice release finds its buffer through the page.
		pages[i]->private_ = (unsigned long)buf;
	}
	buf->area = vmap(pages, count, VMF_MAP, PAGE_KERNEL);
	if (!buf->area)
		goto fail;
	// alloc_page does not clear pages, and a user mapping shows the whole area, written or not.
	memset(buf->area, 0, area_bytes);
	return true;
fail:
	relay_free_area(buf);
	return false;
}

// --- Buffers ---

static void relay_wake_readers(unsigned long data)
{
	auto *buf = (struct relay_buffer *)data;
	wake_up_interruptible(&buf->readers);
	// The timer arms itself again, so readers are woken every tick until del_timer_sync stops it.
	mod_timer(&buf->wake_timer, jiffies + 1);
}

// The first call sets up the wait queue, the reference count and the timer. Later resets leave the
// queue and the count alone, since readers may be sleeping on the one and holding the other.
static void relay_buffer_reset(struct relay_buffer *buf, bool first)
{
	struct relay_channel *chan = buf->channel;
	if (first) {
		init_waitqueue_head(&buf->readers);
		kref_init(&buf->refs);
		setup_timer(&buf->wake_timer, relay_wake_readers, (unsigned long)buf);
	} else {
		del_timer_sync(&buf->wake_timer);
	}
	mod_timer(&buf->wake_timer, jiffies + 1);
	buf->produced = 0;
	buf->consumed = 0;
	buf->consumed_bytes = 0;
	buf->closed = 0;
	buf->cur_subbuf = buf->area;
	buf->offset = 0;
	for (size_t i = 0; i < chan->subbuf_count; i++)
		buf->pad_sizes[i] = 0;
	// A null previous sub-buffer marks the start. The offset is already zero here, so room the
	// owner reserves in this call is kept; the answer is not used.
	chan->callbacks->on_subbuf_start(buf, buf->area, nullptr, 0);
}

// The record, its padding table and its area, holding a channel reference.
static struct relay_buffer *relay_buffer_create(struct relay_channel *chan)
{
	// Keeps the size of the padding table from wrapping where size_t has 32 bits: 0x40000000
	// entries of 4 bytes would come to 0.
	if (chan->subbuf_count >= 0x40000000)
		return nullptr;
	auto *buf = (struct relay_buffer *)kzalloc(sizeof(struct relay_buffer), GFP_KERNEL);
	if (!buf)
		return nullptr;
	buf->pad_sizes = (size_t *)kmalloc(chan->subbuf_count * sizeof(size_t), GFP_KERNEL);
	if (!buf->pad_sizes)
		goto fail;
	if (!relay_alloc_area(buf, chan->area_bytes))
		goto fail;
	buf->channel = chan;
	// Taken last, so the failure path has no channel reference to give back.
	kref_get(&chan->refs);
	return buf;
fail:
	kfree(buf->pad_sizes);
	kfree(buf);
	return nullptr;
}

// Frees a buffer that never went live (no timer, no file).
static void relay_buffer_destroy_unused(struct relay_buffer *buf)
{
	struct relay_channel *chan = buf->channel;
	relay_free_area(buf);
	kfree(buf->pad_sizes);
	kfree(buf);
	kref_put(&chan->refs, relay_channel_release);
}

// Runs when the last holder lets go: the channel's close, an open file or a spliced piece,
// whichever comes last. The channel is put at the very end, because its callbacks and buffer slots
// are still used before that.
void relay_buffer_release(struct kref *kref)
{
	struct relay_buffer *buf = container_of(kref, struct relay_buffer, refs);
	struct relay_channel *chan = buf->channel;
	// A reset after the close may have armed it again.
	del_timer_sync(&buf->wake_timer);
	if (buf->file_dentry)
		chan->callbacks->remove_file(buf->file_dentry);
	relay_free_area(buf);
	if (chan->buffers[buf->cpu] == buf)
		chan->buffers[buf->cpu] = nullptr;
	kfree(buf->pad_sizes);
	kfree(buf);
	kref_put(&chan->refs, relay_channel_release);
}

static struct dentry *relay_create_buffer_file(struct relay_channel *chan, struct relay_buffer *buf, unsigned int cpu)
{
	char name[RELAY_NAME_MAX + 1];
	snprintf(name, RELAY_NAME_MAX, "%s%d", chan->base_name, (int)cpu);
	// The callback gets the address of chan->shared and may set it, asking for one buffer for all
	// processors.
	return chan->callbacks->create_file(name, chan->parent, S_IRUSR, buf, &chan->shared);
}

// Called with relay_channels_mutex held.
static struct relay_buffer *relay_open_buffer(struct relay_channel *chan, unsigned int cpu)
{
	// Once the first create_file has set shared, later processors get the same buffer.
	if (chan->shared && chan->buffers[0])
		return chan->buffers[0];
	struct relay_buffer *buf = relay_buffer_create(chan);
	if (!buf)
		return nullptr;
	if (chan->named) {
		buf->file_dentry = relay_create_buffer_file(chan, buf, cpu);
		if (!buf->file_dentry) {
			relay_buffer_destroy_unused(buf);
			return nullptr;
		}
		buf->file_dentry->d_inode->i_size = (loff_t)buf->unfiled_bytes;
	}
	buf->cpu = cpu;
	relay_buffer_reset(buf, true);
	// Tested again because create_file above may just have set it. The buffer's cpu becomes 0 so
	// that relay_buffer_release clears the slot it really sits in.
	if (chan->shared) {
		chan->buffers[0] = buf;
		buf->cpu = 0;
	} else {
		chan->buffers[cpu] = buf;
	}
	return buf;
}

// Drops only the channel's own reference; files still open keep the buffer and its pages until
// they are released.
static void relay_close_buffer(struct relay_buffer *buf)
{
	buf->closed = 1;
	del_timer_sync(&buf->wake_timer);
	kref_put(&buf->refs, relay_buffer_release);
}

// --- Channels ---

struct relay_channel *relay_open(const char *base_name, struct dentry *parent, size_t subbuf_bytes,
				 size_t subbuf_count, struct relay_callbacks *cb, void *owner_data)
{
	// Dividing avoids overflow in the check itself: for 65536 sub-buffers the limit is 65535 bytes
	// each, so 65536 by 65536 is refused.
	if (!subbuf_bytes || !subbuf_count || subbuf_bytes > 0xffffffffu / subbuf_count)
		return nullptr;
	size_t product = subbuf_bytes * subbuf_count;
	// Rounding to whole pages must not wrap a 32-bit size to a small area.
	if (product > (0xffffffffu & PAGE_MASK))
		return nullptr;
	auto *chan = (struct relay_channel *)kzalloc(sizeof(struct relay_channel), GFP_KERNEL);
	if (!chan)
		return nullptr;
	chan->version = RELAY_CHANNEL_VERSION;
	chan->subbuf_bytes = subbuf_bytes;
	chan->subbuf_count = subbuf_count;
	// Rounded up to whole pages: with 4096-byte pages, 3 sub-buffers of 3000 bytes make 9000 and
	// the area 12288. The sub-buffers use only the first 9000.
	chan->area_bytes = (product + PAGE_SIZE - 1) & PAGE_MASK;
	chan->parent = parent;
	chan->owner_data = owner_data;
	if (base_name) {
		chan->named = 1;
		strlcpy(chan->base_name, base_name, RELAY_NAME_MAX);
	}
	relay_complete_callbacks(chan, cb);
	kref_init(&chan->refs);

	mutex_lock(&relay_channels_mutex);
	for (unsigned int cpu = 0; cpu < RELAY_NR_CPUS; cpu++) {
		if (!relay_open_buffer(chan, cpu)) {
			// The opener's reference keeps the channel valid while the buffers made so far are
			// closed. The channel is not on the list yet, so there is nothing to unlink.
			for (unsigned int i = 0; i < RELAY_NR_CPUS; i++)
				if (chan->buffers[i])
					relay_close_buffer(chan->buffers[i]);
			mutex_unlock(&relay_channels_mutex);
			kref_put(&chan->refs, relay_channel_release);
			return nullptr;
		}
	}
	list_add(&chan->link, &relay_channels);
	mutex_unlock(&relay_channels_mutex);
	return chan;
}
EXPORT_SYMBOL(relay_open);

// Completes the current sub-buffer and moves to the next, returning length if the record now fits
// and 0 if it must be dropped. With 4 sub-buffers of 4096 bytes, produced at 3 and offset at 4000,
// slot 3 gets a padding of 96, produced becomes 4 and the next index is 0.
size_t relay_switch_subbuf(struct relay_buffer *buf, size_t length)
{
	struct relay_channel *chan = buf->channel;
	size_t bytes = chan->subbuf_bytes;
	if (length > bytes) {
		chan->oversize_len = length;
		return 0;
	}
	// Suspended: the sub-buffer was completed by the refused attempt.
	if (buf->offset != bytes + 1) {
		buf->last_pad = bytes - buf->offset;
		buf->pad_sizes[buf->produced % chan->subbuf_count] = buf->last_pad;
		buf->produced++;
		size_t done = bytes - buf->last_pad;
		if (buf->file_dentry)
			buf->file_dentry->d_inode->i_size += (loff_t)done;
		else
			buf->unfiled_bytes += done;
		smp_mb();
	}
	void *old = buf->cur_subbuf;
	size_t next = buf->produced % chan->subbuf_count;
	void *fresh = (char *)buf->area + next * bytes;
	buf->offset = 0;
	if (!chan->callbacks->on_subbuf_start(buf, fresh, old, buf->last_pad)) {
		// One past the end marks the buffer as suspended: no length fits, and the next attempt
		// asks the owner again without counting the same sub-buffer twice.
		buf->offset = bytes + 1;
		return 0;
	}
	buf->cur_subbuf = fresh;
	buf->pad_sizes[next] = 0;
	// The owner may have reserved room at the start of the sub-buffer.
	if (length + buf->offset > bytes) {
		chan->oversize_len = length;
		return 0;
	}
	return length;
}
EXPORT_SYMBOL(relay_switch_subbuf);

void relay_reset(struct relay_channel *chan)
{
	if (!chan)
		return;
	if (chan->shared && chan->buffers[0]) {
		relay_buffer_reset(chan->buffers[0], false);
		return;
	}
	mutex_guard g(&relay_channels_mutex);
	for (unsigned int cpu = 0; cpu < RELAY_NR_CPUS; cpu++)
		if (chan->buffers[cpu])
			relay_buffer_reset(chan->buffers[cpu], false);
}
EXPORT_SYMBOL(relay_reset);

void relay_flush(struct relay_channel *chan)
{
	if (!chan)
		return;
	if (chan->shared && chan->buffers[0]) {
		// A length of 0 completes the sub-buffer as it stands, the unused rest becoming padding.
		// If the buffer is suspended, this only asks the owner again.
		relay_switch_subbuf(chan->buffers[0], 0);
		return;
	}
	mutex_guard g(&relay_channels_mutex);
	for (unsigned int cpu = 0; cpu < RELAY_NR_CPUS; cpu++)
		if (chan->buffers[cpu])
			relay_switch_subbuf(chan->buffers[cpu], 0);
}
EXPORT_SYMBOL(relay_flush);

void relay_close(struct relay_channel *chan)
{
	if (!chan)
		return;
	mutex_guard g(&relay_channels_mutex);
	if (chan->shared && chan->buffers[0]) {
		relay_close_buffer(chan->buffers[0]);
	} else {
		for (unsigned int cpu = 0; cpu < RELAY_NR_CPUS; cpu++)
			if (chan->buffers[cpu])
				relay_close_buffer(chan->buffers[cpu]);
	}
	// Only the last oversized length is remembered, so one line is printed however many records
	// were refused.
	if (chan->oversize_len)
		printk(KERN_WARNING "relay: one or more items not logged [item size (%zd) > sub-buffer size (%zd)]\n",
		       chan->oversize_len, chan->subbuf_bytes);
	list_del(&chan->link);
	kref_put(&chan->refs, relay_channel_release);
}
EXPORT_SYMBOL(relay_close);

void relay_subbufs_consumed(struct relay_channel *chan, unsigned int cpu, size_t count)
{
	if (!chan || cpu != 0)
		return;
	struct relay_buffer *buf = chan->buffers[cpu];
	if (!buf || count > chan->subbuf_count)
		return;
	// Never past what the writer completed.
	if (count > buf->produced - buf->consumed)
		buf->consumed = buf->produced;
	else
		buf->consumed += count;
}
EXPORT_SYMBOL(relay_subbufs_consumed);

// Both counters only grow between resets, and their difference is the number of completed
// sub-buffers not yet consumed: 6 produced and 2 consumed fill a channel of 4.
int relay_buf_full(struct relay_buffer *buf)
{
	return buf->produced - buf->consumed >= buf->channel->subbuf_count;
}
EXPORT_SYMBOL(relay_buf_full);

int relay_attach_files(struct relay_channel *chan, const char *base_name, struct dentry *parent)
{
	if (!chan || !base_name)
		return -EINVAL;
	mutex_guard g(&relay_channels_mutex);
	// The name of a channel that has files stays as it is.
	if (chan->named)
		return -EEXIST;
	strlcpy(chan->base_name, base_name, RELAY_NAME_MAX);
	chan->named = 1;
	chan->parent = parent;
	for (unsigned int cpu = 0; cpu < RELAY_NR_CPUS; cpu++) {
		struct relay_buffer *buf = chan->buffers[cpu];
		struct dentry *d = nullptr;
		if (!buf) {
			static bool reported;
			if (!reported) {
				reported = true;
				printk(KERN_ERR "CPU has no buffer!\n");
				WARN_ON(1);
			}
		} else {
			d = relay_create_buffer_file(chan, buf, cpu);
		}
		if (!d) {
			// Nothing was filed: a later attach may try again.
			chan->named = 0;
			chan->parent = nullptr;
			chan->base_name[0] = '\0';
			return -EINVAL;
		}
		// relay_switch_subbuf adds to i_size once file_dentry is set and to unfiled_bytes before
		// that. A switch from an interrupt between the two stores would have its bytes overwritten
		// by the older total.
		irqsave_scope irq;
		buf->file_dentry = d;
		d->d_inode->i_size = (loff_t)buf->unfiled_bytes;
	}
	return 0;
}
EXPORT_SYMBOL(relay_attach_files);

// Nothing to set up before the first channel opens; the slot keeps the
// start-up order of the tracing services.
static int relay_boot_init(void)
{
	return 0;
}
early_initcall(relay_boot_init);
}
