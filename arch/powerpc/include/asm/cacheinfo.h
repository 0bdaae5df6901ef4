// asm/cacheinfo.h: the processor's caches as the device tree describes
// them, shown under /sys/devices/system/cpu/cpuN/cache/indexM, and the
// device-tree helpers for processor and cache nodes.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/cpumask.h>

extern "C" {
struct of_node;
struct notifier;

// Cache kinds.
#define CACHE_TYPE_UNIFIED 0
#define CACHE_TYPE_INSTRUCTION 1
#define CACHE_TYPE_DATA 2

// One cache object of the tree. A split pair is two records on one node:
// the data record, then the instruction record in its chain.
struct cache_record {
	struct of_node *dt_node; // referenced
	struct cpumask shared_cpu_map;
	int type;
	int level;
	struct list_head link; // in cache_records
	struct cache_record *next_in_chain;
};

extern struct list_head cache_records;

// The kinds' names and the properties each reads (a unified cache uses
// the data cache's).
struct cache_kind_props {
	const char *name;
	const char *size_prop;
	const char *line_size_prop;
	const char *block_size_prop;
	const char *nr_sets_prop;
};
extern const struct cache_kind_props cache_kind_table[3];

// Builds the processor's chain of records and its "cache" directory.
void cpu_cache_info_online(unsigned int cpu);
// The processor notifier: online (2) and online-frozen (18) run
// cpu_cache_info_online. Always 1.
int cacheinfo_cpu_notify(struct notifier *nb, unsigned long action, void *hcpu);
// The record of node (a split pair's data record), or new ones at level;
// null when allocation fails.
struct cache_record *cache_lookup_or_create(struct of_node *node, int level);
struct cache_record *cache_record_new(int type, int level, struct of_node *node);
void cache_record_release(struct cache_record *cache);

// The node of the processor whose hardware id is the boot processor's,
// referenced; *thread (when not null) gets the entry's index. Null when
// no node matches.
struct of_node *of_get_cpu_node(int cpu, unsigned int *thread);
// The next level's cache node, referenced, or null.
struct of_node *next_cache_node_find(const struct of_node *node);
// A DMA window property's bus, address and size; returns the size cells.
int dma_window_parse(const struct of_node *node, const void *window, unsigned long *bus, unsigned long *addr,
		     unsigned long *size);

// The value of one attribute file of a cache ("%uK\n" and the like, into
// a page-sized buffer): its length, or -ENODEV when the tree lacks the
// property.
ssize_t cache_size_show(const struct cache_record *cache, char *buf);
ssize_t cache_line_size_show(const struct cache_record *cache, char *buf);
ssize_t cache_nr_sets_show(const struct cache_record *cache, char *buf);
ssize_t cache_ways_show(const struct cache_record *cache, char *buf);
ssize_t cache_type_show(const struct cache_record *cache, char *buf);
ssize_t cache_level_show(const struct cache_record *cache, char *buf);
ssize_t cache_shared_cpu_map_show(const struct cache_record *cache, char *buf);
}
