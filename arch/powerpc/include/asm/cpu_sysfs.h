// asm/cpu_sysfs.h: the processor devices' start-up and the attributes
// other code adds to every processor's device.
#pragma once

extern "C" {
struct sysdev_attribute;
struct attribute_group;

// Start-up: registers CPU 0's device with "physical_id" and its caches.
int cpu_topology_init(void);
// On every present processor's device, under the processor-hotplug mutex.
int cpu_add_sysdev_attr(struct sysdev_attribute *attr);
void cpu_remove_sysdev_attr(struct sysdev_attribute *attr);
int cpu_add_sysdev_attr_group(struct attribute_group *attrs);
void cpu_remove_sysdev_attr_group(struct attribute_group *attrs);
// The machine's counter-enable hook, once per processor.
void ppc_enable_pmcs(void);
}
