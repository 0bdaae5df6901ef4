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

// The interrupt layer of these programs' trees: controller "pic" has a
// host that maps hardware number n to 100 + n; others resolve nothing.
namespace {
bool is_pic(const struct of_node *ctrl) { return ctrl && strcmp(ctrl->name, "pic") == 0; }
} // namespace
extern "C" struct irq_host *irq_find_host(struct of_node *ctrl)
{
	static char host;
	return is_pic(ctrl) ? (struct irq_host *)&host : nullptr;
}
extern "C" unsigned int irq_create_of_mapping(struct of_node *ctrl, const u32 *cells, unsigned int count)
{
	return is_pic(ctrl) && count ? 100 + cells[0] : 0;
}
extern "C" void irq_dispose_mapping(unsigned int) {}

namespace {

using tree = live_tree;

// The platform device of that name, referenced, or null.
platform_device *find_pdev(const char *name)
{
	device *d = bus_find_device_by_name(&platform_bus_type, nullptr, name);
	return d ? to_platform_device(d) : nullptr;
}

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
	allnodes = nullptr; // cached: the tree is no longer read
	EXPECT_EQ(fsl_get_sys_freq(), 400000000u);
	EXPECT_EQ(get_immrbase(), 0xfe0000000ull);
}

TEST(fsl_soc, phy_kinds_ignore_case)
{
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
	EXPECT_EQ(d->port_enables, FSL_USB2_PORT1_ENABLED);
	EXPECT_EQ(d->phy_mode, FSL_USB2_PHY_ULPI);
	EXPECT_EQ(d->flags, FSL_USB2_BIG_ENDIAN_FLAG);
	ASSERT_EQ(mph->num_resources, 2u);
	EXPECT_EQ(mph->resource[0].start, 0xe0022000ull);
	EXPECT_EQ(mph->resource[0].end, 0xe0022fffull);
	ASSERT_NE(mph->dev.dma_mask, nullptr);
	EXPECT_EQ(*mph->dev.dma_mask, 0xffffffffull);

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
	for (platform_device *p : {mph, host, udc}) {
		put_device(&p->dev);
		platform_device_unregister(p);
	}
}

TEST(fsl_soc, dual_role_modes_are_compared_exactly)
{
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

TEST(board_flash, the_boot_flash_is_published_with_its_partitions)
{
	ASSERT_EQ(board_flash_init(), 0);
	platform_device *p = find_pdev("physmap-flash.0");
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(p->num_resources, 1u);
	EXPECT_EQ(p->resource[0].start, 0xFF000000ull);
	EXPECT_EQ(p->resource[0].end, 0xFFFFFFFFull);
	auto *d = (const physmap_flash_data *)p->dev.platform_data;
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->width, 2u);
	EXPECT_EQ(d->set_vpp, board_flash_set_vpp);
	ASSERT_EQ(d->nr_parts, 6u);
	u64 end = 0;
	for (unsigned i = 0; i < d->nr_parts; i++) {
		EXPECT_EQ(d->parts[i].offset, end) << d->parts[i].name << ": partitions tile the chip";
		end = d->parts[i].offset + d->parts[i].size;
		EXPECT_EQ(d->parts[i].mask_flags, i == 5 ? MTD_WRITEABLE : 0u) << d->parts[i].name;
	}
	EXPECT_EQ(end, 0x1000000ull);
	EXPECT_STREQ(d->parts[5].name, "Running Boot Rom");
	put_device(&p->dev);
	platform_device_unregister(p);
}
