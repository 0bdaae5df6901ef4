// The test image's SCSI host "scsi_sim": the scripted target of
// tests/support/scsi_sim.cpp as a host of the booted kernel. With
// "scsi_sim.disks=N" (1 to 8) at boot it adds one host with N disks of
// 8192 512-byte sectors at ids 0..N-1, LUN 0, and scans it; disk 0 starts
// with the partition table of usr/tests/blk_image.h. With "scsi_sim.depth=N"
// (1 to 64) the disks queue commands with block-layer tags, N at a time.
// With "scsi_sim.tapes=N" (1 to 4) tape drives of the sim's tape kind
// follow at the ids after the disks and the CD-ROMs.
//
// Guest tests steer it through debugfs "scsi_sim", one command per write:
//   check ID LUN OP KEY ASC ASCQ TIMES   CHECK CONDITION with that sense
//   status ID LUN OP STATUS TIMES        a bare status (8 BUSY, 0x28 TASK SET FULL)
//   hosterr ID LUN OP HOSTBYTE TIMES     a host byte
//   timeout ID LUN OP TIMES              the command is never completed
//   requeue ID LUN OP TIMES              queuecommand sends the command back (device busy)
//   clear ID LUN                         drops the unit's faults
//   add ID LUN                           a new unit (scan it with "scsi add-single-device")
//   unplug ID LUN / replug ID LUN        the unit disappears or comes back
//   gone ID LUN                          unplug, then the driver removes the device itself
//   abort ID LUN fail|ok                 the host's aborts fail (so recovery resets) or work
//   crc ID LUN LBA COUNT                 the region whose CRC32 a read shows
//   eject ID LUN / insert ID LUN BLOCKS  a CD-ROM's disc out, or a disc of
//                                        BLOCKS 2048-byte blocks in (its
//                                        contents written to "scsi_sim_disc")
//   disc ID LUN                          the CD-ROM whose disc "scsi_sim_disc"
//                                        writes (at the file offset)
// OP is an opcode in hex, or "any"; TIMES 0 means every matching command.
// A read shows the counters and the CRC32 (crc32_le, seed ~0, final ~) of
// the chosen region of the unit's store, the tags queuecommand saw and the
// tags busy now in the disks' maps.
#include "../support/scsi_sim.h"
#include "../support/scsi_sim_cdrom.h"
#include "../support/scsi_sim_tape.h"
#include "../../usr/tests/blk_image.h"
#include "ctl_line.h"
#include <orvane/blkdev.h>
#include <orvane/crc32.h>
#include <orvane/debugfs.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/io_buf.h>
#include <orvane/kstrtox.h>
#include <orvane/libfs.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>

namespace {

constexpr u64 SIM_BLOCKS = 8192;
constexpr unsigned SIM_MAX_DISKS = 8;

int sim_disks;
module_param_named(disks, "scsi_sim.disks", sim_disks, int, 0);
int sim_cdroms;
module_param_named(cdroms, "scsi_sim.cdroms", sim_cdroms, int, 0);
int sim_depth;
module_param_named(depth, "scsi_sim.depth", sim_depth, int, 0);
constexpr int SIM_MAX_DEPTH = 64;
constexpr unsigned SIM_MAX_TAPES = 4;
int sim_tapes;
module_param_named(tapes, "scsi_sim.tapes", sim_tapes, int, 0);

struct scsi_sim *the_sim;
DEFINE_MUTEX(sim_ctl_mutex);
struct scsi_sim_lu *crc_lu;
struct scsi_sim_lu *disc_lu;
u64 crc_lba, crc_count;

int word_u(const char *w, unsigned base, unsigned max, unsigned *v)
{
	if (kstrtouint(w, base, v) || *v > max)
		return -EINVAL;
	return 0;
}

int arm(struct scsi_sim_lu *lu, char **w, unsigned n, enum scsi_sim_fault_kind kind)
{
	struct scsi_sim_fault f;
	memset(&f, 0, sizeof(f));
	f.kind = kind;
	unsigned op, v[3], times;
	unsigned want = kind == SCSI_SIM_CHECK ? 8 : kind == SCSI_SIM_TIMEOUT || kind == SCSI_SIM_REQUEUE ? 5 : 6;
	if (n != want)
		return -EINVAL;
	if (!strcmp(w[3], "any"))
		f.any_opcode = true;
	else if (word_u(w[3], 16, 0xff, &op))
		return -EINVAL;
	else
		f.opcode = (u8)op;
	for (unsigned i = 4; i + 1 < n; i++)
		if (word_u(w[i], 0, 0xff, &v[i - 4]))
			return -EINVAL;
	if (word_u(w[n - 1], 0, 1000000, &times))
		return -EINVAL;
	f.times = times;
	switch (kind) {
	case SCSI_SIM_CHECK:
		f.key = (u8)v[0];
		f.asc = (u8)v[1];
		f.ascq = (u8)v[2];
		break;
	case SCSI_SIM_STATUS:
		f.status = (u8)v[0];
		break;
	case SCSI_SIM_HOST_ERROR:
		f.host_byte = (u8)v[0];
		break;
	case SCSI_SIM_REQUEUE:
		f.requeue = QUEUE_DEVICE_BUSY;
		break;
	default:
		break;
	}
	return scsi_sim_inject(lu, &f);
}

int run_command(char *line)
{
	char *w[9];
	unsigned n = ctl_split(line, w, 8);
	if (n < 3 || n > 8 || !the_sim)
		return -EINVAL;
	unsigned id, lun;
	if (word_u(w[1], 0, SIM_MAX_DISKS - 1, &id) || word_u(w[2], 0, 7, &lun))
		return -EINVAL;
	struct scsi_sim_lu *lu = scsi_sim_lu_find(the_sim, 0, id, lun);
	if (!strcmp(w[0], "add")) {
		if (n != 3 || lu)
			return -EEXIST;
		return scsi_sim_lu_add(the_sim, 0, id, lun, 512, SIM_BLOCKS) ? 0 : -ENOMEM;
	}
	if (!lu)
		return -ENODEV;
	if (!strcmp(w[0], "check"))
		return arm(lu, w, n, SCSI_SIM_CHECK);
	if (!strcmp(w[0], "status"))
		return arm(lu, w, n, SCSI_SIM_STATUS);
	if (!strcmp(w[0], "hosterr"))
		return arm(lu, w, n, SCSI_SIM_HOST_ERROR);
	if (!strcmp(w[0], "timeout"))
		return arm(lu, w, n, SCSI_SIM_TIMEOUT);
	if (!strcmp(w[0], "requeue"))
		return arm(lu, w, n, SCSI_SIM_REQUEUE);
	if (n == 3 && !strcmp(w[0], "clear")) {
		scsi_sim_clear_faults(lu);
		return 0;
	}
	if (n == 3 && !strcmp(w[0], "unplug")) {
		scsi_sim_unplug(lu);
		return 0;
	}
	if (n == 3 && !strcmp(w[0], "replug")) {
		scsi_sim_replug(lu);
		return 0;
	}
	if (n == 3 && !strcmp(w[0], "gone"))
		return scsi_sim_remove(lu);
	if (n == 4 && !strcmp(w[0], "abort")) {
		// Aborts refused make the error handler climb to the resets.
		if (strcmp(w[3], "fail") && strcmp(w[3], "ok"))
			return -EINVAL;
		the_sim->abort_answer = strcmp(w[3], "fail") ? 0 : DISP_FAILED;
		return 0;
	}
	if (n == 3 && !strcmp(w[0], "eject") && scsi_sim_cdrom_of(lu)) {
		scsi_sim_cdrom_eject(lu);
		return 0;
	}
	if (n == 4 && !strcmp(w[0], "insert")) {
		unsigned blocks;
		if (word_u(w[3], 0, SCSI_SIM_CDROM_BLOCKS, &blocks))
			return -EINVAL;
		return scsi_sim_cdrom_insert(lu, blocks);
	}
	if (n == 3 && !strcmp(w[0], "disc") && scsi_sim_cdrom_of(lu)) {
		disc_lu = lu;
		return 0;
	}
	if (n == 5 && !strcmp(w[0], "crc")) {
		unsigned long long lba, count;
		if (kstrtoull(w[3], 0, &lba) || kstrtoull(w[4], 0, &count) || lba > lu->blocks ||
		    count > lu->blocks - lba)
			return -EINVAL;
		crc_lu = lu;
		crc_lba = lba;
		crc_count = count;
		return 0;
	}
	return -EINVAL;
}

ssize_t sim_ctl_write(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	return ctl_line_write(buf, count, &sim_ctl_mutex, run_command);
}

// Tags held now in the maps of the host's queues.
unsigned busy_tags(struct scsi_host *shost)
{
	unsigned busy = 0;
	struct scsi_device *sdev;
	// The iteration holds a reference on each device, not the host lock,
	// so the queue lock may be taken.
	shost_for_each_device(sdev, shost) {
		struct blkdev_queue *q = sdev->queue;
		if (!q)
			continue;
		unsigned long flags;
		spin_lock_irqsave(q->queue_lock, flags);
		struct blk_tag_map *bqt = q->queue_tags;
		for (int t = 0; bqt && t < bqt->real_max_depth; t++)
			if (blk_queue_find_tag(q, t))
				busy++;
		spin_unlock_irqrestore(q->queue_lock, flags);
	}
	return busy;
}

ssize_t sim_ctl_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	char text[640];
	mutex_lock(&sim_ctl_mutex);
	struct scsi_sim *s = the_sim;
	int len = 0;
	if (s) {
		u32 crc = 0;
		if (crc_lu) {
			u64 start = crc_lba * crc_lu->sector_size, bytes = crc_count * crc_lu->sector_size;
			if (start > crc_lu->store_bytes)
				start = crc_lu->store_bytes;
			if (bytes > crc_lu->store_bytes - start)
				bytes = crc_lu->store_bytes - start;
			crc = ~crc32_le(~0u, crc_lu->store + start, (size_t)bytes);
		}
		len = scnprintf(text, sizeof(text),
				"host %u\nqueued %u\nread10 %u\nwrite10 %u\ntur %u\naborts %u\ndevice_resets %u\n"
				"target_resets %u\nbus_resets %u\nhost_resets %u\nheld %u\ncrc %u\n"
				"tagged %u\nuntagged %u\nrequeued %u\nlast_tag %d\nrequeued_tag %d\ntags_busy %u\n",
				s->host ? s->host->host_number : 0, s->queued, scsi_sim_count(s, 0x28),
				scsi_sim_count(s, 0x2a), scsi_sim_count(s, 0x00), s->aborts, s->device_resets,
				s->target_resets, s->bus_resets, s->host_resets, scsi_sim_held(s), crc, s->tagged,
				s->untagged, s->requeued, s->last_tag, s->requeued_tag, s->host ? busy_tags(s->host) : 0);
	}
	mutex_unlock(&sim_ctl_mutex);
	return simple_read_from_buffer(buf, count, ppos, text, (size_t)len);
}

const struct file_operations sim_ctl_fops = {
	.read = sim_ctl_read,
	.write = sim_ctl_write,
};

// The chosen CD-ROM's disc, written at the file offset, within the store.
ssize_t sim_disc_write(struct file *, const_io_buf buf, size_t count, loff_t *ppos)
{
	mutex_guard guard(&sim_ctl_mutex);
	struct scsi_sim_lu *lu = disc_lu;
	if (!lu)
		return -ENODEV;
	if (*ppos < 0 || (u64)*ppos >= lu->store_bytes)
		return count ? -ENOSPC : 0;
	if (count > lu->store_bytes - (u64)*ppos)
		count = (size_t)(lu->store_bytes - (u64)*ppos);
	if (copy_from_iobuf(lu->store + *ppos, buf, count))
		return -EFAULT;
	*ppos += (loff_t)count;
	return (ssize_t)count;
}

const struct file_operations sim_disc_fops = {
	.write = sim_disc_write,
};

int scsi_sim_host_init(void)
{
	if (sim_disks < 0)
		sim_disks = 0;
	if (sim_cdroms < 0)
		sim_cdroms = 0;
	if (sim_tapes < 0)
		sim_tapes = 0;
	if (!sim_disks && !sim_cdroms && !sim_tapes)
		return 0;
	if (sim_tapes > (int)SIM_MAX_TAPES || sim_disks + sim_cdroms + sim_tapes > (int)SIM_MAX_DISKS) {
		printk("<3>scsi_sim: %d disks, %d CD-ROMs and %d tapes asked, at most %u tapes and %u units in all\n",
		       sim_disks, sim_cdroms, sim_tapes, SIM_MAX_TAPES, SIM_MAX_DISKS);
		return -EINVAL;
	}
	if (sim_depth < 0 || sim_depth > SIM_MAX_DEPTH) {
		printk("<3>scsi_sim: queue depth %d asked, at most %d\n", sim_depth, SIM_MAX_DEPTH);
		return -EINVAL;
	}
	struct scsi_sim *sim = scsi_sim_create(SIM_MAX_DISKS, 8);
	if (!sim)
		return -ENOMEM;
	sim->queue_depth = sim_depth;
	for (int i = 0; i < sim_disks; i++)
		if (!scsi_sim_lu_add(sim, 0, (unsigned)i, 0, 512, SIM_BLOCKS)) {
			scsi_sim_destroy(sim);
			return -ENOMEM;
		}
	for (int i = 0; i < sim_cdroms; i++)
		if (!scsi_sim_lu_add_kind(sim, 0, (unsigned)(sim_disks + i), 0, &scsi_sim_cdrom_kind)) {
			scsi_sim_destroy(sim);
			return -ENOMEM;
		}
	// Tapes take the ids after the disks and the CD-ROMs.
	for (int i = 0; i < sim_tapes; i++) {
		struct scsi_sim_lu *t =
			scsi_sim_lu_add_kind(sim, 0, (unsigned)(sim_disks + sim_cdroms + i), 0, &scsi_sim_tape_kind);
		if (!t) {
			scsi_sim_destroy(sim);
			return -ENOMEM;
		}
		// Powered on with a tape loaded: the first open finds it at its beginning.
		scsi_sim_unit_attention(t, 0x29, 0);
	}
	if (sim_disks) {
		struct scsi_sim_lu *d0 = scsi_sim_lu_find(sim, 0, 0, 0);
		for (const auto &s : blk_image)
			memcpy(d0->store + (u64)s.sector * 512, s.data, 512);
	}
	if (!scsi_sim_host_add(sim, nullptr)) {
		scsi_sim_destroy(sim);
		return -ENODEV;
	}
	the_sim = sim;
	debugfs_create_file("scsi_sim", 0600, nullptr, nullptr, &sim_ctl_fops);
	if (sim_cdroms)
		debugfs_create_file("scsi_sim_disc", 0200, nullptr, nullptr, &sim_disc_fops);
	scsi_scan_host(sim->host);
	return 0;
}
// After the mid-layer and the disk driver have started.
late_initcall(scsi_sim_host_init);

} // namespace
