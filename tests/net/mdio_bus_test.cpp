// The SoC MDIO bus driver over a register buffer that plays the SoC's
// register space: polled reads and writes with their time-outs and
// counters, the bus reset, the bus name, and the probe's register block,
// TBI address and failures, from small trees.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#include "fake_printk.h"
#include "phy_model.h"
#undef __always_inline
#include "../../drivers/net/fsl_pq_mdio.h"
#include <orvane/phy.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_platform.h>
#include <orvane/platform_device.h>
#include <orvane/byteorder.h>
#include <orvane/mutex.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

// Runs the MDIO driver against a plain byte buffer, which the ioremap fake presents as the SoC's
// registers. A test either calls the local read and write functions on a bare soc_regs, or builds
// an mdio_board from tree text, probes a node and looks at registers, bus and counters. The buffer
// does not react by itself: a busy flag or read data stays as set until something writes it. The
// driver's counters and its last-bus pointer are globals that outlive a test, so tests compare
// with saved values.
extern "C" void *fake_ioremap_base;
extern "C" uint64_t fake_ioremap_phys;
extern "C" uint64_t fake_ioremap_last;
extern "C" unsigned long fake_ioremap_last_size;
extern "C" unsigned fake_iounmap_count;

namespace {

// The block runs from 0xffe00000 to the top of the 32-bit space, and its size covers the highest
// offset the tests read, 0xb0030.
constexpr u64 SOC_PHYS = 0xffe00000;
constexpr unsigned SOC_SIZE = 0x100000;

// Offsets in the SoC block of the management registers of the controller
// at ctrl.
constexpr unsigned MIIMCFG = 0x520, MIIMCOM = 0x524, MIIMADD = 0x528, MIIMCON = 0x52c, MIIMSTAT = 0x530,
		   MIIMIND = 0x534, TBIPA = 0x030;

// Keeps registers as big-endian bytes, so the values read the same on a host of either byte order.
// Offsets are not checked against the buffer's size.
struct soc_regs {
	std::vector<u8> mem = std::vector<u8>(SOC_SIZE);
	u32 rd(unsigned off) const { return get_unaligned_be32(mem.data() + off); }
	void wr(unsigned off, u32 v) { put_unaligned_be32(v, mem.data() + off); }
	// The driver's structure starts at MIIMCFG, not at the controller block: for ctrl 0x24000 the
	// pointer is at offset 0x24520.
	struct fsl_pq_mdio *mdio(unsigned ctrl) { return (struct fsl_pq_mdio *)(mem.data() + ctrl + MIIMCFG); }
};

// The SoC bus with the given nodes, published on the platform bus; the
// management registers answer from the buffer.
struct mdio_board {
	soc_regs soc;
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	unsigned unmaps_before = fake_iounmap_count;

	// With miimstat at its default of all ones a PHY identifier read looks like an empty address,
	// so a TBI search succeeds at once.
	explicit mdio_board(const std::string &nodes, u32 miimstat = 0xffff)
		: blob(dtb_from_source(R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	soc@ffe00000 {
		compatible = "simple-bus";
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xffe00000 0x100000>;
)" + nodes + R"(
	};
};)"))
	{
		phy_layer_once();
		// The ioremap fake must point at this board's buffer before a probe maps anything.
		fake_ioremap_base = soc.mem.data();
		fake_ioremap_phys = SOC_PHYS;
		// The same read data answers for any PHY address and register, because the buffer does not
		// look at MIIMADD.
		for (unsigned ctrl : {0x24000u, 0x25000u, 0x26000u, 0x27000u})
			soc.wr(ctrl + MIIMSTAT, miimstat);
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		// Node lookups start from this global, so it is set before the platform bus is walked.
		allnodes = head;
		static const of_match_entry buses[] = {{"", "", "simple-bus", nullptr}, {"", "", "", nullptr}};
		EXPECT_EQ(of_platform_bus_probe(nullptr, buses, nullptr), 0);
		// Drops what the set-up printed, so log() shows just what the test caused.
		fake_printk_clear();
	}
	~mdio_board()
	{
		// The nodes are gathered first and then walked backwards. The list has parents before
		// children, so a child device is unregistered before the bus device above it.
		std::vector<of_node *> nodes;
		for (of_node *np = allnodes; np; np = np->allnext)
			nodes.push_back(np);
		for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
			platform_device *dev = of_find_device_by_node(*it);
			if (dev) {
				// Driver data without a bound driver means the test called probe directly.
				// Unregistering such a device would not run remove, so it is called here; a bound
				// device is left to the driver core.
				if (dev_get_drvdata(&dev->dev) && !dev->dev.driver)
					fsl_pq_mdio_driver.remove(dev); // probed by hand
				of_device_unregister(dev);
				of_dev_put(dev);
			}
		}
		// Cleared before the tree is freed, so that no later lookup walks freed nodes.
		allnodes = nullptr;
		kfree(head);
		fake_ioremap_base = nullptr;
	}
	of_node *node(const char *name)
	{
		of_node *np = of_find_node_by_path((std::string("/soc@ffe00000/") + name).c_str());
		EXPECT_NE(np, nullptr) << name;
		// The reference is dropped at once; the pointer stays good because the board keeps the
		// tree until its destructor.
		of_node_put(np);
		return np;
	}
	platform_device *dev(const char *name)
	{
		platform_device *d = of_find_device_by_node(node(name));
		EXPECT_NE(d, nullptr) << name;
		of_dev_put(d);
		return d;
	}
	// The probe's answer for the node, called as the bus would.
	int probe(const char *name) { return fsl_pq_mdio_driver.probe(dev(name)); }
	// Null when the probe failed, has not run, or was undone by remove.
	struct mii_bus *bus(const char *name) { return (struct mii_bus *)dev_get_drvdata(&dev(name)->dev); }
	std::string log() const { return std::string(fake_printk_log, fake_printk_len); }
};

TEST(fsl_pq_mdio, read_and_write_cycles)
{
	soc_regs soc;
	struct fsl_pq_mdio *regs = soc.mdio(0);
	// The high half is there to show that a read returns 16 bits: 0xabcd1234 gives 0x1234.
	soc.wr(MIIMSTAT, 0xabcd1234);
	soc.wr(MIIMCOM, 0x55);
	vesk_mii_rdtime = vesk_mii_wrtime = 0;
	EXPECT_EQ(fsl_pq_local_mdio_read(regs, 0x1f, 3), 0x1234);
	// The PHY address goes in the high byte and the register in the low one: 0x1f and 3 make
	// 0x1f03.
	EXPECT_EQ(soc.rd(MIIMADD), 0x1f03u);
	EXPECT_EQ(soc.rd(MIIMCOM), MIIMCOM_READ_CYCLE);
	EXPECT_EQ(vesk_mii_rdtime, 100000u) << "no poll found it busy";

	EXPECT_EQ(fsl_pq_local_mdio_write(regs, 2, 0x11, 0xbeef), 0);
	EXPECT_EQ(soc.rd(MIIMADD), 0x0211u);
	EXPECT_EQ(soc.rd(MIIMCON), 0xbeefu);
	EXPECT_EQ(vesk_mii_wrtime, 100000u);

	// Read data not yet valid holds up a read but not a write.
	soc.wr(MIIMIND, MIIMIND_NOTVALID);
	// Saved because the counters keep growing from test to test.
	u32 rderr = vesk_mii_rderr, wrerr = vesk_mii_wrerr;
	EXPECT_EQ(fsl_pq_local_mdio_write(regs, 2, 0, 0x8000), 0);
	EXPECT_EQ(fsl_pq_local_mdio_read(regs, 2, 0), -EAGAIN);
	EXPECT_EQ(vesk_mii_rderr, rderr + 1);
	EXPECT_EQ(vesk_mii_wrerr, wrerr);
}

TEST(fsl_pq_mdio, a_stuck_interface_times_out_quietly_unless_asked)
{
	soc_regs soc;
	struct fsl_pq_mdio *regs = soc.mdio(0);
	soc.wr(MIIMIND, MIIMIND_BUSY);
	vesk_mii_dbg = 0;
	// 77 is a marker no completed cycle would leave, so it shows whether a time-out touches the
	// times.
	vesk_mii_rdtime = vesk_mii_wrtime = 77;
	u32 rderr = vesk_mii_rderr, wrerr = vesk_mii_wrerr;
	unsigned printed = fake_printk_count, dumps = fake_dump_stack_count;
	EXPECT_EQ(fsl_pq_local_mdio_read(regs, 1, 2), -EAGAIN);
	EXPECT_EQ(vesk_mii_rderr, rderr + 1);
	EXPECT_EQ(fsl_pq_local_mdio_write(regs, 1, 4, 0x1e1), -EAGAIN);
	EXPECT_EQ(vesk_mii_wrerr, wrerr + 1);
	EXPECT_EQ(fake_printk_count, printed) << "vesk_mii_dbg 0: nothing printed";
	EXPECT_EQ(fake_dump_stack_count, dumps);
	EXPECT_EQ(vesk_mii_rdtime, 77u) << "only a completed cycle sets the time";
	EXPECT_EQ(vesk_mii_wrtime, 77u);

	vesk_mii_dbg = 1;
	fake_printk_clear();
	EXPECT_EQ(fsl_pq_local_mdio_read(regs, 0x1f, 0x1b), -EAGAIN);
	EXPECT_EQ(fsl_pq_local_mdio_write(regs, 3, 0x16, 2), -EAGAIN);
	// Switched off before the checks, so that later tests do not print lockup messages.
	vesk_mii_dbg = 0;
	char want[128];
	// The message shows the register pointer cut to 32 bits, and the expected text is cut the same
	// way.
	snprintf(want, sizeof(want), "fsl_pq_local_mdio_read lockup(bus %x, phyid 1f, regnum 1b)\n",
		 (unsigned)(uintptr_t)regs);
	std::string log(fake_printk_log, fake_printk_len);
	EXPECT_NE(log.find(want), std::string::npos) << log;
	snprintf(want, sizeof(want), "fsl_pq_local_mdio_write lockup(bus %x, phyid 3, regnum 16)\n",
		 (unsigned)(uintptr_t)regs);
	EXPECT_NE(log.find(want), std::string::npos) << log;
	EXPECT_EQ(fake_dump_stack_count, dumps + 2);
	EXPECT_EQ(vesk_mii_rderr, rderr + 2);
	EXPECT_EQ(vesk_mii_wrerr, wrerr + 2);
}

TEST(fsl_pq_mdio, bus_names_from_the_translated_address)
{
	// The first node's 0x24520 goes through the bus ranges to 0xffe24520. The second has no reg,
	// so there is no address to translate.
	mdio_board b(R"(
		mdio@24520 { compatible = "fsl,gianfar-mdio"; reg = <0x24520 0x20>; };
		mdio { compatible = "fsl,gianfar-mdio"; };
		a-longer-name@25520 { reg = <0x25520 0x20>; };
	)");
	// The eight bytes past the bus id keep their 'x' unless the name overruns its size.
	char name[MII_BUS_ID_SIZE + 8];
	memset(name, 'x', sizeof(name));
	fsl_pq_mdio_bus_name(name, b.node("mdio@24520"));
	EXPECT_STREQ(name, "mdio@ffe24520");
	fsl_pq_mdio_bus_name(name, b.node("mdio"));
	EXPECT_STREQ(name, "mdio@fffffffffff") << "all ones, cut to 16 characters";
	memset(name, 'x', sizeof(name));
	fsl_pq_mdio_bus_name(name, b.node("a-longer-name@25520"));
	// The full name would be a-longer-name@ffe25520; the first 16 characters are kept.
	EXPECT_STREQ(name, "a-longer-name@ff");
	EXPECT_EQ(name[MII_BUS_ID_SIZE], 'x') << "nothing past the bus id";
}

TEST(fsl_pq_mdio, probe_of_an_mdio_node_inside_a_controller_block)
{
	// Every address answers with an identifier: a search would fail, so
	// the tree's TBI address is taken without one.
	mdio_board b(R"(
		mdio@24520 {
			#address-cells = <1>;
			#size-cells = <0>;
			compatible = "fsl,gianfar-mdio";
			reg = <0x24520 0x20>;
			tbi-phy@1f { device_type = "tbi-phy"; reg = <0x1f>; };
		};
	)", 0x0141);
	ASSERT_EQ(b.probe("mdio@24520"), 0) << b.log();
	struct mii_bus *bus = b.bus("mdio@24520");
	ASSERT_NE(bus, nullptr);
	EXPECT_EQ(fake_ioremap_last, 0xffe24520u);
	EXPECT_EQ(fake_ioremap_last_size, 0x20u);
	EXPECT_STREQ(bus->name, "Freescale PowerQUICC MII Bus");
	EXPECT_STREQ(bus->id, "mdio@ffe24520");
	EXPECT_EQ(bus->parent, &b.dev("mdio@24520")->dev);
	EXPECT_NE(bus->irq, nullptr);
	// TBIPA is at 0x24030, which is 0x4f0 below the start of the mapped range at 0x24520, so the
	// driver reaches it from the controller block around the node.
	EXPECT_EQ(b.soc.rd(0x24000 + TBIPA), 0x1fu);
	EXPECT_EQ(b.soc.rd(0x24000 + MIIMCFG), MIIMCFG_INIT_VALUE) << "the bus was reset through MIIMCFG at the range";
	// vesk_mdio_read and vesk_mdio_write take no bus and use this one, which is why they answer
	// -ENODEV after the removal below.
	EXPECT_EQ(fsl_pq_mdio_last_bus, bus);

	// The bus methods and the direct calls use the same registers.
	EXPECT_EQ(bus->read(bus, 4, 2), 0x0141);
	EXPECT_EQ(b.soc.rd(0x24000 + MIIMADD), 0x0402u);
	EXPECT_EQ(bus->write(bus, 4, 9, 0x300), 0);
	EXPECT_EQ(b.soc.rd(0x24000 + MIIMCON), 0x300u);
	EXPECT_EQ(vesk_mdio_read(6, 3), 0x0141);
	EXPECT_EQ(b.soc.rd(0x24000 + MIIMADD), 0x0603u);
	EXPECT_EQ(vesk_mdio_write(6, 0, 0x8000), 0);
	EXPECT_EQ(b.soc.rd(0x24000 + MIIMCON), 0x8000u);

	// A stuck interface fails the reset.
	b.soc.wr(0x24000 + MIIMIND, MIIMIND_BUSY);
	EXPECT_EQ(bus->reset(bus), -EBUSY);
	EXPECT_NE(b.log().find("<3>Freescale PowerQUICC MII Bus: The MII Bus is stuck!\n"), std::string::npos) << b.log();
	b.soc.wr(0x24000 + MIIMIND, 0);
	EXPECT_EQ(bus->reset(bus), 0);

	unsigned unmaps = fake_iounmap_count;
	EXPECT_EQ(fsl_pq_mdio_driver.remove(b.dev("mdio@24520")), 0);
	EXPECT_EQ(fake_iounmap_count, unmaps + 1);
	// Cleared driver data also keeps the board's destructor from removing the bus a second time.
	EXPECT_EQ(dev_get_drvdata(&b.dev("mdio@24520")->dev), nullptr);
	EXPECT_EQ(fsl_pq_mdio_last_bus, nullptr);
	EXPECT_EQ(vesk_mdio_read(6, 3), -ENODEV) << "no bus left to reach";
	EXPECT_EQ(vesk_mdio_write(6, 0, 0), -ENODEV);
}

TEST(fsl_pq_mdio, tbi_address_search)
{
	struct search_case {
		const char *what;
		const char *child;
		u32 miimstat;
		u32 miimind;
		int probe;
		u32 tbipa;
	};
	// An address counts as free when its identifier reads as all ones. With 0x0141 everywhere the
	// search runs out, 0 is left in TBIPA and the probe gives -EBUSY.
	const search_case cases[] = {
		{"no PHY anywhere: the first address tried", "", 0xffff, 0, 0, 32},
		{"a tree address of -1 asks for the search", "tbi-phy@0 { device_type = \"tbi-phy\"; reg = <0xffffffff>; };",
		 0xffff, 0, 0, 32},
		{"without reg the search is made", "tbi-phy@0 { device_type = \"tbi-phy\"; };", 0xffff, 0, 0, 32},
		{"another type is no TBI node", "phy@5 { device_type = \"ethernet-phy\"; reg = <5>; };", 0xffff, 0, 0, 32},
		{"every address answers", "", 0x0141, 0, -EBUSY, 0},
		{"a failed read gives all ones", "", 0xffff, MIIMIND_BUSY, 0, 0xffffffff},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		mdio_board b(std::string("mdio@24520 { #address-cells = <1>; #size-cells = <0>; "
					 "compatible = \"fsl,gianfar-mdio\"; reg = <0x24520 0x20>; ") +
				     c.child + " };",
			     c.miimstat);
		b.soc.wr(0x24000 + MIIMIND, c.miimind);
		// A marker value, so that even the 0 of the failing case is shown to have been written by
		// the probe.
		b.soc.wr(0x24000 + TBIPA, 0x5a5a);
		u32 rderr = vesk_mii_rderr;
		unsigned unmaps = fake_iounmap_count;
		// In the busy case the probe still succeeds: the failed read ends the search as if a free
		// address were found, and TBIPA gets 0xffffffff.
		EXPECT_EQ(b.probe("mdio@24520"), c.probe) << b.log();
		EXPECT_EQ(b.soc.rd(0x24000 + TBIPA), c.tbipa);
		if (c.probe) {
			EXPECT_EQ(b.bus("mdio@24520"), nullptr);
			EXPECT_EQ(fake_iounmap_count, unmaps + 1) << "the failed probe unmaps";
		}
		// A single new error means that no second address was tried after the time-out.
		if (c.miimind)
			EXPECT_EQ(vesk_mii_rderr, rderr + 1) << "the search ends at the first failed read";
	}
}

TEST(fsl_pq_mdio, probe_register_blocks_by_compatible)
{
	mdio_board b(R"(
		mdio@26000 {
			compatible = "fsl,etsec2-mdio";
			reg = <0x26000 0x1000 0xb0030 0x4>;
			#address-cells = <1>;
			#size-cells = <0>;
			tbi-phy@11 { device_type = "tbi-phy"; reg = <0x11>; };
		};
		mdio@27000 { device_type = "mdio"; compatible = "gianfar"; reg = <0x27000 0x1000>; };
		mdio@25520 { compatible = "fsl,ucc-mdio"; reg = <0x25520 0x20>; };
		etsec2-tbi@28000 { compatible = "fsl,etsec2-tbi"; reg = <0x28000 0x1000>; };
		noreg { compatible = "fsl,gianfar-mdio"; };
	)");
	unsigned unmaps = fake_iounmap_count;
	ASSERT_EQ(b.probe("mdio@26000"), 0) << b.log();
	EXPECT_EQ(fake_iounmap_count, unmaps + 1) << "the TBIPA window is given back";
	EXPECT_EQ(b.soc.rd(0xb0030), 0x11u);
	// This node names TBIPA by its second range, so the usual place at offset 0x30 must stay
	// untouched.
	EXPECT_EQ(b.soc.rd(0x26000 + TBIPA), 0u);
	EXPECT_EQ(b.soc.rd(0x26000 + MIIMCFG), MIIMCFG_INIT_VALUE);
	EXPECT_STREQ(b.bus("mdio@26000")->id, "mdio@ffe26000");

	ASSERT_EQ(b.probe("mdio@27000"), 0) << b.log();
	// There is no TBI child here, so the search runs and takes 32, the first address tried.
	EXPECT_EQ(b.soc.rd(0x27000 + TBIPA), 32u);
	EXPECT_EQ(b.soc.rd(0x27000 + MIIMCFG), MIIMCFG_INIT_VALUE);
	EXPECT_EQ(fsl_pq_mdio_last_bus, b.bus("mdio@27000")) << "the latest bus";

	unmaps = fake_iounmap_count;
	EXPECT_EQ(b.probe("mdio@25520"), -ENODEV) << "no TBIPA for the UCC buses";
	EXPECT_EQ(b.probe("etsec2-tbi@28000"), -EINVAL) << "no second range";
	// Both failures come after the registers were mapped, so each has one mapping to give back.
	EXPECT_EQ(fake_iounmap_count, unmaps + 2);
	EXPECT_EQ(b.probe("noreg"), -EINVAL);
	EXPECT_EQ(fake_iounmap_count, unmaps + 2) << "nothing was mapped";
	EXPECT_EQ(b.bus("mdio@25520"), nullptr);
}

TEST(fsl_pq_mdio, the_platform_driver_binds_mdio_nodes_only)
{
	mdio_board b(R"(
		mdio@27000 { device_type = "mdio"; compatible = "gianfar"; reg = <0x27000 0x1000>; };
		ethernet@24000 { device_type = "network"; compatible = "gianfar"; reg = <0x24000 0x1000>; };
		mdio@25520 { compatible = "fsl,gianfar-mdio"; reg = <0x25520 0x20>; };
	)");
	// The board has already published the devices, so registering the driver probes the matching
	// ones before this returns.
	ASSERT_EQ(fsl_pq_mdio_init(), 0);
	EXPECT_STREQ(fsl_pq_mdio_driver.driver.name, "fsl-pq_mdio");
	EXPECT_NE(b.bus("mdio@27000"), nullptr);
	EXPECT_NE(b.bus("mdio@25520"), nullptr);
	// Its compatible is the same "gianfar" as that of mdio@27000; the device type tells the two
	// apart.
	EXPECT_EQ(b.bus("ethernet@24000"), nullptr) << "the Ethernet node is not an MDIO bus";
	// Unregistered inside the test, or the driver would also bind the nodes of later boards, which
	// are probed by hand.
	platform_driver_unregister(&fsl_pq_mdio_driver);
	EXPECT_EQ(b.bus("mdio@27000"), nullptr) << "unbinding removes the bus";
	EXPECT_EQ(fsl_pq_mdio_last_bus, nullptr);
}

} // namespace
