// PM quality of service: each class folds its named requirements into one
// target (the lowest latency, the highest throughput) and tells its
// notifiers when the target changes.
#include <orvane/pm_qos_params.h>
#include <orvane/miscdevice.h>
#include <orvane/notifier.h>
#include <orvane/spinlock.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/fs.h>
#include <orvane/uaccess.h>
#include <orvane/init.h>

extern "C" {

// Keeps, for each class, a list of named requirements and one target folded from them. Adding,
// changing or removing a requirement edits the list under pm_qos_list_lock and then folds the
// class again, which calls the class's notifiers if the target moved. Kernel callers use the
// exported functions directly; user programs reach the same functions through one misc device per
// class, where open adds a requirement, write changes it and release removes it. Requirements are
// matched by name, so add, update and remove must agree on it.
struct pm_qos_class_record {
	struct list_head requirements;
	struct blocking_notifier_chain *notifiers;
	struct misc_dev_entry pm_qos_power_miscdev;
	const char *name;
	s32 default_value;
	s32 target_value; // read without the lock
	s32 (*comparitor)(s32, s32);
};

// The fold steps, one per direction: 50 and 20 give 20 here and 50 in max_compare.
static s32 min_compare(s32 v1, s32 v2) { return v1 < v2 ? v1 : v2; }
static s32 max_compare(s32 v1, s32 v2) { return v1 > v2 ? v1 : v2; }

static BLOCKING_NOTIFIER_HEAD(cpu_dma_lat_notifier);
static BLOCKING_NOTIFIER_HEAD(network_lat_notifier);
static BLOCKING_NOTIFIER_HEAD(network_throughput_notifier);

// def fills both default_value and target_value, so a class without requirements already shows its
// correct target. var is named inside its own initializer because an empty list head points to
// itself.
#define QOS_CLASS(var, nm, chain, def, cmp)                                                       \
	static struct pm_qos_class_record var = {                                                  \
		LIST_HEAD_INIT(var.requirements), chain, {MISC_DYNAMIC_MINOR, nullptr, nullptr, {}}, nm, \
		def, def, cmp}

// Fills index 0 so that class numbers index the array directly. It has no comparitor and no
// notifiers, so it must never be folded; valid_class rejects 0 and the device loops start at 1.
static struct pm_qos_class_record null_pm_qos = {LIST_HEAD_INIT(null_pm_qos.requirements), nullptr, {}, "", 0, 0,
						 nullptr};
// The default is the weakest demand for a minimum: a lower request replaces it, a higher one has
// no effect.
QOS_CLASS(cpu_dma_pm_qos, "cpu_dma_latency", &cpu_dma_lat_notifier, 2000000000, min_compare);
QOS_CLASS(network_lat_pm_qos, "network_latency", &network_lat_notifier, 2000000000, min_compare);
QOS_CLASS(network_throughput_pm_qos, "network_throughput", &network_throughput_notifier, 0, max_compare);

// The order must follow the class constants, since a class number is used as the index.
static struct pm_qos_class_record *pm_qos_array[PM_QOS_NUM_CLASSES] = {
	&null_pm_qos, &cpu_dma_pm_qos, &network_lat_pm_qos, &network_throughput_pm_qos};

// One lock for all classes, covering their lists, the entries' values and the writes to
// target_value.
static DEFINE_SPINLOCK(pm_qos_list_lock);

// Folds the whole list from the default: latency requests 50 and 20 give min(2000000000, 50, 20) =
// 20. Throughput requests 100 and 300 give 300, the highest and not the sum. Must be called
// without pm_qos_list_lock, which it takes itself.
static void pm_qos_recompute(int pm_qos_class)
{
	struct pm_qos_class_record *c = pm_qos_array[pm_qos_class];
	bool changed = false;
	u32 flags;

	spin_lock_irqsave(&pm_qos_list_lock, flags);
	s32 extreme = c->default_value;
	struct pm_qos_request_entry *node;
	list_for_each_entry(node, &c->requirements, list)
		extreme = c->comparitor(extreme, node->value);
	if (c->target_value != extreme) {
		changed = true;
		c->target_value = extreme;
	}
	spin_unlock_irqrestore(&pm_qos_list_lock, flags);
	// Called after the unlock because a blocking chain's callbacks may sleep. An unchanged target,
	// such as after adding 80 beside 20 in a latency class, calls nobody.
	if (changed)
		blocking_notifier_call_chain(c->notifiers, (unsigned long)(u32)extreme, nullptr);
}

static bool valid_class(int pm_qos_class) { return pm_qos_class > 0 && pm_qos_class < PM_QOS_NUM_CLASSES; }

int pm_qos_requirement(int pm_qos_class)
{
	if (!valid_class(pm_qos_class))
		return -EINVAL;
	// Read once without the lock, so a caller gets the target from before or after a concurrent
	// change.
	return READ_ONCE(pm_qos_array[pm_qos_class]->target_value);
}
EXPORT_SYMBOL_GPL(pm_qos_requirement);

// Names are not checked for duplicates: each call adds an entry that counts in the fold. New
// entries go to the head of the list, so update and remove act on the newest one of that name.
int pm_qos_add_requirement(int pm_qos_class, const char *name, s32 value)
{
	if (!valid_class(pm_qos_class))
		return -EINVAL;
	struct pm_qos_class_record *c = pm_qos_array[pm_qos_class];
	// Both allocations may sleep, so they are done before the spinlock is taken.
	struct pm_qos_request_entry *dep = (struct pm_qos_request_entry *)kzalloc(sizeof(*dep), GFP_KERNEL);
	if (!dep)
		return -ENOMEM;
	// The placeholder is replaced by the class's default here, so the fold sees only real values.
	dep->value = value == PM_QOS_DEFAULT_VALUE ? c->default_value : value;
	// The entry owns its copy of the name, freed on removal, so the caller's buffer may go away;
	// the device's open passes one from its stack.
	dep->name = kstrndup(name, strlen(name), GFP_KERNEL);
	if (!dep->name) {
		kfree(dep);
		return -ENOMEM;
	}
	u32 flags;
	spin_lock_irqsave(&pm_qos_list_lock, flags);
	list_add(&dep->list, &c->requirements);
	spin_unlock_irqrestore(&pm_qos_list_lock, flags);
	pm_qos_recompute(pm_qos_class);
	return 0;
}
EXPORT_SYMBOL_GPL(pm_qos_add_requirement);

// Changes the first entry with this name. An unknown name changes nothing and still returns 0;
// -EINVAL is only for a bad class.
int pm_qos_update_requirement(int pm_qos_class, const char *name, s32 new_value)
{
	if (!valid_class(pm_qos_class))
		return -EINVAL;
	struct pm_qos_class_record *c = pm_qos_array[pm_qos_class];
	bool found = false;
	u32 flags;
	spin_lock_irqsave(&pm_qos_list_lock, flags);
	struct pm_qos_request_entry *node;
	list_for_each_entry(node, &c->requirements, list) {
		if (strcmp(node->name, name) == 0) {
			node->value = new_value == PM_QOS_DEFAULT_VALUE ? c->default_value : new_value;
			found = true;
			break;
		}
	}
	spin_unlock_irqrestore(&pm_qos_list_lock, flags);
	if (found)
		pm_qos_recompute(pm_qos_class);
	return 0;
}
EXPORT_SYMBOL_GPL(pm_qos_update_requirement);

// Removes one entry, the first with this name. An unknown name or a bad class does nothing.
void pm_qos_remove_requirement(int pm_qos_class, const char *name)
{
	if (!valid_class(pm_qos_class))
		return;
	struct pm_qos_class_record *c = pm_qos_array[pm_qos_class];
	struct pm_qos_request_entry *found = nullptr;
	u32 flags;
	spin_lock_irqsave(&pm_qos_list_lock, flags);
	struct pm_qos_request_entry *node;
	list_for_each_entry(node, &c->requirements, list) {
		if (strcmp(node->name, name) == 0) {
			// Unlinked under the lock, after which no list walk can reach the entry, so it can be
			// freed once the lock is dropped.
			list_del(&node->list);
			found = node;
			break;
		}
	}
	spin_unlock_irqrestore(&pm_qos_list_lock, flags);
	if (!found)
		return;
	kfree(found->name);
	kfree(found);
	pm_qos_recompute(pm_qos_class);
}
EXPORT_SYMBOL_GPL(pm_qos_remove_requirement);

// The notifier gets the new target as its action value at later changes. Registering doesn't
// report the current one, which pm_qos_requirement gives.
int pm_qos_add_notifier(int pm_qos_class, struct notifier *notifier)
{
	if (!valid_class(pm_qos_class))
		return -EINVAL;
	return blocking_notifier_chain_register(pm_qos_array[pm_qos_class]->notifiers, notifier);
}
EXPORT_SYMBOL_GPL(pm_qos_add_notifier);

int pm_qos_remove_notifier(int pm_qos_class, struct notifier *notifier)
{
	if (!valid_class(pm_qos_class))
		return -EINVAL;
	return blocking_notifier_chain_unregister(pm_qos_array[pm_qos_class]->notifiers, notifier);
}
EXPORT_SYMBOL_GPL(pm_qos_remove_notifier);

// The requirement of the calling process: its name carries the pid of
// whoever makes the call.
static void process_name(char *buf, size_t size) { snprintf(buf, size, "process_%d", task_tgid_nr(get_current())); }

struct pm_qos_open_file {
	int pm_qos_class;
};

// Finds the class whose device has this minor and adds a requirement at the default, which leaves
// the target as it is until a write. Any failure, even lack of memory, is returned as -EPERM.
static int pm_qos_power_open(struct inode *, struct file *filp)
{
	struct misc_dev_entry *misc = (struct misc_dev_entry *)filp->private_data;
	int pm_qos_class = -1;
	for (int i = 1; misc && i < PM_QOS_NUM_CLASSES; i++) {
		if (pm_qos_array[i]->pm_qos_power_miscdev.minor == misc->minor) {
			pm_qos_class = i;
			break;
		}
	}
	if (pm_qos_class < 0)
		return -EPERM;
	// Room enough: the prefix takes 8 characters, an int at most 11 and the terminator 1.
	char name[32];
	process_name(name, sizeof(name));
	if (pm_qos_add_requirement(pm_qos_class, name, PM_QOS_DEFAULT_VALUE))
		return -EPERM;
	// private_data held the misc device until here; from now on it carries the class number, which
	// write and release cast back.
	filp->private_data = (void *)(long)pm_qos_class;
	return 0;
}

// Drops one requirement of the calling process's name. A process that opened the device twice has
// two such entries, and each close removes one.
static int pm_qos_power_release(struct inode *, struct file *filp)
{
	char name[32];
	process_name(name, sizeof(name));
	pm_qos_remove_requirement((int)(long)filp->private_data, name);
	return 0;
}

// Takes exactly one binary s32. The text "100" is three bytes and gives -EINVAL. Writing
// PM_QOS_DEFAULT_VALUE puts the requirement back to the class's default.
static ssize_t pm_qos_power_write(struct file *filp, const_io_buf buf, size_t count, loff_t *)
{
	if (count != sizeof(s32))
		return -EINVAL;
	s32 value;
	if (copy_from_iobuf(&value, buf, sizeof(s32)))
		return -EFAULT;
	char name[32];
	process_name(name, sizeof(name));
	pm_qos_update_requirement((int)(long)filp->private_data, name, value);
	return sizeof(s32);
}

const struct file_operations pm_qos_power_fops = {
	.owner = nullptr, .llseek = nullptr, .read = nullptr, .write = pm_qos_power_write,
	.open = pm_qos_power_open, .release = pm_qos_power_release,
};

// Name and operations must be set before misc_register makes the device reachable. The dynamic
// minor is replaced by a real number there, the one that open compares.
static int register_pm_qos_misc(struct pm_qos_class_record *c)
{
	c->pm_qos_power_miscdev.minor = MISC_DYNAMIC_MINOR;
	c->pm_qos_power_miscdev.name = c->name;
	c->pm_qos_power_miscdev.fops = &pm_qos_power_fops;
	return misc_register(&c->pm_qos_power_miscdev);
}

// Starts at 1 to pass over the null class. The first failure ends the loop, and devices registered
// before it stay.
int __init pm_qos_boot_init(void)
{
	for (int i = 1; i < PM_QOS_NUM_CLASSES; i++) {
		int ret = register_pm_qos_misc(pm_qos_array[i]);
		if (ret < 0) {
			printk(KERN_ERR "pm_qos_param: %s setup failed\n", pm_qos_array[i]->name);
			return ret;
		}
	}
	return 0;
}
late_initcall(pm_qos_boot_init);

}
