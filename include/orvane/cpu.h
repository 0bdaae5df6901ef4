// include/orvane/cpu.h: the processor as a system device,
// /sys/devices/system/cpu with its masks and cpu0.
#pragma once
#include <orvane/sysdev.h>

extern "C" {

struct cpu {
	int node_id;
	int hotpluggable; // the machine can take the processor away
	struct sysdev sysdev;
};

extern struct sysdev_class cpu_sysdev_class;

// The CPU's system device; null for every CPU but 0.
struct sysdev *get_cpu_sysdev(unsigned int cpu);
// Registers the CPU's device and its "crash_notes" file.
int cpu_sysdev_register_one(struct cpu *cpu, int num);
// Registers the class "cpu" and its files; the first error.
int cpu_dev_init(void);
}
