// The processor's caches from the device tree: the records and their
// chain, the attribute values, and cpu0's cache directories in sysfs.
#include "../sysfs/sysfs_fixture.h"
#include <orvane/err.h>

extern "C" unsigned host_warn_count;
#include "../board/live_tree.h"
#include <cstring>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <asm/cacheinfo.h>
#include <asm/prom.h>
#include <asm/cpu_sysfs.h>
#include <asm/machdep.h>
#include <orvane/cpu.h>
#include <orvane/errno.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/slab.h>

// What the early tree scan and the board's set-up record, which this
// program does not link (as fdt_test.cpp stands in for the scan's hooks).
extern "C" {
int boot_cpuid, boot_cpuid_phys;
struct machdep_calls ppc_md;
}

namespace {

// Split level 1 on the processor's node (its instruction cache without a
// sets property), a unified, fully associative level 2 named by
// "l2-cache" (a block size, no line size), and a unified level 3 named by
// "next-level-cache".
const char *const board_tree = R"(/dts-v1/;
/ {
	cpus {
		#address-cells = <1>;
		#size-cells = <0>;
		cpu@0 {
			device_type = "cpu";
			reg = <0>;
			d-cache-size = <0x8000>;
			d-cache-line-size = <32>;
			d-cache-sets = <128>;
			i-cache-size = <0x4000>;
			i-cache-line-size = <64>;
			l2-cache = <&l2>;
		};
	};
	l2: l2 {
		device_type = "cache";
		cache-unified;
		d-cache-size = <0x80000>;
		d-cache-block-size = <64>;
		d-cache-sets = <1>;
		next-level-cache = <&l3>;
	};
	l3: l3 {
		device_type = "cache";
		cache-unified;
		d-cache-size = <0x200000>;
		d-cache-line-size = <128>;
		d-cache-sets = <1024>;
	};
};)";

// The tree made the live one; the records, which hold its nodes, go
// before it (the chains from their heads: the list has the newest first).
struct expanded {
	live_tree tree;
	explicit expanded(const char *dts) : tree(dts) {}
	~expanded()
	{
		while (!list_empty(&cache_records))
			cache_record_release(list_entry(cache_records.prev, struct cache_record, link));
	}
};

std::string show(ssize_t (*fn)(const struct cache_record *, char *), const struct cache_record *c)
{
	static char page[4096];
	ssize_t n = fn(c, page);
	return n < 0 ? "<" + std::to_string(n) + ">" : std::string(page, (size_t)n);
}

class CacheinfoTest : public SysfsTest {
protected:
	void SetUp() override
	{
		SysfsTest::SetUp();
		boot_cpuid_phys = 0;
	}
};

TEST_F(CacheinfoTest, OnlineChainsTheSplitFirstLevelThroughBothLinksIntoSysfs)
{
	expanded t(board_tree);
	static struct cpu cpu_rec;
	if (!get_cpu_sysdev(0))
		ASSERT_EQ(cpu_sysdev_register_one(&cpu_rec, 0), 0);
	cpu_cache_info_online(0);

	of_node *cpu = of_get_cpu_node(0, nullptr);
	ASSERT_NE(cpu, nullptr);
	// The processor's node again: the data record heading its pair.
	struct cache_record *c = cache_lookup_or_create(cpu, 1);
	of_node_put(cpu);
	const struct {
		const char *type, *level, *size, *line, *sets, *ways;
	} want[] = {
		{"Data\n", "1\n", "32K\n", "32\n", "128\n", "8\n"},
		// No sets property: those two files are not made.
		{"Instruction\n", "1\n", "16K\n", "64\n", "<-19>", "<-19>"},
		// One set: fully associative; the block size stands in for the line.
		{"Unified\n", "2\n", "512K\n", "64\n", "1\n", "0\n"},
		{"Unified\n", "3\n", "2048K\n", "128\n", "1024\n", "16\n"},
	};
	for (const auto &w : want) {
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(show(cache_type_show, c), w.type);
		EXPECT_EQ(show(cache_level_show, c), w.level);
		EXPECT_EQ(show(cache_size_show, c), w.size);
		EXPECT_EQ(show(cache_line_size_show, c), w.line);
		EXPECT_EQ(show(cache_nr_sets_show, c), w.sets);
		EXPECT_EQ(show(cache_ways_show, c), w.ways);
		EXPECT_EQ(show(cache_shared_cpu_map_show, c), "1\n");
		c = c->next_in_chain;
	}
	EXPECT_EQ(c, nullptr);

	const std::string dir = "devices/system/cpu/cpu0/cache/";
	const struct {
		const char *file, *text;
	} files[] = {
		{"index0/type", "Data\n"},
		{"index0/size", "32K\n"},
		{"index0/ways_of_associativity", "8\n"},
		{"index0/shared_cpu_map", "1\n"},
		{"index1/type", "Instruction\n"},
		{"index1/coherency_line_size", "64\n"},
		{"index2/level", "2\n"},
		{"index2/ways_of_associativity", "0\n"},
		{"index3/level", "3\n"},
		{"index3/number_of_sets", "1024\n"},
	};
	for (const auto &f : files)
		EXPECT_EQ(read(dir + f.file), f.text) << f.file;
	EXPECT_FALSE(exists(mnt, (dir + "index1/number_of_sets").c_str()));
	EXPECT_FALSE(exists(mnt, (dir + "index1/ways_of_associativity").c_str()));
	EXPECT_TRUE(exists(mnt, (dir + "index1/size").c_str()));
	EXPECT_FALSE(exists(mnt, (dir + "index4").c_str()));

	// A processor with no node gets nothing but a warning.
	unsigned warns = host_warn_count;
	boot_cpuid_phys = 3;
	cpu_cache_info_online(0);
	EXPECT_EQ(host_warn_count, warns + 1);
	boot_cpuid_phys = 0;
}

TEST_F(CacheinfoTest, ProcessorNodeMatchesTheBootProcessorsId)
{
	expanded t(R"(/dts-v1/;
/ {
	cpus {
		#address-cells = <1>;
		#size-cells = <0>;
		cpu@0 { device_type = "cpu"; reg = <0>; };
		cpu@4 { device_type = "cpu"; reg = <4>; };
		cpu@8 { device_type = "cpu"; reg = <8>; ibm,ppc-interrupt-server#s = <9 10>; };
	};
};)");
	const struct {
		int hw;
		const char *node;
		unsigned thread;
	} cases[] = {{0, "/cpus/cpu@0", 0}, {4, "/cpus/cpu@4", 0}, {10, "/cpus/cpu@8", 1}, {9, "/cpus/cpu@8", 0},
		     {8, nullptr, 0}};
	for (const auto &c : cases) {
		boot_cpuid_phys = c.hw;
		unsigned thread = 77;
		of_node *np = of_get_cpu_node(0, &thread);
		if (!c.node) {
			EXPECT_EQ(np, nullptr) << "the server list replaces reg";
			continue;
		}
		ASSERT_NE(np, nullptr) << c.hw;
		EXPECT_STREQ(np->full_name, c.node);
		EXPECT_EQ(thread, c.thread) << c.hw;
		of_node_put(np);
	}
}

int pmc_enables;
ssize_t attr_show(struct sysdev *, struct sysdev_attribute *, char *buf) { return sprintf(buf, "on cpu\n"); }

TEST_F(CacheinfoTest, AttributesGoOnEveryPresentProcessorAndCountersEnableOnce)
{
	static struct cpu cpu_rec;
	if (!get_cpu_sysdev(0))
		ASSERT_EQ(cpu_sysdev_register_one(&cpu_rec, 0), 0);
	static struct sysdev_attribute attr = {{"cache_test_attr", nullptr, 0444}, attr_show, nullptr};
	ASSERT_EQ(cpu_add_sysdev_attr(&attr), 0);
	EXPECT_EQ(read("devices/system/cpu/cpu0/cache_test_attr"), "on cpu\n");
	EXPECT_EQ(cpu_add_sysdev_attr(&attr), -EEXIST) << "the second time";
	cpu_remove_sysdev_attr(&attr);
	EXPECT_FALSE(exists(mnt, "devices/system/cpu/cpu0/cache_test_attr"));

	ppc_md.counters_enable = [] { pmc_enables++; };
	ppc_enable_pmcs();
	ppc_enable_pmcs();
	EXPECT_EQ(pmc_enables, 1);
	ppc_md.counters_enable = nullptr;
}

} // namespace
