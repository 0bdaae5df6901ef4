// orvane:host-build
// The processor devices: CPU 0's registration with its "physical_id" and
// cache directories, the attributes other code adds to every processor's
// device, and the one-time enabling of the performance counters.
#include <asm/cpu_sysfs.h>
#include <orvane/sysdev.h>
#include <asm/cacheinfo.h>
#include <asm/machdep.h>
#include <asm/prom.h>
#include <orvane/bug.h>
#include <orvane/cpu.h>
#include <orvane/cpumask.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/mutex.h>
#include <orvane/vsprintf.h>

namespace {

struct cpu cpu_devices[1];
// Processors never come or go here; the helpers still keep out of each
// other's way under this mutex.
DEFINE_MUTEX(cpu_hotplug_mutex);
// Set once the counters' enable hook has run (one processor).
bool pmcs_enabled;

ssize_t physical_id_show(struct sysdev *, struct sysdev_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", boot_cpuid_phys);
}

struct sysdev_attribute physical_id_attr = {{"physical_id", nullptr, 0444}, physical_id_show, nullptr};

// fn on every present processor's device under the hotplug mutex; the
// first error.
template <typename F> int for_each_present_sysdev(F fn)
{
	int err = 0;
	mutex_lock(&cpu_hotplug_mutex);
	for (unsigned int cpu = 0; cpu < 32; cpu++) {
		if (!cpumask_test_cpu(cpu, cpu_present_mask))
			continue;
		struct sysdev *dev = get_cpu_sysdev(cpu);
		int e = dev ? fn(dev) : 0;
		if (!err)
			err = e;
	}
	mutex_unlock(&cpu_hotplug_mutex);
	return err;
}

} // namespace

extern "C" {

int cpu_topology_init(void)
{
	struct cpu *c = &cpu_devices[0];
	if (ppc_md.cpu_die_hook)
		c->hotpluggable = 1;
	if (ppc_md.cpu_hotplug_check)
		c->hotpluggable = ppc_md.cpu_hotplug_check(0);
	int err = cpu_sysdev_register_one(c, 0);
	if (err)
		return err;
	err = sysdev_create_file(&c->sysdev, &physical_id_attr);
	cpu_cache_info_online(0);
	return err;
}
subsys_initcall(cpu_topology_init);

int cpu_add_sysdev_attr(struct sysdev_attribute *attr)
{
	return for_each_present_sysdev([&](struct sysdev *dev) { return sysdev_create_file(dev, attr); });
}
EXPORT_SYMBOL(cpu_add_sysdev_attr);

void cpu_remove_sysdev_attr(struct sysdev_attribute *attr)
{
	for_each_present_sysdev([&](struct sysdev *dev) {
		sysdev_remove_file(dev, attr);
		return 0;
	});
}
EXPORT_SYMBOL(cpu_remove_sysdev_attr);

int cpu_add_sysdev_attr_group(struct attribute_group *attrs)
{
	return for_each_present_sysdev([&](struct sysdev *dev) {
		int e = sysfs_create_group(&dev->kobj, attrs);
		WARN_ON(e != 0);
		return e;
	});
}
EXPORT_SYMBOL(cpu_add_sysdev_attr_group);

void cpu_remove_sysdev_attr_group(struct attribute_group *attrs)
{
	for_each_present_sysdev([&](struct sysdev *dev) {
		sysfs_remove_group(&dev->kobj, attrs);
		return 0;
	});
}
EXPORT_SYMBOL(cpu_remove_sysdev_attr_group);

void ppc_enable_pmcs(void)
{
	if (pmcs_enabled)
		return;
	pmcs_enabled = true;
	if (ppc_md.counters_enable)
		ppc_md.counters_enable();
}
EXPORT_SYMBOL(ppc_enable_pmcs);
}
