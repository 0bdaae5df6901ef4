// Emergency thaw, asked for from the system-request key: every frozen file
// system on a block device is thawed, however often it was frozen.
#include <orvane/buffer_head.h>
#include <orvane/blkdev.h>
#include <orvane/fs.h>
#include <orvane/rwsem.h>
#include <orvane/slab.h>
#include <orvane/workqueue.h>
#include <orvane/printk.h>
#include <orvane/export.h>

extern "C" {

// Each instance is pinned by the walk's reference while its device is
// thawed. The unmount lock is held only to look at the instance: the thaw
// itself takes it for writing, and would wait for us forever. The freeze
// count bounds the loop, since thawing an unfrozen device succeeds too.
static int emergency_thaw_one(struct superblock *sb, void *)
{
	anon_down_read(&sb->s_umount);
	struct bdev *bdev = sb->s_root ? sb->s_bdev : nullptr;
	anon_up_read(&sb->s_umount);
	char name[BDEVNAME_SIZE];
	while (bdev && __atomic_load_n(&bdev->bd_fsfreeze_count, __ATOMIC_RELAXED) > 0 && !thaw_bdev(bdev, sb))
		printk(KERN_WARNING "Emergency Thaw on %s\n", bdevname(bdev, name));
	return 0;
}

static void emergency_thaw_work_run(struct work *work)
{
	iterate_supers(nullptr, emergency_thaw_one, nullptr);
	kfree(work);
	printk(KERN_WARNING "Emergency Thaw complete\n");
}

void schedule_emergency_thaw(void)
{
	auto *work = (struct work *)kmalloc(sizeof(struct work), GFP_ATOMIC);
	if (!work)
		return;
	INIT_WORK(work, emergency_thaw_work_run);
	schedule_work(work);
}
EXPORT_SYMBOL(schedule_emergency_thaw);

}
