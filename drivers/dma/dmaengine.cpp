// drivers/dma/dmaengine.cpp: the registry of memory-to-memory DMA
// providers. Channels are class devices "dma%dchan%d"; general users share
// public channels through a per-capability table, exclusive users take a
// channel of their own and make its provider private while they hold it.
#include <orvane/dmaengine.h>
#include <asm/page.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/idr.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <asm/processor.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>

extern "C" {

// Guards the provider list, the number allocator, the count of general users and the channels'
// client counts. Helpers marked as running under it expect the caller to hold it, while the
// exported functions that change this state take it themselves. Driver callbacks and filters
// called with it held must therefore not call back into those functions.
static DEFINE_MUTEX(dma_list_mutex);
static struct idr dma_idr;
static LIST_HEAD(dma_device_list);
// Counts dmaengine_get calls not yet matched by dmaengine_put. A public channel's client_count is
// brought up to this value, so a public provider registered while three general users exist gets
// channels that start at 3.
static long dmaengine_ref_count;

// Capabilities the shared table covers: all but interrupt, private and slave.
#define DMA_TABLE_MASK (((1ul << DMA_TX_TYPE_END) - 1) & ~((1ul << DMA_INTERRUPT) | (1ul << DMA_PRIVATE) | (1ul << DMA_SLAVE)))

struct dma_chan_tbl_ent {
	struct dma_channel *chan;
};
// Indexed by capability. An entry is null for a capability outside DMA_TABLE_MASK and before
// dma_channel_table_init has run, so the pointer must be tested before its chan field is used.
static struct dma_chan_tbl_ent *channel_table[DMA_TX_TYPE_END];

#define DMA_WAIT_MS 5000

// --- channel attributes ---

static struct dma_chan_dev *to_dma_chan_dev(struct device *d) { return container_of(d, struct dma_chan_dev, device); }

static ssize_t show_memcpy_count(struct device *dev, struct device_attribute *, char *buf)
{
	// dma_unregister_chan_devs clears the chan pointer under this mutex before it frees the
	// counters. A late read thus finds null and returns -ENODEV instead of touching freed memory.
	mutex_lock(&dma_list_mutex);
	struct dma_channel *chan = to_dma_chan_dev(dev)->chan;
	ssize_t err = chan ? sprintf(buf, "%lu\n", chan->local->memcpy_count) : -ENODEV;
	mutex_unlock(&dma_list_mutex);
	return err;
}

static ssize_t show_bytes_transferred(struct device *dev, struct device_attribute *, char *buf)
{
	mutex_lock(&dma_list_mutex);
	struct dma_channel *chan = to_dma_chan_dev(dev)->chan;
	ssize_t err = chan ? sprintf(buf, "%lu\n", chan->local->bytes_transferred) : -ENODEV;
	mutex_unlock(&dma_list_mutex);
	return err;
}

// Reports clients, not activity: with two general users an idle public channel still reads 2.
static ssize_t show_in_use(struct device *dev, struct device_attribute *, char *buf)
{
	mutex_lock(&dma_list_mutex);
	struct dma_channel *chan = to_dma_chan_dev(dev)->chan;
	ssize_t err = chan ? sprintf(buf, "%d\n", chan->client_count) : -ENODEV;
	mutex_unlock(&dma_list_mutex);
	return err;
}

static struct device_attribute dma_attrs[] = {
	{{"memcpy_count", nullptr, 0444}, show_memcpy_count, nullptr},
	{{"bytes_transferred", nullptr, 0444}, show_bytes_transferred, nullptr},
	{{"in_use", nullptr, 0444}, show_in_use, nullptr},
	{},
};

// The provider's number goes with the last of its channel devices.
static void dma_drop_idr_ref(int *idr_ref, int dev_id)
{
	// A provider with two channels starts at 1, rises to 3 while its channel devices are set up,
	// falls to 2 when registration drops its own reference, and reaches 0 with the second device's
	// release.
	if (--*idr_ref == 0) {
		// Because the mutex is taken here, the function must be entered without it. Registration
		// unlocks before calling it, and channel devices are unregistered outside the lock.
		mutex_lock(&dma_list_mutex);
		idr_remove(&dma_idr, dev_id);
		mutex_unlock(&dma_list_mutex);
		kfree(idr_ref);
	}
}

// Runs when the last reference to the channel device goes, which can be later than
// device_unregister. It therefore works from the number and counter pointer stored in chan_dev and
// does not reach for the provider.
static void chan_dev_release(struct device *dev)
{
	struct dma_chan_dev *chan_dev = to_dma_chan_dev(dev);
	dma_drop_idr_ref(chan_dev->idr_ref, chan_dev->dev_id);
	kfree(chan_dev);
}

struct device_class dma_devclass = {
	.name = "dma",
	.dev_attrs = dma_attrs,
	.dev_release = chan_dev_release,
};

// --- client references ---

static struct module *dma_chan_to_owner(struct dma_channel *chan)
{
	struct device *dev = chan->device->dev;
	return dev && dev->driver ? dev->driver->owner : nullptr;
}

// General users hold one reference on every public channel each.
static void balance_ref_count(struct dma_channel *chan)
{
	struct module *owner = dma_chan_to_owner(chan);
	// With three general users, a channel taken for the first time arrives with a count of 1 and
	// leaves with 3, so that three dmaengine_put calls bring it back to 0.
	while (chan->client_count < dmaengine_ref_count) {
		(void)try_module_get(owner);
		chan->client_count++;
	}
}

// Under dma_list_mutex.
static int dma_chan_get(struct dma_channel *chan)
{
	struct module *owner = dma_chan_to_owner(chan);
	// The module is pinned before its callback runs. dmaengine_get and __dma_request_channel
	// answer -ENODEV by taking the provider off the list; other errors they just log.
	if (!try_module_get(owner))
		return -ENODEV;
	chan->client_count++;
	// Resources are allocated for the first client alone. Any result that is not negative counts
	// as success; fsl_dma_alloc_chan_resources, for one, returns 1. On failure the count and the
	// module reference go back to what they were.
	if (chan->client_count == 1) {
		int desc = chan->device->device_alloc_chan_resources(chan);
		if (desc < 0) {
			chan->client_count = 0;
			module_put(owner);
			return desc;
		}
	}
	// A private channel has one exclusive holder, so topping it up would add counts that nobody
	// gives back.
	if (!dma_has_cap(DMA_PRIVATE, chan->device->cap_mask))
		balance_ref_count(chan);
	return 0;
}

// Under dma_list_mutex.
static void dma_chan_put(struct dma_channel *chan)
{
	// A channel whose allocation failed stays at 0 while its siblings are counted, so
	// dmaengine_put can reach one that has nothing to give back.
	if (!chan->client_count)
		return;
	chan->client_count--;
	module_put(dma_chan_to_owner(chan));
	if (chan->client_count == 0)
		chan->device->device_free_chan_resources(chan);
}

// --- the shared table ---

static struct dma_channel *min_chan(enum dma_transaction_type cap)
{
	struct dma_channel *min = nullptr;
	struct dma_provider *device;
	list_for_each_entry(device, &dma_device_list, global_node) {
		if (!dma_has_cap(cap, device->cap_mask) || dma_has_cap(DMA_PRIVATE, device->cap_mask))
			continue;
		struct dma_channel *chan;
		list_for_each_entry(chan, &device->channels, device_node) {
			// Without a client the channel has no resources allocated, so it cannot be offered to
			// general users.
			if (!chan->client_count)
				continue;
			// Spreads capabilities over the channels, and a tie goes to the one found first. With
			// two equal channels A and B, the first capability takes A, the second B (0 against
			// 1), and the third A again (1 against 1).
			if (!min || chan->table_count < min->table_count)
				min = chan;
		}
	}
	if (min)
		min->table_count++;
	return min;
}

// Under dma_list_mutex.
static void dma_channel_rebalance(void)
{
	// Entries are cleared before anything else, so the table is left empty when there are no
	// general users. A lookup during the rebuild can see null.
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++)
		if (channel_table[cap])
			channel_table[cap]->chan = nullptr;
	struct dma_provider *device;
	list_for_each_entry(device, &dma_device_list, global_node) {
		struct dma_channel *chan;
		// min_chan raises these counts as it assigns capabilities; values left from the previous
		// round would skew its choice.
		list_for_each_entry(chan, &device->channels, device_node)
			chan->table_count = 0;
	}
	if (!dmaengine_ref_count)
		return;
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++)
		if ((DMA_TABLE_MASK & (1ul << cap)) && channel_table[cap])
			channel_table[cap]->chan = min_chan((enum dma_transaction_type)cap);
}

struct dma_channel *dma_find_channel(enum dma_transaction_type tx_type)
{
	// The unsigned cast turns a negative value into a large one, so a single comparison rejects
	// both ends of the range.
	if ((unsigned)tx_type >= DMA_TX_TYPE_END || !channel_table[tx_type])
		return nullptr;
	// Read without the mutex: the result may be null, and a later rebalance may choose another
	// channel. The caller needs its own dmaengine_get reference for the channel to keep its
	// resources.
	return __atomic_load_n(&channel_table[tx_type]->chan, __ATOMIC_ACQUIRE);
}
EXPORT_SYMBOL(dma_find_channel);

void dma_issue_pending_all(void)
{
	mutex_lock(&dma_list_mutex);
	struct dma_provider *device;
	list_for_each_entry(device, &dma_device_list, global_node) {
		// Whoever holds a private channel starts its queue through the provider's own operation or
		// dma_sync_wait.
		if (dma_has_cap(DMA_PRIVATE, device->cap_mask))
			continue;
		struct dma_channel *chan;
		list_for_each_entry(chan, &device->channels, device_node)
			if (chan->client_count)
				device->device_issue_pending(chan);
	}
	mutex_unlock(&dma_list_mutex);
}
EXPORT_SYMBOL(dma_issue_pending_all);

// --- general users ---

void dmaengine_get(void)
{
	mutex_lock(&dma_list_mutex);
	// Raised before the loop so that balance_ref_count aims at a total that includes this caller.
	// A channel still at 0 after an earlier failure, with two users before this one, goes to 1 and
	// then straight to 3.
	dmaengine_ref_count++;
	struct dma_provider *device, *next;
	list_for_each_entry_safe(device, next, &dma_device_list, global_node) {
		if (dma_has_cap(DMA_PRIVATE, device->cap_mask))
			continue;
		struct dma_channel *chan;
		list_for_each_entry(chan, &device->channels, device_node) {
			int err = dma_chan_get(chan);
			if (err == -ENODEV) {
				// The provider is going away.
				list_del_init(&device->global_node);
				// Leaves the channel loop only. The safe iterator has already saved the next
				// provider, so the walk continues although this one was unlinked.
				break;
			} else if (err)
				printk(KERN_ERR "dmaengine: failed to get %s: (%d)\n", dev_name(&chan->dev->device), err);
		}
	}
	// min_chan needs channels that have clients, and the first general user is the one who gives
	// them some. The table is therefore filled after the loop, not before it.
	if (dmaengine_ref_count == 1)
		dma_channel_rebalance();
	mutex_unlock(&dma_list_mutex);
}
EXPORT_SYMBOL(dmaengine_get);

void dmaengine_put(void)
{
	mutex_lock(&dma_list_mutex);
	dmaengine_ref_count--;
	// An unmatched put stops here, before any channel count is touched.
	BUG_ON(dmaengine_ref_count < 0);
	struct dma_provider *device;
	list_for_each_entry(device, &dma_device_list, global_node) {
		if (dma_has_cap(DMA_PRIVATE, device->cap_mask))
			continue;
		struct dma_channel *chan;
		list_for_each_entry(chan, &device->channels, device_node)
			dma_chan_put(chan);
	}
	mutex_unlock(&dma_list_mutex);
}
EXPORT_SYMBOL(dmaengine_put);

// --- exclusive users ---

static struct dma_channel *private_candidate(dma_cap_mask_t *mask, struct dma_provider *dev, dma_filter_fn fn,
					     void *fn_param)
{
	unsigned long all = (1ul << DMA_TX_TYPE_END) - 1;
	// Every requested capability must be offered: a request for memcpy and slave fails on a
	// provider with memcpy and xor, because the slave bit is left over.
	if ((mask->bits & all) & ~dev->cap_mask.bits)
		return nullptr;
	struct dma_channel *chan;
	// A public provider shares its channels out: only an idle one is given away.
	if (dev->chancnt > 1 && !dma_has_cap(DMA_PRIVATE, dev->cap_mask))
		list_for_each_entry(chan, &dev->channels, device_node)
			if (chan->client_count)
				return nullptr;
	list_for_each_entry(chan, &dev->channels, device_node) {
		if (chan->client_count)
			continue;
		// The filter sees free channels only and runs with dma_list_mutex held, so it must not
		// request or release a channel itself. Returning false moves the search on.
		if (fn && !fn(chan, fn_param))
			continue;
		return chan;
	}
	return nullptr;
}

struct dma_channel *__dma_request_channel(dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param)
{
	struct dma_channel *chan = nullptr;
	mutex_lock(&dma_list_mutex);
	struct dma_provider *device, *next;
	list_for_each_entry_safe(device, next, &dma_device_list, global_node) {
		chan = private_candidate(mask, device, fn, fn_param);
		if (!chan)
			continue;
		// Must come before dma_chan_get. With the private flag set, that function skips the top-up
		// and the new holder's count stays at 1.
		dma_cap_set(DMA_PRIVATE, &device->cap_mask);
		device->privatecnt++;
		int err = dma_chan_get(chan);
		if (err == 0)
			break;
		if (err == -ENODEV)
			list_del_init(&device->global_node);
		else
			printk(KERN_ERR "dmaengine: failed to get %s: (%d)\n", dev_name(&chan->dev->device), err);
		// Undoes the two steps taken before the failed get. The flag goes only when no other
		// holder, and no registration as private, is still counted.
		if (--device->privatecnt == 0)
			dma_cap_clear(DMA_PRIVATE, &device->cap_mask);
		chan = nullptr;
	}
	mutex_unlock(&dma_list_mutex);
	return chan;
}
EXPORT_SYMBOL(__dma_request_channel);

void dma_release_channel(struct dma_channel *chan)
{
	mutex_lock(&dma_list_mutex);
	static bool warned;
	// An exclusive holder owns exactly one count. Another value is reported once, and the release
	// goes ahead all the same.
	if (chan->client_count != 1 && !warned) {
		warned = true;
		printk(KERN_WARNING "chan reference count %d != 1\n", chan->client_count);
		__arch_warn();
	}
	dma_chan_put(chan);
	if (--chan->device->privatecnt == 0)
		dma_cap_clear(DMA_PRIVATE, &chan->device->cap_mask);
	// Keeps the next holder from inheriting this one's settings, such as the slave description
	// fsl_dma_prep_slave_sg reads from here.
	chan->private_data = nullptr;
	mutex_unlock(&dma_list_mutex);
}
EXPORT_SYMBOL(dma_release_channel);

// --- providers ---

static void dma_unregister_chan_devs(struct dma_provider *device)
{
	struct dma_channel *chan;
	list_for_each_entry(chan, &device->channels, device_node) {
		// A non-null local marks a channel whose device was added, which lets this function also
		// clean up a registration that stopped halfway.
		if (!chan->local)
			continue;
		mutex_lock(&dma_list_mutex);
		chan->dev->chan = nullptr;
		mutex_unlock(&dma_list_mutex);
		device_unregister(&chan->dev->device);
		kfree(chan->local);
		chan->local = nullptr;
	}
}

int dma_async_device_register(struct dma_provider *device)
{
	if (!device)
		return -ENODEV;
	// A provider without the operations its capabilities need is a bug.
	BUG_ON(dma_has_cap(DMA_MEMCPY, device->cap_mask) && !device->device_prep_dma_memcpy);
	BUG_ON(dma_has_cap(DMA_XOR, device->cap_mask) && !device->device_prep_dma_xor);
	BUG_ON(dma_has_cap(DMA_XOR_VAL, device->cap_mask) && !device->device_prep_dma_xor_val);
	BUG_ON(dma_has_cap(DMA_PQ, device->cap_mask) && !device->device_prep_dma_pq);
	BUG_ON(dma_has_cap(DMA_PQ_VAL, device->cap_mask) && !device->device_prep_dma_pq_val);
	BUG_ON(dma_has_cap(DMA_MEMSET, device->cap_mask) && !device->device_prep_dma_memset);
	BUG_ON(dma_has_cap(DMA_INTERRUPT, device->cap_mask) && !device->device_prep_dma_interrupt);
	BUG_ON(dma_has_cap(DMA_SLAVE, device->cap_mask) && !device->device_prep_slave_sg);
	BUG_ON(dma_has_cap(DMA_SLAVE, device->cap_mask) && !device->device_control);
	BUG_ON(!device->device_alloc_chan_resources);
	BUG_ON(!device->device_free_chan_resources);
	BUG_ON(!device->device_tx_status);
	BUG_ON(!device->device_issue_pending);

	dma_cap_set(DMA_ASYNC_TX, &device->cap_mask);

	int *idr_ref = (int *)kmalloc(sizeof(*idr_ref), GFP_KERNEL);
	if (!idr_ref)
		return -ENOMEM;
	*idr_ref = 1; // registration's own, dropped at the end

	int rc;
	mutex_lock(&dma_list_mutex);
	for (;;) {
		// -EAGAIN means the allocator has no preallocated node left. The mutex is dropped while
		// idr_pre_get allocates, and another registration may use up the new node meanwhile, hence
		// the loop.
		rc = idr_get_new(&dma_idr, nullptr, &device->dev_id);
		if (rc != -EAGAIN)
			break;
		mutex_unlock(&dma_list_mutex);
		int ok = idr_pre_get(&dma_idr, GFP_KERNEL);
		mutex_lock(&dma_list_mutex);
		if (!ok) {
			rc = -ENOMEM;
			break;
		}
	}
	mutex_unlock(&dma_list_mutex);
	if (rc) {
		kfree(idr_ref);
		return rc;
	}

	unsigned int chancnt = 0;
	struct dma_channel *chan;
	// Cleared for all channels first, since the error path reads local even on channels the next
	// loop has not reached.
	list_for_each_entry(chan, &device->channels, device_node) chan->local = nullptr;
	list_for_each_entry(chan, &device->channels, device_node) {
		chan->local = (struct dma_chan_percpu *)kzalloc(sizeof(*chan->local), GFP_KERNEL);
		if (!chan->local) {
			rc = -ENOMEM;
			goto err_out;
		}
		chan->dev = (struct dma_chan_dev *)kzalloc(sizeof(*chan->dev), GFP_KERNEL);
		if (!chan->dev) {
			kfree(chan->local);
			chan->local = nullptr;
			rc = -ENOMEM;
			goto err_out;
		}
		// Numbers follow list order from 0, so the second channel of provider 1 becomes dma1chan1.
		chan->chan_id = (int)chancnt++;
		chan->dev->device.dev_class = &dma_devclass;
		chan->dev->device.parent = device->dev;
		chan->dev->chan = chan;
		chan->dev->idr_ref = idr_ref;
		chan->dev->dev_id = device->dev_id;
		(*idr_ref)++;
		// From here on the device is reference counted and must be freed through put_device, not
		// kfree. The shared counter is raised beforehand because the release lowers it.
		device_initialize(&chan->dev->device);
		rc = dev_set_name(&chan->dev->device, "dma%dchan%d", device->dev_id, chan->chan_id);
		if (rc == 0)
			rc = device_add(&chan->dev->device);
		if (rc) {
			put_device(&chan->dev->device); // its release drops the number reference
			chan->dev = nullptr;
			kfree(chan->local);
			chan->local = nullptr;
			goto err_out;
		}
		chan->client_count = 0;
	}
	// Replaces any count the driver kept; private_candidate relies on this value.
	device->chancnt = chancnt;

	mutex_lock(&dma_list_mutex);
	if (dmaengine_ref_count && !dma_has_cap(DMA_PRIVATE, device->cap_mask)) {
		list_for_each_entry(chan, &device->channels, device_node) {
			// Only -ENODEV ends the registration. After another error the channel stays without
			// clients and min_chan passes over it.
			if (dma_chan_get(chan) == -ENODEV) {
				// Give back what the channels before it took.
				struct dma_channel *c;
				list_for_each_entry(c, &device->channels, device_node) {
					if (c == chan)
						break;
					// One dma_chan_get may have raised the count to the number of general users,
					// so a single put would not be enough.
					while (c->client_count)
						dma_chan_put(c);
				}
				mutex_unlock(&dma_list_mutex);
				rc = -ENODEV;
				goto err_out;
			}
		}
	}
	list_add_tail(&device->global_node, &dma_device_list);
	// Registration as private counts like a holder: a request makes it 2, the release 1, and the
	// flag stays. A public provider goes from 0 to 1 and back to 0, and becomes public again.
	if (dma_has_cap(DMA_PRIVATE, device->cap_mask))
		device->privatecnt++;
	dma_channel_rebalance();
	mutex_unlock(&dma_list_mutex);
	dma_drop_idr_ref(idr_ref, device->dev_id);
	return 0;

err_out:
	dma_unregister_chan_devs(device);
	dma_drop_idr_ref(idr_ref, device->dev_id);
	return rc;
}
EXPORT_SYMBOL(dma_async_device_register);

void dma_async_device_unregister(struct dma_provider *device)
{
	// The core may have dropped a provider being unloaded from the list
	// already; its node is then empty and the removal does nothing.
	mutex_lock(&dma_list_mutex);
	list_del_init(&device->global_node);
	// Rebuilt after the removal and before the channels are torn down, so the new table holds none
	// of this provider's channels.
	dma_channel_rebalance();
	mutex_unlock(&dma_list_mutex);

	static bool warned;
	struct dma_channel *chan;
	list_for_each_entry(chan, &device->channels, device_node) {
		if (chan->client_count && !warned) {
			warned = true;
			printk(KERN_WARNING "%s called while %d clients hold a reference\n", "dma_async_device_unregister",
			       chan->client_count);
			__arch_warn();
		}
	}
	dma_unregister_chan_devs(device);
}
EXPORT_SYMBOL(dma_async_device_unregister);

// --- descriptors and waits ---

void dma_async_tx_descriptor_init(struct dma_tx_descriptor *tx, struct dma_channel *chan)
{
	tx->chan = chan;
	__raw_spin_lock_init(&tx->lock.rlock, "&(&tx->lock)->rlock", nullptr);
}
EXPORT_SYMBOL(dma_async_tx_descriptor_init);

enum dma_status dma_sync_wait(struct dma_channel *chan, dma_cookie_t cookie)
{
	u32 start = (u32)jiffies;
	u32 limit = msecs_to_jiffies(DMA_WAIT_MS);
	// The transaction may so far only be queued; unless it is started, the wait below could run to
	// its limit.
	chan->device->device_issue_pending(chan);
	enum dma_status status;
	do {
		// Status is read before the clock is tested, so a finished transfer is reported as
		// finished even past the limit. The loop spins without sleeping.
		status = chan->device->device_tx_status(chan, cookie, nullptr, nullptr);
		if (status != DMA_IN_PROGRESS)
			break;
		if (time_after_eq((u32)jiffies, start + limit)) {
			printk(KERN_ERR "dma_sync_wait_timeout!\n");
			return DMA_ERROR;
		}
		cpu_relax();
	} while (true);
	return status;
}
EXPORT_SYMBOL(dma_sync_wait);

enum dma_status dma_wait_for_async_tx(struct dma_tx_descriptor *tx)
{
	if (!tx)
		return DMA_SUCCESS;
	u32 start = (u32)jiffies;
	u32 limit = msecs_to_jiffies(DMA_WAIT_MS);
	// -EBUSY marks a descriptor that is prepared but not submitted. This wait and the one in
	// dma_sync_wait each have their own limit, so together they can take about twice DMA_WAIT_MS.
	while (__atomic_load_n(&tx->cookie, __ATOMIC_ACQUIRE) == -EBUSY) {
		if (time_after_eq((u32)jiffies, start + limit)) {
			printk(KERN_ERR "%s timeout waiting for descriptor submission\n", "dma_wait_for_async_tx");
			return DMA_ERROR;
		}
		cpu_relax();
	}
	return dma_sync_wait(tx->chan, tx->cookie);
}
EXPORT_SYMBOL(dma_wait_for_async_tx);

void dma_run_dependencies(struct dma_tx_descriptor *tx)
{
	struct dma_tx_descriptor *dep = tx->next;
	if (!dep)
		return;
	tx->next = nullptr;
	struct dma_channel *chan = dep->chan;
	// Dependents on the same channel go in one run; one on another channel
	// stays behind its parent and runs when that completes.
	for (; dep; ) {
		spin_lock_bh(&dep->lock);
		dep->parent = nullptr;
		// Take B and C on one channel, followed by D on another. B is cut from C and both are
		// submitted here; C keeps its link to D, which runs when C completes.
		struct dma_tx_descriptor *dep_next = dep->next;
		if (dep_next && dep_next->chan == chan)
			dep->next = nullptr;
		else
			dep_next = nullptr;
		spin_unlock_bh(&dep->lock);
		// The successor was read beforehand, because after submission the descriptor belongs to
		// its channel, which may complete and free it.
		dep->tx_submit(dep);
		dep = dep_next;
	}
	chan->device->device_issue_pending(chan);
}
EXPORT_SYMBOL(dma_run_dependencies);

// --- copies ---

// The platform maps low memory directly: the bus address of a byte is its
// physical one.
static dma_addr_t dma_map_page_direct(struct page *page, unsigned int offset)
{
	return (dma_addr_t)__pa(page_address(page)) + offset;
}

static dma_addr_t dma_map_buf_direct(void *buf)
{
	// Only the start address is translated, so the buffer must be physically contiguous over the
	// whole length.
	return dma_map_page_direct(virt_to_page(buf), (unsigned int)offset_in_page(buf));
}

static dma_cookie_t dma_submit_copy(struct dma_channel *chan, dma_addr_t dest, dma_addr_t src, size_t len,
				    unsigned long flags)
{
	struct dma_tx_descriptor *tx =
		chan->device->device_prep_dma_memcpy(chan, dest, src, len, flags);
	// Nothing was mapped that needs undoing: the direct mapping holds no resources.
	if (!tx)
		return -ENOMEM;
	tx->callback = nullptr;
	// This queues the copy without starting it; the caller still has to issue pending work or wait
	// with dma_sync_wait. The counters below record submitted copies, not completed ones.
	dma_cookie_t cookie = tx->tx_submit(tx);
	chan->local->bytes_transferred += len;
	chan->local->memcpy_count++;
	return cookie;
}

dma_cookie_t dma_async_memcpy_buf_to_buf(struct dma_channel *chan, void *dest, void *src, size_t len)
{
	return dma_submit_copy(chan, dma_map_buf_direct(dest), dma_map_buf_direct(src), len,
			       DMA_CTRL_ACK | DMA_COMPL_SRC_UNMAP_SINGLE | DMA_COMPL_DEST_UNMAP_SINGLE);
}
EXPORT_SYMBOL(dma_async_memcpy_buf_to_buf);

dma_cookie_t dma_async_memcpy_buf_to_pg(struct dma_channel *chan, struct page *page, unsigned int offset, void *kdata,
					size_t len)
{
	return dma_submit_copy(chan, dma_map_page_direct(page, offset), dma_map_buf_direct(kdata), len,
			       DMA_CTRL_ACK | DMA_COMPL_SRC_UNMAP_SINGLE);
}
EXPORT_SYMBOL(dma_async_memcpy_buf_to_pg);

dma_cookie_t dma_async_memcpy_pg_to_pg(struct dma_channel *chan, struct page *dest_pg, unsigned int dest_off,
				       struct page *src_pg, unsigned int src_off, size_t len)
{
	return dma_submit_copy(chan, dma_map_page_direct(dest_pg, dest_off), dma_map_page_direct(src_pg, src_off), len,
			       DMA_CTRL_ACK);
}
EXPORT_SYMBOL(dma_async_memcpy_pg_to_pg);

// --- start-up ---

int dma_bus_init(void)
{
	// Must precede the first provider registration, which draws its number from this allocator and
	// attaches its channels to the class.
	idr_init(&dma_idr);
	return class_register(&dma_devclass);
}
arch_initcall(dma_bus_init);

int dma_channel_table_init(void)
{
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++) {
		// An entry that already exists is kept, so a repeated call allocates nothing new.
		if (!(DMA_TABLE_MASK & (1ul << cap)) || channel_table[cap])
			continue;
		channel_table[cap] = (struct dma_chan_tbl_ent *)kzalloc(sizeof(struct dma_chan_tbl_ent), GFP_KERNEL);
		if (!channel_table[cap]) {
			printk(KERN_ERR "dmaengine: initialization failure\n");
			// All or nothing: after a failure each entry is null again and dma_find_channel finds
			// no channel. kfree accepts the null entries.
			for (int c = 0; c < DMA_TX_TYPE_END; c++) {
				kfree(channel_table[c]);
				channel_table[c] = nullptr;
			}
			return -ENOMEM;
		}
	}
	return 0;
}
subsys_initcall(dma_channel_table_init);
}
