// The SoC's MSI block: probing its node, the cascade that decodes the
// shared registers, and MSI of a PCI function through it.
#include "msi_fixture.h"
#include <cstring>
#include "dt_blob.h"
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_device.h>
#include <orvane/platform_device.h>
#include <orvane/errno.h>
#include <asm/irq.h>
#include <asm/fsl_msi.h>
#include <asm/board_cpld.h>
#include <sanitizer/lsan_interface.h>

namespace {

// The soc node's ranges put its children at 0xfe0000000, so msi@41600 has its registers at
// 0xfe0041600. The four MSI nodes differ in their ranges: none, a valid one, one that starts off a
// 32 boundary, and a pair that adds up to 288 numbers. The three pci nodes give a bridge a phandle
// to an MSI block, an explicit address, and a phandle to a node of another kind.
const char *const tree_text = R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	soc@fe0000000 {
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xf 0xe0000000 0x100000>;
		pic: pic@40000 { interrupt-controller; #interrupt-cells = <2>; reg = <0x40000 0x1000>; };
		msi: msi@41600 {
			compatible = "fsl,mpic-msi";
			reg = <0x41600 0x200>;
			interrupts = <0xe0 0 0xe1 0 0xe2 0 0xe3 0 0xe4 0 0xe5 0 0xe6 0 0xe7 0>;
			interrupt-parent = <&pic>;
		};
		ranged@41800 {
			compatible = "fsl,mpic-msi";
			reg = <0x41800 0x200>;
			msi-available-ranges = <0x40 0x40>;
			interrupts = <0xe8 0 0xe9 0>;
			interrupt-parent = <&pic>;
		};
		unaligned@41a00 {
			compatible = "fsl,mpic-msi";
			reg = <0x41a00 0x200>;
			msi-available-ranges = <8 32>;
			interrupts = <0xea 0>;
			interrupt-parent = <&pic>;
		};
		toomany@41c00 {
			compatible = "fsl,mpic-msi";
			reg = <0x41c00 0x200>;
			msi-available-ranges = <0 0x100 0 0x20>;
			interrupt-parent = <&pic>;
		};
	};
	pci0: pci@fe0008000 { fsl,msi = <&msi>; };
	pci1: pci@fe0009000 { msi-address-64 = <0x1 0x2000>; };
	pci2: pci@fe000a000 { fsl,msi = <&pic>; };
};)";

// The parent controller: a linear host whose lines count their ends.
int pic_eois;
void pic_noop(unsigned int) {}
void pic_eoi(unsigned int) { pic_eois++; }
// Only the end of interrupt is counted: it shows whether a cascade finished its parent line.
struct irq_chip pic_chip = {.name = "test-pic", .mask = pic_noop, .unmask = pic_noop, .eoi = pic_eoi};
int pic_bind(struct irq_host *, unsigned int virq, u32)
{
	irq_install_chip_and_flow(virq, &pic_chip, irq_flow_fasteoi);
	return 0;
}
int pic_translate(struct irq_host *, struct of_node *, const u32 *cells, unsigned int count, u32 *hw,
		  unsigned int *type)
{
	*hw = cells[0];
	*type = IRQ_TYPE_NONE;
	return 0;
}
struct irq_host_callbacks pic_callbacks = {.bind = pic_bind, .translate = pic_translate};

// The flow the MSI lines get in place of their edge flow: who ran, in order.
std::vector<unsigned int> flows_run;
void record_flow(unsigned int irq, struct irq_desc *) { flows_run.push_back(irq); }

class fsl_msi : public msi_env {
protected:
	std::vector<uint8_t> blob;
	of_node *tree = nullptr;
	struct platform_device pdev = {};
	// Spans 0x41600 to 0x41dff, which takes in the registers of all four MSI nodes in the tree.
	io_window regs{0xfe0041600ull, std::vector<u8>(0x800)};
	struct pcibios_controller hose = {};
	// The bridge's configuration register pair (address word, data
	// lanes): the host's own function, hidden from the scan, is read
	// through it.
	u8 cfg_pair[8] = {};

	void SetUp() override
	{
		msi_env::SetUp();
		// The base set-up comes first because it assigns io_windows afresh and installs the test
		// platform's hooks. The hooks are then cleared, so that any hook found after a probe was
		// put there by the driver.
		reset_virq_layer();
		ppc_md.msi_check_hook = nullptr;
		ppc_md.msi_setup_hook = nullptr;
		ppc_md.msi_teardown_hook = nullptr;
		io_windows.push_back(&regs);
		blob = dtb_from_source(tree_text);
		ASSERT_EQ(of_fdt_unflatten_tree(blob.data(), &tree), 0);
		allnodes = tree;
		struct of_node *pic = of_find_node_by_path("/soc@fe0000000/pic@40000");
		// The parent host must exist before a probe, which maps the node's interrupts through it.
		// 256 lines cover the highest number in the tree, 0xea.
		ASSERT_NE(irq_host_create(pic, REVERSE_MAP_LINEAR, 256, &pic_callbacks, 0), nullptr);
		of_node_put(pic);
		drev_bdtype = BOARD_TYPE_CC;
		drev_subtype = 4;
		pic_eois = 0;
		flows_run.clear();
		// The host's function at devfn 0: its BAR0 (little-endian lanes)
		// is the register block's bus address.
		memset(cfg_pair, 0, sizeof(cfg_pair));
		// Lane 3 carries the top byte, so BAR0 reads as 0xe0000000.
		cfg_pair[4 + 3] = 0xe0;
		hose.cfg_addr = (volatile u32 *)cfg_pair;
		hose.cfg_data = cfg_pair + 4;
		hose.indirect_type = PPC_INDIRECT_TYPE_BIG_ENDIAN;
		hose.bus = &bus;
	}
	void TearDown() override
	{
		// The order matters. The base removes the device's vectors first, since the unit refuses
		// removal while one is in use. The hosts go before the tree, because dropping their node
		// references touches nodes that the tree holds.
		msi_env::TearDown();
		dev = nullptr;
		if (struct fsl_msi_unit *msi = unit()) {
			// The pointer is saved now because the unit that holds it is gone after the removal.
			unsigned long *words = msi->bitmap.bitmap; // never freed by the driver
			fsl_msi_remove(&pdev);
			kfree(words);
		}
		kfree(pdev.dev.p);
		reset_virq_layer();
		drev_bdtype = BOARD_TYPE_RP;
		drev_subtype = 0;
		allnodes = nullptr;
		kfree(tree);
	}
	static void reset_virq_layer()
	{
		// Interrupts are reset before their hosts are freed, and the maps are zeroed afterwards,
		// so no entry is left pointing at a freed host. The same routine runs in SetUp and
		// TearDown, so every test begins with an empty layer.
		for (unsigned i = 0; i < NR_VIRQS; i++)
			if (irq_to_desc(i))
				irq_dynamic_init(i);
		while (!list_empty(&irq_host_list)) {
			struct irq_host *h = list_first_entry(&irq_host_list, struct irq_host, link);
			list_del(&h->link);
			of_node_put(h->of_node);
			kfree(h);
		}
		default_irq_host = nullptr;
		memset(virq_map, 0, sizeof(virq_map));
		memset(virq_map_used, 0, sizeof(virq_map_used));
		virq_limit = NR_VIRQS;
	}
	// Calls the driver's probe directly with a hand-made match entry. The node reference taken by
	// the path lookup is dropped once the probe returns, whatever its result.
	int probe(const char *node)
	{
		pdev.dev.archdata.of_node = of_find_node_by_path(node);
		static const struct fsl_msi_feature mpic_feature = {FSL_PIC_IP_MPIC, FSL_MSI_MPIC_MSIIR};
		struct of_match_entry match = {"", "", "fsl,mpic-msi", &mpic_feature};
		int ret = fsl_of_msi_probe(&pdev, &match);
		of_node_put(pdev.dev.archdata.of_node);
		return ret;
	}
	// Null until a probe has bound, and again after a refused one; TearDown relies on this.
	struct fsl_msi_unit *unit() { return (struct fsl_msi_unit *)dev_get_drvdata(&pdev.dev); }
	// Plays the hardware's part by setting pending bits. Registers are big-endian and 0x10 bytes
	// apart, so index 2 lands at offset 0x20.
	void shared(int index, u32 bits)
	{
		u32 be = cpu_to_be32(bits);
		std::memcpy((u8 *)unit()->msi_regs + 0x10 * index, &be, 4);
	}
	// Enters the handler as the parent line would. The slot counts the cascades the probe set up,
	// not the registers: on the ranged node slot 0 serves register 2.
	void cascade(int slot)
	{
		unsigned int virq = unit()->msi_virqs[slot];
		struct irq_desc *desc = irq_to_desc(virq);
		desc->handle_irq(virq, desc);
	}
};

TEST_F(fsl_msi, probe_sets_up_eight_cascades_and_the_hooks)
{
	ASSERT_EQ(probe("/soc@fe0000000/msi@41600"), 0);
	EXPECT_TRUE(printed("<7>Setting up Freescale MSI support\n"));
	struct fsl_msi_unit *msi = unit();
	ASSERT_NE(msi, nullptr);
	// 0x140 is the index register's offset in the block, so the sum is 0x41740, the part of the
	// message address that is added to the bridge's base.
	EXPECT_EQ(msi->msi_addr_offset, 0x140u + 0x41600u);
	EXPECT_EQ(msi->feature, (u32)FSL_PIC_IP_MPIC);
	for (int i = 0; i < 8; i++) {
		ASSERT_NE(msi->msi_virqs[i], VIRQ_NONE) << i;
		EXPECT_EQ(virq_to_hw(msi->msi_virqs[i]), 0xe0u + i);
		auto *rec = (struct fsl_msi_cascade_record *)irq_to_desc(msi->msi_virqs[i])->handler_data;
		EXPECT_EQ(rec->index, i);
		EXPECT_EQ(irq_to_desc(msi->msi_virqs[i])->handle_irq, fsl_msi_cascade_handler);
	}
	EXPECT_EQ(ppc_md.msi_setup_hook, fsl_msi_create_irqs);
	EXPECT_EQ(msi_arch_check(nullptr, 4, PCI_CAP_ID_MSI_KIND), 1);
	// All 256 numbers are free without the property.
	EXPECT_EQ(msi_bitmap_take_block(&msi->bitmap, 256), 0);
}

TEST_F(fsl_msi, other_boards_bind_silently)
{
	// The probe reports success on this board type yet creates no unit and leaves the hooks alone.
	drev_bdtype = BOARD_TYPE_RP;
	EXPECT_EQ(probe("/soc@fe0000000/msi@41600"), 0);
	EXPECT_EQ(unit(), nullptr);
	EXPECT_EQ(ppc_md.msi_setup_hook, nullptr);
	EXPECT_EQ(msi_arch_check(nullptr, 1, PCI_CAP_ID_MSI_KIND), -ENOSYS);
}

TEST_F(fsl_msi, bad_ranges_are_refused)
{
	struct bad {
		const char *node, *message;
	};
	// Each register carries 32 numbers, so a range starting at 8 would split one. In the second
	// node the first range already uses up all 256, and the 32 that follow exceed the total even
	// though they start at 0.
	static const bad cases[] = {
		{"/soc@fe0000000/unaligned@41a00",
		 "<4>fsl_of_msi_probe: /soc@fe0000000/unaligned@41a00: msi available range of 32 at 8 is not IRQ-aligned\n"},
		{"/soc@fe0000000/toomany@41c00", "msi available range of 32 at 0 is beyond the 256 MSIs\n"},
	};
	for (const auto &c : cases) {
		fake_printk_clear();
		// The bitmap's words stay behind on purpose: they may be boot memory.
		__lsan_disable();
		EXPECT_EQ(probe(c.node), -EINVAL) << c.node;
		__lsan_enable();
		EXPECT_TRUE(printed(c.message)) << fake_printk_log;
		EXPECT_EQ(unit(), nullptr);
		EXPECT_TRUE(list_empty(&fsl_msi_unit_list));
		EXPECT_EQ(ppc_md.msi_setup_hook, nullptr);
	}
}

TEST_F(fsl_msi, cascade_decodes_a_shared_register)
{
	ASSERT_EQ(probe("/soc@fe0000000/ranged@41800"), 0);
	struct fsl_msi_unit *msi = unit();
	// Ranges (64, 64): registers 2 and 3 on cascade slots 0 and 1.
	EXPECT_NE(msi->msi_virqs[1], VIRQ_NONE);
	EXPECT_EQ(msi->msi_virqs[2], VIRQ_NONE);
	struct decode_case {
		int slot, reg;
		u32 pending;
		std::vector<u32> hw; // in the order they run
	};
	// The number is 32 times the register plus the bit, lowest bit first. 0x80020008 in register 2
	// has bits 3, 17 and 31 set, giving 64 + 3, 64 + 17 and 64 + 31. Register 3 starts at 96, so
	// 0x6 gives 97 and 98.
	static const decode_case cases[] = {
		{0, 2, 0x00000001, {64}},
		{0, 2, 0x80020008, {67, 81, 95}},
		{1, 3, 0x00000006, {97, 98}},
		{1, 3, 0x00000100, {}}, // 104 has no mapping: nothing runs
		{0, 2, 0, {}},
	};
	std::vector<u32> mapped = {64, 67, 81, 95, 97, 98};
	for (u32 hw : mapped) {
		unsigned int virq = irq_create_mapping(msi->irqhost, hw);
		ASSERT_NE(virq, VIRQ_NONE);
		EXPECT_EQ(irq_to_desc(virq)->chip->name, std::string(" FSL-MSI  "));
		EXPECT_EQ(irq_to_desc(virq)->status & IRQ_TYPE_SENSE_MASK, IRQ_TYPE_EDGE_FALLING);
		// Replaced after the mapping is made, because creating it installs the line's own edge
		// flow.
		set_irq_handler(virq, record_flow);
	}
	for (const auto &c : cases) {
		flows_run.clear();
		// The window is plain memory and reading does not clear it, so the last case's bits are
		// wiped by hand; 0x80 bytes are eight registers.
		std::memset(unit()->msi_regs, 0, 0x80);
		shared(c.reg, c.pending);
		int eois = pic_eois;
		cascade(c.slot);
		std::vector<unsigned int> want;
		for (u32 hw : c.hw)
			want.push_back(irq_linear_lookup(msi->irqhost, hw));
		EXPECT_EQ(flows_run, want) << std::hex << c.pending;
		// The parent line is ended exactly once per run, even when no bit was pending or none had
		// a mapping.
		EXPECT_EQ(pic_eois, eois + 1);
	}
	// A cascade already in progress reads nothing and ends nothing.
	shared(2, 1);
	flows_run.clear();
	// The flag stands for a second entry while the first is still running.
	irq_to_desc(msi->msi_virqs[0])->status |= IRQ_INPROGRESS;
	int eois = pic_eois;
	cascade(0);
	EXPECT_TRUE(flows_run.empty());
	EXPECT_EQ(pic_eois, eois);
	irq_to_desc(msi->msi_virqs[0])->status &= ~IRQ_INPROGRESS;
}

TEST_F(fsl_msi, pci_msi_through_the_block)
{
	ASSERT_EQ(probe("/soc@fe0000000/msi@41600"), 0);
	struct address_case {
		const char *bridge;
		u32 lo, hi;
		int ret;
		bool from_bar0;
	};
	// The first bridge's address is its BAR0 plus the block offset, 0xe0041740. The second takes
	// both halves from msi-address-64, and the third must fail before any message is written.
	static const address_case cases[] = {
		{"/pci@fe0008000", 0xe0000000u + 0x41740u, 0, 0, true},
		{"/pci@fe0009000", 0x2000, 1, 0},
		{"/pci@fe000a000", 0, 0, -EINVAL}, // fsl,msi names a node that is no MSI block
	};
	for (const auto &c : cases) {
		int pos = add_msi(PCI_MSI_FLAGS_64BIT);
		make_dev();
		hose.dn = of_find_node_by_path(c.bridge);
		dev->arch_data = &hose;
		EXPECT_EQ(pci_enable_msi(dev), c.ret) << c.bridge;
		of_node_put(hose.dn);
		if (c.ret) {
			EXPECT_TRUE(printed("node /pci@fe000a000 has an invalid fsl,msi phandle\n"));
			msi_remove_pci_irq_vectors(dev);
			kfree(dev);
			dev = nullptr;
			continue;
		}
		EXPECT_EQ(cfg(pos + PCI_MSI_ADDRESS_LO, 4), c.lo) << c.bridge;
		// The address word left in the pair shows the last access: enable bit, bus 0, devfn 0,
		// register 0x10.
		if (c.from_bar0) // BAR0 of devfn 0 on the root bus was selected
			EXPECT_EQ((u32)cfg_pair[0] << 24 | cfg_pair[1] << 16 | cfg_pair[2] << 8 | cfg_pair[3], 0x80000010u);
		EXPECT_EQ(cfg(pos + PCI_MSI_ADDRESS_HI, 4), c.hi) << c.bridge;
		// The data is the hardware number within the block. It is 0 in the second round too, since
		// disabling MSI gave the number back.
		EXPECT_EQ(cfg(pos + PCI_MSI_DATA_64, 2), 0u) << "the first free number";
		EXPECT_EQ(virq_to_hw(dev->irq), 0u);
		EXPECT_EQ(irq_to_desc(dev->irq)->msi, list_first_entry(&dev->msi_list, struct msi_entry, list));
		// Kept aside because the check after pci_disable_msi needs the vector's number, whatever
		// dev->irq holds by then.
		unsigned int irq = dev->irq;
		pci_disable_msi(dev);
		EXPECT_EQ(virq_map[irq].host, nullptr) << "mapping disposed";
		kfree(dev);
		dev = nullptr;
		fn->cfg[PCI_CAPABILITY_LIST] = 0; // a fresh capability next round
	}
}

TEST_F(fsl_msi, no_msi_without_the_register_block_on_the_bus)
{
	// An unprogrammed BAR0 (flag bits only) or a silent controller: the
	// message would go to the bare block offset, which inbound window 2
	// maps onto RAM. The device is refused MSI and keeps its INTx.
	ASSERT_EQ(probe("/soc@fe0000000/msi@41600"), 0);
	// 0x08 is a flag bit of a memory BAR; with the flags masked off, both values leave the address
	// 0. The third round takes away the address register instead.
	static const u8 bars[][4] = {{0x08, 0, 0, 0}, {0, 0, 0, 0}};
	for (int round = 0; round < 3; round++) {
		memset(cfg_pair, 0, sizeof(cfg_pair));
		if (round < 2)
			memcpy(cfg_pair + 4, bars[round], 4);
		else
			hose.cfg_addr = nullptr;
		fake_printk_clear();
		add_msi(PCI_MSI_FLAGS_64BIT);
		make_dev();
		// Set to a value of its own, so the later check proves the failed attempt left it alone.
		dev->irq = 11;
		hose.dn = of_find_node_by_path("/pci@fe0008000");
		dev->arch_data = &hose;
		EXPECT_LT(pci_enable_msi(dev), 0) << round;
		of_node_put(hose.dn);
		EXPECT_TRUE(printed("host bridge registers have no bus address, MSI not available\n")) << fake_printk_log;
		EXPECT_EQ(dev->irq, 11u) << "INTx stays";
		msi_remove_pci_irq_vectors(dev);
		kfree(dev);
		dev = nullptr;
		fn->cfg[PCI_CAPABILITY_LIST] = 0;
	}
	// A block of 256 can be taken only if every number is free, so this one call finds a leak from
	// any of the three rounds.
	EXPECT_EQ(msi_bitmap_take_block(&unit()->bitmap, 256), 0) << "no number was kept";
	msi_bitmap_release_block(&unit()->bitmap, 0, 256);
}

TEST_F(fsl_msi, removal_waits_for_the_numbers_in_use)
{
	ASSERT_EQ(probe("/soc@fe0000000/msi@41600"), 0);
	add_msi(PCI_MSI_FLAGS_64BIT);
	make_dev();
	hose.dn = of_find_node_by_path("/pci@fe0008000");
	dev->arch_data = &hose;
	ASSERT_EQ(pci_enable_msi(dev), 0);
	of_node_put(hose.dn);
	struct fsl_msi_unit *msi = unit();
	// The vector's handler_data points at the unit, so freeing it now would leave the interrupt
	// with a dangling pointer. Once MSI is disabled below, the removal in TearDown can go through.
	EXPECT_EQ(fsl_msi_remove(&pdev), -EBUSY);
	EXPECT_EQ(unit(), msi) << "the unit stays while a vector carries it";
	EXPECT_EQ(irq_to_desc(dev->irq)->handler_data, msi);
	pci_disable_msi(dev);
	kfree(dev);
	dev = nullptr;
}

} // namespace
