// Backing devices: registration, congestion, and the thread of the default
// device that starts a flusher for every device with dirty data and stops
// the ones that stayed idle. The thread writing dirty super blocks back
// lives here too.
#include <orvane/backing-dev.h>
#include <orvane/writeback.h>
#include <orvane/fs.h>
#include <orvane/device.h>
#include <orvane/debugfs.h>
#include <orvane/seq_file.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/spinlock.h>
#include <orvane/bottom_half.h>
#include <orvane/rcupdate.h>
#include <orvane/bitops.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/init.h>
#include <orvane/export.h>

extern "C" {
struct backing_dev_info default_backing_dev_info = {
	.name = "default",
	.ra_pages = 32,
	.capabilities = 0,
	.state = 0,
};
EXPORT_SYMBOL(default_backing_dev_info);

struct backing_dev_info noop_backing_dev_info = {
	.name = "noop",
	.ra_pages = 0,
	.capabilities = BDICAP_NO_DIRTY_ACCOUNT | BDICAP_NO_WRITEBACK,
	.state = 0,
};
EXPORT_SYMBOL(noop_backing_dev_info);

constinit LIST_HEAD(bdi_device_list);
constinit DEFINE_SPINLOCK(bdi_list_lock);
struct device_class *bdi_class;
static struct dentry *bdi_debug_root;
struct task_struct *sync_supers_task;
static struct timer sync_supers_timer;

void default_unplug_io_fn(struct backing_dev_info *, struct page *) {}
EXPORT_SYMBOL(default_unplug_io_fn);

int bdi_init(struct backing_dev_info *bdi)
{
	bdi->dev = nullptr;
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = 128;
	spin_lock_init(&bdi->wb_lock);
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->work_list);
	if (!bdi->unplug_io_fn)
		bdi->unplug_io_fn = default_unplug_io_fn;

	struct bdi_wb *wb = &bdi->wb;
	wb->bdi = bdi;
	wb->count = 0;
	wb->last_old_flush = jiffies;
	wb->last_active = jiffies;
	wb->task = nullptr;
	INIT_LIST_HEAD(&wb->dirty_list);
	INIT_LIST_HEAD(&wb->io_list);
	INIT_LIST_HEAD(&wb->more_io_list);
	setup_timer(&wb->wakeup_timer, bdi_wakeup_timer_fn, (unsigned long)bdi);
	setup_timer(&bdi->laptop_mode_wb_timer, laptop_mode_timer_expired, (unsigned long)bdi);

	bdi->stat_reclaimable = 0;
	bdi->stat_writeback = 0;
	bdi->dirty_exceeded = 0;
	bdi->debug_dir = nullptr;
	bdi->debug_stats = nullptr;
	return prop_local_percpu_setup(&bdi->completions);
}
EXPORT_SYMBOL(bdi_init);

// --- Statistics and attributes ---

int bdi_stats_show(struct seq_file *m, void *)
{
	auto *bdi = (struct backing_dev_info *)m->private_data;
	unsigned long background, dirty;
	dirty_thresholds_compute(&background, &dirty);
	unsigned long share = bdi_dirty_share(bdi, dirty);

	unsigned long nr_dirty = 0, nr_io = 0, nr_more_io = 0;
	struct list_head *pos;
	spin_lock(&inode_lock);
	list_for_each(pos, &bdi->wb.dirty_list)
		nr_dirty++;
	list_for_each(pos, &bdi->wb.io_list)
		nr_io++;
	list_for_each(pos, &bdi->wb.more_io_list)
		nr_more_io++;
	spin_unlock(&inode_lock);

	seq_printf(m,
		   "BdiWriteback:     %8lu kB\n"
		   "BdiReclaimable:   %8lu kB\n"
		   "BdiDirtyThresh:   %8lu kB\n"
		   "DirtyThresh:      %8lu kB\n"
		   "BackgroundThresh: %8lu kB\n"
		   "b_dirty:          %8lu\n"
		   "b_io:             %8lu\n"
		   "b_more_io:        %8lu\n"
		   "bdi_list:         %8u\n"
		   "state:            %8lx\n",
		   (unsigned long)bdi->stat_writeback * 4, (unsigned long)bdi->stat_reclaimable * 4, share * 4,
		   dirty * 4, background * 4, nr_dirty, nr_io, nr_more_io,
		   !list_empty(&bdi->bdi_list) ? 1u : 0u, bdi->state);
	return 0;
}

int bdi_stats_open(struct inode *inode, struct file *file)
{
	return single_open(file, bdi_stats_show, inode->i_private);
}

static const struct file_operations bdi_stats_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = bdi_stats_open,
	.release = single_release,
};

// A decimal number, optionally followed by one newline.
static int attr_number_parse(const char *buf, size_t count, unsigned long *value)
{
	if (!count || count > 20)
		return -EINVAL;
	char text[24];
	memcpy(text, buf, count);
	text[count] = 0;
	if (text[count - 1] == '\n')
		text[--count] = 0;
	if (!count)
		return -EINVAL;
	unsigned long v = 0;
	for (size_t i = 0; i < count; i++) {
		if (text[i] < '0' || text[i] > '9')
			return -EINVAL;
		unsigned long next = v * 10 + (unsigned long)(text[i] - '0');
		if (next / 10 != v)
			return -EINVAL;
		v = next;
	}
	*value = v;
	return 0;
}

ssize_t bdi_read_ahead_kb_show(struct backing_dev_info *bdi, char *buf)
{
	return snprintf(buf, 4096, "%lld\n", (long long)bdi->ra_pages * 4);
}

ssize_t bdi_read_ahead_kb_store(struct backing_dev_info *bdi, const char *buf, size_t count)
{
	unsigned long kb;
	int err = attr_number_parse(buf, count, &kb);
	if (err)
		return err;
	bdi->ra_pages = (u32)(kb / 4);
	return (ssize_t)count;
}

ssize_t bdi_min_ratio_show(struct backing_dev_info *bdi, char *buf)
{
	return snprintf(buf, 4096, "%lld\n", (long long)bdi->min_ratio);
}

ssize_t bdi_min_ratio_store(struct backing_dev_info *bdi, const char *buf, size_t count)
{
	unsigned long ratio;
	int err = attr_number_parse(buf, count, &ratio);
	if (!err)
		err = ratio > 100 ? -EINVAL : bdi_min_ratio_set(bdi, (unsigned)ratio);
	return err ? err : (ssize_t)count;
}

ssize_t bdi_max_ratio_show(struct backing_dev_info *bdi, char *buf)
{
	return snprintf(buf, 4096, "%lld\n", (long long)bdi->max_ratio);
}

ssize_t bdi_max_ratio_store(struct backing_dev_info *bdi, const char *buf, size_t count)
{
	unsigned long ratio;
	int err = attr_number_parse(buf, count, &ratio);
	if (!err)
		err = ratio > 100 ? -EINVAL : bdi_set_max_ratio(bdi, (unsigned)ratio);
	return err ? err : (ssize_t)count;
}

// The files of each device of the "bdi" class.
// Found through the registered list, not the driver-data link: the
// backing devices need nothing else of the driver model. A device's
// files go before its record, so the record outlives every call here.
static struct backing_dev_info *dev_bdi(struct device *dev)
{
	struct backing_dev_info *bdi, *found = nullptr;
	spin_lock_bh(&bdi_list_lock);
	list_for_each_entry(bdi, &bdi_device_list, bdi_list) {
		if (bdi->dev == dev) {
			found = bdi;
			break;
		}
	}
	spin_unlock_bh(&bdi_list_lock);
	return found;
}
#define BDI_ATTR(n)                                                                                                   \
	static ssize_t n##_dev_show(struct device *dev, struct device_attribute *, char *buf)                          \
	{                                                                                                             \
		struct backing_dev_info *bdi = dev_bdi(dev);                                                           \
		return bdi ? bdi_##n##_show(bdi, buf) : -ENODEV;                                                       \
	}                                                                                                             \
	static ssize_t n##_dev_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)     \
	{                                                                                                             \
		struct backing_dev_info *bdi = dev_bdi(dev);                                                           \
		return bdi ? bdi_##n##_store(bdi, buf, count) : -ENODEV;                                               \
	}
BDI_ATTR(read_ahead_kb)
BDI_ATTR(min_ratio)
BDI_ATTR(max_ratio)
#undef BDI_ATTR

static struct device_attribute bdi_dev_attrs[] = {
	{{"read_ahead_kb", nullptr, 0644}, read_ahead_kb_dev_show, read_ahead_kb_dev_store},
	{{"min_ratio", nullptr, 0644}, min_ratio_dev_show, min_ratio_dev_store},
	{{"max_ratio", nullptr, 0644}, max_ratio_dev_show, max_ratio_dev_store},
	{},
};

// --- Registration ---

static int bdi_register_named(struct backing_dev_info *bdi, struct device *parent, const char *name, size_t len)
{
	struct device *dev = device_create_named(bdi_class, parent, 0, bdi, name, len);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);

	if (bdi == &default_backing_dev_info) {
		struct task_struct *task = kthread_create(bdi_forker_thread, &bdi->wb, "bdi-%s", dev_name(dev));
		if (IS_ERR(task)) {
			// Seen as an error pointer by anyone waking the forker.
			bdi->wb.task = task;
			device_unregister(dev);
			return (int)PTR_ERR(task);
		}
		bdi->wb.task = task;
		wake_up_process(task);
	}
	bdi->dev = dev;

	if (bdi_debug_root && !IS_ERR(bdi_debug_root)) {
		// Made when someone looks into the directory; the numbers are
		// taken now.
		debugfs_create_dir_with_file_owed(dev_name(dev), bdi_debug_root, "stats", 0444, bdi, &bdi_stats_fops,
						  &bdi->debug_dir, &bdi->debug_stats);
	}

	set_bit(BDI_REGISTERED, &bdi->state);
	spin_lock_bh(&bdi_list_lock);
	list_add_tail(&bdi->bdi_list, &bdi_device_list);
	spin_unlock_bh(&bdi_list_lock);
	return 0;
}

int bdi_register(struct backing_dev_info *bdi, struct device *parent, const char *fmt, ...)
{
	if (bdi->dev)
		return 0;
	char name[32];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	return bdi_register_named(bdi, parent, name, strlen(name));
}
EXPORT_SYMBOL(bdi_register);

int bdi_register_dev(struct backing_dev_info *bdi, u32 devt)
{
	if (bdi->dev)
		return 0;
	// "%u:%u" put together here, without the formatter: every disk comes
	// this way.
	char name[24];
	char *p = put_decimal(name, devt >> 20);
	*p++ = ':';
	p = put_decimal(p, devt & 0xfffff);
	*p = 0;
	return bdi_register_named(bdi, nullptr, name, (size_t)(p - name));
}
EXPORT_SYMBOL(bdi_register_dev);

int bdi_pending_wait_action(void *)
{
	schedule();
	return 0;
}

// Instances still pointing at a vanishing device write to the default one.
static void bdi_supers_reassign(struct backing_dev_info *bdi)
{
	struct superblock *sb;
	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (sb->s_bdi == bdi)
			sb->s_bdi = &default_backing_dev_info;
	}
	spin_unlock(&sb_lock);
}

void bdi_unregister(struct backing_dev_info *bdi)
{
	if (!bdi->dev)
		return;
	bdi_supers_reassign(bdi);
	del_timer_sync(&bdi->wb.wakeup_timer);
	if (bdi != &default_backing_dev_info && bdi_cap_writeback_dirty(bdi)) {
		spin_lock_bh(&bdi_list_lock);
		list_del_init(&bdi->bdi_list);
		spin_unlock_bh(&bdi_list_lock);
		synchronize_rcu();
		// The forker may be starting or stopping our flusher right now.
		out_of_line_wait_on_bit(&bdi->state, BDI_PENDING, bdi_pending_wait_action, TASK_UNINTERRUPTIBLE);
		spin_lock_bh(&bdi->wb_lock);
		struct task_struct *task = bdi->wb.task;
		bdi->wb.task = nullptr;
		spin_unlock_bh(&bdi->wb_lock);
		if (task && !IS_ERR(task))
			kthread_stop(task);
	}
	clear_bit(BDI_REGISTERED, &bdi->state);
	// Entries nobody looked at were never made.
	debugfs_owed_cancel(bdi_debug_root, &bdi->debug_dir);
	if (bdi->debug_stats && !IS_ERR(bdi->debug_stats))
		debugfs_remove(bdi->debug_stats);
	if (bdi->debug_dir && !IS_ERR(bdi->debug_dir))
		debugfs_remove(bdi->debug_dir);
	bdi->debug_stats = nullptr;
	bdi->debug_dir = nullptr;
	device_unregister(bdi->dev);
	bdi->dev = nullptr;
}
EXPORT_SYMBOL(bdi_unregister);

void bdi_destroy(struct backing_dev_info *bdi)
{
	if (bdi_dirty_lists_nonempty(&bdi->wb) && bdi != &default_backing_dev_info) {
		struct bdi_wb *dst = &default_backing_dev_info.wb;
		spin_lock(&inode_lock);
		list_splice_init(&bdi->wb.dirty_list, &dst->dirty_list);
		list_splice_init(&bdi->wb.io_list, &dst->io_list);
		list_splice_init(&bdi->wb.more_io_list, &dst->more_io_list);
		spin_unlock(&inode_lock);
	}
	bdi_unregister(bdi);
	del_timer_sync(&bdi->laptop_mode_wb_timer);
	prop_local_percpu_release(&bdi->completions);
}
EXPORT_SYMBOL(bdi_destroy);

// --- Flusher wake-ups ---

int bdi_dirty_lists_nonempty(struct bdi_wb *wb)
{
	return !list_empty(&wb->dirty_list) || !list_empty(&wb->io_list) || !list_empty(&wb->more_io_list);
}

void bdi_flusher_wakeup_delayed(struct backing_dev_info *bdi)
{
	mod_timer(&bdi->wb.wakeup_timer, jiffies + (u32)dirty_writeback_interval * 10);
}

void bdi_wakeup_timer_fn(unsigned long data)
{
	auto *bdi = (struct backing_dev_info *)data;
	spin_lock_bh(&bdi->wb_lock);
	struct task_struct *task = bdi->wb.task;
	if (!task)
		task = default_backing_dev_info.wb.task;
	if (task && !IS_ERR(task))
		wake_up_process(task);
	spin_unlock_bh(&bdi->wb_lock);
}

// --- The forker ---

enum forker_action { FORKER_NONE, FORKER_START, FORKER_STOP };

static void forker_start_flusher(struct backing_dev_info *bdi)
{
	struct task_struct *task = kthread_create(bdi_flusher_thread, &bdi->wb, "flush-%s",
						  bdi->dev ? dev_name(bdi->dev) : bdi->name);
	if (IS_ERR(task)) {
		// No thread now: write some of it ourselves and retry later.
		struct writeback_ctl wbc = {};
		wbc.sync_mode = WRITEBACK_SYNC_NONE;
		wbc.pages_to_write = 1024;
		wbc.flags = WBC_RANGE_CYCLIC;
		bdi_writeback_inodes(&bdi->wb, &wbc);
		return;
	}
	spin_lock_bh(&bdi->wb_lock);
	bdi->wb.task = task;
	spin_unlock_bh(&bdi->wb_lock);
	wake_up_process(task);
}

int bdi_forker_thread(void *data)
{
	auto *me = (struct bdi_wb *)data;
	struct task_struct *self = get_current();
	self->process_flags |= TASK_FLUSHER | TASK_SWAP_WRITE;
	set_user_nice(self, 0);

	for (;;) {
		struct backing_dev_info *bdi, *found = nullptr;
		struct task_struct *stop_task = nullptr;
		enum forker_action action = FORKER_NONE;

		if (bdi_dirty_lists_nonempty(me) || !list_empty(&me->bdi->work_list)) {
			del_timer(&me->wakeup_timer);
			bdi_process_work_items(me, 0);
		}

		u32 idle_limit = dirty_writeback_jiffies();
		if (idle_limit < BDI_FLUSHER_IDLE_TICKS)
			idle_limit = BDI_FLUSHER_IDLE_TICKS;

		spin_lock_bh(&bdi_list_lock);
		set_current_state(TASK_INTERRUPTIBLE);
		list_for_each_entry(bdi, &bdi_device_list, bdi_list) {
			if (!bdi_cap_writeback_dirty(bdi) || bdi == me->bdi)
				continue;
			if (!test_bit(BDI_REGISTERED, &bdi->state)) {
				printk(KERN_WARNING "bdi %p/%s is not registered!\n", bdi, bdi->name);
				WARN_ON(1);
			}
			bool have_work = !list_empty(&bdi->work_list) || bdi_dirty_lists_nonempty(&bdi->wb);
			if (!bdi->wb.task && have_work) {
				set_bit(BDI_PENDING, &bdi->state);
				found = bdi;
				action = FORKER_START;
				break;
			}
			spin_lock(&bdi->wb_lock);
			if (bdi->wb.task && !have_work &&
			    time_after(jiffies, bdi->wb.last_active + idle_limit)) {
				stop_task = bdi->wb.task;
				bdi->wb.task = nullptr;
				spin_unlock(&bdi->wb_lock);
				set_bit(BDI_PENDING, &bdi->state);
				found = bdi;
				action = FORKER_STOP;
				break;
			}
			spin_unlock(&bdi->wb_lock);
		}
		spin_unlock_bh(&bdi_list_lock);

		if (!list_empty(&me->bdi->work_list))
			set_current_state(TASK_RUNNING);

		switch (action) {
		case FORKER_START:
			set_current_state(TASK_RUNNING);
			forker_start_flusher(found);
			break;
		case FORKER_STOP:
			set_current_state(TASK_RUNNING);
			kthread_stop(stop_task);
			break;
		case FORKER_NONE: {
			u32 interval = dirty_writeback_jiffies();
			long ticks = (!bdi_dirty_lists_nonempty(me) || !interval) ? (long)idle_limit : (long)interval;
			schedule_timeout(ticks);
			continue;
		}
		}
		clear_bit(BDI_PENDING, &found->state);
		smp_mb();
		wake_up_bit(&found->state, BDI_PENDING);
	}
	return 0;
}

// --- Super-block syncing ---

void sync_supers_timer_arm(void)
{
	u32 interval = dirty_writeback_jiffies();
	if (!interval)
		return;
	mod_timer(&sync_supers_timer, round_jiffies_up(jiffies + interval));
}

void sync_supers_timer_fn(unsigned long)
{
	if (sync_supers_task)
		wake_up_process(sync_supers_task);
	sync_supers_timer_arm();
}

int sync_supers_thread(void *)
{
	set_user_nice(get_current(), 0);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			set_current_state(TASK_RUNNING);
			break;
		}
		schedule();
		write_dirty_supers();
	}
	return 0;
}

int bdi_class_init(void)
{
	bdi_class = __class_create(nullptr, "bdi", nullptr);
	if (IS_ERR(bdi_class))
		return (int)PTR_ERR(bdi_class);
	bdi_class->dev_attrs = bdi_dev_attrs;
	bdi_debug_root = debugfs_create_owing_dir("bdi", nullptr);
	return 0;
}
postcore_initcall(bdi_class_init);

int default_bdi_init(void)
{
	struct task_struct *task = kthread_create(sync_supers_thread, nullptr, "sync_supers");
	BUG_ON(IS_ERR(task));
	sync_supers_task = task;
	wake_up_process(task);
	setup_timer(&sync_supers_timer, sync_supers_timer_fn, 0);
	sync_supers_timer_arm();

	int err = bdi_init(&default_backing_dev_info);
	if (!err)
		err = bdi_register(&default_backing_dev_info, nullptr, "default");
	if (err)
		printk(KERN_ERR "bdi: the default device did not register: %d\n", err);
	return bdi_init(&noop_backing_dev_info);
}
postcore_initcall(default_bdi_init);
}
