// The boot-time device table: "netdev=" and "ether=" entries, what a
// device takes from its entry, and the base a legacy probe is given.
#include "ndev_fixture.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/init.h>
#include <orvane/startup.h>

namespace {

int run_option(const char *name, const char *value)
{
	for (unsigned i = 0; i < boot_option_count(); i++) {
		const struct boot_option *o = boot_option_at(i);
		if (strcmp(o->name, name) == 0) {
			static char buf[128];
			strncpy(buf, value, sizeof(buf) - 1);
			return o->setup_func(buf);
		}
	}
	ADD_FAILURE() << "no option " << name;
	return 0;
}

// One program-wide table: the whole sequence is one test.
struct NetdevBootTable : NetDevTest {};
void plain_setup(struct net_device *) {}

TEST_F(NetdevBootTable, entries_by_name_until_the_eight_slots_are_full)
{
	EXPECT_EQ(run_option("netdev=", "5,0x300,0,0,eth1"), 1);
	struct net_device *dev = alloc_netdev(0, "eth1", plain_setup);
	EXPECT_EQ(netdev_boot_setup_check(dev), 1);
	EXPECT_EQ(dev->irq, 5u);
	EXPECT_EQ(dev->base_addr, 0x300u);
	EXPECT_EQ(dev->mem_start, 0u);
	EXPECT_EQ(dev->mem_end, 0u);

	// Missing numbers are 0; "ether=" is the same table.
	EXPECT_EQ(run_option("ether=", "9,eth2"), 1);
	EXPECT_EQ(run_option("netdev=", "1,2,0xd0000,0xd4000,tr0"), 1);
	strcpy(dev->name, "tr0");
	EXPECT_EQ(netdev_boot_setup_check(dev), 1);
	EXPECT_EQ(dev->irq, 1u);
	EXPECT_EQ(dev->base_addr, 2u);
	EXPECT_EQ(dev->mem_start, 0xd0000u);
	EXPECT_EQ(dev->mem_end, 0xd4000u);
	strcpy(dev->name, "eth2");
	EXPECT_EQ(netdev_boot_setup_check(dev), 1);
	EXPECT_EQ(dev->irq, 9u);
	EXPECT_EQ(dev->base_addr, 0u);

	// Nothing after the numbers: nothing stored.
	EXPECT_EQ(run_option("netdev=", "5,0x300"), 0);
	EXPECT_EQ(run_option("netdev=", ""), 0);

	// A name of more than 15 characters is cut.
	EXPECT_EQ(run_option("netdev=", "3,0,0,0,averyveryverylongname"), 1);
	strcpy(dev->name, "averyveryverylo");
	EXPECT_EQ(netdev_boot_setup_check(dev), 1);

	for (const char *name : {"eth4", "eth5", "eth6", "eth7"})
		EXPECT_EQ(run_option("netdev=", (std::string("7,0x280,0,0,") + name).c_str()), 1) << name;
	// The ninth is not stored: the option is left for the next consumer.
	EXPECT_EQ(run_option("netdev=", "5,0x320,0,0,eth8"), 0);
	strcpy(dev->name, "eth8");
	EXPECT_EQ(netdev_boot_setup_check(dev), 0);
	strcpy(dev->name, "eth9");
	EXPECT_EQ(netdev_boot_setup_check(dev), 0);

	// Probe bases: a table entry's, 0 for none, 1 for a device that exists.
	EXPECT_EQ(netdev_boot_base("eth", 4), 0x280ul);
	EXPECT_EQ(netdev_boot_base("eth", 3), 0ul);
	add("eth4");
	EXPECT_EQ(netdev_boot_base("eth", 4), 1ul);
	free_netdev(dev);
}

} // namespace
