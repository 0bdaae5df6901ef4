// The SoC services over small trees: the bus frequency and register base
// read from the "soc" node, the PHY kinds, and the USB platform devices
// published from the controller nodes.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#undef __always_inline
#include "../../arch/powerpc/sysdev/fsl_soc.h"
#include <asm/board_cpld.h>
#include <orvane/mtd/physmap.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/platform_device.h>
#include <orvane/ioport.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include "live_tree.h"
#include "fake_printk.h"

// The interrupt layer of these programs' trees: controller "pic" has a
// host that maps hardware number n to 100 + n; others resolve nothing.
namespace {
// The null test comes first because strcmp would read through a null node. A null controller
// therefore counts as unresolved in the functions below.
bool is_pic(const struct of_node *ctrl) { return ctrl && strcmp(ctrl->name, "pic") == 0; }
} // namespace
extern "C" struct irq_host *irq_find_host(struct of_node *ctrl)
{
	// Its address serves as a non-null handle; nothing in this program reads the byte.
	static char host;
	return is_pic(ctrl) ? (struct irq_host *)&host : nullptr;
}
extern "C" unsigned int irq_create_of_mapping(struct of_node *ctrl, const u32 *cells, unsigned int count)
{
	// Count is tested before cells is read, so an empty specifier gives 0, meaning no mapping. A
	// first cell of 5 gives 105.
	return is_pic(ctrl) && count ? 100 + cells[0] : 0;
}
extern "C" void irq_dispose_mapping(unsigned int) {}

namespace {

using tree = live_tree;

// The platform device of that name, referenced, or null.
platform_device *find_pdev(const char *name)
{
	// The reference taken by the lookup passes to the caller, which drops it with put_device. A
	// miss is returned as null before any conversion.
	device *d = bus_find_device_by_name(&platform_bus_type, nullptr, name);
	return d ? to_platform_device(d) : nullptr;
}

// Splices dr_props into the second controller only, so the first stays the same in each test. The
// text must be whole properties with their semicolons; an empty string leaves that node without
// dr_mode.
std::string usb_tree(const char *dr_props)
{
	return std::string(R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	soc@e0000000 {
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xe0000000 0x100000>;
		usb@22000 {
			compatible = "fsl-usb2-mph";
			reg = <0x22000 0x1000>;
			port1;
			phy_type = "ULPI";
		};
		usb@23000 {
			compatible = "fsl-usb2-dr";
			reg = <0x23000 0x1000>;
			)") + dr_props + R"(
		};
	};
};)";
}

} // namespace

// One tree serves both caches, which fill once per boot.
TEST(fsl_soc, frequency_falls_back_to_bus_frequency_and_base_reads_the_parent_cells)
{
	// A clock-frequency of zero must count as absent for bus-frequency to be used. The ranges
	// entry is one child cell, two parent cells and a size, so the base is 0xf << 32 plus
	// 0xe0000000.
	tree t(R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <1>;
	soc@fe0000000 {
		device_type = "soc";
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xf 0xe0000000 0x100000>;
		clock-frequency = <0>;
		bus-frequency = <400000000>;
	};
};)");
	EXPECT_EQ(fsl_get_sys_freq(), 400000000u);
	EXPECT_EQ(get_immrbase(), 0xfe0000000ull) << "parent address after one child cell";
	// With no tree left a second look-up would find no "soc" node, so equal answers can come only
	// from the caches.
	allnodes = nullptr; // cached: the tree is no longer read
	EXPECT_EQ(fsl_get_sys_freq(), 400000000u);
	EXPECT_EQ(get_immrbase(), 0xfe0000000ull);
}

TEST(fsl_soc, phy_kinds_ignore_case)
{
	// Case is folded but punctuation is not: "Utmi_Wide" matches while "utmi-wide" gives no kind.
	// Null and empty strings give the same answer as an unknown one.
	struct {
		const char *s;
		fsl_usb2_phy_modes kind;
	} cases[] = {{nullptr, FSL_USB2_PHY_NONE}, {"ulpi", FSL_USB2_PHY_ULPI},       {"UTMI", FSL_USB2_PHY_UTMI},
		     {"Utmi_Wide", FSL_USB2_PHY_UTMI_WIDE}, {"serial", FSL_USB2_PHY_SERIAL}, {"utmi-wide", FSL_USB2_PHY_NONE},
		     {"", FSL_USB2_PHY_NONE}};
	for (auto &c : cases)
		EXPECT_EQ(usb_phy_kind(c.s), c.kind) << (c.s ? c.s : "(null)");
}

TEST(fsl_soc, usb_controllers_become_devices_with_their_data)
{
	tree t(usb_tree("dr_mode = \"otg\"; phy_type = \"utmi_wide\";"));
	ASSERT_EQ(fsl_usb_devices_publish(), 0);

	platform_device *mph = find_pdev("fsl-ehci.0");
	ASSERT_NE(mph, nullptr);
	auto *d = (fsl_usb2_platform_data *)mph->dev.platform_data;
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->operating_mode, FSL_USB2_MPH_HOST);
	// The first node carries port1 alone, so no other port bit may be set.
	EXPECT_EQ(d->port_enables, FSL_USB2_PORT1_ENABLED);
	EXPECT_EQ(d->phy_mode, FSL_USB2_PHY_ULPI);
	EXPECT_EQ(d->flags, FSL_USB2_BIG_ENDIAN_FLAG);
	ASSERT_EQ(mph->num_resources, 2u);
	// The node's 0x22000 is moved by the parent's ranges to 0xe0022000. The end is inclusive: a
	// size of 0x1000 ends at 0xe0022fff.
	EXPECT_EQ(mph->resource[0].start, 0xe0022000ull);
	EXPECT_EQ(mph->resource[0].end, 0xe0022fffull);
	ASSERT_NE(mph->dev.dma_mask, nullptr);
	EXPECT_EQ(*mph->dev.dma_mask, 0xffffffffull);

	// Both devices carry number 1 because they come from the same node, the second controller; the
	// first took number 0.
	platform_device *host = find_pdev("fsl-ehci.1"), *udc = find_pdev("fsl-usb2-udc.1");
	ASSERT_NE(host, nullptr) << "OTG makes both devices";
	ASSERT_NE(udc, nullptr);
	for (platform_device *p : {host, udc}) {
		auto *pd = (fsl_usb2_platform_data *)p->dev.platform_data;
		ASSERT_NE(pd, nullptr);
		EXPECT_EQ(pd->operating_mode, FSL_USB2_DR_OTG);
		EXPECT_EQ(pd->phy_mode, FSL_USB2_PHY_UTMI_WIDE);
		EXPECT_EQ(p->resource[0].start, 0xe0023000ull);
	}
	// The look-up reference goes first, while the registration still holds the device.
	// Unregistering frees the names, which the next test publishes again.
	for (platform_device *p : {mph, host, udc}) {
		put_device(&p->dev);
		platform_device_unregister(p);
	}
}

TEST(fsl_soc, dual_role_modes_are_compared_exactly)
{
	// A missing dr_mode means host, and a wrong-case value is an error, unlike the PHY kinds. A
	// disabled node is skipped with success. The mode is not compared where dev is null.
	struct {
		const char *props;
		int ret;
		const char *dev; // the dual-role device made, if any
		fsl_usb2_operating_modes mode;
	} cases[] = {
		{"", 0, "fsl-ehci.1", FSL_USB2_DR_HOST},
		{"dr_mode = \"peripheral\";", 0, "fsl-usb2-udc.1", FSL_USB2_DR_DEVICE},
		{"dr_mode = \"OTG\";", -EINVAL, nullptr, FSL_USB2_DR_HOST},
		{"dr_mode = \"otg\"; status = \"disabled\";", 0, nullptr, FSL_USB2_DR_HOST},
	};
	for (auto &c : cases) {
		tree t(usb_tree(c.props));
		EXPECT_EQ(fsl_usb_devices_publish(), c.ret) << c.props;
		platform_device *p = c.dev ? find_pdev(c.dev) : nullptr;
		if (c.dev) {
			ASSERT_NE(p, nullptr) << c.props;
			EXPECT_EQ(((fsl_usb2_platform_data *)p->dev.platform_data)->operating_mode, c.mode);
			put_device(&p->dev);
		}
		// Clears the bus for the next row and checks what was left on it. Where no dual-role
		// device is expected, fsl-ehci.0 may still exist, even when publishing returned an error.
		for (const char *name : {"fsl-ehci.0", "fsl-ehci.1", "fsl-usb2-udc.1"}) {
			platform_device *q = find_pdev(name);
			if (!q)
				continue;
			EXPECT_TRUE(c.dev || strcmp(name, "fsl-ehci.0") == 0) << c.props << ": " << name;
			put_device(&q->dev);
			platform_device_unregister(q);
		}
	}
}

namespace {

// The six partitions tile the 16 MB chip; only the running boot ROM is read-only.
void expect_board_table(const physmap_platform_data *d)
{
	// The count is asserted before parts[5] is touched. A failed ASSERT leaves only this helper;
	// the calling test goes on.
	ASSERT_EQ(d->nr_parts, 6u);
	u64 end = 0;
	for (unsigned i = 0; i < d->nr_parts; i++) {
		// Gaps and overlaps both fail here. Crashdump ends at 0xa00000, so the next partition must
		// start exactly there.
		EXPECT_EQ(d->parts[i].offset, end) << d->parts[i].name << ": partitions tile the chip";
		end = d->parts[i].offset + d->parts[i].size;
		// mask_flags names the flags taken away from a partition, so MTD_WRITEABLE here makes it
		// read-only.
		EXPECT_EQ(d->parts[i].mask_flags, i == 5 ? MTD_WRITEABLE : 0u) << d->parts[i].name;
	}
	EXPECT_EQ(end, 0x1000000ull);
	EXPECT_STREQ(d->parts[0].name, "Crashdump");
	EXPECT_STREQ(d->parts[5].name, "Running Boot Rom");
}

// The parts text follows the status property because device tree source wants a node's properties
// before its children. An empty string gives a flash node with no partitions.
std::string flash_tree(const char *status, const char *parts)
{
	return std::string(R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	platform@f00000000 {
		compatible = "simple-bus";
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xf 0x0 0x8000000>;
		flash@0 {
			compatible = "cfi-flash";
			reg = <0x0 0x1000000>;
			bank-width = <2>;
			#address-cells = <1>;
			#size-cells = <1>;
			status = ")") + status + "\";\n" + parts + "\t\t};\n\t};\n};\n";
}

// The layout meets the same checks as the board's own table: 0xe20000 + 0x1e0000 is 0x1000000, the
// chip's end. The read-only property on p5 has to become the MTD_WRITEABLE mask.
const char six_parts[] = R"(
			p0@0 { label = "Crashdump"; reg = <0x0 0xa00000>; };
			p1@a00000 { label = "Tally Data"; reg = <0xa00000 0x200000>; };
			p2@c00000 { label = "NVRAM Backup"; reg = <0xc00000 0x20000>; };
			p3@c20000 { label = "Upgrade Boot Rom"; reg = <0xc20000 0x1e0000>; };
			p4@e00000 { label = "NVRAM"; reg = <0xe00000 0x20000>; };
			p5@e20000 { label = "Running Boot Rom"; reg = <0xe20000 0x1e0000>; read-only; };

)";

} // namespace

TEST(board_flash, without_a_flash_node_the_real_boards_window_and_table_are_used)
{
	tree t("/dts-v1/;\n/ { #address-cells = <1>; #size-cells = <1>; };\n");
	ASSERT_EQ(board_flash_init(), 0);
	EXPECT_EQ(physmap_flash_resource.start, 0xFF000000ull);
	EXPECT_EQ(physmap_flash_resource.end, 0xFFFFFFFFull);
	EXPECT_EQ(physmap_flash_resource.flags & IORESOURCE_MEM, IORESOURCE_MEM);
	EXPECT_EQ(physmap_flash_data.width, 2u);
	// The board's set_vpp belongs to the built-in window; with a flash node the hook is null.
	EXPECT_EQ(physmap_flash_data.set_vpp, board_flash_set_vpp);
	expect_board_table(&physmap_flash_data);
}

TEST(board_flash, a_flash_node_gives_the_window_and_the_partitions)
{
	struct tcase {
		const char *status;
		const char *parts;
		bool window;
	};
	const tcase cases[] = {
		{"okay", six_parts, true},
		{"okay", "", true}, // no children: the board's table
		{"disabled", six_parts, false},
	};
	for (const auto &c : cases) {
		tree t(flash_tree(c.status, c.parts));
		ASSERT_EQ(board_flash_init(), 0);
		if (!c.window) {
			// A disabled flash is no error: init returns 0 and the resource just lacks its memory
			// flag. This row runs last, so it also shows that the window left by the earlier rows
			// is withdrawn.
			EXPECT_EQ(physmap_flash_resource.flags & IORESOURCE_MEM, 0u) << c.status;
			continue;
		}
		EXPECT_EQ(physmap_flash_resource.start, 0xF00000000ull);
		// The bus maps 0 to 0xf00000000, and a size of 0x1000000 makes 0xf00ffffff the inclusive
		// end.
		EXPECT_EQ(physmap_flash_resource.end, 0xF00FFFFFFull);
		EXPECT_EQ(physmap_flash_data.width, 2u);
		EXPECT_EQ(physmap_flash_data.set_vpp, nullptr);
		expect_board_table(&physmap_flash_data);
	}
}

TEST(board_flash, a_partition_past_the_window_falls_back_to_the_board_table)
{
	// The partition is 0x2000000 long in a window of 0x1000000, so it starts inside and ends
	// outside.
	tree t(flash_tree("okay", R"(
			p0@0 { label = "big"; reg = <0x0 0x2000000>; };
)"));
	fake_printk_clear();
	ASSERT_EQ(board_flash_init(), 0);
	EXPECT_NE(strstr(fake_printk_log, "partition 0 outside the window"), nullptr);
	expect_board_table(&physmap_flash_data);
}
