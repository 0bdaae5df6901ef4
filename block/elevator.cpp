// The I/O scheduler framework: the registry of scheduler types with the
// "elevator=" choice, the per-queue instance and its "iosched" directory,
// and switching a queue's scheduler through its "scheduler" file.
#include <orvane/elevator.h>
#include <orvane/blkdev.h>
#include <orvane/iocontext.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/timer.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/mm.h>

extern "C" {

LIST_HEAD(elv_type_list);
spinlock_t elv_type_list_lock = __SPIN_LOCK_UNLOCKED(elv_type_list_lock);
char elv_chosen_name[ELV_NAME_MAX];
unsigned int elv_drain_warnings;

}

static void elevator_put(struct elv_sched_type *e) { module_put(e->owner); }

static const struct sysfs_attr_ops elv_sysfs_ops = {
	.show = elv_sysfs_show,
	.store = elv_sysfs_store,
};

static struct ktype elv_ktype = {
	.release = elevator_release,
	.sysfs_ops = &elv_sysfs_ops,
};

extern "C" {

// Registry.

// The default type every queue set up without a name gets, as last looked
// up, and the "elevator=" choice it answered; any change to the registry
// drops it. Guarded by elv_type_list_lock.
static struct elv_sched_type *elv_default_type;
static char elv_default_chosen[ELV_NAME_MAX];

struct elv_sched_type *elv_type_find(const char *name)
{
	struct elv_sched_type *e;
	list_for_each_entry(e, &elv_type_list, list)
		if (!strcmp(e->name, name))
			return e;
	return nullptr;
}

struct elv_sched_type *elv_type_get(const char *name)
{
	spin_lock(&elv_type_list_lock);
	struct elv_sched_type *e = elv_type_find(name);
	if (!e) {
		spin_unlock(&elv_type_list_lock);
		if (!strcmp(name, "anticipatory"))
			__request_module(true, "as-iosched");
		else
			__request_module(true, "%s-iosched", name);
		spin_lock(&elv_type_list_lock);
		e = elv_type_find(name);
	}
	if (e && !try_module_get(e->owner))
		e = nullptr;
	spin_unlock(&elv_type_list_lock);
	return e;
}

void elv_register(struct elv_sched_type *e)
{
	size_t n = 0;
	for (; e->attrs && e->attrs[n].attr.name && n < ELV_DIR_FILES; n++)
		e->dir_files[n] = &e->attrs[n].attr;
	e->dir_files[n] = nullptr;
	if (n && !e->attrs[n].attr.name) {
		e->dir_type = elv_ktype;
		e->dir_type.default_attrs = e->dir_files;
		sysfs_defaults_counted(&e->dir_type, &e->dir_defaults);
	}
	spin_lock(&elv_type_list_lock);
	BUG_ON(elv_type_find(e->name));
	list_add_tail(&e->list, &elv_type_list);
	elv_default_type = nullptr;
	spin_unlock(&elv_type_list_lock);

	bool dflt = !strcmp(e->name, elv_chosen_name) || (!*elv_chosen_name && !strcmp(e->name, "cfq"));
	printk(KERN_INFO "io scheduler %s registered%s\n", e->name, dflt ? " (default)" : "");
}

}

// Every thread of every process.
template <typename F> static void elv_for_each_thread(F f)
{
	struct list_head *procs = &init_task.all_tasks_link;
	for (struct list_head *pl = procs->next; pl != procs; pl = pl->next) {
		struct task_struct *g = list_entry(pl, struct task_struct, all_tasks_link), *t = g;
		do {
			f(t);
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g);
	}
}

extern "C" {

void elv_unregister(struct elv_sched_type *e)
{
	if (e->ops.trim_context) {
		read_lock(&tasklist_lock);
		elv_for_each_thread([&](struct task_struct *p) {
			spin_lock(&p->alloc_lock);
			if (p->io_context)
				e->ops.trim_context(p->io_context);
			spin_unlock(&p->alloc_lock);
		});
		read_unlock(&tasklist_lock);
	}
	spin_lock(&elv_type_list_lock);
	list_del_init(&e->list);
	elv_default_type = nullptr;
	spin_unlock(&elv_type_list_lock);
}

int elevator_boot_param(char *str)
{
	if (!strcmp(str, "as"))
		str = (char *)"anticipatory";
	strlcpy(elv_chosen_name, str, sizeof(elv_chosen_name));
	return 1;
}

}

__setup("elevator=", elevator_boot_param);

// The built-in schedulers, registered once, in the order the "scheduler"
// file lists them.
extern "C" int elv_builtin_init(void)
{
	static bool done;
	if (done)
		return 0;
	done = true;
	noop_sched_init();
	deadline_sched_init();
	cfq_sched_init();
	return 0;
}
subsys_initcall(elv_builtin_init);

extern "C" {

// Instance life.

struct elevator *elevator_alloc_for(struct blkdev_queue *q, struct elv_sched_type *e)
{
	(void)q; // one memory node
	// The merge hash lives right after the instance, in one allocation;
	// zeroed buckets are empty ones.
	auto *eq = (struct elevator *)kzalloc(sizeof(struct elevator) + sizeof(struct hlist_head) * ELV_HASH_ENTRIES,
					      GFP_KERNEL);
	if (!eq) {
		elevator_put(e);
		return nullptr;
	}
	eq->ops = &e->ops;
	eq->elevator_type = e;
	kobject_init(&eq->kobj, e->dir_type.default_attrs ? &e->dir_type : &elv_ktype);
	mutex_init(&eq->sysfs_lock, "&eq->sysfs_lock");
	eq->hash = (struct hlist_head *)(eq + 1);
	return eq;
}

void elevator_release(struct kobject *kobj)
{
	struct elevator *e = container_of(kobj, struct elevator, kobj);
	elevator_put(e->elevator_type);
	kfree(e);
}

// The type a queue set up without a name gets: the "elevator=" choice, else
// "cfq", else "noop", saying so when a choice is missing. An answer found
// without complaint holds until the registry or the choice changes, so the
// disks of one driver look it up once.
static struct elv_sched_type *elv_default_get(void)
{
	spin_lock(&elv_type_list_lock);
	struct elv_sched_type *e = elv_default_type;
	if (e && (strcmp(elv_default_chosen, elv_chosen_name) || !try_module_get(e->owner)))
		e = nullptr;
	spin_unlock(&elv_type_list_lock);
	if (e)
		return e;

	char chosen[ELV_NAME_MAX];
	strlcpy(chosen, elv_chosen_name, sizeof(chosen));
	bool quiet = true;
	if (*chosen) {
		e = elv_type_get(chosen);
		if (!e) {
			printk(KERN_ERR "I/O scheduler %s not found\n", chosen);
			quiet = false;
		}
	}
	if (!e) {
		e = elv_type_get("cfq");
		if (!e) {
			printk(KERN_ERR "Default I/O scheduler not found. Using noop.\n");
			quiet = false;
			e = elv_type_get("noop");
		}
	}
	if (e && quiet) {
		spin_lock(&elv_type_list_lock);
		// Only a type still registered is kept.
		if (!list_empty(&e->list)) {
			elv_default_type = e;
			memcpy(elv_default_chosen, chosen, sizeof(chosen));
		}
		spin_unlock(&elv_type_list_lock);
	}
	return e;
}

int elevator_init(struct blkdev_queue *q, const char *name)
{
	INIT_LIST_HEAD(&q->queue_head);
	q->last_merge = nullptr;
	q->end_sector = 0;
	q->boundary_rq = nullptr;

	struct elv_sched_type *e = nullptr;
	if (name) {
		e = elv_type_get(name);
		if (!e)
			return -EINVAL;
	}
	if (!e)
		e = elv_default_get();
	if (!e) // before the built-in schedulers registered
		return -EINVAL;

	struct elevator *eq = elevator_alloc_for(q, e);
	if (!eq)
		return -ENOMEM;
	void *data = eq->ops->init_queue(q);
	if (!data) {
		kobject_put(&eq->kobj);
		return -ENOMEM;
	}
	q->elevator = eq;
	eq->elevator_data = data;
	return 0;
}

void elevator_exit(struct elevator *e)
{
	mutex_lock(&e->sysfs_lock);
	if (e->ops->exit_queue)
		e->ops->exit_queue(e);
	e->ops = nullptr;
	mutex_unlock(&e->sysfs_lock);
	kobject_put(&e->kobj);
}

int elv_queue_dir_add(struct blkdev_queue *q)
{
	struct elevator *e = q->elevator;
	struct elv_sched_attr *attrs = e->elevator_type->attrs;
	// A registered type's files are its instances' defaults.
	if (e->kobj.ktype != &elv_ktype)
		attrs = nullptr;
	// The scheduler's files come with the directory, in the same change
	// and with the numbers they would get one after another.
	const struct attribute *files[ELV_DIR_FILES + 1];
	size_t n = 0;
	for (; attrs && attrs[n].attr.name && n < ELV_DIR_FILES; n++)
		files[n] = &attrs[n].attr;
	files[n] = nullptr;
	bool together = n && !attrs[n].attr.name;
	struct sysfs_dir_extra extra = {files, nullptr, 0};
	// Files of the type's own come counted.
	struct sysfs_dir_extra own = {};
	own.defaults = &e->elevator_type->dir_defaults;
	static const char dir[] = "iosched";
	static_assert(sizeof(dir) <= sizeof(e->dir_name));
	kobject_set_name_stored(&e->kobj, e->dir_name, dir, sizeof(dir) - 1);
	int err = kobject_add_named(&e->kobj, &q->kobj, together ? &extra : attrs ? nullptr : &own);
	if (err)
		return err;
	// Otherwise one by one, as far as they go (files made together go
	// all or none).
	if (!together || extra.error)
		for (struct elv_sched_attr *a = attrs; a && a->attr.name; a++)
			if (sysfs_create_file(&e->kobj, &a->attr))
				break;
	kobject_uevent(&e->kobj, KOBJ_ADD);
	return 0;
}

void elv_instance_dir_remove(struct elevator *e)
{
	kobject_uevent(&e->kobj, KOBJ_REMOVE);
	kobject_del(&e->kobj);
}

void elv_queue_dir_remove(struct blkdev_queue *q)
{
	if (q && q->elevator)
		elv_instance_dir_remove(q->elevator);
}

ssize_t elv_sysfs_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	struct elevator *e = container_of(kobj, struct elevator, kobj);
	struct elv_sched_attr *entry = container_of(attr, struct elv_sched_attr, attr);
	if (!entry->show)
		return -EIO;
	mutex_lock(&e->sysfs_lock);
	ssize_t ret = e->ops ? entry->show(e, page) : -ENOENT;
	mutex_unlock(&e->sysfs_lock);
	return ret;
}

ssize_t elv_sysfs_store(struct kobject *kobj, struct attribute *attr, const char *text, size_t len)
{
	struct elevator *e = container_of(kobj, struct elevator, kobj);
	struct elv_sched_attr *entry = container_of(attr, struct elv_sched_attr, attr);
	if (!entry->store)
		return -EIO;
	mutex_lock(&e->sysfs_lock);
	ssize_t ret = e->ops ? entry->store(e, text, len) : -ENOENT;
	mutex_unlock(&e->sysfs_lock);
	return ret;
}

// Switching.

// Queue lock held, interrupts off; drops and retakes it while requests
// with the old scheduler's private data are still out.
void elv_switch_begin(struct blkdev_queue *q) REQUIRES(q->queue_lock)
{
	queue_flag_set(QUEUE_FLAG_ELVSWITCH, q);
	elv_drain(q);
	while (q->rq.elvpriv) {
		__blk_run_queue(q);
		spin_unlock_irq(q->queue_lock);
		msleep(10);
		spin_lock_irq(q->queue_lock);
		elv_drain(q);
	}
}

void elv_switch_end(struct blkdev_queue *q) { queue_flag_clear(QUEUE_FLAG_ELVSWITCH, q); }

}

// True when the queue now runs new_e; on failure the old scheduler stays.
static bool elevator_switch(struct blkdev_queue *q, struct elv_sched_type *new_e)
{
	struct elevator *e = elevator_alloc_for(q, new_e);
	if (!e)
		return false;
	void *data = e->ops->init_queue(q);
	if (!data) {
		kobject_put(&e->kobj);
		return false;
	}

	spin_lock_irq(q->queue_lock);
	elv_switch_begin(q);
	struct elevator *old = q->elevator;
	q->elevator = e;
	e->elevator_data = data;
	spin_unlock_irq(q->queue_lock);

	// A queue that is not registered yet has no directories to move.
	bool in_sysfs = old->kobj.state & KOBJ_STATE_IN_SYSFS;
	if (in_sysfs)
		elv_instance_dir_remove(old);
	int err = in_sysfs ? elv_queue_dir_add(q) : 0;
	if (!err) {
		elevator_exit(old);
		spin_lock_irq(q->queue_lock);
		elv_switch_end(q);
		spin_unlock_irq(q->queue_lock);
		return true;
	}

	// Give the queue its old scheduler back before the new one goes: a
	// submitter must never find a shut-down instance on the queue.
	spin_lock_irq(q->queue_lock);
	q->elevator = old;
	spin_unlock_irq(q->queue_lock);
	elevator_exit(e);
	if (elv_queue_dir_add(q))
		printk(KERN_ERR "elevator: %s lost its directory\n", old->elevator_type->name);
	spin_lock_irq(q->queue_lock);
	elv_switch_end(q);
	spin_unlock_irq(q->queue_lock);
	return false;
}

extern "C" {

ssize_t elv_scheduler_show(struct blkdev_queue *q, char *page)
{
	if (!q->elevator)
		return sprintf(page, "none\n");
	const char *mine = q->elevator->elevator_type->name;
	size_t len = 0;
	spin_lock(&elv_type_list_lock);
	struct elv_sched_type *e;
	list_for_each_entry(e, &elv_type_list, list)
		len += scnprintf(page + len, PAGE_SIZE - len, strcmp(e->name, mine) ? "%s " : "[%s] ", e->name);
	spin_unlock(&elv_type_list_lock);
	len += scnprintf(page + len, PAGE_SIZE - len, "\n");
	return (ssize_t)len;
}

ssize_t elv_switch_by_name(struct blkdev_queue *q, const char *text, size_t len)
{
	if (!q->elevator)
		return (ssize_t)len;
	char buf[ELV_NAME_MAX];
	size_t n = len < ELV_NAME_MAX - 1 ? len : ELV_NAME_MAX - 1;
	memcpy(buf, text, n);
	buf[n] = 0;
	char *name = strstrip(buf);

	struct elv_sched_type *e = elv_type_get(name);
	if (!e) {
		printk(KERN_ERR "elevator: type %s not found\n", name);
		return -EINVAL;
	}
	if (!strcmp(name, q->elevator->elevator_type->name)) {
		elevator_put(e);
		return (ssize_t)len;
	}
	if (!elevator_switch(q, e))
		printk(KERN_ERR "elevator: switch to %s failed\n", name);
	return (ssize_t)len;
}

}
