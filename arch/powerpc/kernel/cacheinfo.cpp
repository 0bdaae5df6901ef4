// orvane:host-build
// The processor's caches from the device tree: one record per cache
// object, chained per processor from its own node (level 1) through the
// next-level links, and shown as cpuN/cache/indexM directories.
#include <asm/cacheinfo.h>
#include <orvane/bitmap.h>
#include <orvane/bug.h>
#include <orvane/cpu.h>
#include <orvane/errno.h>
#include <orvane/kobject.h>
#include <orvane/notifier.h>
#include <orvane/of.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <asm/page.h>

// A warning with its message, the first time only.
#define cache_warn_once(cond, ...)                                \
	({                                                        \
		static bool __done;                               \
		bool __w = !!(cond);                              \
		if (unlikely(__w) && !__done) {                   \
			__done = true;                            \
			printk(KERN_WARNING __VA_ARGS__);         \
			WARN_ON(1);                               \
		}                                                 \
		__w;                                              \
	})

extern "C" {

// Holds each record from cache_record_new until cache_record_release. Processors that share a
// cache find the same record here by its device-tree node.
LIST_HEAD(cache_records);

// Indexed by a record's type, so the rows must stay in the order of the CACHE_TYPE_ values. A
// unified cache is described by the d-cache properties.
constinit const struct cache_kind_props cache_kind_table[3] = {
	{"Unified", "d-cache-size", "d-cache-line-size", "d-cache-block-size", "d-cache-sets"},
	{"Instruction", "i-cache-size", "i-cache-line-size", "i-cache-block-size", "i-cache-sets"},
	{"Data", "d-cache-size", "d-cache-line-size", "d-cache-block-size", "d-cache-sets"},
};
}

namespace {

const char *cache_type_name(const struct cache_record *cache) { return cache_kind_table[cache->type].name; }

// One 32-bit property of the cache's kind; false when it is missing.
bool cache_prop(const struct cache_record *cache, const char *cache_kind_props::*which, u32 *out)
{
	// `which` picks the column and the record's type the row. The read returns 0 on success;
	// callers use *out only after a true result.
	return of_property_read_u32_array(cache->dt_node, cache_kind_table[cache->type].*which, out, 1) == 0;
}

// The block size stands in only when the node has no line size.
bool cache_line_size(const struct cache_record *cache, u32 *out)
{
	return cache_prop(cache, &cache_kind_props::line_size_prop, out) ||
	       cache_prop(cache, &cache_kind_props::block_size_prop, out);
}

// The index directory of one cache in a processor's "cache" directory.
struct cache_index_dir {
	// The embedded kobj owns this memory, which cache_index_release frees. `cache` is a plain
	// pointer without a reference, so the record must outlive the directory.
	struct kobject kobj;
	struct cache_index_dir *next;
	struct cache_record *cache;
};

struct cache_index_attribute {
	struct attribute attr;
	ssize_t (*show)(const struct cache_record *cache, char *buf);
};

// Per processor: its "cache" object and the index directories in it.
struct cpu_cache_dir {
	struct kobject *kobj;
	struct cache_index_dir *index;
};
// One record, allocated on the first cache_dir_create and kept from then on.
struct cpu_cache_dir *cache_dir_pcpu;

// Both container_of steps rely on embedding: an attribute added to this ktype must sit inside a
// cache_index_attribute, or `show` would be read from unrelated memory.
ssize_t cache_index_show(struct kobject *k, struct attribute *attr, char *buf)
{
	auto *dir = container_of(k, struct cache_index_dir, kobj);
	auto *a = container_of(attr, struct cache_index_attribute, attr);
	return a->show(dir->cache, buf);
}

void cache_index_release(struct kobject *k) { kfree(container_of(k, struct cache_index_dir, kobj)); }

constinit const struct sysfs_attr_ops cache_index_ops = {cache_index_show, nullptr};

struct cache_index_attribute cache_type_attr = {{"type", nullptr, 0444}, cache_type_show};
struct cache_index_attribute cache_level_attr = {{"level", nullptr, 0444}, cache_level_show};
struct cache_index_attribute cache_shared_attr = {{"shared_cpu_map", nullptr, 0444}, cache_shared_cpu_map_show};
struct cache_index_attribute cache_size_attr = {{"size", nullptr, 0444}, cache_size_show};
struct cache_index_attribute cache_line_attr = {{"coherency_line_size", nullptr, 0444}, cache_line_size_show};
struct cache_index_attribute cache_sets_attr = {{"number_of_sets", nullptr, 0444}, cache_nr_sets_show};
struct cache_index_attribute cache_ways_attr = {{"ways_of_associativity", nullptr, 0444}, cache_ways_show};

// These three need no device-tree property, so they come with every index directory. The null
// entry ends the list.
struct attribute *cache_index_default_attrs[] = {&cache_type_attr.attr, &cache_level_attr.attr,
						 &cache_shared_attr.attr, nullptr};
// Made only where their show works: the tree has the property.
struct cache_index_attribute *const cache_index_optional_attrs[] = {&cache_size_attr, &cache_line_attr,
								    &cache_sets_attr, &cache_ways_attr};

struct ktype cache_index_ktype = {cache_index_release, &cache_index_ops, cache_index_default_attrs, nullptr, nullptr};

struct cache_record *cache_find(const struct of_node *node)
{
	struct cache_record *c;
	list_for_each_entry(c, &cache_records, link) {
		// A split pair's instruction record is reached through its data record.
		if (c->dt_node == node && c->type != CACHE_TYPE_INSTRUCTION)
			return c;
	}
	return nullptr;
}

// Needs a non-null start and a chain without a loop; chain_holds guards the appending that could
// close one.
struct cache_record *chain_tail(struct cache_record *c)
{
	while (c->next_in_chain)
		c = c->next_in_chain;
	return c;
}

bool chain_holds(struct cache_record *chain, const struct cache_record *c)
{
	for (; chain; chain = chain->next_in_chain)
		if (chain == c)
			return true;
	return false;
}

// The processor's chain: its level-1 record, then each next level's.
struct cache_record *cache_chain_build(struct of_node *cpu_node)
{
	struct cache_record *l1 = cache_lookup_or_create(cpu_node, 1);
	if (!l1)
		return nullptr;
	cache_warn_once(l1->type != CACHE_TYPE_DATA || strcmp(cpu_node->type, "cpu"),
			"level-1 cache of %s is not a processor's data cache\n", cpu_node->full_name);
	// A new split pair's tail carries the processor's own node, so the walk starts there. A record
	// found again may already have later levels chained, and the walk then goes on from the last.
	// The extra reference is taken because the loop drops one on `node` each turn.
	struct of_node *node = of_node_get(chain_tail(l1)->dt_node);
	int level = 1;
	for (;;) {
		// The found node arrives with a reference, which passes to `node` at the end of the turn.
		// The old node is put only after the search that reads it.
		struct of_node *next = next_cache_node_find(node);
		of_node_put(node);
		if (!next)
			break;
		struct cache_record *c = cache_lookup_or_create(next, ++level);
		if (!c) {
			of_node_put(next);
			break;
		}
		// A record already in the chain must not be appended again: with the tail equal to c, its
		// next link would point to itself and every walk would run forever.
		if (!chain_holds(l1, c))
			chain_tail(l1)->next_in_chain = c;
		node = next;
	}
	return l1;
}

void cache_dir_create(unsigned int cpu, struct cache_record *chain)
{
	struct sysdev *dev = get_cpu_sysdev(cpu);
	if (cache_warn_once(!dev, "no sysdev for CPU %i\n", cpu))
		return;
	if (!cache_dir_pcpu) {
		cache_dir_pcpu = (struct cpu_cache_dir *)kzalloc(sizeof(*cache_dir_pcpu), GFP_KERNEL);
		if (!cache_dir_pcpu)
			return;
	}
	struct cpu_cache_dir *dir = cache_dir_pcpu;
	cache_warn_once(dir->kobj != nullptr, "cache directory of CPU %i made twice\n", cpu);
	struct kobject *cache_kobj = kobject_create_and_add("cache", &dev->kobj);
	if (!cache_kobj)
		return;
	dir->kobj = cache_kobj;
	dir->index = nullptr;
	// Scratch page for trying out the show routines below. Without it the "cache" directory stays,
	// but empty.
	char *buf = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!buf)
		return;
	struct cache_index_dir **tail = &dir->index;
	int i = 0;
	// Numbers follow the chain: split level-1 caches with a unified level 2 give index0 for data,
	// index1 for instructions and index2 for level 2.
	for (struct cache_record *c = chain; c; c = c->next_in_chain, i++) {
		auto *idx = (struct cache_index_dir *)kzalloc(sizeof(struct cache_index_dir), GFP_KERNEL);
		if (!idx)
			break;
		idx->cache = c;
		// After a failed add the object is already initialised, so the put frees it through
		// cache_index_release. It has not been linked at *tail yet, so the list keeps no pointer
		// to it.
		if (kobject_init_and_add(&idx->kobj, &cache_index_ktype, cache_kobj, "index%d", i)) {
			kobject_put(&idx->kobj);
			break;
		}
		// Each show runs once as a probe; a negative result means no file. A file that cannot be
		// created costs only a message.
		for (auto *a : cache_index_optional_attrs)
			if (a->show(c, buf) >= 0 && sysfs_create_file(&idx->kobj, &a->attr))
				printk(KERN_WARNING "cache index%d: no file %s\n", i, a->attr.name);
		*tail = idx;
		tail = &idx->next;
	}
	kfree(buf);
}

} // namespace

extern "C" {

ssize_t cache_type_show(const struct cache_record *cache, char *buf)
{
	return sprintf(buf, "%s\n", cache_type_name(cache));
}

ssize_t cache_level_show(const struct cache_record *cache, char *buf) { return sprintf(buf, "%d\n", cache->level); }

ssize_t cache_shared_cpu_map_show(const struct cache_record *cache, char *buf)
{
	// The two bytes held back are for the newline and the final null. The last argument limits the
	// output to one bit, processor 0's. The returned length counts the newline but not the null.
	int n = bitmap_scnprintf(buf, PAGE_SIZE - 2, cache->shared_cpu_map.bits, 1);
	buf[n++] = '\n';
	buf[n] = 0;
	return n;
}

ssize_t cache_size_show(const struct cache_record *cache, char *buf)
{
	u32 size;
	if (!cache_prop(cache, &cache_kind_props::size_prop, &size))
		return -ENODEV;
	// Whole kilobytes, rounded down: 32768 prints as 32K.
	return sprintf(buf, "%uK\n", size / 1024);
}

ssize_t cache_line_size_show(const struct cache_record *cache, char *buf)
{
	u32 line;
	if (!cache_line_size(cache, &line))
		return -ENODEV;
	return sprintf(buf, "%u\n", line);
}

ssize_t cache_nr_sets_show(const struct cache_record *cache, char *buf)
{
	u32 sets;
	if (!cache_prop(cache, &cache_kind_props::nr_sets_prop, &sets))
		return -ENODEV;
	return sprintf(buf, "%u\n", sets);
}

ssize_t cache_ways_show(const struct cache_record *cache, char *buf)
{
	u32 sets, size, line;
	if (!cache_prop(cache, &cache_kind_props::nr_sets_prop, &sets))
		return -ENODEV;
	// One set: fully associative.
	if (sets == 1)
		return sprintf(buf, "%u\n", 0u);
	// Zero sets or a zero line size is turned away before the division. For 32768 bytes, 128 sets
	// and 32-byte lines the result is 32768 / 128 / 32 = 8 ways.
	if (!cache_prop(cache, &cache_kind_props::size_prop, &size) || !cache_line_size(cache, &line) || !sets ||
	    !line)
		return -ENODEV;
	return sprintf(buf, "%u\n", size / sets / line);
}

// Zeroed memory gives an empty processor map and no next link. The record takes its own node
// reference and is listed at once, so it must be undone with cache_record_release, not a bare
// kfree.
struct cache_record *cache_record_new(int type, int level, struct of_node *node)
{
	auto *c = (struct cache_record *)kzalloc(sizeof(struct cache_record), GFP_KERNEL);
	if (!c)
		return nullptr;
	c->dt_node = of_node_get(node);
	c->type = type;
	c->level = level;
	list_add(&c->link, &cache_records);
	return c;
}

// A record still pointing here brings only a warning, and the memory is freed all the same: unlink
// the cache from its chain first.
void cache_record_release(struct cache_record *cache)
{
	struct cache_record *c;
	list_for_each_entry(c, &cache_records, link) {
		if (c->next_in_chain == cache) {
			cache_warn_once(true, "cache for %s(%s) refers to cache for %s(%s)\n", c->dt_node->full_name,
					cache_type_name(c), cache->dt_node->full_name, cache_type_name(cache));
			break;
		}
	}
	list_del(&cache->link);
	of_node_put(cache->dt_node);
	kfree(cache);
}

// A known node gives its existing record, which keeps its old level even on a mismatch. Otherwise
// one unified record is made, or a data and instruction pair sharing the node; if either half
// fails, the other is released and the result is null.
struct cache_record *cache_lookup_or_create(struct of_node *node, int level)
{
	struct cache_record *c = cache_find(node);
	if (c) {
		cache_warn_once(c->level != level, "cache level mismatch on lookup (got %d, expected %d)\n", c->level,
				level);
		return c;
	}
	if (of_get_property(node, "cache-unified", nullptr))
		return cache_record_new(CACHE_TYPE_UNIFIED, level, node);
	struct cache_record *d = cache_record_new(CACHE_TYPE_DATA, level, node);
	struct cache_record *i = cache_record_new(CACHE_TYPE_INSTRUCTION, level, node);
	if (!d || !i) {
		if (d)
			cache_record_release(d);
		if (i)
			cache_record_release(i);
		return nullptr;
	}
	d->next_in_chain = i;
	return d;
}

void cpu_cache_info_online(unsigned int cpu)
{
	struct of_node *cpu_node = of_get_cpu_node((int)cpu, nullptr);
	if (cache_warn_once(!cpu_node, "no OF node found for CPU %i\n", cpu))
		return;
	struct cache_record *chain = cache_chain_build(cpu_node);
	// The records hold node references of their own, so the lookup's can go, whether or not a
	// chain was built.
	of_node_put(cpu_node);
	if (!chain)
		return;
	for (struct cache_record *c = chain; c; c = c->next_in_chain) {
		cache_warn_once(cpumask_test_cpu(cpu, &c->shared_cpu_map), "CPU %i already accounted in %s(%s)\n", cpu,
				c->dt_node->full_name, cache_type_name(c));
		// The map is filled in its first word only; shifting a 32-bit word by 32 or more would be
		// undefined.
		if (cpu < 32)
			c->shared_cpu_map.bits[0] |= 1ul << cpu;
	}
	cache_dir_create(cpu, chain);
}

// `hcpu` is the processor number itself cast to a pointer, not an address. Failures while building
// the records are not reported to the notifier chain.
int cacheinfo_cpu_notify(struct notifier *, unsigned long action, void *hcpu)
{
	if (action == CPU_ONLINE || action == (CPU_ONLINE | CPU_TASKS_FROZEN))
		cpu_cache_info_online((unsigned int)(unsigned long)hcpu);
	return NOTIFY_OK;
}
}
