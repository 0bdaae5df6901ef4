// Disk registration before the disk code: no major can be registered, so a
// driver stops at its registration and makes no disks.
#include <orvane/genhd.h>
#include <orvane/errno.h>

extern "C" {

struct gendisk *alloc_disk(int minors) { return nullptr; }
void add_disk(struct gendisk *disk) {}
void del_gendisk(struct gendisk *disk) {}
void put_disk(struct gendisk *disk) {}
struct kobject *get_disk(struct gendisk *disk) { return nullptr; }
int register_blkdev(unsigned int major, const char *name) { return -EBUSY; }
void unregister_blkdev(unsigned int major, const char *name) {}
void blk_register_region(u32 devt, unsigned long range, struct module *module,
			 struct kobject *(*probe)(u32 devt, int *part, void *data), int (*lock)(u32 devt, void *data),
			 void *data)
{
}
void blk_unregister_region(u32 devt, unsigned long range) {}

}
