// include/orvane/pm_qos_params.h: system-wide quality-of-service targets
// combined from named requirements.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

#define PM_QOS_RESERVED 0
#define PM_QOS_CPU_DMA_LATENCY 1
#define PM_QOS_NETWORK_LATENCY 2
#define PM_QOS_NETWORK_THROUGHPUT 3
#define PM_QOS_NUM_CLASSES 4
// As a requirement value: the class default.
#define PM_QOS_DEFAULT_VALUE -1

extern "C" {
struct notifier;
struct file_operations;

struct pm_qos_request_entry {
	struct list_head list;
	s32 value;
	char *name;
};

int pm_qos_requirement(int pm_qos_class);
int pm_qos_add_requirement(int pm_qos_class, const char *name, s32 value);
int pm_qos_update_requirement(int pm_qos_class, const char *name, s32 new_value);
void pm_qos_remove_requirement(int pm_qos_class, const char *name);
int pm_qos_add_notifier(int pm_qos_class, struct notifier *notifier);
int pm_qos_remove_notifier(int pm_qos_class, struct notifier *notifier);
int pm_qos_boot_init(void);
// The devices' file operations ("cpu_dma_latency" and the others).
extern const struct file_operations pm_qos_power_fops;
}
