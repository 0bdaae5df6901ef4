// No disks yet: nothing to look up or list.
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/fs.h>
#include <orvane/vsprintf.h>

extern "C" {

const char *__bdevname(u32 dev, char *buf)
{
	snprintf(buf, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(dev), MINOR(dev));
	return buf;
}

u32 blk_lookup_devt(const char *, int) { return 0; }
void print_all_partitions(void) {}
// No block majors are registered.
void blkdev_show_major(struct seq_file *, u32) {}
// Without partition tables every sector is the whole disk's.
struct disk_part *disk_map_sector_rcu(struct gendisk *disk, sector_t sector) { return &disk->part0; }

}
