// Addresses of the expanded tree carried up through every bus to the CPU,
// and interrupt specifiers resolved through parents and nexus maps.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/ioport.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

namespace {

// Holds one test's device tree: the blob, the nodes expanded from it, and the global allnodes that
// path lookups search. Because allnodes is shared, two of these must not be alive at once. The
// blob is a member, so its bytes last as long as the tree.
struct expanded {
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	explicit expanded(const char *dts) : blob(dtb_from_source(dts))
	{
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		allnodes = head;
	}
	~expanded()
	{
		// The global is cleared before the free, so no lookup after the test can start from
		// released nodes.
		allnodes = nullptr;
		kfree(head);
	}
	// The node comes back with a reference the caller drops with of_node_put. A missing path is
	// recorded as a failure but still returns null.
	of_node *path(const std::string &p)
	{
		of_node *np = of_find_node_by_path(p.c_str());
		EXPECT_NE(np, nullptr) << p;
		return np;
	}
};

// An entry in ranges is child address, parent address, size, with the parent part sized by the bus
// above. On bus@f00000000 that is 1 + 2 + 1 cells: child 0x0, parent 0xf00000000, length 0x100000.
// Below it an entry needs three cells, so the four in partial are one whole entry and a stray
// cell.
const char *const buses = R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	bus@f00000000 {
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xf 0x0 0x100000>;
		dev@4500 { reg = <0x4500 0x100 0x8000 0x10>; };
		last@fffff { reg = <0xfffff 0x1>; };
		edge@100000 { reg = <0x100000 0x10>; };
		sub@10000 {
			#address-cells = <2>;
			#size-cells = <1>;
			ranges = <0x1 0x0 0x10000 0x1000>;
			leaf@1,20 { reg = <0x1 0x20 0x8>; };
			miss@2,20 { reg = <0x2 0x20 0x8>; };
		};
		empty { #address-cells = <1>; #size-cells = <1>; ranges; x@200 { reg = <0x200 0x10>; }; };
		none { #address-cells = <1>; #size-cells = <1>; y@300 { reg = <0x300 0x10>; }; };
		partial { #address-cells = <1>; #size-cells = <1>; ranges = <0x0 0x0 0x1000 0x5>; z@10 { reg = <0x10 0x4>; }; };
		wide { #address-cells = <5>; #size-cells = <1>; w { reg = <0 0 0 0 1 4>; }; };
		nosize { #address-cells = <1>; #size-cells = <0>; v@1 { reg = <1>; }; };
		dma {
			#address-cells = <1>;
			#size-cells = <1>;
			ranges;
			dma-ranges = <0x0 0x80000000 0x10000000>;
			d@100 { reg = <0x100 0x10>; };
		};
	};
	pci@e0008000 {
		device_type = "pci";
		#address-cells = <3>;
		#size-cells = <2>;
		reg = <0x0 0xe0008000 0x0 0x1000>;
		ranges = <0x02000000 0x0 0xa0000000 0x0 0xa0000000 0x0 0x10000000
			  0x01000000 0x0 0x0 0x0 0xe1000000 0x0 0x10000>;
		eth@1 {
			reg = <0x0800 0x0 0x0 0x0 0x0>;
			assigned-addresses = <0x42000810 0x0 0xa0001000 0x0 0x1000
					      0x01000818 0x0 0x100 0x0 0x100
					      0x02000820 0x0 0x100 0x0 0x10>;
		};
	};
	isa {
		#address-cells = <2>;
		#size-cells = <1>;
		ranges = <0x1 0x0 0x0 0xfe000000 0x10000>;
		uart@i3f8 { reg = <0x1 0x3f8 0x8 0x0 0x3f8 0x8>; };
	};
};)";

} // namespace

TEST(of_translate, reg_addresses_reach_the_cpu_through_each_bus)
{
	expanded t(buses);
	struct {
		const char *path;
		int index;
		uint64_t cpu; // OF_BAD_ADDR: no translation
	} cases[] = {
		{"/bus@f00000000/dev@4500", 0, 0xf00004500ull},
		{"/bus@f00000000/dev@4500", 1, 0xf00008000ull},
		{"/bus@f00000000/last@fffff", 0, 0xf000fffffull},
		{"/bus@f00000000/edge@100000", 0, OF_BAD_ADDR},  // one past the window
		{"/bus@f00000000/sub@10000/leaf@1,20", 0, 0xf00010020ull}, // two levels, 2 then 1 cells
		{"/bus@f00000000/sub@10000/miss@2,20", 0, OF_BAD_ADDR},
		{"/bus@f00000000/empty/x@200", 0, 0xf00000200ull}, // empty ranges: one to one
		{"/bus@f00000000/none/y@300", 0, 0xf00000300ull},  // no ranges: the same
		{"/bus@f00000000/partial/z@10", 0, OF_BAD_ADDR},   // not whole entries: refused
	};
	// Two levels traced for leaf@1,20: offset 0x20 into the window at <0x1 0x0> gives 0x10020 on
	// the outer bus, whose window then adds 0xf00000000. The leaf miss@2,20 differs only in its
	// high address cell, which puts it outside the 0x1000 bytes of that window.
	for (auto &c : cases) {
		of_node *np = t.path(c.path);
		// The entry stays in the tree's big-endian cells, since the translator takes it in that
		// form together with the node it belongs to.
		const be32 *reg = of_get_address(np, c.index, nullptr, nullptr);
		ASSERT_NE(reg, nullptr) << c.path;
		EXPECT_EQ(of_translate_address(np, reg), c.cpu) << c.path << " #" << c.index;
		of_node_put(np);
	}
}

TEST(of_translate, address_entries_and_resources)
{
	expanded t(buses);
	of_node *dev = t.path("/bus@f00000000/dev@4500");
	uint64_t size = 0;
	unsigned flags = 0;
	// Index 1 is the second address and size pair of reg, <0x8000 0x10>. With two pairs present,
	// index 2 is the first one past the end.
	ASSERT_NE(of_get_address(dev, 1, &size, &flags), nullptr);
	EXPECT_EQ(size, 0x10u);
	EXPECT_EQ(flags, IORESOURCE_MEM);
	EXPECT_EQ(of_get_address(dev, 2, nullptr, nullptr), nullptr);
	EXPECT_EQ(of_get_address(dev, -1, nullptr, nullptr), nullptr);
	resource r;
	ASSERT_EQ(of_address_to_resource(dev, 0, &r), 0);
	EXPECT_EQ(r.start, 0xf00004500ull);
	// The end is inclusive: 0xf00004500 + 0x100 - 1 = 0xf000045ff.
	EXPECT_EQ(r.end, 0xf000045ffull);
	EXPECT_EQ(r.flags, IORESOURCE_MEM);
	EXPECT_STREQ(r.name, "/bus@f00000000/dev@4500");
	EXPECT_EQ(of_address_to_resource(dev, 2, &r), -EINVAL);
	of_node_put(dev);

	of_node *edge = t.path("/bus@f00000000/edge@100000");
	// The reg entry itself is readable here; the conversion fails because 0x100000 lies just
	// outside the bus window and has no CPU address.
	EXPECT_EQ(of_address_to_resource(edge, 0, &r), -EINVAL);
	of_node_put(edge);
	// Cell counts out of range give no entries at all.
	for (const char *p : {"/bus@f00000000/wide/w", "/bus@f00000000/nosize/v@1", "/"}) {
		// The first two nodes do carry a reg, but their buses declare five address cells and zero
		// size cells. The root has neither a reg nor a parent bus to give the counts.
		of_node *np = t.path(p);
		EXPECT_EQ(of_get_address(np, 0, nullptr, nullptr), nullptr) << p;
		of_node_put(np);
	}
}

TEST(of_translate, bad_cell_counts_on_the_way_up_are_reported)
{
	expanded t(buses);
	of_node *w = t.path("/bus@f00000000/wide/w");
	// The reader returns null for this node, so the cells are made by hand to reach the
	// translator: five for the address and one for the size.
	const be32 zero[6] = {};
	// The capture must exist before the call whose message it is to hold.
	printk_capture cap;
	EXPECT_EQ(of_translate_address(w, zero), OF_BAD_ADDR);
	EXPECT_TRUE(cap.has("prom_parse: Bad cell count for /bus@f00000000/wide/w\n")) << cap.text;
	of_node_put(w);
}

TEST(of_translate, dma_addresses_use_dma_ranges)
{
	expanded t(buses);
	of_node *d = t.path("/bus@f00000000/dma/d@100");
	// One raw entry goes through both translators. For DMA, 0x100 is moved by dma-ranges to
	// 0x80000100, and the outer bus, which has no dma-ranges, leaves it there. For the CPU, the
	// empty ranges keep 0x100 and the outer window adds 0xf00000000.
	const be32 *reg = of_get_address(d, 0, nullptr, nullptr);
	EXPECT_EQ(of_translate_dma_address(d, reg), 0x80000100ull);
	EXPECT_EQ(of_translate_address(d, reg), 0xf00000100ull);
	of_node_put(d);
}

TEST(of_translate, pci_entries_keep_to_their_address_space)
{
	expanded t(buses);
	of_node *eth = t.path("/pci@e0008000/eth@1");
	uint64_t size = 0;
	unsigned flags = 0;
	// The number selects a BAR by the register offset in the low byte of the first cell, 0x10 + 4
	// * n, not by position in the property. BAR 0 is 0x10, BAR 2 is 0x18 and BAR 4 is 0x20, so
	// number 1 finds nothing although three entries exist.
	const be32 *bar0 = of_get_pci_address(eth, 0, &size, &flags);
	ASSERT_NE(bar0, nullptr);
	// The first cell 0x42000810 carries both the memory space code 0x02000000 and the prefetch bit
	// 0x40000000.
	EXPECT_EQ(flags, IORESOURCE_MEM | IORESOURCE_PREFETCH);
	EXPECT_EQ(size, 0x1000u);
	EXPECT_EQ(of_translate_address(eth, bar0), 0xa0001000ull);
	const be32 *bar2 = of_get_pci_address(eth, 2, &size, &flags);
	ASSERT_NE(bar2, nullptr);
	EXPECT_EQ(be32_to_cpu(bar2[0]) & 0xff, 0x18u);
	EXPECT_EQ(flags, IORESOURCE_IO);
	// I/O address 0x100 is offset 0x100 in the I/O window, which the bridge places at 0xe1000000.
	EXPECT_EQ(of_translate_address(eth, bar2), 0xe1000100ull);
	EXPECT_EQ(of_get_pci_address(eth, 1, nullptr, nullptr), nullptr);
	EXPECT_EQ(of_get_pci_address(eth, 6, nullptr, nullptr), nullptr);
	// A memory BAR at 0x100 lies inside the I/O range's child window only.
	const be32 *bar4 = of_get_pci_address(eth, 4, nullptr, &flags);
	ASSERT_NE(bar4, nullptr);
	EXPECT_EQ(of_translate_address(eth, bar4), OF_BAD_ADDR);
	resource r;
	ASSERT_EQ(of_pci_address_to_resource(eth, 0, &r), 0);
	EXPECT_EQ(r.start, 0xa0001000ull);
	EXPECT_EQ(r.end, 0xa0001fffull);
	// No host bridge has an I/O window here: ports do not resolve.
	EXPECT_EQ(of_pci_address_to_resource(eth, 2, &r), -EINVAL);
	of_node_put(eth);
	// Under a plain bus there are no BARs.
	of_node *dev = t.path("/bus@f00000000/dev@4500");
	EXPECT_EQ(of_get_pci_address(dev, 0, nullptr, nullptr), nullptr);
	of_node_put(dev);
}

TEST(of_translate, isa_entries_keep_to_their_address_space)
{
	expanded t(buses);
	of_node *u = t.path("/isa/uart@i3f8");
	unsigned flags = 0;
	// The first cell of an ISA address tells the spaces apart: 0x1 is I/O, 0x0 is memory. Both
	// entries use offset 0x3f8, but the only window is for I/O, so the first becomes 0xfe000000 +
	// 0x3f8 and the second has no translation.
	const be32 *io = of_get_address(u, 0, nullptr, &flags);
	EXPECT_EQ(flags, IORESOURCE_IO);
	EXPECT_EQ(of_translate_address(u, io), 0xfe0003f8ull);
	const be32 *mem = of_get_address(u, 1, nullptr, &flags);
	EXPECT_EQ(flags, IORESOURCE_MEM);
	EXPECT_EQ(of_translate_address(u, mem), OF_BAD_ADDR);
	of_node_put(u);
}

namespace {

// A row of interrupt-map is child address, child specifier, controller phandle, then as many cells
// as that controller wants. Rows in one map can therefore differ in length: under pci a row for
// pic takes 3 + 1 + 1 + 2 = 7 cells and one for pic1 takes 6. The small nodes after pci each break
// or omit one part of this, such as cut, whose row gives pic one cell instead of two.
const char *const irqs = R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	pic: pic { interrupt-controller; #interrupt-cells = <2>; #address-cells = <0>; };
	pic1: pic1 { interrupt-controller; #interrupt-cells = <1>; };
	wide: wide { interrupt-controller; #interrupt-cells = <5>; };
	soc {
		#address-cells = <1>;
		#size-cells = <1>;
		interrupt-parent = <&pic>;
		uart@4500 { reg = <0x4500 0x100>; interrupts = <42 2 43 1>; };
		i2c@3000 { reg = <0x3000 0x14>; interrupts = <7 1>; };
		odd@1 { reg = <0x1 0x1>; interrupts = <7 1 8>; };
		big@2 { reg = <0x2 0x1>; interrupts = <1 2 3 4 5>; interrupt-parent = <&wide>; };
	};
	pci {
		device_type = "pci";
		#address-cells = <3>;
		#size-cells = <2>;
		#interrupt-cells = <1>;
		interrupt-map-mask = <0xf800 0x0 0x0 0x7>;
		interrupt-map = <0x0800 0x0 0x0 0x1 &pic 0x2 0x1
				 0x0800 0x0 0x0 0x2 &pic 0x3 0x1
				 0x1000 0x0 0x0 0x1 &pic1 0x9>;
		s1f0 { reg = <0x0800 0x0 0x0 0x0 0x0>; interrupts = <1>; };
		s1f1 { reg = <0x0900 0x0 0x0 0x0 0x0>; interrupts = <1>; };
		s1f1b { reg = <0x0900 0x0 0x0 0x0 0x0>; interrupts = <2>; };
		s2 { reg = <0x1000 0x0 0x0 0x0 0x0>; interrupts = <1>; };
		s3 { reg = <0x1800 0x0 0x0 0x0 0x0>; interrupts = <1>; };
		noreg { interrupts = <1>; };
		shortreg { reg = <0x0800>; interrupts = <1>; };
	};
	cut { #interrupt-cells = <1>; #address-cells = <0>; interrupt-map = <1 &pic 5>; d { interrupts = <1>; }; };
	partial { #interrupt-cells = <1>; #address-cells = <0>; interrupt-map = <1 &pic 5 1 2>; d { interrupts = <1>; }; };
	badph { #interrupt-cells = <1>; #address-cells = <0>; interrupt-map = <1 0x777 5 1>; d { interrupts = <1>; }; };
	nomask { #interrupt-cells = <1>; #address-cells = <0>; interrupt-map = <1 &pic 5 1 2 &pic 6 1>; d { interrupts = <2>; }; };
	shortmask { #interrupt-cells = <1>; #address-cells = <0>; interrupt-map-mask = [00 00]; interrupt-map = <1 &pic 5 1>; d { interrupts = <1>; }; };
	relay { #interrupt-cells = <2>; interrupt-parent = <&pic>; d { interrupts = <11 3>; }; };
	orphan { interrupts = <1>; };
	la: loop-a { interrupt-parent = <&lb>; d { interrupts = <1>; interrupt-parent = <&la>; }; };
	lb: loop-b { interrupt-parent = <&la>; };
	self: self-map { #interrupt-cells = <1>; #address-cells = <0>; interrupt-map = <1 &self 1>; d { interrupts = <1>; }; };
};)";

} // namespace

TEST(of_irq, specifiers_resolve_to_their_controller)
{
	expanded t(irqs);
	struct {
		const char *path;
		int index;
		int err;
		const char *ctrl;
		// The cells expected at the controller in CPU byte order, after any map has replaced the
		// device's own.
		std::vector<uint32_t> spec;
	} cases[] = {
		{"/soc/uart@4500", 0, 0, "/pic", {42, 2}},
		{"/soc/uart@4500", 1, 0, "/pic", {43, 1}},
		{"/soc/uart@4500", 2, -EINVAL, nullptr, {}},
		{"/soc/uart@4500", -1, -EINVAL, nullptr, {}},
		{"/soc/i2c@3000", 0, 0, "/pic", {7, 1}}, // inherited interrupt-parent
		{"/soc/odd@1", 1, -EINVAL, nullptr, {}}, // the second specifier is cut short
		{"/soc/big@2", 0, -EINVAL, nullptr, {}}, // more cells than a specifier holds
		// The mask folds the functions of one slot onto its pins.
		{"/pci/s1f0", 0, 0, "/pic", {2, 1}},
		{"/pci/s1f1", 0, 0, "/pic", {2, 1}},
		{"/pci/s1f1b", 0, 0, "/pic", {3, 1}},
		{"/pci/s2", 0, 0, "/pic1", {9}},
		{"/pci/s3", 0, -EINVAL, nullptr, {}},       // no entry
		{"/pci/noreg", 0, -EINVAL, nullptr, {}},    // the map needs a unit address
		{"/pci/shortreg", 0, -EINVAL, nullptr, {}}, // shorter than the map's address
		{"/cut/d", 0, -EINVAL, nullptr, {}},
		{"/partial/d", 0, -EINVAL, nullptr, {}}, // trailing cells after a match
		{"/badph/d", 0, -EINVAL, nullptr, {}},
		{"/nomask/d", 0, 0, "/pic", {6, 1}},     // all bits count
		{"/shortmask/d", 0, -EINVAL, nullptr, {}},
		{"/relay/d", 0, 0, "/pic", {11, 3}},     // a nexus without map hands over
		{"/orphan", 0, -EINVAL, nullptr, {}},
		// Loops in a broken tree end in a refusal, not a hang.
		{"/loop-a/d", 0, -EINVAL, nullptr, {}},
		{"/self-map/d", 0, -EINVAL, nullptr, {}},
	};
	for (auto &c : cases) {
		of_node *np = t.path(c.path);
		// Zeroed for each case, so nothing left from the previous one can pass for a result.
		of_irq_spec spec = {};
		// For s1f1 the unit address 0x0900 masked with 0xf800 gives 0x0800, so pin 1 matches the
		// first row and becomes <2 1> at pic. The address of s3 stays 0x1800, which no row has.
		int err = of_irq_map_one(np, c.index, &spec);
		EXPECT_EQ(err, c.err) << c.path << " #" << c.index;
		if (!err && !c.err) {
			EXPECT_STREQ(spec.controller->full_name, c.ctrl) << c.path;
			EXPECT_EQ(std::vector<uint32_t>(spec.specifier, spec.specifier + spec.size), c.spec) << c.path;
			// A successful mapping hands over a reference to the controller, separate from the one
			// held on the device.
			of_node_put(spec.controller);
		}
		of_node_put(np);
	}
}

TEST(of_irq, parents_follow_links_then_ancestors)
{
	expanded t(irqs);
	of_node *uart = t.path("/soc/uart@4500");
	// The uart has no interrupt-parent of its own; the link is found on soc, its ancestor.
	of_node *p = of_irq_parent_of(uart);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p->full_name, "/pic");
	of_node_put(p);
	of_node_put(uart);
	of_node *d = t.path("/relay/d");
	p = of_irq_parent_of(d);
	// The node relay has both #interrupt-cells and a link to pic. The parent of its child is relay
	// itself; following the link on to pic is left to the full mapping.
	EXPECT_STREQ(p->full_name, "/relay");
	of_node_put(p);
	of_node_put(d);
	of_node *orphan = t.path("/orphan");
	// Neither this node nor the root has a link or #interrupt-cells, so the climb runs out.
	EXPECT_EQ(of_irq_parent_of(orphan), nullptr);
	of_node_put(orphan);

	// A raw walk with a cell count other than the parent's is refused.
	of_node *pic = t.path("/pic");
	// Raw specifiers are passed as the tree stores them, in big-endian cells.
	const be32 one[2] = {cpu_to_be32(5), cpu_to_be32(1)};
	of_irq_spec spec = {};
	EXPECT_EQ(of_irq_map_raw(pic, one, 1, nullptr, &spec), -EINVAL);
	ASSERT_EQ(of_irq_map_raw(pic, one, 2, nullptr, &spec), 0);
	// The walk starts at a controller and ends there. The result has its own reference to the same
	// node, hence the two puts that follow.
	EXPECT_EQ(spec.controller, pic);
	of_node_put(spec.controller);
	of_node_put(pic);
}
