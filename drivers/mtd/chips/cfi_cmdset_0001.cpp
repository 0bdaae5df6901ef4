// The Intel/Sharp command set: turns a probed map into an MTD device, keeps
// each chip's state machine (erase suspend for readers, hardware partitions
// sharing one program engine) and drives the program, erase and lock
// command sequences with their status checks.
#include <orvane/mtd/cfi.h>
#include <orvane/mtd/mtd.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sched.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/socket.h>
#include <orvane/bitops.h>
#include <orvane/notifier.h>
#include <orvane/kernel.h>
#include <orvane/export.h>
#include <asm/time.h>

namespace {

// CMD_CONFIRM has several jobs here: it starts an erase, starts programming a filled buffer, turns
// a lock setup into an unlock, and resumes a suspended erase in put_chip. Check all of these when
// changing it.
enum : u32 {
	CMD_READ_ARRAY = 0xFF,
	CMD_READ_STATUS = 0x70,
	CMD_CLEAR_STATUS = 0x50,
	CMD_READ_ID = 0x90,
	CMD_CONFIRM = 0xD0,
	CMD_ERASE = 0x20,
	CMD_SUSPEND = 0xB0,
	CMD_LOCK_SETUP = 0x60,
	CMD_LOCK_CONFIRM = 0x01,
};

// Several tests below use sums of these bits. 0x1A is program error, low VPP and locked; 0x30 is
// erase plus program error; 0x3A is 0x30 with low VPP and locked added.
enum : u32 {
	SR_READY = 0x80,
	SR_ERASE_ERR = 0x20,
	SR_PROG_ERR = 0x10,
	SR_VPP_LOW = 0x08,
	SR_LOCKED = 0x02,
	SR_PART_BUSY = 0x01,
};

// Used by inval_cache_and_wait when a caller passes a maximum of zero, so zero means half a second
// and not "do not wait".
constexpr unsigned DEFAULT_TIMEOUT_US = 500000;
constexpr unsigned EXTP_MAX = 4096;

struct cfi_info *cfi_of(struct flash_map *map) { return (struct cfi_info *)map->fldrv_priv; }
struct cfi_pri_intelext *extp_of(struct cfi_info *cfi) { return (struct cfi_pri_intelext *)cfi->cmdset_priv; }

u32 cmd(struct flash_map *map, u32 c) { return cfi_build_cmd(c, map, cfi_of(map)); }
void write_cmd(struct flash_map *map, u32 c, unsigned long adr) { map_write(map, cmd(map, c), adr); }
bool all_ready(struct flash_map *map, u32 status) { return map_word_andequal(map, status, SR_READY, cfi_of(map)); }
// An error bit in a single interleaved chip is enough here, whereas all_ready asks for the ready
// bit in each of them. Success needs both chips, failure needs only one.
bool any_set(struct flash_map *map, u32 status, u32 pat) { return (status & cmd(map, pat)) != 0; }

// The union of both chips' status bits in the low byte.
unsigned long merge_status(struct flash_map *map, u32 status)
{
	struct cfi_info *cfi = cfi_of(map);
	// With a 2-byte bus and two chips the shift is 8: a status of 0x9080 becomes 0x9090, so the
	// upper chip's error bit 0x10 shows in the low byte. The upper bits stay in the result, so
	// callers may test only low-byte bits.
	if (cfi->interleave == 2)
		return status | status >> (8 * (map->bankwidth / cfi->interleave));
	return status;
}

// The status of a finished word or buffer program ("word", "buffer"):
// error bits are cleared and reported, the chip left in status mode.
int program_status(struct flash_map *map, unsigned long adr, const char *what)
{
	u32 status = map_read(map, adr);
	if (!any_set(map, status, 0x1A))
		return 0;
	// The bits are merged and kept before the clear command goes out, because that command wipes
	// them in the chip. The status command then puts the chip back into the mode that chip->state
	// claims.
	unsigned long chipstatus = merge_status(map, status);
	write_cmd(map, CMD_CLEAR_STATUS, adr);
	write_cmd(map, CMD_READ_STATUS, adr);
	// The lock bit is tested first, so a locked block gives -EROFS without a log line even when
	// the program error bit is set along with it.
	if (chipstatus & SR_LOCKED)
		return -EROFS;
	if (chipstatus & SR_VPP_LOW) {
		printk(KERN_ERR "%s: %s write error (bad VPP)\n", map->name, what);
		return -EIO;
	}
	printk(KERN_ERR "%s: %s write error (status 0x%lx)\n", map->name, what, chipstatus);
	return -EINVAL;
}

// The matching disable_vpp is called from put_chip, so a path that enables VPP has to leave
// through put_chip.
void enable_vpp(struct flash_map *map)
{
	if (map->set_vpp)
		map->set_vpp(map, 1);
}
void disable_vpp(struct flash_map *map)
{
	if (map->set_vpp)
		map->set_vpp(map, 0);
}

u16 le16_at(const u8 *p) { return (u16)(p[0] | p[1] << 8); }

// unit x 2^n microseconds, held at the largest int: a table's exponents
// are the chip's word and may be nonsense.
int pow2_times(int unit, unsigned n)
{
	// The loop stops at the first value above the int range, so the 64-bit value itself cannot
	// overflow however large n is. Unit 1000 with n = 10 gives 1024000; with n = 22 it would be
	// 4194304000 and is held at 0x7FFFFFFF.
	long long v = unit;
	for (unsigned i = 0; i < n && v <= 0x7FFFFFFF; i++)
		v <<= 1;
	return v > 0x7FFFFFFF ? 0x7FFFFFFF : (int)v;
}

// Sleeps on the chip's queue with its lock dropped.
void chip_sleep(struct flash_chip *chip) REQUIRES(chip->mutex)
{
	DECLARE_WAITQUEUE(wait, current);
	// The task state is set and the queue joined before the lock is dropped. A wake_up that comes
	// between the unlock and schedule() then makes the task runnable again and is not lost. The
	// chip's state may have changed by the time this returns, so callers must look at it afresh.
	set_current_state(TASK_UNINTERRUPTIBLE);
	add_wait_queue(&chip->wq, &wait);
	spin_unlock(chip->mutex);
	schedule();
	remove_wait_queue(&chip->wq, &wait);
	spin_lock(chip->mutex);
}

// Drops the lock for about a microsecond so that others can get at the chip. Callers poll with it
// and must read the status and state again afterwards.
void chip_pause(struct flash_chip *chip) REQUIRES(chip->mutex)
{
	spin_unlock(chip->mutex);
	udelay(1);
	cond_resched();
	spin_lock(chip->mutex);
}

// ---- the extended query table ----

// Bytes the table of this version needs, as far as the have bytes read so
// far tell; more than have means read again with that many.
size_t intelext_needed(const struct cfi_pri_intelext *e, size_t have)
{
	// The fixed part is followed by variable pieces, each of which can only be sized by a byte
	// inside it. So each length byte is read only once need <= have shows that it was fetched;
	// otherwise the size up to that byte is returned and the caller reads again. The fields tested
	// on e itself lie in the fixed part, which the first read already covers.
	size_t need = sizeof(*e);
	const u8 *x = (const u8 *)e;
	if (e->num_protection_fields > 1)
		need += (size_t)(e->num_protection_fields - 1) * 10;
	if (e->minor_version >= '1') {
		need += 2;
		if (need > have)
			return need;
		// The second of the two bytes just added is a length, and that many more bytes follow it.
		need += x[need - 1];
	}
	if (e->minor_version >= '3') {
		need += 1;
		if (need > have)
			return need;
		unsigned nb_parts = x[need - 1];
		if (e->minor_version >= '4')
			need += 2;
		for (unsigned i = 0; i < nb_parts; i++) {
			if (need + 14 > have)
				return need + 14;
			// A region record takes 14 bytes with its first block type included, and 8 more for
			// each further type. Three types give 14 + 16 = 30 bytes. cfi_intelext_partition_fixup
			// steps over the records with the same sum, so the two must change together.
			unsigned types = x[need + 5];
			need += 14 + (types > 1 ? (types - 1) * 8 : 0);
			if (need > EXTP_MAX)
				return need;
		}
	}
	if (e->minor_version >= '4')
		need += 6;
	return need;
}

// Reads the table with a growing size until intelext_needed is content. A further pass happens
// only when need exceeds size, so size rises each time and EXTP_MAX ends the loop. The caller owns
// the returned buffer and frees it with kfree.
struct cfi_pri_intelext *read_pri_intelext(struct flash_map *map, u16 adr)
{
	struct cfi_info *cfi = cfi_of(map);
	size_t size = sizeof(struct cfi_pri_intelext);
	for (;;) {
		auto *e = (struct cfi_pri_intelext *)cfi_read_pri(map, adr, (u16)size, "Intel/Sharp");
		if (!e)
			return nullptr;
		// This chip's version 3 table is handled as version 1, which keeps the partition records
		// from being parsed. It must come before intelext_needed, and is repeated on each pass
		// because the table is read anew.
		if (cfi->mfr == 0x0089 && cfi->id == 0x881C && e->minor_version == '3')
			e->minor_version = '1';
		if (e->major_version != '1' || e->minor_version < '0' || e->minor_version > '5') {
			printk(KERN_ERR "  Unknown Intel/Sharp Extended Query version %c.%c.\n", e->major_version,
			       e->minor_version);
			kfree(e);
			return nullptr;
		}
		const u8 *raw = (const u8 *)e;
		// Multi-byte fields are put together from raw bytes, low byte first, so that they hold
		// host-order values on a CPU of either endianness. This has to happen before other code
		// tests feature_support.
		e->feature_support = (u32)raw[5] | (u32)raw[6] << 8 | (u32)raw[7] << 16 | (u32)raw[8] << 24;
		e->blk_status_reg_mask = le16_at(raw + 10);
		e->prot_reg_addr = le16_at(raw + 15);
		size_t need = intelext_needed(e, size);
		if (need <= size)
			return e;
		kfree(e);
		if (need > EXTP_MAX) {
			printk(KERN_ERR "%s: cfi_pri_intelext is too fat\n", "read_pri_intelext");
			return nullptr;
		}
		size = need;
	}
}

// Offset in extra[] of the hardware-partition region records, and their
// count; false when the table has none.
bool intelext_regions(const struct cfi_pri_intelext *e, size_t *offs, unsigned *nb)
{
	size_t o = 0;
	if (e->num_protection_fields > 1)
		o += (size_t)(e->num_protection_fields - 1) * 10;
	// Walks the same layout as intelext_needed, but counted from extra[]. With one protection
	// field and a length byte of 3, the record count is at extra[5] and the first record at
	// extra[6], or at extra[8] from version 4 on. The caller must have checked for version 3 or
	// later, since older tables do not carry the count.
	o += 2;
	o += e->extra[o - 1];
	o += 1;
	*nb = e->extra[o - 1];
	if (e->minor_version >= '4')
		o += 2;
	*offs = o;
	return true;
}

// ---- fixups ----

int cfi_intelext_write_words(struct mtd_device *, u64, size_t, size_t *, const u8 *);
int cfi_intelext_write_buffers(struct mtd_device *, u64, size_t, size_t *, const u8 *);
int cfi_intelext_writev(struct mtd_device *, const struct kvec *, unsigned long, u64, size_t *);
int cfi_intelext_point(struct mtd_device *, u64, size_t, size_t *, void **, resource_size_t *);
void cfi_intelext_unpoint(struct mtd_device *, u64, size_t);
int fwh_lock_varsize(struct mtd_device *, u64, u64);
int fwh_unlock_varsize(struct mtd_device *, u64, u64);

void fixup_convert_atmel_pri(struct mtd_device *mtd, void *)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	struct cfi_pri_intelext *e = extp_of(cfi);
	// The low byte of the converted feature word is the table's byte 5.
	u8 features = (u8)e->feature_support;
	// The feature byte was copied out above because the memset wipes bytes 5 to 18 of the table,
	// the feature word among them.
	printk(KERN_ERR "atmel Features: %02x\n", features);
	memset((u8 *)e + 5, 0, 19 - 5);
	u32 f = 0;
	static const u8 from[] = {0, 1, 2, 3, 5, 6, 7};
	static const u8 to[] = {0, 1, 2, 9, 7, 4, 6};
	// Moves each feature bit from its place in from[] to the one in to[]. A byte of 0x28 has bits
	// 3 and 5 set, which become bits 9 and 7, so f is 0x280. Source bit 4 has no entry and is
	// dropped.
	for (unsigned i = 0; i < sizeof(from); i++)
		if (features & (1u << from[i]))
			f |= 1u << to[i];
	e->feature_support = f;
	// A zero typical time makes fixup_use_write_buffers return early, so word writes stay in use.
	// That works because this row stands before it in the fixup table.
	cfi->cfiq->buf_write_typ = 0;
	cfi->cfiq->buf_write_max = 0;
}

void fixup_intel_strataflash(struct mtd_device *, void *param)
{
	auto *cfi = (struct cfi_info *)param;
	struct cfi_pri_intelext *e = extp_of(cfi);
	// With this bit cleared, chip_ready no longer suspends an erase for a writer: the writer
	// sleeps until the erase is over. Readers can still suspend it.
	e->suspend_cmd_support &= ~CFI_SUSPEND_PROG_IN_ERASE;
	printk(KERN_WARNING "cfi_cmdset_0001: Suspend erase on write disabled.\n");
}

void fixup_no_write_suspend(struct mtd_device *, void *param)
{
	auto *cfi = (struct cfi_info *)param;
	struct cfi_pri_intelext *e = extp_of(cfi);
	if (e && (e->feature_support & CFI_FEAT_PROG_SUSPEND)) {
		e->feature_support &= ~CFI_FEAT_PROG_SUSPEND;
		printk(KERN_WARNING "cfi_cmdset_0001: write suspend disabled\n");
	}
}

void fixup_use_write_buffers(struct mtd_device *mtd, void *param)
{
	auto *cfi = (struct cfi_info *)param;
	struct flash_map *map = (struct flash_map *)mtd->priv;
	if (!cfi->cfiq->buf_write_typ)
		return;
	// The table's buffer size drives every piece: one narrower than a bus
	// word or wider than a block-sized shift cannot be walked.
	u16 sh = cfi->cfiq->max_buf_write_size;
	// Two chips with a shift of 5 give a 64-byte buffer, which passes on a 4-byte bus. One chip
	// with a shift of 0 gives 1 byte, which a 2-byte bus rejects. On rejection mtd->write keeps
	// the word method set earlier.
	if (sh > 15 || (cfi->interleave << sh) < map->bankwidth) {
		printk(KERN_WARNING "%s: bad write buffer size 2^%u, using word writes\n", map->name, sh);
		return;
	}
	printk(KERN_INFO "Using buffer write method\n");
	mtd->write = cfi_intelext_write_buffers;
	mtd->writev = cfi_intelext_writev;
}

void fixup_st_m28w320ct(struct mtd_device *, void *param)
{
	auto *cfi = (struct cfi_info *)param;
	cfi->cfiq->buf_write_typ = 0;
	cfi->cfiq->buf_write_max = 0;
}

void fixup_st_m28w320cb(struct mtd_device *, void *param)
{
	auto *cfi = (struct cfi_info *)param;
	// The low half of a region word is the block count minus one, so 0x3E means 63 blocks. The
	// block size in the high half is kept.
	if (cfi->cfiq->num_erase_regions > 1)
		cfi->cfiq->erase_region_info[1] = (cfi->cfiq->erase_region_info[1] & 0xFFFF0000) | 0x3E;
}

void fixup_unlock_powerup_lock(struct mtd_device *mtd, void *param)
{
	auto *cfi = (struct cfi_info *)param;
	struct cfi_pri_intelext *e = extp_of(cfi);
	if (e && (e->feature_support & CFI_FEAT_INSTANT_LOCK)) {
		printk(KERN_INFO "Using auto-unlock on power-up/resume\n");
		// The flag makes suspend record which blocks are locked, and makes resume unlock the ones
		// that were not.
		mtd->flags |= MTD_FLAG_POWERUP_LOCK;
	}
}

void fixup_use_fwh_lock(struct mtd_device *mtd, void *)
{
	printk(KERN_NOTICE "using fwh lock/unlock method\n");
	mtd->lock = fwh_lock_varsize;
	mtd->unlock = fwh_unlock_varsize;
}

void fixup_use_point(struct mtd_device *mtd, void *)
{
	if (!mtd->point) {
		mtd->point = cfi_intelext_point;
		mtd->unpoint = cfi_intelext_unpoint;
	}
}

// ---- the state machine ----

// How long a chip may stay busy in status mode with nobody driving it (left
// so by a timed-out operation) before get_chip gives up: one deadline for
// all its retries.
struct busy_deadline {
	// A separate flag is needed because jiffies can take any value, zero included, so no value of
	// at could stand for "not started".
	bool set;
	u32 at;
};

// Tries once to bring the chip to where mode may start. Zero means go ahead; -EAGAIN means the
// lock was dropped meanwhile, so the caller must begin its checks again; other errors are final.
// The chip's lock is held on return in each case.
int chip_ready(struct flash_map *map, struct flash_chip *chip, unsigned long adr, int mode,
	       struct busy_deadline *busy) REQUIRES(chip->mutex)
{
	struct cfi_info *cfi = cfi_of(map);
	struct cfi_pri_intelext *cfip = extp_of(cfi);
	u32 timeo = jiffies + 1000;
	u32 status;

	// Sync stores the current state in oldstate. If an erase were still suspended, that would
	// overwrite the CHIP_ERASING mark which put_chip needs to resume it, so sync waits until
	// oldstate is CHIP_READY.
	if (mode == CHIP_SYNCING && chip->oldstate != CHIP_READY)
		goto sleep;

	switch (chip->state) {
	case CHIP_STATUS:
		status = map_read(map, adr);
		if (all_ready(map, status))
			return 0;
		// Another partition's program does not block this one.
		if (chip->priv && map_word_andequal(map, status, SR_PART_BUSY, cfi))
			return 0;
		if (!busy->set) {
			busy->set = true;
			busy->at = jiffies + HZ;
		} else if (time_after(jiffies, busy->at)) {
			printk(KERN_ERR "%s: Chip still busy after 1 second: status = 0x%lx\n", map->name,
			       (unsigned long)status);
			return -EIO;
		}
		chip_pause(chip);
		return -EAGAIN;

	case CHIP_READY:
	case CHIP_CFI_QUERY:
	case CHIP_JEDEC_QUERY:
		return 0;

	case CHIP_ERASING:
		// An erase is suspended only for reads and mappings, or for writes when the table allows
		// programming inside a suspended erase. Other modes, a second erase or a lock for example,
		// sleep until it ends.
		if (!cfip || !(cfip->feature_support & CFI_FEAT_ERASE_SUSPEND) ||
		    !(mode == CHIP_READY || mode == CHIP_POINT ||
		      (mode == CHIP_WRITING && (cfip->suspend_cmd_support & CFI_SUSPEND_PROG_IN_ERASE))))
			goto sleep;
		write_cmd(map, CMD_SUSPEND, adr);
		write_cmd(map, CMD_READ_STATUS, adr);
		// Three marks for three readers: oldstate tells put_chip to resume the erase, the
		// suspending state sends newcomers to sleep while the lock is dropped below, and
		// erase_suspended tells the erasing task to restart its time budget.
		chip->oldstate = CHIP_ERASING;
		chip->state = CHIP_ERASE_SUSPENDING;
		chip->erase_suspended = 1;
		for (;;) {
			status = map_read(map, adr);
			if (all_ready(map, status))
				break;
			if (time_after(jiffies, timeo)) {
				// As oldstate is CHIP_ERASING by now, put_chip sends the resume command and
				// restores the state, so the erasing task can go on waiting even though this
				// request fails.
				put_chip(map, chip, adr);
				printk(KERN_ERR "%s: Chip not ready after erase suspended: status = 0x%lx\n",
				       map->name, (unsigned long)status);
				return -EIO;
			}
			chip_pause(chip);
		}
		// The chip answers with status and not with array data at this point. Readers see
		// CHIP_STATUS and know they have to send the read-array command first.
		chip->state = CHIP_STATUS;
		return 0;

	case CHIP_XIP_WHILE_ERASING:
		if (mode != CHIP_READY && mode != CHIP_POINT &&
		    !(mode == CHIP_WRITING && cfip && (cfip->suspend_cmd_support & CFI_SUSPEND_PROG_IN_ERASE)))
			goto sleep;
		// No command is sent in this case. Only the bookkeeping moves, and put_chip later restores
		// the state from oldstate.
		chip->oldstate = chip->state;
		chip->state = CHIP_READY;
		return 0;

	case CHIP_SHUTDOWN:
		return -EIO;

	case CHIP_POINT:
		// A mapped chip is already in array mode, so a plain read can go ahead, provided no erase
		// is suspended beneath the mapping.
		if (mode == CHIP_READY && chip->oldstate == CHIP_READY)
			return 0;
		goto sleep;

	default:
		goto sleep;
	}
sleep:
	chip_sleep(chip);
	return -EAGAIN;
}

} // namespace

extern "C" {

// The contender's lock is only tried and the shared lock juggled by hand:
// the analysis cannot follow locks chosen at run time.
int get_chip(struct flash_map *map, struct flash_chip *chip, unsigned long adr, int mode) NO_THREAD_SAFETY_ANALYSIS
{
	// Kept outside the retry loop so that the one-second limit runs across all attempts and does
	// not start again with each. The caller holds chip->mutex on entry and gets it back held, but
	// it may have been dropped in between.
	struct busy_deadline busy = {};
	int ret;
	// On several processors the partition hand-offs can still deadlock (lock order).
retry:
	// Only modes that need the shared program engine compete for it; reads, mappings, locking and
	// sync go straight to chip_ready. A partition in CHIP_SYNCING skips this block too, so it does
	// not claim the engine before it has slept.
	if (chip->priv &&
	    (mode == CHIP_WRITING || mode == CHIP_ERASING || mode == CHIP_OTP_WRITE || mode == CHIP_SHUTDOWN) &&
	    chip->state != CHIP_SYNCING) {
		struct flash_chip_shared *shared = chip->priv;
		spin_lock(&shared->lock);
		struct flash_chip *contender = shared->writing;
		if (contender && contender != chip) {
			// The contender's holder may itself be waiting for the shared lock held here, so a
			// blocking lock could hang both. On failure the shared lock is released and everything
			// is looked at again.
			if (!spin_trylock(contender->mutex)) {
				spin_unlock(&shared->lock);
				goto retry;
			}
			spin_unlock(&shared->lock);
			// chip_ready may sleep on the contender's queue, and our own lock must not be held
			// meanwhile. The state of chip may therefore have changed, which is why CHIP_SYNCING
			// is tested again further down.
			spin_unlock(chip->mutex);
			ret = chip_ready(map, contender, contender->start, mode, &busy);
			spin_lock(chip->mutex);
			if (ret == -EAGAIN) {
				spin_unlock(contender->mutex);
				goto retry;
			}
			if (ret) {
				spin_unlock(contender->mutex);
				return ret;
			}
			spin_lock(&shared->lock);
			if (chip->state == CHIP_SYNCING) {
				// put_chip takes the shared lock itself.
				spin_unlock(&shared->lock);
				put_chip(map, contender, contender->start);
				spin_unlock(contender->mutex);
				goto retry;
			}
			spin_unlock(contender->mutex);
		}
		// Only one erase can be pending on the engine. If another one is suspended, a new erase
		// waits, since starting it would lose the owner recorded in shared->erasing.
		if (mode == CHIP_ERASING && shared->erasing && shared->erasing->oldstate == CHIP_ERASING) {
			spin_unlock(&shared->lock);
			chip_sleep(chip);
			goto retry;
		}
		// If A erases, writing and erasing are both A. If B then programs while A is suspended,
		// writing becomes B and erasing stays A. That difference tells put_chip whom to give the
		// engine back to.
		shared->writing = chip;
		if (mode == CHIP_ERASING)
			shared->erasing = chip;
		spin_unlock(&shared->lock);
	}
	ret = chip_ready(map, chip, adr, mode, &busy);
	if (ret == -EAGAIN)
		goto retry;
	return ret;
}

// Hands the engine back to a partition whose erase was suspended for us,
// taking that partition's lock: chosen at run time.
void put_chip(struct flash_map *map, struct flash_chip *chip, unsigned long adr) NO_THREAD_SAFETY_ANALYSIS
{
	if (chip->priv) {
		struct flash_chip_shared *shared = chip->priv;
		spin_lock(&shared->lock);
		// Continuing that example, B finishes: writing goes back to A and put_chip is called for
		// A. There oldstate is CHIP_ERASING, so this branch is skipped and the switch below
		// resumes the erase. If no other partition is waiting, both pointers are cleared.
		if (shared->writing == chip && chip->oldstate == CHIP_READY) {
			shared->writing = shared->erasing;
			if (shared->writing && shared->writing != chip) {
				struct flash_chip *loaner = shared->writing;
				// The loaner's lock is taken before the shared lock is released, so its state
				// cannot change in between. Our own lock is dropped during the nested call and
				// taken again because the caller expects to hold it.
				spin_lock(loaner->mutex);
				spin_unlock(&shared->lock);
				spin_unlock(chip->mutex);
				put_chip(map, loaner, loaner->start);
				spin_lock(chip->mutex);
				spin_unlock(loaner->mutex);
				wake_up(&chip->wq);
				return;
			}
			shared->erasing = nullptr;
			shared->writing = nullptr;
		} else if (shared->erasing == chip && shared->writing != chip) {
			// Our erase is suspended while another partition uses the engine. Resuming it now
			// would disturb that program, so this only wakes the waiters; the other partition's
			// put_chip resumes the erase later.
			spin_unlock(&shared->lock);
			wake_up(&chip->wq);
			return;
		}
		spin_unlock(&shared->lock);
	}

	switch (chip->oldstate) {
	case CHIP_ERASING:
		chip->state = chip->oldstate;
		// The confirm command resumes the suspended erase. The status command must follow, because
		// the task in inval_cache_and_wait polls this address and would otherwise not be sure to
		// read status.
		write_cmd(map, CMD_CONFIRM, adr);
		write_cmd(map, CMD_READ_STATUS, adr);
		chip->oldstate = CHIP_READY;
		chip->state = CHIP_ERASING;
		break;
	case CHIP_XIP_WHILE_ERASING:
		chip->state = chip->oldstate;
		chip->oldstate = CHIP_READY;
		break;
	case CHIP_READY:
	case CHIP_STATUS:
	case CHIP_JEDEC_QUERY:
		// VPP is switched off only where nothing is suspended. The cases above leave it on, as the
		// resumed erase still needs it.
		disable_vpp(map);
		break;
	default:
		printk(KERN_ERR "%s: put_chip() called with oldstate %d!!\n", map->name, chip->oldstate);
	}
	wake_up(&chip->wq);
}

int inval_cache_and_wait(struct flash_map *map, struct flash_chip *chip, unsigned long cmd_adr,
			 unsigned long inval_adr, int inval_len, unsigned int chip_op_time,
			 unsigned int chip_op_time_max)
{
	// The caller must set chip->state to the running operation before calling: this copy is what
	// the loop compares against to notice a suspension. The lock is held on entry and return but
	// dropped in between, and the chip ends in CHIP_STATUS on success and on -ETIME alike.
	int chip_state = chip->state;
	spin_unlock(chip->mutex);
	if (inval_len && map->inval_cache)
		map->inval_cache(map, inval_adr, inval_len);
	spin_lock(chip->mutex);

	unsigned timeo = chip_op_time_max ? chip_op_time_max : DEFAULT_TIMEOUT_US;
	unsigned reset_timeo = timeo;
	// The first sleep is half the typical time, then the loop polls. An erase typically taking
	// 1024000 us sleeps 512 ms once and then 1 ms per round. A 64 us word gives 32, which is below
	// 1000, so it polls each microsecond from the start.
	unsigned sleep_time = chip_op_time / 2;
	for (;;) {
		u32 status = map_read(map, cmd_adr);
		// Readiness is tested before the budget, so an operation that finishes during the last
		// pause still counts as done.
		if (all_ready(map, status))
			break;
		if (!timeo) {
			write_cmd(map, CMD_READ_STATUS, cmd_adr);
			chip->state = CHIP_STATUS;
			return -ETIME;
		}
		spin_unlock(chip->mutex);
		if (sleep_time >= 1000) {
			msleep(sleep_time / 1000);
			timeo = timeo > sleep_time ? timeo - sleep_time : 0;
			sleep_time = 1000;
		} else {
			udelay(1);
			cond_resched();
			timeo--;
		}
		spin_lock(chip->mutex);
		// Someone suspended the operation meanwhile: wait for its return.
		while (chip->state != chip_state)
			chip_sleep(chip);
		// The time spent suspended is no fault of the erase, so the full budget is given back once
		// it runs again.
		if (chip->erase_suspended && chip_state == CHIP_ERASING) {
			chip->erase_suspended = 0;
			timeo = reset_timeo;
		}
		if (chip->write_suspended && chip_state == CHIP_WRITING) {
			chip->write_suspended = 0;
			timeo = reset_timeo;
		}
	}
	chip->state = CHIP_STATUS;
	return 0;
}

} // extern "C"

namespace {

// ---- reads and direct mapping ----

int do_read_onechip(struct flash_map *map, struct flash_chip *chip, u64 adr, size_t len, u8 *buf)
{
	adr += chip->start;
	// Commands go to a bus-aligned address, while the copy below uses the exact one. For address
	// 0x1003 on a 4-byte bus the command goes to 0x1000.
	unsigned long cmd_addr = (unsigned long)adr & ~(unsigned long)(map->bankwidth - 1);
	spin_lock(chip->mutex);
	int ret = get_chip(map, chip, cmd_addr, CHIP_READY);
	if (ret) {
		spin_unlock(chip->mutex);
		return ret;
	}
	// Array mode is entered only when the chip is not in it already. CHIP_POINT must also be left
	// as it is, since a mapping still relies on that state.
	if (chip->state != CHIP_POINT && chip->state != CHIP_READY) {
		write_cmd(map, CMD_READ_ARRAY, cmd_addr);
		chip->state = CHIP_READY;
	}
	map_copy_from(map, buf, (unsigned long)adr, len);
	put_chip(map, chip, cmd_addr);
	spin_unlock(chip->mutex);
	return 0;
}

// Requests past the device would reach past the mapped window.
bool out_of_range(struct mtd_device *mtd, u64 ofs, size_t len) { return ofs > mtd->size || len > mtd->size - ofs; }

int cfi_intelext_read(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	*retlen = 0;
	if (out_of_range(mtd, from, len))
		return -EINVAL;
	// Splits the address into chip number and offset, then reads chip by chip. With a chipshift of
	// 23, reading 0x300 bytes from 0x7FFF00 takes 0x100 from chip 0 and 0x200 from chip 1. After
	// an error, retlen holds what was read before it.
	int chipnum = (int)(from >> cfi->chipshift);
	u64 ofs = from - ((u64)chipnum << cfi->chipshift);
	int ret = 0;
	while (len) {
		if (chipnum >= cfi->numchips)
			break;
		size_t thislen = len;
		if (ofs + len > (1ULL << cfi->chipshift))
			thislen = (size_t)((1ULL << cfi->chipshift) - ofs);
		ret = do_read_onechip(map, &cfi->chips[chipnum], ofs, thislen, buf);
		if (ret)
			break;
		*retlen += thislen;
		len -= thislen;
		buf += thislen;
		ofs = 0;
		chipnum++;
	}
	return ret;
}

int cfi_intelext_point(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, void **virt,
		       resource_size_t *phys)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	*retlen = 0;
	if (!map->virt || out_of_range(mtd, from, len))
		return -EINVAL;
	int chipnum = (int)(from >> cfi->chipshift);
	u64 ofs = from - ((u64)chipnum << cfi->chipshift);
	// Nothing at the very end: there is no chip record there.
	if (chipnum >= cfi->numchips)
		return 0;
	*virt = (u8 *)map->virt + cfi->chips[chipnum].start + ofs;
	if (phys)
		*phys = map->phys + cfi->chips[chipnum].start + ofs;
	// One pointer can span several chips only if they are adjacent in the map. Zero means no chip
	// has been taken yet; a gap ends the mapping early. A short mapping still returns 0, so the
	// caller must look at retlen.
	u32 last_end = 0;
	while (len) {
		if (chipnum >= cfi->numchips)
			break;
		struct flash_chip *chip = &cfi->chips[chipnum];
		if (last_end && chip->start != last_end)
			break;
		size_t thislen = len;
		if ((ofs + len) > (1ULL << cfi->chipshift))
			thislen = (size_t)((1ULL << cfi->chipshift) - ofs);
		unsigned long cmd_addr = (unsigned long)(chip->start + ofs) & ~(unsigned long)(map->bankwidth - 1);
		spin_lock(chip->mutex);
		int ret = get_chip(map, chip, cmd_addr, CHIP_POINT);
		if (!ret) {
			if (chip->state != CHIP_POINT && chip->state != CHIP_READY)
				write_cmd(map, CMD_READ_ARRAY, cmd_addr);
			// There is no put_chip here on purpose: an erase suspended for this mapping has to
			// stay suspended while the caller reads through the pointer. cfi_intelext_unpoint
			// makes the matching call.
			chip->state = CHIP_POINT;
			chip->ref_point_counter++;
		}
		spin_unlock(chip->mutex);
		if (ret)
			break;
		*retlen += thislen;
		len -= thislen;
		ofs = 0;
		last_end = chip->start + (1u << cfi->chipshift);
		chipnum++;
	}
	return 0;
}

// The length should be what point reported in retlen. A longer one would reach chips that were
// never pinned and trigger the warning below.
void cfi_intelext_unpoint(struct mtd_device *mtd, u64 from, size_t len)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	if (out_of_range(mtd, from, len))
		return;
	int chipnum = (int)(from >> cfi->chipshift);
	u64 ofs = from - ((u64)chipnum << cfi->chipshift);
	while (len && chipnum < cfi->numchips) {
		struct flash_chip *chip = &cfi->chips[chipnum];
		size_t thislen = len;
		if ((ofs + len) > (1ULL << cfi->chipshift))
			thislen = (size_t)((1ULL << cfi->chipshift) - ofs);
		spin_lock(chip->mutex);
		if (chip->state == CHIP_POINT) {
			chip->ref_point_counter--;
			if (chip->ref_point_counter == 0)
				chip->state = CHIP_READY;
		} else {
			printk(KERN_ERR "%s: Warning: unpoint called on non pointed region\n", map->name);
		}
		// This resumes an erase that point had suspended, because oldstate still holds
		// CHIP_ERASING in that case.
		put_chip(map, chip, chip->start);
		spin_unlock(chip->mutex);
		len -= thislen;
		ofs = 0;
		chipnum++;
	}
}

// ---- word programming ----

// Bytes [gap, gap + n) of the word from buf, the rest kept.
u32 word_with_bytes(struct flash_map *map, u32 word, const u8 *buf, int gap, int n)
{
	// The word goes through bytes in memory order, so gap counts bus bytes whatever the byte
	// order. All-ones with gap 1 and n = 2 becomes FF, b0, b1, FF. Programming NOR flash can only
	// clear bits, so the FF bytes leave their neighbours unchanged. gap + n must not exceed the
	// bus width.
	u8 b[4];
	map_word_store(map, word, b);
	memcpy(b + gap, buf, (size_t)n);
	return map_word_load(map, b);
}

// Chips whose primary command set is 0x0200 take other opcodes for the same steps: 0x41 for a word
// and 0xE9 for a buffer.
u32 program_cmd(struct cfi_info *cfi, u32 normal, u32 alt)
{
	return cfi->cfiq->p_id == 0x0200 ? alt : normal;
}

int do_write_oneword(struct flash_map *map, struct flash_chip *chip, unsigned long adr, u32 datum)
{
	struct cfi_info *cfi = cfi_of(map);
	adr += chip->start;
	u32 c = program_cmd(cfi, 0x40, 0x41);
	spin_lock(chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_WRITING);
	if (ret) {
		spin_unlock(chip->mutex);
		return ret;
	}
	enable_vpp(map);
	// The chip takes the next bus write after the program command as data, so nothing may come
	// between these two. The state is set before the wait because inval_cache_and_wait copies it.
	write_cmd(map, c, adr);
	map_write(map, datum, adr);
	chip->state = CHIP_WRITING;
	ret = inval_cache_and_wait(map, chip, adr, adr, map->bankwidth, chip->word_write_time,
				   chip->word_write_time_max);
	if (ret) {
		printk(KERN_ERR "%s: word write error (status timeout)\n", map->name);
		goto out;
	}
	ret = program_status(map, adr, "word");
out:
	put_chip(map, chip, adr);
	spin_unlock(chip->mutex);
	return ret;
}

int cfi_intelext_write_words(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	const int w = map->bankwidth;
	*retlen = 0;
	if (!len)
		return 0;
	if (out_of_range(mtd, to, len))
		return -EINVAL;
	int chipnum = (int)(to >> cfi->chipshift);
	unsigned long ofs = (unsigned long)(to - ((u64)chipnum << cfi->chipshift));
	const unsigned long chipsize = 1UL << cfi->chipshift;

	// An unaligned start is padded in front with ones. On a 2-byte bus, 4 bytes written to offset
	// 3 become one byte in the word at 2, a full word at 4, and one byte in the word at 6 by way
	// of the tail case.
	if (ofs & (unsigned long)(w - 1)) {
		unsigned long bus_ofs = ofs & ~(unsigned long)(w - 1);
		int gap = (int)(ofs - bus_ofs);
		int n = w - gap < (int)len ? w - gap : (int)len;
		u32 datum = word_with_bytes(map, map_word_ff(map), buf, gap, n);
		int ret = do_write_oneword(map, &cfi->chips[chipnum], bus_ofs, datum);
		if (ret)
			return ret;
		len -= (size_t)n;
		ofs += (unsigned long)n;
		buf += n;
		*retlen += (size_t)n;
		// A word never crosses a chip, so reaching chipsize means going on at offset 0 of the next
		// one. Stopping after the last chip keeps chips[] from being indexed past its end.
		if (ofs >= chipsize) {
			chipnum++;
			ofs = 0;
			if (chipnum == cfi->numchips)
				return 0;
		}
	}
	while (len >= (size_t)w) {
		u32 datum = map_word_load(map, buf);
		int ret = do_write_oneword(map, &cfi->chips[chipnum], ofs, datum);
		if (ret)
			return ret;
		ofs += (unsigned long)w;
		buf += w;
		*retlen += (size_t)w;
		len -= (size_t)w;
		if (ofs >= chipsize) {
			chipnum++;
			ofs = 0;
			if (chipnum == cfi->numchips)
				return 0;
		}
	}
	if (len) {
		u32 datum = word_with_bytes(map, map_word_ff(map), buf, 0, (int)len);
		int ret = do_write_oneword(map, &cfi->chips[chipnum], ofs, datum);
		if (ret)
			return ret;
		*retlen += len;
	}
	return 0;
}

// ---- buffered programming ----

int do_write_buffer(struct flash_map *map, struct flash_chip *chip, unsigned long adr,
		    const struct kvec **pvec, size_t *pvec_seek, int len)
{
	struct cfi_info *cfi = cfi_of(map);
	const int w = map->bankwidth;
	adr += chip->start;
	unsigned long initial_adr = adr;
	int initial_len = len;
	// The buffer of the whole interleaved set: two chips with a shift of 5 give 64 bytes. The
	// piece to write must lie within one such aligned unit, which cfi_intelext_writev sees to.
	unsigned long wbufsize = (unsigned long)cfi->interleave << cfi->cfiq->max_buf_write_size;
	unsigned long cmd_adr = adr & ~(wbufsize - 1);
	u32 c = program_cmd(cfi, 0xE8, 0xE9);
	u32 status;

	spin_lock(chip->mutex);
	int ret = get_chip(map, chip, cmd_adr, CHIP_WRITING);
	if (ret) {
		spin_unlock(chip->mutex);
		return ret;
	}
	enable_vpp(map);

	// A chip with an old program or erase error refuses buffer commands.
	if (chip->state != CHIP_STATUS) {
		write_cmd(map, CMD_READ_STATUS, cmd_adr);
		chip->state = CHIP_STATUS;
	}
	status = map_read(map, cmd_adr);
	if (any_set(map, status, 0x30)) {
		printk(KERN_WARNING "SR.4 or SR.5 bits set in buffer write (status %lx). Clearing.\n",
		       (unsigned long)status);
		write_cmd(map, CMD_CLEAR_STATUS, cmd_adr);
		write_cmd(map, CMD_READ_STATUS, cmd_adr);
	}

	// In this state chip_ready puts newcomers to sleep, readers included, so no foreign command
	// can get between the buffer command and its data while the lock is dropped.
	chip->state = CHIP_WRITING_TO_BUFFER;
	write_cmd(map, c, cmd_adr);
	ret = inval_cache_and_wait(map, chip, cmd_adr, 0, 0, 0, 0);
	if (ret) {
		// The status is read once as the chip shows it and once after an explicit status command,
		// so the log can tell the two apart. The errors are cleared only after both reads.
		u32 xstatus = map_read(map, cmd_adr);
		write_cmd(map, CMD_READ_STATUS, cmd_adr);
		chip->state = CHIP_STATUS;
		status = map_read(map, cmd_adr);
		write_cmd(map, CMD_CLEAR_STATUS, cmd_adr);
		write_cmd(map, CMD_READ_STATUS, cmd_adr);
		printk(KERN_ERR "%s: Chip not ready for buffer write. Xstatus = %lx, status = %lx\n", map->name,
		       (unsigned long)xstatus, (unsigned long)status);
		goto out;
	}

	{
		// The chip is told the number of bus words minus one. On a 4-byte bus, 10 bytes at 0x103
		// have a gap of 1, so words = (10 - 1 + 3) / 4 = 3, and four words from 0x100 are sent. At
		// 0x100 the gap is 0, 13 / 4 = 3 is lowered to 2, and three words are sent.
		int word_gap = (int)(-adr & (unsigned long)(w - 1));
		int words = len > word_gap ? (len - word_gap + w - 1) / w : 0;
		u32 datum = map_word_ff(map);
		if (!word_gap) {
			words--;
		} else {
			word_gap = w - word_gap;
			adr -= (unsigned long)word_gap;
		}
		write_cmd(map, (u32)words, cmd_adr);

		const struct kvec *vec = *pvec;
		size_t vec_seek = *pvec_seek;
		do {
			// Each round takes what is left of the bus word, of the current vector or of the whole
			// piece, whichever is least. A word can thus be gathered from several vectors, and it
			// is written out once it is full or the data ends.
			int n = w - word_gap;
			if ((size_t)n > vec->iov_len - vec_seek)
				n = (int)(vec->iov_len - vec_seek);
			if (n > len)
				n = len;
			// The last word is not filled completely, so it starts from ones again; otherwise
			// bytes of the previous word would be programmed after the data.
			if (!word_gap && len < w)
				datum = map_word_ff(map);
			datum = word_with_bytes(map, datum, (const u8 *)vec->iov_base + vec_seek, word_gap, n);
			len -= n;
			word_gap += n;
			if (!len || word_gap == w) {
				map_write(map, datum, adr);
				adr += (unsigned long)w;
				word_gap = 0;
			}
			vec_seek += (size_t)n;
			if (vec_seek == vec->iov_len) {
				vec++;
				vec_seek = 0;
			}
		} while (len);
		*pvec = vec;
		*pvec_seek = vec_seek;
	}

	write_cmd(map, CMD_CONFIRM, cmd_adr);
	chip->state = CHIP_WRITING;
	// adr and len were used up by the loop above, so the saved start and length tell which cached
	// range is now stale.
	ret = inval_cache_and_wait(map, chip, cmd_adr, initial_adr, initial_len, (unsigned)chip->buffer_write_time,
				   (unsigned)chip->buffer_write_time_max);
	if (ret) {
		write_cmd(map, CMD_READ_STATUS, cmd_adr);
		chip->state = CHIP_STATUS;
		printk(KERN_ERR "%s: buffer write error (status timeout)\n", map->name);
		goto out;
	}
	ret = program_status(map, cmd_adr, "buffer");
out:
	put_chip(map, chip, cmd_adr);
	spin_unlock(chip->mutex);
	return ret;
}

int cfi_intelext_writev(struct mtd_device *mtd, const struct kvec *vecs, unsigned long count, u64 to,
			size_t *retlen)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	unsigned long wbufsize = (unsigned long)cfi->interleave << cfi->cfiq->max_buf_write_size;
	size_t len = 0;
	for (unsigned long i = 0; i < count; i++)
		len += vecs[i].iov_len;
	*retlen = 0;
	if (!len)
		return 0;
	if (out_of_range(mtd, to, len))
		return -EINVAL;
	int chipnum = (int)(to >> cfi->chipshift);
	unsigned long ofs = (unsigned long)(to - ((u64)chipnum << cfi->chipshift));
	size_t vec_seek = 0;
	// Empty vectors at the front hold nothing for the first piece.
	while (vecs->iov_len == 0)
		vecs++;
	do {
		// Cuts the data so that no piece crosses a buffer boundary. With 64-byte buffers, 100
		// bytes at offset 0x30 go out as 16, 64 and 20. vecs and vec_seek carry the place in the
		// source from one piece to the next.
		size_t size = wbufsize - (ofs & (wbufsize - 1));
		if (size > len)
			size = len;
		int ret = do_write_buffer(map, &cfi->chips[chipnum], ofs, &vecs, &vec_seek, (int)size);
		if (ret)
			return ret;
		ofs += size;
		*retlen += size;
		len -= size;
		if (ofs >> cfi->chipshift) {
			chipnum++;
			ofs = 0;
			if (chipnum == cfi->numchips)
				return 0;
		}
		cond_resched();
	} while (len);
	return 0;
}

int cfi_intelext_write_buffers(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	struct kvec vec;
	vec.iov_base = (void *)buf;
	vec.iov_len = len;
	return cfi_intelext_writev(mtd, &vec, 1, to, retlen);
}

// ---- erase ----

int do_erase_oneblock(struct flash_map *map, struct flash_chip *chip, unsigned long adr, int len, void *)
{
	// Counts further tries after the first, so a block that keeps failing is erased four times in
	// all before -EIO.
	int retries = 3;
	adr += chip->start;
retry:
	spin_lock(chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_ERASING);
	if (ret) {
		spin_unlock(chip->mutex);
		return ret;
	}
	enable_vpp(map);
	// Old error bits are cleared first, or the check after the wait would blame this erase for an
	// earlier failure.
	write_cmd(map, CMD_CLEAR_STATUS, adr);
	write_cmd(map, CMD_ERASE, adr);
	write_cmd(map, CMD_CONFIRM, adr);
	chip->state = CHIP_ERASING;
	chip->erase_suspended = 0;
	ret = inval_cache_and_wait(map, chip, adr, adr, len, (unsigned)chip->erase_time, (unsigned)chip->erase_time_max);
	if (ret) {
		write_cmd(map, CMD_READ_STATUS, adr);
		chip->state = CHIP_STATUS;
		printk(KERN_ERR "%s: block erase error: (status timeout)\n", map->name);
		goto out;
	}
	write_cmd(map, CMD_READ_STATUS, adr);
	chip->state = CHIP_STATUS;
	{
		u32 status = map_read(map, adr);
		if (any_set(map, status, 0x3A)) {
			unsigned long chipstatus = merge_status(map, status);
			write_cmd(map, CMD_CLEAR_STATUS, adr);
			write_cmd(map, CMD_READ_STATUS, adr);
			// Erase and program error together mean a rejected command sequence, so this must be
			// tested before the erase bit alone, which would lead to a retry.
			if ((chipstatus & 0x30) == 0x30) {
				printk(KERN_ERR "%s: block erase error: (bad command sequence, status 0x%lx)\n",
				       map->name, chipstatus);
				ret = -EINVAL;
			} else if (chipstatus & SR_LOCKED) {
				ret = -EROFS;
			} else if (chipstatus & SR_VPP_LOW) {
				printk(KERN_ERR "%s: block erase error: (bad VPP)\n", map->name);
				ret = -EIO;
			} else if ((chipstatus & SR_ERASE_ERR) && retries--) {
				printk(KERN_DEBUG "block erase failed at 0x%08lx: status 0x%lx. Retrying...\n", adr,
				       chipstatus);
				// The chip is released completely before the retry, since the code at the label
				// takes the lock and calls get_chip again. Others may use the chip in between.
				put_chip(map, chip, adr);
				spin_unlock(chip->mutex);
				goto retry;
			} else {
				printk(KERN_ERR "%s: block erase failed at 0x%08lx (status 0x%lx)\n", map->name, adr,
				       chipstatus);
				ret = -EIO;
			}
		}
	}
out:
	put_chip(map, chip, adr);
	spin_unlock(chip->mutex);
	return ret;
}

int cfi_intelext_erase_varsize(struct mtd_device *mtd, struct mtd_erase_request *instr)
{
	int ret = cfi_varsize_frob(mtd, do_erase_oneblock, instr->addr, (size_t)instr->len, nullptr);
	if (ret)
		return ret;
	// The completion callback runs only when all blocks succeeded; on failure the caller learns of
	// it from the return value alone.
	instr->state = ERASE_STATE_DONE;
	mtd_erase_callback(instr);
	return 0;
}

// ---- lock bits ----

#define DO_XXLOCK_ONEBLOCK_LOCK ((void *)1)
#define DO_XXLOCK_ONEBLOCK_UNLOCK ((void *)2)

int do_xxlock_oneblock(struct flash_map *map, struct flash_chip *chip, unsigned long adr, int, void *thunk)
{
	struct cfi_info *cfi = cfi_of(map);
	struct cfi_pri_intelext *extp = extp_of(cfi);
	adr += chip->start;
	spin_lock(chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_LOCKING);
	if (ret) {
		spin_unlock(chip->mutex);
		return ret;
	}
	enable_vpp(map);
	write_cmd(map, CMD_LOCK_SETUP, adr);
	if (thunk == DO_XXLOCK_ONEBLOCK_LOCK) {
		write_cmd(map, CMD_LOCK_CONFIRM, adr);
		chip->state = CHIP_LOCKING;
	} else {
		write_cmd(map, CMD_CONFIRM, adr);
		chip->state = CHIP_UNLOCKING;
	}
	// A chip with instant locking passes zeros, which the wait turns into the default budget of
	// 500000 us. Others get 100000 us. Both poll in 1 us steps, as half of 1000 is still below the
	// sleeping threshold.
	bool instant = extp && (extp->feature_support & CFI_FEAT_INSTANT_LOCK);
	ret = inval_cache_and_wait(map, chip, adr, 0, 0, instant ? 0 : 1000, instant ? 0 : 100000);
	if (ret) {
		write_cmd(map, CMD_READ_STATUS, adr);
		chip->state = CHIP_STATUS;
		printk(KERN_ERR "%s: block unlock error: (status timeout)\n", map->name);
	}
	put_chip(map, chip, adr);
	spin_unlock(chip->mutex);
	return ret;
}

int cfi_intelext_lock(struct mtd_device *mtd, u64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_xxlock_oneblock, ofs, (size_t)len, DO_XXLOCK_ONEBLOCK_LOCK);
}

int cfi_intelext_unlock(struct mtd_device *mtd, u64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_xxlock_oneblock, ofs, (size_t)len, DO_XXLOCK_ONEBLOCK_UNLOCK);
}

int fwh_xxlock_oneblock(struct flash_map *map, struct flash_chip *chip, unsigned long adr, int, void *thunk)
{
	// The lock register is addressed 0x400000 below the block, so a chip mapped lower than that
	// would make the subtraction wrap.
	if (chip->start < 0x400000)
		return -EIO;
	// Rounds down to 64 KiB and picks offset 2. With the chip at 0x500000, adr 0x23456 gives
	// 0x20002 + 0x500000 - 0x400000 = 0x120002.
	adr = ((adr & ~0xFFFFUL) | 2) + chip->start - 0x400000;
	spin_lock(chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_LOCKING);
	if (ret) {
		spin_unlock(chip->mutex);
		return ret;
	}
	chip->oldstate = chip->state;
	bool lock = thunk == DO_XXLOCK_ONEBLOCK_LOCK;
	chip->state = lock ? CHIP_LOCKING : CHIP_UNLOCKING;
	map_write(map, cmd(map, lock ? 0x01 : 0x00), adr);
	chip->state = chip->oldstate;
	put_chip(map, chip, adr);
	spin_unlock(chip->mutex);
	return 0;
}

int fwh_lock_varsize(struct mtd_device *mtd, u64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, fwh_xxlock_oneblock, ofs, (size_t)len, DO_XXLOCK_ONEBLOCK_LOCK);
}

int fwh_unlock_varsize(struct mtd_device *mtd, u64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, fwh_xxlock_oneblock, ofs, (size_t)len, DO_XXLOCK_ONEBLOCK_UNLOCK);
}

// ---- sync and power ----

void cfi_intelext_sync(struct mtd_device *mtd)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	int i, ret = 0;
	// First each chip is parked in CHIP_SYNCING, which get_chip grants only once running work is
	// over, and then all are released. While parked, other users sleep on the chip's queue, hence
	// the wake_up below.
	for (i = 0; !ret && i < cfi->numchips; i++) {
		struct flash_chip *chip = &cfi->chips[i];
		spin_lock(chip->mutex);
		ret = get_chip(map, chip, chip->start, CHIP_SYNCING);
		if (!ret) {
			chip->oldstate = chip->state;
			chip->state = CHIP_SYNCING;
		}
		spin_unlock(chip->mutex);
	}
	// The loop above has already stepped past a chip that failed, so this one visits it as well;
	// the CHIP_SYNCING test leaves it alone.
	for (i--; i >= 0; i--) {
		struct flash_chip *chip = &cfi->chips[i];
		spin_lock(chip->mutex);
		if (chip->state == CHIP_SYNCING) {
			chip->state = chip->oldstate;
			chip->oldstate = CHIP_READY;
			wake_up(&chip->wq);
		}
		spin_unlock(chip->mutex);
	}
}

int do_getlockstatus_oneblock(struct flash_map *map, struct flash_chip *chip, unsigned long adr, int, void *)
{
	struct cfi_info *cfi = cfi_of(map);
	// Scales a chip address to a bus address. Two interleaved chips of device_type 2 give a factor
	// of 4, so the lock word is read 8 bytes into the block.
	u32 ofs_factor = (u32)(cfi->interleave * cfi->device_type);
	adr += chip->start + 2 * ofs_factor;
	write_cmd(map, CMD_READ_ID, adr);
	// The chip now answers with identification data, and this state makes the next reader send the
	// read-array command first.
	chip->state = CHIP_JEDEC_QUERY;
	return cfi_read_query(map, (u32)adr);
}

bool powerup_lock(struct mtd_device *mtd, struct cfi_pri_intelext *extp)
{
	return (mtd->flags & MTD_FLAG_POWERUP_LOCK) && extp && (extp->feature_support & CFI_FEAT_INSTANT_LOCK);
}

int cfi_intelext_suspend(struct mtd_device *mtd)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	struct cfi_pri_intelext *extp = extp_of(cfi);
	int i, ret = 0;

	// The lock bits are collected before the chips are put into CHIP_PM_SUSPENDED below, while
	// they can still be queried. It goes one block per call, because the result is that block's
	// lock status and not an error code.
	if (powerup_lock(mtd, extp)) {
		for (i = 0; i < mtd->numeraseregions; i++) {
			struct mtd_erase_region *r = &mtd->eraseregions[i];
			if (!r->lockmap)
				continue;
			for (u32 j = 0; j < r->numblocks; j++) {
				int locked = cfi_varsize_frob(mtd, do_getlockstatus_oneblock,
							      r->offset + (u64)j * r->erasesize, r->erasesize, nullptr);
				if (locked)
					__set_bit(j, r->lockmap);
				else
					__clear_bit(j, r->lockmap);
			}
		}
	}

	for (i = 0; !ret && i < cfi->numchips; i++) {
		struct flash_chip *chip = &cfi->chips[i];
		spin_lock(chip->mutex);
		switch (chip->state) {
		case CHIP_READY:
		case CHIP_STATUS:
		case CHIP_CFI_QUERY:
		case CHIP_JEDEC_QUERY:
			// Any other oldstate means an erase is still suspended underneath. Losing power then
			// would leave it unfinished, so the suspend is refused.
			if (chip->oldstate == CHIP_READY) {
				write_cmd(map, CMD_READ_ARRAY, chip->start);
				chip->oldstate = chip->state;
				chip->state = CHIP_PM_SUSPENDED;
			} else {
				printk(KERN_NOTICE "Flash device refused suspend due to pending operation (oldstate %d)\n",
				       chip->oldstate);
				ret = -EAGAIN;
			}
			break;
		case CHIP_PM_SUSPENDED:
			break;
		default:
			printk(KERN_NOTICE "Flash device refused suspend due to active operation (state %d)\n",
			       chip->state);
			ret = -EAGAIN;
		}
		spin_unlock(chip->mutex);
	}
	if (ret) {
		// One refusal undoes the whole suspend: chips that were already put down get their saved
		// state back and their sleepers are woken.
		for (i--; i >= 0; i--) {
			struct flash_chip *chip = &cfi->chips[i];
			spin_lock(chip->mutex);
			if (chip->state == CHIP_PM_SUSPENDED) {
				chip->state = chip->oldstate;
				chip->oldstate = CHIP_READY;
				wake_up(&chip->wq);
			}
			spin_unlock(chip->mutex);
		}
	}
	return ret;
}

void cfi_intelext_resume(struct mtd_device *mtd)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	struct cfi_pri_intelext *extp = extp_of(cfi);
	for (int i = 0; i < cfi->numchips; i++) {
		struct flash_chip *chip = &cfi->chips[i];
		spin_lock(chip->mutex);
		if (chip->state == CHIP_PM_SUSPENDED) {
			write_cmd(map, CMD_READ_ARRAY, chip->start);
			chip->oldstate = chip->state = CHIP_READY;
			wake_up(&chip->wq);
		}
		spin_unlock(chip->mutex);
	}
	// Unlocking goes through get_chip, which would sleep on a chip in CHIP_PM_SUSPENDED, so it
	// runs only after all chips have been woken. Blocks whose bit is set were locked before and
	// stay locked.
	if (powerup_lock(mtd, extp)) {
		for (int i = 0; i < mtd->numeraseregions; i++) {
			struct mtd_erase_region *r = &mtd->eraseregions[i];
			if (!r->lockmap)
				continue;
			for (u32 j = 0; j < r->numblocks; j++)
				if (!test_bit(j, r->lockmap))
					cfi_intelext_unlock(mtd, r->offset + (u64)j * r->erasesize, r->erasesize);
		}
	}
}

int cfi_intelext_reset(struct mtd_device *mtd)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	for (int i = 0; i < cfi->numchips; i++) {
		struct flash_chip *chip = &cfi->chips[i];
		spin_lock(chip->mutex);
		// The shutdown mode waits for a running erase and does not suspend it. A chip already shut
		// down returns -EIO and is skipped, so the reboot hook and cfi_intelext_destroy may both
		// run this. No put_chip follows, as the state is meant to be final.
		if (!get_chip(map, chip, chip->start, CHIP_SHUTDOWN)) {
			write_cmd(map, CMD_READ_ARRAY, chip->start);
			chip->state = CHIP_SHUTDOWN;
			// A shut-down partition keeps no claim on the engine, or
			// the next one would find it as contender and never shut down.
			if (chip->priv) {
				spin_lock(&chip->priv->lock);
				if (chip->priv->writing == chip)
					chip->priv->writing = nullptr;
				spin_unlock(&chip->priv->lock);
			}
		}
		spin_unlock(chip->mutex);
	}
	return 0;
}

int cfi_intelext_reboot(struct notifier *nb, unsigned long, void *)
{
	struct mtd_device *mtd = container_of(nb, struct mtd_device, reboot_notifier);
	cfi_intelext_reset(mtd);
	return NOTIFY_DONE;
}

void free_regions(struct mtd_device *mtd)
{
	if (mtd->eraseregions) {
		// The region array comes zeroed from kzalloc, so regions not reached by a failed set-up
		// hold null lockmaps. That lets set-up errors and destroy share this function.
		for (int i = 0; i < mtd->numeraseregions; i++)
			kfree(mtd->eraseregions[i].lockmap);
		kfree(mtd->eraseregions);
		mtd->eraseregions = nullptr;
	}
}

void cfi_intelext_destroy(struct mtd_device *mtd)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	// The order matters: the reset still uses the chip records, and the reboot hook must be gone
	// before what it uses is freed.
	cfi_intelext_reset(mtd);
	unregister_reboot_notifier(&mtd->reboot_notifier);
	kfree(cfi->cmdset_priv);
	kfree(cfi->cfiq);
	// All chips' shared records are one allocation, and the first chip's priv points to its start,
	// so this frees the lot. It must be read before cfi itself goes.
	kfree(cfi->chips[0].priv);
	kfree(cfi);
	map->fldrv_priv = nullptr;
	free_regions(mtd);
}

struct mtd_chip_driver cfi_intelext_chipdrv = {
	.probe = nullptr,
	.destroy = cfi_intelext_destroy,
	.module = nullptr,
	.name = "cfi_cmdset_0001",
	.list = {},
};

// ---- set-up ----

int cfi_intelext_partition_fixup(struct mtd_device *mtd, struct cfi_info **pcfi)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = *pcfi;
	struct cfi_pri_intelext *extp = extp_of(cfi);
	if (!extp || extp->major_version != '1' || extp->minor_version < '3' ||
	    !(extp->feature_support & CFI_FEAT_SIMULTANEOUS))
		return 0;

	size_t offs;
	unsigned nb_parts;
	intelext_regions(extp, &offs, &nb_parts);
	unsigned numparts = 0;
	for (unsigned i = 0; i < nb_parts; i++) {
		const u8 *rec = extp->extra + offs;
		unsigned n = le16_at(rec);
		// A record with a count of zero still stands for one partition.
		numparts += n ? n : 1;
		unsigned types = rec[5];
		offs += 14 + (types > 1 ? (types - 1) * 8 : 0);
	}
	if (!numparts)
		numparts = 1;
	if (extp->minor_version >= '4') {
		// After the loop, offs is just past the last region record, where version 4 tables hold 6
		// bytes of programming-region data. Two chips with a first byte of 5 give a writesize of
		// 64.
		const u8 *prinfo = extp->extra + offs;
		mtd->writesize = (u32)cfi->interleave << prinfo[0];
		mtd->flags &= ~MTD_FLAG_BIT_WRITEABLE;
		printk(KERN_DEBUG "%s: program region size/ctrl_valid/ctrl_inval = %d/%d/%d\n", map->name,
		       mtd->writesize, cfi->interleave * prinfo[2], cfi->interleave * prinfo[4]);
	}
	// For a power of two this is its logarithm: 8 partitions give 3, and a chipshift of 23 becomes
	// 20, which is 1 MiB each. A partition smaller than the largest erase block is rejected, since
	// an erase would then reach into the next one.
	unsigned long low = __ffs(numparts);
	if (low >= cfi->chipshift || (1UL << (cfi->chipshift - low)) < mtd->erasesize) {
		printk(KERN_ERR "%s: bad number of hw partitions (%d)\n", "cfi_intelext_partition_fixup", numparts);
		return -EINVAL;
	}
	int partshift = (int)(cfi->chipshift - low);
	int numvirtchips = cfi->numchips * (int)numparts;
	auto *newcfi = (struct cfi_info *)kzalloc(sizeof(struct cfi_info) + numvirtchips * sizeof(struct flash_chip),
						  GFP_KERNEL);
	if (!newcfi)
		return -ENOMEM;
	auto *shared = (struct flash_chip_shared *)kzalloc(sizeof(struct flash_chip_shared) * cfi->numchips,
							   GFP_KERNEL);
	if (!shared) {
		kfree(newcfi);
		return -ENOMEM;
	}
	// The query and table pointers move to the new record with this copy, so only the old cfi
	// itself is freed at the end. Both allocations were made beforehand, so a failure leaves the
	// old record in use.
	memcpy(newcfi, cfi, sizeof(struct cfi_info));
	newcfi->numchips = numvirtchips;
	newcfi->chipshift = (u32)partshift;
	struct flash_chip *chip = &newcfi->chips[0];
	for (int i = 0; i < cfi->numchips; i++) {
		shared[i].writing = shared[i].erasing = nullptr;
		spin_lock_init(&shared[i].lock);
		for (unsigned j = 0; j < numparts; j++) {
			*chip = cfi->chips[i];
			chip->start += j << partshift;
			chip->priv = &shared[i];
			// The copied chip record still has its lock pointer aimed into the old cfi, which is
			// about to be freed, so queue, lock and pointer are set up anew. The timings and the
			// original start come from the copy.
			init_waitqueue_head(&chip->wq);
			spin_lock_init(&chip->_spinlock);
			chip->mutex = &chip->_spinlock;
			chip++;
		}
	}
	printk(KERN_DEBUG "%s: %d set(s) of %d interleaved chips --> %d partitions of %d KiB\n", map->name,
	       cfi->numchips, cfi->interleave, newcfi->numchips, 1 << (newcfi->chipshift - 10));
	map->fldrv_priv = newcfi;
	*pcfi = newcfi;
	kfree(cfi);
	return 0;
}

struct mtd_device *cfi_intelext_setup(struct mtd_device *mtd)
{
	struct flash_map *map = (struct flash_map *)mtd->priv;
	struct cfi_info *cfi = cfi_of(map);
	int regions = cfi->cfiq->num_erase_regions;
	u64 devsize = (1ULL << cfi->cfiq->dev_size) * (u64)cfi->interleave;
	u64 offset = 0;

	mtd->size = devsize * (u64)cfi->numchips;
	mtd->numeraseregions = regions * cfi->numchips;
	mtd->eraseregions = (struct mtd_erase_region *)kzalloc(
		sizeof(struct mtd_erase_region) * (size_t)mtd->numeraseregions, GFP_KERNEL);
	if (!mtd->eraseregions) {
		printk(KERN_ERR "Failed to allocate memory for MTD erase region info\n");
		goto setup_err;
	}
	for (int i = 0; i < regions; i++) {
		u32 info = cfi->cfiq->erase_region_info[i];
		// The high half is the block size in units of 256 bytes, the low half the block count
		// minus one. 0x0200003F means 131072-byte blocks, 64 of them, so 8 MiB per chip;
		// interleaving multiplies the block size.
		u32 ersize = ((info >> 16) & 0xFFFF) * 256 * (u32)cfi->interleave;
		u32 ernum = (info & 0xFFFF) + 1;
		// A block of no size would make every walk over the region stand still.
		if (!ersize) {
			printk(KERN_WARNING "%s: erase region %d has blocks of size 0\n", map->name, i);
			goto setup_err;
		}
		if (mtd->erasesize < ersize)
			mtd->erasesize = ersize;
		for (int j = 0; j < cfi->numchips; j++) {
			// Regions are stored chip by chip, so their offsets rise with the index. With two
			// regions per chip, region 1 of chip 1 lands at index 3.
			struct mtd_erase_region *r = &mtd->eraseregions[j * regions + i];
			r->offset = (u64)j * devsize + offset;
			r->erasesize = ersize;
			r->numblocks = ernum;
			// One bit per block, rounded up to whole longs because the bit operations work on
			// longs. 64 blocks need 9 bytes by this sum, which become 16 with 8-byte longs.
			r->lockmap = (unsigned long *)kzalloc(
				(ernum / 8 + 1 + sizeof(unsigned long) - 1) & ~(sizeof(unsigned long) - 1), GFP_KERNEL);
			if (!r->lockmap) {
				printk(KERN_ERR "Failed to allocate memory for MTD erase region info\n");
				goto setup_err;
			}
		}
		offset += (u64)ersize * ernum;
	}
	if (offset != devsize) {
		printk(KERN_WARNING "Sum of regions (%lx) != total size of set of interleaved chips (%lx)\n",
		       (unsigned long)offset, (unsigned long)devsize);
		goto setup_err;
	}
	for (int i = 0; i < mtd->numeraseregions; i++)
		printk(KERN_DEBUG "erase region %d: offset=0x%llx,size=0x%x,blocks=%d\n", i,
		       (unsigned long long)mtd->eraseregions[i].offset, mtd->eraseregions[i].erasesize,
		       mtd->eraseregions[i].numblocks);

	// Runs after the region walk because it compares the partition size with mtd->erasesize. On
	// success it has replaced cfi, and the old pointer is no longer valid.
	if (cfi_intelext_partition_fixup(mtd, &cfi) != 0)
		goto setup_err;
	register_reboot_notifier(&mtd->reboot_notifier);
	return mtd;

setup_err:
	// Undoes what belongs to this command set only; cfi and its query data are left for the
	// caller. The table pointer is nulled so that it is not used after the free.
	free_regions(mtd);
	kfree(mtd);
	kfree(cfi->cmdset_priv);
	cfi->cmdset_priv = nullptr;
	return nullptr;
}

} // namespace

extern "C" struct mtd_device *cfi_cmdset_0001(struct flash_map *map, int primary)
{
	struct cfi_info *cfi = cfi_of(map);
	auto *mtd = (struct mtd_device *)kzalloc(sizeof(struct mtd_device), GFP_KERNEL);
	if (!mtd) {
		printk(KERN_ERR "Failed to allocate memory for MTD device\n");
		return nullptr;
	}
	mtd->priv = map;
	mtd->type = MTD_NORFLASH;
	mtd->erase = cfi_intelext_erase_varsize;
	mtd->read = cfi_intelext_read;
	mtd->write = cfi_intelext_write_words;
	mtd->sync = cfi_intelext_sync;
	mtd->lock = cfi_intelext_lock;
	mtd->unlock = cfi_intelext_unlock;
	mtd->suspend = cfi_intelext_suspend;
	mtd->resume = cfi_intelext_resume;
	mtd->flags = MTD_CAP_NORFLASH;
	mtd->name = map->name;
	mtd->writesize = 1;
	mtd->reboot_notifier.notifier_call = cfi_intelext_reboot;

	static const struct cfi_fixup_row jedec_fixup_table[] = {
		{0x0089, 0x00AD, fixup_use_fwh_lock, nullptr},
		{0x0089, 0x00AC, fixup_use_fwh_lock, nullptr},
		{0x0020, 0x002F, fixup_use_fwh_lock, nullptr},
		{0x0020, 0x0080, fixup_use_fwh_lock, nullptr},
		{0x0020, 0x0081, fixup_use_fwh_lock, nullptr},
		{0, 0, nullptr, nullptr},
	};
	if (cfi->cfi_mode == 1) {
		u16 adr = primary ? cfi->cfiq->p_adr : cfi->cfiq->a_adr;
		struct cfi_pri_intelext *extp = read_pri_intelext(map, adr);
		if (!extp) {
			kfree(mtd);
			return nullptr;
		}
		// Must be set before cfi_fixup runs, as the fixup functions fetch the table from here.
		cfi->cmdset_priv = extp;
		// The order of rows counts: the Atmel conversion rewrites the feature word and the buffer
		// fields that later rows read.
		const struct cfi_fixup_row cfi_fixup_table[] = {
			{0x001F, CFI_ID_ANY, fixup_convert_atmel_pri, nullptr},
			{CFI_ID_ANY, CFI_ID_ANY, fixup_intel_strataflash, cfi},
			{CFI_ID_ANY, CFI_ID_ANY, fixup_no_write_suspend, cfi},
			{CFI_ID_ANY, CFI_ID_ANY, fixup_use_write_buffers, cfi},
			{0x0020, 0x00BA, fixup_st_m28w320ct, cfi},
			{0x0020, 0x00BB, fixup_st_m28w320cb, cfi},
			{0x0089, CFI_ID_ANY, fixup_unlock_powerup_lock, cfi},
			{0, 0, nullptr, nullptr},
		};
		cfi_fixup(mtd, cfi_fixup_table);
		if (extp->suspend_cmd_support & CFI_SUSPEND_PROG_IN_ERASE)
			printk(KERN_NOTICE "cfi_cmdset_0001: Erase suspend on write enabled\n");
	} else if (cfi->cfi_mode == 0) {
		cfi_fixup(mtd, jedec_fixup_table);
	}
	const struct cfi_fixup_row fixup_table[] = {
		{CFI_ID_ANY, CFI_ID_ANY, fixup_use_point, nullptr},
		{0, 0, nullptr, nullptr},
	};
	cfi_fixup(mtd, fixup_table);

	const struct cfi_query *q = cfi->cfiq;
	// Comes after the fixups because they may change the timing fields of the query.
	for (int i = 0; i < cfi->numchips; i++) {
		struct flash_chip *c = &cfi->chips[i];
		// Exponents are turned into microseconds, the maximum being a further exponent on top of
		// the typical one. A word exponent of 7 is 128 us, and a maximum of 3 makes 2^10 = 1024
		// us. Zero means the chip gave no value, so a fixed default is used.
		c->word_write_time = q->word_write_typ ? pow2_times(1, q->word_write_typ) : 50000;
		if (q->buf_write_typ)
			c->buffer_write_time = pow2_times(1, q->buf_write_typ);
		// Erase exponents count milliseconds, hence the unit of 1000: 10 gives 1024000 us.
		c->erase_time = q->block_erase_typ ? pow2_times(1000, q->block_erase_typ) : 2000000;
		c->word_write_time_max = q->word_write_typ && q->word_write_max
			? pow2_times(1, q->word_write_typ + q->word_write_max) : 400000;
		// Zero is left in place here, since inval_cache_and_wait replaces it with its own default.
		c->buffer_write_time_max = q->buf_write_typ && q->buf_write_max
			? pow2_times(1, q->buf_write_typ + q->buf_write_max) : 0;
		c->erase_time_max = q->block_erase_typ && q->block_erase_max
			? pow2_times(1000, q->block_erase_typ + q->block_erase_max) : 16000000;
		c->ref_point_counter = 0;
		init_waitqueue_head(&c->wq);
	}
	map->fldrv = &cfi_intelext_chipdrv;
	return cfi_intelext_setup(mtd);
}

extern "C" struct mtd_device *cfi_cmdset_0003(struct flash_map *map, int primary)
{
	return cfi_cmdset_0001(map, primary);
}
extern "C" struct mtd_device *cfi_cmdset_0200(struct flash_map *map, int primary)
{
	// The same set-up serves this command set because program_cmd picks the other opcodes at run
	// time from the query's p_id.
	return cfi_cmdset_0001(map, primary);
}
EXPORT_SYMBOL(cfi_cmdset_0001);
EXPORT_SYMBOL(cfi_cmdset_0003);
EXPORT_SYMBOL(cfi_cmdset_0200);
