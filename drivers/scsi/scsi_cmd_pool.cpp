// drivers/scsi/scsi_cmd_pool.cpp: command records and their sense buffers
// from two pools (normal and DMA-reachable), one reserve command per host
// so that a host always makes progress under memory pressure, the data
// buffer cache and the scatter-chunk pools.
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/mempool.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/jiffies.h>
#include <orvane/bug.h>
#include <asm/cache.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include "scsi_priv.h"

// Hands out command records, each with a sense buffer from a second slab, and keeps a spare per
// host for when the slabs run dry. The two slab pairs are shared between hosts and counted: the
// first user creates a pair and the last one destroys it, under one mutex. A host takes its pool
// and spare at setup and gives both back at destroy, so its commands must be returned before that.
// Scatter lists come from separate mempools graded by size, which scsi_io_pools_init creates
// together with the data buffer cache.
static struct scsi_cmd_pool scsi_cmd_pool_normal = {
	.cmd_name = "scsi_cmd_cache",
	.sense_name = "scsi_sense_cache",
	.slab_flags = SLAB_HWCACHE_ALIGN,
};

static struct scsi_cmd_pool scsi_cmd_pool_dma = {
	.cmd_name = "scsi_cmd_cache(DMA)",
	.sense_name = "scsi_sense_cache(DMA)",
	.slab_flags = SLAB_HWCACHE_ALIGN | SLAB_CACHE_DMA,
	.gfp_mask = __GFP_DMA,
};

static DEFINE_MUTEX(host_cmd_pool_mutex);

// Must exist before a host with protection capabilities sets up its reserve, since the spare
// command takes a protection buffer from here.
struct kmem_cache *scsi_sdb_cache;

// --- Pools ---

static struct scsi_cmd_pool *scsi_get_host_cmd_pool(gfp_t gfp)
{
	struct scsi_cmd_pool *pool = (gfp & __GFP_DMA) ? &scsi_cmd_pool_dma : &scsi_cmd_pool_normal;
	mutex_guard guard(&host_cmd_pool_mutex);
	// The count rises only after both slabs exist. A failure leaves users at 0 and cmd_slab null,
	// so the next caller tries again from the start.
	if (!pool->users) {
		pool->cmd_slab = kmem_cache_create(pool->cmd_name, sizeof(struct scsi_cmd), 0, pool->slab_flags,
						   nullptr);
		if (!pool->cmd_slab)
			return nullptr;
		pool->sense_slab = kmem_cache_create(pool->sense_name, SCSI_SENSE_BUFFERSIZE, 0, pool->slab_flags,
						     nullptr);
		if (!pool->sense_slab) {
			kmem_cache_destroy(pool->cmd_slab);
			pool->cmd_slab = nullptr;
			return nullptr;
		}
	}
	pool->users++;
	return pool;
}

// gfp must choose the same pool as the matching get, or the other pool's count drops.
static void scsi_put_host_cmd_pool(gfp_t gfp)
{
	struct scsi_cmd_pool *pool = (gfp & __GFP_DMA) ? &scsi_cmd_pool_dma : &scsi_cmd_pool_normal;
	mutex_guard guard(&host_cmd_pool_mutex);
	BUG_ON(pool->users == 0);
	if (!--pool->users) {
		kmem_cache_destroy(pool->cmd_slab);
		kmem_cache_destroy(pool->sense_slab);
		pool->cmd_slab = nullptr;
		pool->sense_slab = nullptr;
	}
}

// Gives a record with its sense buffer or nothing at all. The record is zeroed, the sense buffer
// is not.
static struct scsi_cmd *scsi_pool_alloc_command(struct scsi_cmd_pool *pool, gfp_t gfp)
{
	struct scsi_cmd *cmd = (struct scsi_cmd *)kmem_cache_zalloc(pool->cmd_slab, gfp | pool->gfp_mask);
	if (!cmd)
		return nullptr;
	cmd->sense = (u8 *)kmem_cache_alloc(pool->sense_slab, gfp | pool->gfp_mask);
	if (!cmd->sense) {
		kmem_cache_free(pool->cmd_slab, cmd);
		return nullptr;
	}
	return cmd;
}

// The record goes last because it holds the pointers to the other two buffers.
static void scsi_pool_free_command(struct scsi_cmd_pool *pool, struct scsi_cmd *cmd)
{
	if (cmd->protection_data)
		kmem_cache_free(scsi_sdb_cache, cmd->protection_data);
	kmem_cache_free(pool->sense_slab, cmd->sense);
	kmem_cache_free(pool->cmd_slab, cmd);
}

static struct scsi_cmd *scsi_host_alloc_command(struct scsi_host *host, gfp_t gfp)
{
	struct scsi_cmd *cmd = scsi_pool_alloc_command(host->command_pool, gfp);
	if (!cmd)
		return nullptr;
	if (host->prot_capabilities >= HOST_DIX_TYPE0_PROTECTION) {
		cmd->protection_data = (struct scsi_data_buffer *)kmem_cache_zalloc(scsi_sdb_cache, gfp);
		if (!cmd->protection_data) {
			// protection_data is still null here, so this frees just the sense buffer and the
			// record.
			scsi_pool_free_command(host->command_pool, cmd);
			return nullptr;
		}
	}
	return cmd;
}

// --- The host's reserve ---

int scsi_setup_command_freelist(struct scsi_host *host)
{
	gfp_t gfp = host->unchecked_isa_dma ? GFP_DMA : GFP_KERNEL;
	spin_lock_init(&host->free_list_lock);
	INIT_LIST_HEAD(&host->spare_commands);
	host->command_pool = scsi_get_host_cmd_pool(gfp);
	if (!host->command_pool)
		return -ENOMEM;
	struct scsi_cmd *cmd = scsi_host_alloc_command(host, gfp);
	if (!cmd) {
		scsi_put_host_cmd_pool(gfp);
		host->command_pool = nullptr;
		return -ENOMEM;
	}
	// device_link serves two lists: the host's spares while the command is idle, and the device's
	// commands while it is in use.
	list_add(&cmd->device_link, &host->spare_commands);
	return 0;
}

void scsi_destroy_command_freelist(struct scsi_host *host)
{
	// Setup that failed and an earlier destroy both leave command_pool null, so calling this again
	// does nothing.
	if (!host->command_pool)
		return;
	while (!list_empty(&host->spare_commands)) {
		struct scsi_cmd *cmd = list_first_entry(&host->spare_commands, struct scsi_cmd, device_link);
		list_del_init(&cmd->device_link);
		scsi_pool_free_command(host->command_pool, cmd);
	}
	host->command_pool = nullptr;
	scsi_put_host_cmd_pool(host->unchecked_isa_dma ? GFP_DMA : GFP_KERNEL);
}

// --- Commands of a host ---

struct scsi_cmd *__scsi_get_command(struct scsi_host *host, gfp_t gfp)
{
	// The slab is tried first and the spare is used only when that fails. Null means the spare was
	// out as well.
	struct scsi_cmd *cmd = scsi_host_alloc_command(host, gfp);
	if (cmd)
		return cmd;
	{
		spin_irqsave_guard guard(&host->free_list_lock);
		if (!list_empty(&host->spare_commands)) {
			cmd = list_first_entry(&host->spare_commands, struct scsi_cmd, device_link);
			list_del_init(&cmd->device_link);
		}
	}
	if (cmd) {
		// Handed out again as new: all but its own buffers is cleared.
		u8 *sense = cmd->sense;
		struct scsi_data_buffer *prot = cmd->protection_data;
		memset(cmd, 0, sizeof(*cmd));
		cmd->sense = sense;
		cmd->protection_data = prot;
	}
	return cmd;
}

// Refills the reserve before anything goes back to the slab: if the spare list is empty, this
// command becomes the spare and cmd is set to null to skip the free.
void __scsi_put_command(struct scsi_host *host, struct scsi_cmd *cmd, struct device *owner)
{
	{
		spin_irqsave_guard guard(&host->free_list_lock);
		if (list_empty(&host->spare_commands)) {
			list_add(&cmd->device_link, &host->spare_commands);
			cmd = nullptr;
		}
	}
	if (cmd)
		scsi_pool_free_command(host->command_pool, cmd);
	// Comes last, as it may drop the final reference to the owner; host is not used after it.
	put_device(owner);
}

// Each command holds a reference on its device, taken before the allocation, dropped here on
// failure and otherwise by __scsi_put_command.
struct scsi_cmd *scsi_get_command(struct scsi_device *dev, gfp_t gfp)
{
	if (!get_device(&dev->bus_device))
		return nullptr;
	struct scsi_cmd *cmd = __scsi_get_command(dev->host, gfp);
	if (!cmd) {
		put_device(&dev->bus_device);
		return nullptr;
	}
	cmd->device = dev;
	INIT_LIST_HEAD(&cmd->eh_link);
	{
		spin_irqsave_guard guard(&dev->cmd_list_lock);
		list_add_tail(&cmd->device_link, &dev->commands);
	}
	cmd->alloc_time = jiffies;
	return cmd;
}

void scsi_put_command(struct scsi_cmd *cmd)
{
	struct scsi_device *dev = cmd->device;
	{
		spin_irqsave_guard guard(&dev->cmd_list_lock);
		// A command that is on no list was never handed out by scsi_get_command or has already
		// been taken off.
		BUG_ON(list_empty(&cmd->device_link));
		list_del_init(&cmd->device_link);
	}
	__scsi_put_command(dev->host, cmd, &dev->bus_device);
}

// --- Commands tied to no host ---

struct scsi_cmd *scsi_allocate_command(gfp_t gfp)
{
	// Each command without a host keeps its own use of the pool, so the slabs live until
	// scsi_free_command.
	struct scsi_cmd_pool *pool = scsi_get_host_cmd_pool(gfp);
	if (!pool)
		return nullptr;
	struct scsi_cmd *cmd = scsi_pool_alloc_command(pool, gfp);
	if (!cmd)
		scsi_put_host_cmd_pool(gfp);
	return cmd;
}

void scsi_free_command(gfp_t gfp, struct scsi_cmd *cmd)
{
	// gfp must choose the pool that scsi_allocate_command used for this command.
	struct scsi_cmd_pool *pool = scsi_get_host_cmd_pool(gfp);
	// The pool is in use by this very command, so getting it again
	// creates nothing and cannot fail.
	BUG_ON(!pool);
	scsi_pool_free_command(pool, cmd);
	// Two puts: one for the get above, one for the use held since the command was allocated.
	scsi_put_host_cmd_pool(gfp);
	scsi_put_host_cmd_pool(gfp);
}

// --- Data buffers and scatter chunks ---

struct scsi_sg_pool {
	unsigned size;
	const char *name;
	struct kmem_cache *slab;
	struct mempool *pool;
};

// The order must agree with scsi_sgp_index, which returns positions in this table.
static struct scsi_sg_pool scsi_sg_pools[] = {
	{8, "sgpool-8", nullptr, nullptr},
	{16, "sgpool-16", nullptr, nullptr},
	{32, "sgpool-32", nullptr, nullptr},
	{64, "sgpool-64", nullptr, nullptr},
	{SCSI_MAX_SG_SEGMENTS, "sgpool-128", nullptr, nullptr},
};

// The pool for nents entries: 8 or fewer the first, else the next power of two.
static int scsi_sgp_index(unsigned nents)
{
	if (nents == 0 || nents > SCSI_MAX_SG_SEGMENTS)
		return -1;
	if (nents <= 8)
		return 0;
	int index = 1;
	// For 100 entries, size runs 16, 32, 64, 128 and index ends at 4; for 16 entries the loop does
	// not run and index stays 1.
	for (unsigned size = 16; size < nents; size <<= 1)
		index++;
	return index;
}

struct sg_entry *scsi_sg_alloc(unsigned nents, gfp_t gfp)
{
	int i = scsi_sgp_index(nents);
	if (i < 0) {
		printk("<3>SCSI: no scatter pool for %u entries\n", nents);
		return nullptr;
	}
	return (struct sg_entry *)mempool_alloc(scsi_sg_pools[i].pool, gfp);
}

// nents must lead to the same pool as at allocation, since the list itself does not record where
// it came from.
void scsi_sg_free(struct sg_entry *sgl, unsigned nents)
{
	int i = scsi_sgp_index(nents);
	BUG_ON(i < 0);
	mempool_free(sgl, scsi_sg_pools[i].pool);
}

static void scsi_sg_pools_destroy(void)
{
	for (auto &sgp : scsi_sg_pools) {
		// The checks let this run on a table that init filled only in part. The mempool goes
		// before its slab because it returns its reserved elements there.
		if (sgp.pool)
			mempool_destroy(sgp.pool);
		if (sgp.slab)
			kmem_cache_destroy(sgp.slab);
		sgp.pool = nullptr;
		sgp.slab = nullptr;
	}
}

int scsi_io_pools_init(void)
{
	scsi_sdb_cache = kmem_cache_create("scsi_data_buffer", sizeof(struct scsi_data_buffer), 0, 0, nullptr);
	if (!scsi_sdb_cache) {
		printk("<3>SCSI: can't init scsi sdb cache\n");
		return -ENOMEM;
	}
	for (auto &sgp : scsi_sg_pools) {
		sgp.slab = kmem_cache_create(sgp.name, sgp.size * sizeof(struct sg_entry), 0, SLAB_HWCACHE_ALIGN,
					     nullptr);
		if (!sgp.slab) {
			printk("<3>SCSI: can't init sg slab %s\n", sgp.name);
			goto cleanup;
		}
		// Two elements per size are held back for when the slab cannot deliver.
		sgp.pool = mempool_create(2, mempool_alloc_slab, mempool_free_slab, sgp.slab);
		if (!sgp.pool) {
			printk("<3>SCSI: can't init sg mempool %s\n", sgp.name);
			goto cleanup;
		}
	}
	return 0;

cleanup:
	// Also clears the pools of sizes that were completed before the failure.
	scsi_sg_pools_destroy();
	kmem_cache_destroy(scsi_sdb_cache);
	scsi_sdb_cache = nullptr;
	return -ENOMEM;
}

void scsi_io_pools_exit(void)
{
	kmem_cache_destroy(scsi_sdb_cache);
	scsi_sdb_cache = nullptr;
	scsi_sg_pools_destroy();
}
