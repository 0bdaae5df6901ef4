// drivers/mtd/mtdpart.cpp: partitions of a master MTD device, each an MTD
// device of its own whose operations forward to the master at the
// partition's offset, kept inside its bounds; the partition parsers; and
// the erase completion every chip driver calls.
#include <orvane/mtd/mtd.h>
#include <orvane/mtd/partitions.h>
#include <orvane/spinlock.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include <orvane/errno.h>

extern "C" {

// One partition device; the master is not registered while it has any.
struct mtd_slave {
	// Embedded, not pointed to: PART works back from the address of this member to the whole
	// record.
	struct mtd_device mtd;
	struct mtd_device *master;
	u64 offset; // start inside the master
	struct list_head list;
};

// Changed only at start-up and driver removal, which do not overlap.
static LIST_HEAD(mtd_partitions);

// Valid only for a device that sits inside an mtd_slave. Passing a master here would yield a
// pointer to unrelated memory.
static inline struct mtd_slave *PART(struct mtd_device *mtd)
{
	return container_of(mtd, struct mtd_slave, mtd);
}

static bool part_writeable(struct mtd_device *mtd)
{
	// Tests the partition's own flag, which may be cleared by mask_flags or by a bad alignment
	// while the master stays writeable.
	return mtd->flags & MTD_WRITEABLE;
}

// Reads, writes and mappings are cut to the partition rather than refused.
static size_t part_clamp(struct mtd_device *mtd, u64 from, size_t len)
{
	// This test also keeps size - from below from wrapping. In a 0x40000 partition, 0x2000 bytes
	// from 0x3F000 are cut to 0x1000, and any read from 0x40000 on has length 0.
	if (from >= mtd->size)
		return 0;
	if (len > mtd->size - from)
		return (size_t)(mtd->size - from);
	return len;
}

// ofs..ofs+len inside the partition, with no wrap-around of the sum.
static bool part_range_ok(struct mtd_device *mtd, u64 ofs, u64 len)
{
	// Subtracting after the first test avoids forming ofs + len, which could wrap to a small
	// value. An offset equal to the size passes when len is 0.
	return ofs <= mtd->size && len <= mtd->size - ofs;
}

static int part_read(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	struct mtd_slave *part = PART(mtd);
	struct mtd_device *master = part->master;
	// A copy of the master's counters from before the read. The difference afterwards is added to
	// the partition, whose counters would otherwise take in errors from earlier reads elsewhere on
	// the chip.
	struct mtd_ecc_stats stats = master->ecc_stats;
	len = part_clamp(mtd, from, len);
	int res = master->read(master, from + part->offset, len, retlen, buf);
	if (res == -EUCLEAN)
		mtd->ecc_stats.corrected += master->ecc_stats.corrected - stats.corrected;
	else if (res == -EBADMSG)
		mtd->ecc_stats.failed += master->ecc_stats.failed - stats.failed;
	return res;
}

static int part_point(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, void **virt,
		      resource_size_t *phys)
{
	struct mtd_slave *part = PART(mtd);
	len = part_clamp(mtd, from, len);
	return part->master->point(part->master, from + part->offset, len, retlen, virt, phys);
}

static void part_unpoint(struct mtd_device *mtd, u64 from, size_t len)
{
	struct mtd_slave *part = PART(mtd);
	part->master->unpoint(part->master, from + part->offset, len);
}

static unsigned long part_get_unmapped_area(struct mtd_device *mtd, unsigned long len, unsigned long offset,
					    unsigned long flags)
{
	struct mtd_slave *part = PART(mtd);
	offset += (unsigned long)part->offset;
	return part->master->get_unmapped_area(part->master, len, offset, flags);
}

static int part_read_oob(struct mtd_device *mtd, u64 from, struct mtd_oob_request *ops)
{
	struct mtd_slave *part = PART(mtd);
	if (from >= mtd->size)
		return -EINVAL;
	// The length is tested only when a data buffer is given, as ops->len describes that buffer. An
	// oversized request is refused, not cut, so the caller's ops is left as it was.
	if (ops->datbuf && ops->len > mtd->size - from)
		return -EINVAL;
	int res = part->master->read_oob(part->master, from + part->offset, ops);
	// Counts one event per request, whereas part_read takes over the master's own difference.
	if (res == -EUCLEAN)
		mtd->ecc_stats.corrected++;
	else if (res == -EBADMSG)
		mtd->ecc_stats.failed++;
	return res;
}

static int part_read_user_otp(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	struct mtd_slave *part = PART(mtd);
	// The address goes through without the partition's offset: OTP areas lie outside the range a
	// partition covers, so all partitions of one master reach the same data. The other OTP calls
	// below do likewise.
	return part->master->read_user_otp(part->master, from, len, retlen, buf);
}

static int part_get_user_otp_info(struct mtd_device *mtd, struct mtd_otp_info *buf, size_t len)
{
	struct mtd_slave *part = PART(mtd);
	return part->master->get_user_otp_info(part->master, buf, len);
}

static int part_read_factory_otp(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	struct mtd_slave *part = PART(mtd);
	return part->master->read_factory_otp(part->master, from, len, retlen, buf);
}

static int part_get_factory_otp_info(struct mtd_device *mtd, struct mtd_otp_info *buf, size_t len)
{
	struct mtd_slave *part = PART(mtd);
	return part->master->get_factory_otp_info(part->master, buf, len);
}

static int part_write_user_otp(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, const u8 *buf)
{
	struct mtd_slave *part = PART(mtd);
	return part->master->write_user_otp(part->master, from, len, retlen, buf);
}

static int part_lock_user_otp(struct mtd_device *mtd, u64 from, size_t len)
{
	struct mtd_slave *part = PART(mtd);
	return part->master->lock_user_otp(part->master, from, len);
}

static int part_write(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	struct mtd_slave *part = PART(mtd);
	if (!part_writeable(mtd))
		return -EROFS;
	len = part_clamp(mtd, to, len);
	return part->master->write(part->master, to + part->offset, len, retlen, buf);
}

static int part_panic_write(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	struct mtd_slave *part = PART(mtd);
	if (!part_writeable(mtd))
		return -EROFS;
	len = part_clamp(mtd, to, len);
	return part->master->panic_write(part->master, to + part->offset, len, retlen, buf);
}

static int part_write_oob(struct mtd_device *mtd, u64 to, struct mtd_oob_request *ops)
{
	struct mtd_slave *part = PART(mtd);
	if (!part_writeable(mtd))
		return -EROFS;
	if (to >= mtd->size)
		return -EINVAL;
	if (ops->datbuf && ops->len > mtd->size - to)
		return -EINVAL;
	return part->master->write_oob(part->master, to + part->offset, ops);
}

static int part_writev(struct mtd_device *mtd, const struct kvec *vecs, unsigned long count, u64 to,
		       size_t *retlen)
{
	struct mtd_slave *part = PART(mtd);
	if (!part_writeable(mtd))
		return -EROFS;
	return part->master->writev(part->master, vecs, count, to + part->offset, retlen);
}

static int part_erase(struct mtd_device *mtd, struct mtd_erase_request *instr)
{
	struct mtd_slave *part = PART(mtd);
	if (!part_writeable(mtd))
		return -EROFS;
	// The separate address test is needed because part_range_ok accepts a start equal to the size
	// with length 0.
	if (instr->addr >= mtd->size || !part_range_ok(mtd, instr->addr, instr->len))
		return -EINVAL;
	// The request is changed in place to the master's addresses: 0x20000 in a partition at
	// 0x100000 becomes 0x120000. If erase fails it is changed back here; if it is accepted,
	// mtd_erase_callback does that. A driver must not do both for one request, or the offset would
	// come off twice.
	instr->addr += part->offset;
	int ret = part->master->erase(part->master, instr);
	if (ret) {
		// The unknown marker is not an address, and subtracting the offset would turn it into one
		// that looks real.
		if (instr->fail_addr != MTD_FAIL_ADDR_UNKNOWN)
			instr->fail_addr -= part->offset;
		instr->addr -= part->offset;
	}
	return ret;
}

void mtd_erase_callback(struct mtd_erase_request *instr)
{
	// instr->mtd is the device the request was made on, so comparing its erase pointer tells a
	// partition's request, whose addresses need shifting back, from one made on the master. The
	// driver must set the final state before calling, because the sleeper in mtd_erase_range
	// rereads it on waking.
	if (instr->mtd->erase == part_erase) {
		struct mtd_slave *part = PART(instr->mtd);
		if (instr->fail_addr != MTD_FAIL_ADDR_UNKNOWN)
			instr->fail_addr -= part->offset;
		instr->addr -= part->offset;
	}
	if (instr->callback)
		instr->callback(instr);
}
EXPORT_SYMBOL_GPL(mtd_erase_callback);

static int part_lock(struct mtd_device *mtd, u64 ofs, u64 len)
{
	struct mtd_slave *part = PART(mtd);
	// A range past the end is refused, unlike a read or write, which is cut. The caller gets no
	// length back and could not tell that part of it was left out.
	if (!part_range_ok(mtd, ofs, len))
		return -EINVAL;
	return part->master->lock(part->master, ofs + part->offset, len);
}

static int part_unlock(struct mtd_device *mtd, u64 ofs, u64 len)
{
	struct mtd_slave *part = PART(mtd);
	if (!part_range_ok(mtd, ofs, len))
		return -EINVAL;
	return part->master->unlock(part->master, ofs + part->offset, len);
}

static void part_sync(struct mtd_device *mtd)
{
	struct mtd_slave *part = PART(mtd);
	part->master->sync(part->master);
}

static int part_suspend(struct mtd_device *mtd)
{
	struct mtd_slave *part = PART(mtd);
	return part->master->suspend(part->master);
}

static void part_resume(struct mtd_device *mtd)
{
	struct mtd_slave *part = PART(mtd);
	part->master->resume(part->master);
}

static int part_block_isbad(struct mtd_device *mtd, u64 ofs)
{
	struct mtd_slave *part = PART(mtd);
	if (ofs >= mtd->size)
		return -EINVAL;
	return part->master->block_is_bad(part->master, ofs + part->offset);
}

static int part_block_markbad(struct mtd_device *mtd, u64 ofs)
{
	struct mtd_slave *part = PART(mtd);
	if (!part_writeable(mtd))
		return -EROFS;
	if (ofs >= mtd->size)
		return -EINVAL;
	int res = part->master->block_mark_bad(part->master, ofs + part->offset);
	// Keeps the count in step with the scan made at creation; a failed marking does not change it.
	if (!res)
		mtd->ecc_stats.badblocks++;
	return res;
}

// --- Creating and removing partitions ---

int del_mtd_partitions(struct mtd_device *master)
{
	struct mtd_slave *slave, *next;
	int ret = 0;
	// The safe form of the walk fetches the next entry beforehand, since the current one may be
	// freed inside the loop.
	list_for_each_entry_safe(slave, next, &mtd_partitions, list) {
		if (slave->master != master)
			continue;
		// A held partition stays in the table and so on the list: its
		// record must outlive the table's pointer to it.
		if (del_mtd_device(&slave->mtd) == -EBUSY) {
			ret = -EBUSY;
			continue;
		}
		// Also reached for -ENODEV, which is what a partition gives that found no free table slot:
		// it is on this list but not in the table, so it can be freed.
		list_del(&slave->list);
		kfree(slave);
	}
	return ret;
}
EXPORT_SYMBOL_GPL(del_mtd_partitions);

// The largest block of the erase regions the partition spans.
static u32 part_erasesize(struct mtd_device *master, u64 offset, u64 size)
{
	if (master->numeraseregions <= 1)
		return master->erasesize;
	const struct mtd_erase_region *regions = master->eraseregions;
	int max = master->numeraseregions;
	int i = 0;
	// Finds the region holding the start, which needs the table sorted by offset. Take 0x2000
	// blocks from 0 and 0x10000 blocks from 0x10000: a partition at 0x8000 of size 0x20000 begins
	// in the first region, reaches the second and gets 0x10000. As 0x8000 is no multiple of that,
	// it becomes read-only.
	while (i < max && regions[i].offset <= offset)
		i++;
	if (i > 0)
		i--;
	u32 erasesize = 0;
	for (; i < max && regions[i].offset < offset + size; i++) {
		if (erasesize < regions[i].erasesize)
			erasesize = regions[i].erasesize;
	}
	// A region table that covers none of the partition: the master's size
	// keeps the alignment tests below from dividing by zero.
	if (WARN_ON(!erasesize))
		erasesize = master->erasesize;
	return erasesize;
}

// Fills in what does not depend on the final position. An optional operation is set only if the
// master has it, because callers take a null pointer to mean unsupported. Offset and size may
// still hold special values, which add_mtd_partitions resolves afterwards.
static void part_setup(struct mtd_slave *slave, struct mtd_device *master, const struct mtd_partition *part,
		       int partno)
{
	struct mtd_device *mtd = &slave->mtd;
	mtd->type = master->type;
	// mask_flags can take rights away from a partition but cannot grant one the master lacks.
	mtd->flags = master->flags & ~part->mask_flags;
	mtd->size = part->size;
	mtd->writesize = master->writesize;
	mtd->oobsize = master->oobsize;
	mtd->oobavail = master->oobavail;
	mtd->subpage_sft = master->subpage_sft;
	// The pointer is kept, not the text, so the string must live as long as the partition.
	mtd->name = part->name;
	mtd->owner = master->owner;
	mtd->backing_dev_info = master->backing_dev_info;
	mtd->dev.parent = master->dev.parent;

	// These three are set without a test and call the master's versions directly, so a master must
	// provide all of them.
	mtd->read = part_read;
	mtd->write = part_write;
	mtd->erase = part_erase;
	if (master->panic_write)
		mtd->panic_write = part_panic_write;
	if (master->point && master->unpoint) {
		mtd->point = part_point;
		mtd->unpoint = part_unpoint;
	}
	if (master->get_unmapped_area)
		mtd->get_unmapped_area = part_get_unmapped_area;
	if (master->read_oob)
		mtd->read_oob = part_read_oob;
	if (master->write_oob)
		mtd->write_oob = part_write_oob;
	if (master->read_user_otp)
		mtd->read_user_otp = part_read_user_otp;
	if (master->read_factory_otp)
		mtd->read_factory_otp = part_read_factory_otp;
	if (master->write_user_otp)
		mtd->write_user_otp = part_write_user_otp;
	if (master->lock_user_otp)
		mtd->lock_user_otp = part_lock_user_otp;
	if (master->get_user_otp_info)
		mtd->get_user_otp_info = part_get_user_otp_info;
	if (master->get_factory_otp_info)
		mtd->get_factory_otp_info = part_get_factory_otp_info;
	if (master->sync)
		mtd->sync = part_sync;
	// The master is suspended once, through its first partition, unless
	// its own class device does that already.
	if (!partno && master->suspend && master->resume && !device_is_registered(&master->dev)) {
		mtd->suspend = part_suspend;
		mtd->resume = part_resume;
	}
	if (master->writev)
		mtd->writev = part_writev;
	if (master->lock)
		mtd->lock = part_lock;
	if (master->unlock)
		mtd->unlock = part_unlock;
	if (master->block_is_bad)
		mtd->block_is_bad = part_block_isbad;
	if (master->block_mark_bad)
		mtd->block_mark_bad = part_block_markbad;

	slave->master = master;
	slave->offset = part->offset;
}

// Handles the entries in array order, since an entry may be placed relative to the end of the one
// before. Only a failed allocation makes it return an error; entries that do not fit are cut or
// disabled with a message.
int add_mtd_partitions(struct mtd_device *master, const struct mtd_partition *parts, int nbparts)
{
	u64 cur_offset = 0;
	printk(KERN_NOTICE "Creating %d MTD partitions on \"%s\":\n", nbparts, master->name);

	for (int i = 0; i < nbparts; i++) {
		struct mtd_slave *slave = (struct mtd_slave *)kzalloc(sizeof(*slave), GFP_KERNEL);
		if (!slave) {
			printk(KERN_ERR "memory allocation error while creating partitions for \"%s\"\n",
			       master->name);
			// Takes back every partition of this master, including those already registered in
			// this call.
			del_mtd_partitions(master);
			return -ENOMEM;
		}
		list_add(&slave->list, &mtd_partitions);
		part_setup(slave, master, &parts[i], i);
		struct mtd_device *mtd = &slave->mtd;

		if (slave->offset == MTDPART_OFS_APPEND) {
			slave->offset = cur_offset;
		} else if (slave->offset == MTDPART_OFS_NXTBLK) {
			slave->offset = cur_offset;
			u64 rem;
			if (master->erasesize_shift)
				rem = cur_offset & master->erasesize_mask;
			else
				rem = master->erasesize ? cur_offset % master->erasesize : 0;
			// Rounds up to the next block: with 0x20000 blocks and a previous end of 0x30000, rem
			// is 0x10000 and the partition starts at 0x40000. An end already on a boundary stays
			// as it is.
			if (rem) {
				slave->offset = cur_offset - rem + master->erasesize;
				printk(KERN_NOTICE "Moving partition %d: 0x%012llx -> 0x%012llx\n", i,
				       (unsigned long long)cur_offset, (unsigned long long)slave->offset);
			}
		}
		// Must follow the placing above, as the rest of the master is measured from the final
		// offset. If that offset is past the end the subtraction wraps, and the branch below then
		// sets the size to 0.
		if (mtd->size == MTDPART_SIZ_FULL)
			mtd->size = master->size - slave->offset;

		printk(KERN_NOTICE "0x%012llx-0x%012llx : \"%s\"\n", (unsigned long long)slave->offset,
		       (unsigned long long)(slave->offset + mtd->size), mtd->name);

		if (slave->offset >= master->size) {
			// Registered all the same, so later partitions keep their numbers.
			slave->offset = 0;
			mtd->size = 0;
			printk(KERN_ERR "mtd: partition \"%s\" is out of reach -- disabled\n", parts[i].name);
		} else {
			// The branch above has ruled out an offset past the end, so the subtraction cannot
			// wrap, while offset plus size could.
			if (mtd->size > master->size - slave->offset) {
				mtd->size = master->size - slave->offset;
				printk(KERN_WARNING
				       "mtd: partition \"%s\" extends beyond the end of device \"%s\" -- size truncated to %#llx\n",
				       parts[i].name, master->name, (unsigned long long)mtd->size);
			}
			// Worked out after the size is cut, so that regions beyond the real end do not raise
			// the block size.
			mtd->erasesize = part_erasesize(master, slave->offset, mtd->size);

			// A master without an erase size (RAM) has no blocks to align to.
			if ((mtd->flags & MTD_WRITEABLE) && mtd->erasesize && slave->offset % mtd->erasesize) {
				// Erasing works on whole blocks, so a writeable partition that starts inside one
				// could wipe data belonging to its neighbour. The end is tested below for the same
				// reason.
				mtd->flags &= ~MTD_WRITEABLE;
				printk(KERN_WARNING
				       "mtd: partition \"%s\" doesn't start on an erase block boundary -- force read-only\n",
				       parts[i].name);
			}
			if ((mtd->flags & MTD_WRITEABLE) && mtd->erasesize && mtd->size % mtd->erasesize) {
				mtd->flags &= ~MTD_WRITEABLE;
				printk(KERN_WARNING "mtd: partition \"%s\" doesn't end on an erase block -- force read-only\n",
				       parts[i].name);
			}

			mtd->ecclayout = master->ecclayout;
			// Asks the master directly, with its own addresses, once per block: a 0x40000
			// partition with 0x20000 blocks takes two calls. A block size of 0 is excluded because
			// the loop would not advance.
			if (master->block_is_bad && mtd->erasesize) {
				for (u64 offs = 0; offs < mtd->size; offs += mtd->erasesize) {
					if (master->block_is_bad(master, offs + slave->offset))
						mtd->ecc_stats.badblocks++;
				}
			}
		}

		// The table being full is no reason to stop: nothing checks.
		(void)add_mtd_device(mtd);
		// The point from which the next entry is placed if it uses MTDPART_OFS_APPEND or
		// MTDPART_OFS_NXTBLK.
		cur_offset = slave->offset + mtd->size;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(add_mtd_partitions);

// --- Parsers ---

static DEFINE_SPINLOCK(part_parser_lock);
static LIST_HEAD(part_parsers);

static struct mtd_parser *get_partition_parser(const char *name)
{
	struct mtd_parser *p, *ret = nullptr;
	spin_guard guard(&part_parser_lock);
	list_for_each_entry(p, &part_parsers, list) {
		// The module is pinned while the lock is still held, so the parser cannot be taken off the
		// list between finding and pinning it. A parser whose module is on its way out is passed
		// over. The caller owes a module_put.
		if (!strcmp(p->name, name) && try_module_get(p->owner)) {
			ret = p;
			break;
		}
	}
	return ret;
}

int register_mtd_parser(struct mtd_parser *p)
{
	spin_guard guard(&part_parser_lock);
	list_add(&p->list, &part_parsers);
	return 0;
}
EXPORT_SYMBOL_GPL(register_mtd_parser);

int deregister_mtd_parser(struct mtd_parser *p)
{
	spin_guard guard(&part_parser_lock);
	list_del(&p->list);
	return 0;
}
EXPORT_SYMBOL_GPL(deregister_mtd_parser);

// Tries the named parsers in order until one finds partitions. The list ends with a null pointer,
// and a null list returns 0. If the first returns 0 and the second 3, the result is 3 and later
// names are not tried; otherwise the last parser's result is returned.
int parse_mtd_partitions(struct mtd_device *master, const char *const *types, struct mtd_partition **pparts,
			 unsigned long origin)
{
	int ret = 0;
	for (; types && *types && ret <= 0; types++) {
		struct mtd_parser *parser = get_partition_parser(*types);
		if (!parser) {
			(void)request_module("%s", *types);
			// Looked up again because loading the module may have registered the parser. The load
			// runs between the two lookups, with the spinlock released, as it can sleep and the
			// new parser needs that lock to register.
			parser = get_partition_parser(*types);
		}
		if (!parser) {
			printk(KERN_NOTICE "%s partition parsing not available\n", *types);
			continue;
		}
		ret = parser->parse_fn(master, pparts, origin);
		if (ret > 0)
			printk(KERN_NOTICE "%d %s partitions found on MTD device %s\n", ret, parser->name, master->name);
		// Released whatever the parser found, and after the message above, which still reads the
		// parser's name.
		module_put(parser->owner);
	}
	return ret;
}
EXPORT_SYMBOL_GPL(parse_mtd_partitions);

}
