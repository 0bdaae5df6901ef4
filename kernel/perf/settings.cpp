// The administrator's settings of performance events: the three sysctl
// values (their entries sit in the kernel table, kernel/sysctl.cpp) and the
// "perf_events" attributes of the processor class.
#include <orvane/perf_event.h>
#include <orvane/cpu.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/kstrtox.h>
#include <orvane/sysdev.h>
#include <orvane/sysfs.h>
#include <orvane/vsprintf.h>

extern "C" {

int sysctl_perf_event_paranoid = 1;
// One 512 KB buffer and its control page per user need no locked-memory limit.
int sysctl_perf_event_mlock_kb = 512 + 4;
int sysctl_perf_event_max_sample_rate = 100000;

int perf_event_quota = 1;
int perf_reserved_percpu = 0;
int perf_overcommit = 1;
constinit DEFINE_SPINLOCK(perf_resource_lock);

static ssize_t perf_reserve_percpu_show(struct sysdev_class *, char *buf)
{
	return sprintf(buf, "%d\n", perf_reserved_percpu);
}

static ssize_t perf_reserve_percpu_store(struct sysdev_class *, const char *buf, size_t count)
{
	unsigned long val;
	int err = strict_strtoul(buf, 10, &val);
	if (err)
		return err;
	if (val > (unsigned long)perf_event_quota)
		return -EINVAL;
	spin_lock(&perf_resource_lock);
	perf_reserved_percpu = (int)val;
	spin_unlock(&perf_resource_lock);
	return (ssize_t)count;
}

static ssize_t perf_overcommit_show(struct sysdev_class *, char *buf) { return sprintf(buf, "%d\n", perf_overcommit); }

static ssize_t perf_overcommit_store(struct sysdev_class *, const char *buf, size_t count)
{
	unsigned long val;
	int err = strict_strtoul(buf, 10, &val);
	if (err)
		return err;
	if (val > 1)
		return -EINVAL;
	spin_lock(&perf_resource_lock);
	perf_overcommit = (int)val;
	spin_unlock(&perf_resource_lock);
	return (ssize_t)count;
}

static struct sysdev_class_attribute perf_reserve_percpu_attr = {
	{"reserve_percpu", nullptr, 0644}, perf_reserve_percpu_show, perf_reserve_percpu_store};
static struct sysdev_class_attribute perf_overcommit_attr = {
	{"overcommit", nullptr, 0644}, perf_overcommit_show, perf_overcommit_store};

static struct attribute *perf_event_sysfs_attrs[] = {
	&perf_reserve_percpu_attr.attr,
	&perf_overcommit_attr.attr,
	nullptr,
};

static struct attribute_group perf_event_attr_group = {
	.name = "perf_events",
	.is_visible = nullptr,
	.attrs = perf_event_sysfs_attrs,
};

// The processor class exists by now: the driver model is brought up before
// the start-up calls run.
static int perf_event_sysfs_init(void)
{
	return sysfs_create_group(&cpu_sysdev_class.kset.kobj, &perf_event_attr_group);
}
device_initcall(perf_event_sysfs_init);

}
