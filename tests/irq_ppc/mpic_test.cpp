// The MPIC driver against a register model in host memory.
#include <gtest/gtest.h>
#include "irq_ppc_fixture.h"
#include <asm/prom.h>
#include <orvane/bitops.h>

namespace {

constexpr u32 CPU0 = 0x20000;
}
extern "C" u32 mpic_host_epr;
namespace {

class mpic : public mpic_model {
protected:
	struct mpic_controller *m = nullptr;
	of_node *pic = nullptr;
	void create(u32 flags = MPIC_PRIMARY | MPIC_BIG_ENDIAN | MPIC_BROKEN_FRR_NIRQS)
	{
		load_tree(board_tree);
		pic = of_find_node_by_type(nullptr, "open-pic");
		ASSERT_NE(pic, nullptr);
		m = mpic_create(pic, 0, flags, 0, 256, " OpenPIC  ");
		ASSERT_NE(m, nullptr);
	}
	void TearDown() override
	{
		of_node_put(pic);
		mpic_model::TearDown();
	}
	unsigned map(u32 hw, u32 sense)
	{
		const u32 cells[] = {hw, sense};
		return irq_create_of_mapping(pic, cells, 2);
	}
};

TEST_F(mpic, create_reads_the_tree_and_the_feature_register)
{
	create();
	EXPECT_TRUE(printed("mpic: Setting up MPIC \" OpenPIC  \" version 1.2 at fe0040000, max 1 CPUs\n"));
	EXPECT_TRUE(printed("mpic: ISU size: 256, shift: 8, mask: ff\n"));
	EXPECT_EQ(m->flags & (MPIC_FSL | MPIC_LARGE_VECTORS), MPIC_FSL | MPIC_LARGE_VECTORS);
	EXPECT_EQ(m->num_cpus, 1u);
	EXPECT_EQ(m->num_sources, 256u);
	EXPECT_EQ(m->spurious_vec, 2047u);
	EXPECT_EQ(m->timer_vecs[0], 2035u);
	EXPECT_EQ(m->ipi_vecs[3], 2046u);
	EXPECT_EQ(m->host->inval_irq, 2048u);
	EXPECT_EQ(m->host->revmap_data.linear.size, 256u);
	EXPECT_EQ(mpic_primary_controller, m);
	EXPECT_EQ(default_irq_host, m->host);
	EXPECT_EQ(irq_find_host(pic), m->host);

	// Without the flag the feature register gives the sources: 0xc3 + 1.
	of_node_put(pic);
	pic = nullptr;
	mpic_model::TearDown();
	mpic_model::SetUp();
	create(MPIC_PRIMARY | MPIC_BIG_ENDIAN);
	EXPECT_EQ(m->num_sources, 196u);
	EXPECT_TRUE(printed("mpic: ISU size: 196, shift: 8, mask: ff\n"));
}

TEST_F(mpic, every_register_window_lies_inside_its_mapping)
{
	create();
	mpic_start(m);
	// The second timer group sits 0x1000 past the first.
	auto covered = [](u64 a) {
		for (auto &w : mapped_windows)
			if (a >= w.phys && a + 4 <= w.phys + w.size)
				return true;
		return false;
	};
	for (u32 t = 0; t < 8; t++) {
		u32 off = 0x1100 + ((t & 4) ? 0x1000 : 0) + (t & 3) * 0x40;
		EXPECT_TRUE(covered(MPIC_PHYS + off + 0x30)) << "timer " << t;
	}
	EXPECT_TRUE(covered(MPIC_PHYS + src(255) + 0x10));
	EXPECT_TRUE(covered(MPIC_PHYS + CPU0 + 0xC0));
}

TEST_F(mpic, start_programs_sources_timers_ipis_and_the_spurious_vector)
{
	create();
	mpic_start(m);
	EXPECT_TRUE(printed("mpic: Initializing for 256 sources\n"));
	for (u32 s : {0u, 42u, 255u}) {
		// Inputs 0-10 get the board's senses at the end of the start:
		// 0 level low, 3 level high.
		EXPECT_EQ(rd(src(s)), (s == 0 ? 0x80480000u : 0x80080000u) | s) << s;
		EXPECT_EQ(rd(src(s) + 0x10), 1u) << s;
	}
	EXPECT_EQ(rd(src(3)), 0x80C80003u);
	EXPECT_EQ(rd(src(5)), 0u); // protected: left alone
	// A tree without timer nodes gets the first group only.
	for (u32 t = 0; t < 8; t++) {
		u32 off = 0x1100 + ((t & 4) ? 0x1000 : 0) + (t & 3) * 0x40;
		EXPECT_EQ(rd(off + 0x20), t < 4 ? 0x80090000u | (2035 + t) : 0u) << t;
		EXPECT_EQ(rd(off + 0x30), t < 4 ? 1u : 0u) << t;
	}
	for (u32 n = 0; n < 4; n++)
		EXPECT_EQ(rd(0x10A0 + 0x10 * n), 0x800A0000u | (2043 + n)) << n;
	EXPECT_EQ(rd(0x10E0), 2047u);
	EXPECT_EQ(rd(0x1020), 0x20000000u);
	EXPECT_EQ(rd(CPU0 + 0x80), 0u);
	EXPECT_FALSE(m->flags & MPIC_BROKEN_IPI);
}

// The block revision gives one group of four timers (up to 3.0) or two.
// Every block has the first group; the second is set up only when the
// tree's timer nodes list the block's groups, the first among them, so a
// missing or damaged node never sends writes to a group a part lacks.
TEST_F(mpic, timer_groups_from_the_revision_and_the_tree)
{
	static const struct {
		u32 brr;
		const char *nodes;
		bool group_a, group_b, warned;
	} cases[] = {
		{0x0300, "", true, false, false},
		{0x0402, "", true, false, true},
		{0x0402, "timer@41100 { compatible = \"fsl,mpic-global-timer\"; reg = <0x41100 0x204>; };", true, false,
		 false},
		// Only the second listed: not a list of this block's groups.
		{0x0402, "timer@42100 { compatible = \"fsl,mpic-global-timer\"; reg = <0x42100 0x204>; };", true, false,
		 true},
		{0x0402,
		 "timer@41100 { compatible = \"fsl,mpic-global-timer\"; reg = <0x41100 0x204>; };"
		 "timer@42100 { compatible = \"fsl,mpic-global-timer\"; reg = <0x42100 0x204>; };",
		 true, true, false},
		// A timer block elsewhere, or one whose compatible a changed byte
		// spoilt, says nothing about this controller's.
		{0x0402, "timer@50000 { compatible = \"fsl,mpic-global-timer\"; reg = <0x50000 0x204>; };", true, false,
		 true},
		{0x0402,
		 "timer@41100 { compatible = \"fsl,mpic-global-tinier\"; reg = <0x41100 0x204>; };"
		 "timer@42100 { compatible = \"fsl,mpic-global-timer\"; reg = <0x42100 0x204>; };",
		 true, false, true},
		{0x0300, "timer@42100 { compatible = \"fsl,mpic-global-timer\"; reg = <0x42100 0x204>; };", true, false,
		 false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.nodes);
		std::string dts = board_tree;
		dts.insert(dts.find("mpic: pic@40000"), c.nodes);
		load_tree(dts.c_str());
		wr(0x0, c.brr);
		pic = of_find_node_by_type(nullptr, "open-pic");
		ASSERT_NE(pic, nullptr);
		m = mpic_create(pic, 0, MPIC_PRIMARY | MPIC_BIG_ENDIAN | MPIC_BROKEN_FRR_NIRQS, 0, 256, " OpenPIC  ");
		ASSERT_NE(m, nullptr);
		mpic_start(m);
		for (u32 t = 0; t < 8; t++) {
			u32 off = 0x1100 + ((t & 4) ? 0x1000 : 0) + (t & 3) * 0x40;
			bool there = t < 4 ? c.group_a : c.group_b;
			EXPECT_EQ(rd(off + 0x20), there ? 0x80090000u | (2035 + t) : 0u) << "timer " << t;
			EXPECT_EQ(rd(off + 0x30), there ? 1u : 0u) << "timer " << t;
		}
		EXPECT_EQ(printed("<4>mpic: no timer block of the device tree at 0xfe0041100: only the first timer group "
				  "is set up\n"),
			  c.warned);
		fake_printk_clear();
		of_node_put(pic);
		pic = nullptr;
		mpic_model::TearDown();
		regs.assign(MPIC_SPAN, 0);
		mpic_model::SetUp();
	}
}

// The board's set-up takes the controller the tree names only where the
// board has it: elsewhere (outside the SoC register block, or inside it
// where a changed byte of "reg" or "ranges" put it) nothing is mapped or
// programmed and the board runs without one.
TEST_F(mpic, board_set_up_only_where_the_board_has_it)
{
	static const struct {
		const char *from, *to, *message;
	} cases[] = {
		{"ranges = <0x0 0xf 0xe0000000 0x100000>", "ranges = <0x0 0x0 0xe0000000 0x100000>",
		 "<4>MPIC at 0xe0040000 is not the board's (at 0xfe0040000): not set up\n"},
		{"reg = <0x40000 0x40000>", "reg = <0x41000 0x40000>",
		 "<4>MPIC at 0xfe0041000 is not the board's (at 0xfe0040000): not set up\n"},
		{"ranges = <0x0 0xf 0xe0000000 0x100000>", "ranges = <0x0 0xf 0xe0010000 0x100000>",
		 "<4>MPIC at 0xfe0050000 is not the board's (at 0xfe0040000): not set up\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.to);
		std::string dts = board_tree;
		dts.replace(dts.find(c.from), strlen(c.from), c.to);
		load_tree(dts.c_str());
		board_init_irq();
		EXPECT_TRUE(printed(c.message)) << fake_printk_log;
		EXPECT_EQ(mpic_primary_controller, nullptr);
		EXPECT_TRUE(mapped_windows.empty());
		mpic_model::TearDown();
		mpic_model::SetUp();
	}
}

// Register windows follow from the tree (the controller's "reg", the boot
// processor's number) and the feature register; a controller whose
// registers would reach past its window, or that has no registers for the
// boot processor, is refused with the reason, and nothing of it stays
// mapped.
TEST_F(mpic, create_refuses_registers_outside_the_window)
{
	static const struct {
		const char *reg;
		int boot_cpu;
		const char *message;
	} cases[] = {
		{"reg = <0x40000 0x0>", 0,
		 "<3>mpic: global registers at 0xfe0041000-0xfe0041fff lie outside the controller's 0x0-byte register "
		 "window\n"},
		{"reg = <0x40000 0x2000>", 0,
		 "<3>mpic: timer registers at 0xfe0041100-0xfe00430ff lie outside the controller's 0x2000-byte register "
		 "window\n"},
		{"reg = <0x40000 0x10000>", 0,
		 "<3>mpic: per-processor registers at 0xfe0060000-0xfe0060fff lie outside the controller's 0x10000-byte "
		 "register window\n"},
		{"reg = <0x40000 0x21000>", 0,
		 nullptr},
		{"reg = <0x40000 0x40000>", 1, "<3>mpic: boot processor 1 is not one of the controller's 1 processors\n"},
		{"reg = <0x40000 0x40000>", 5, "<3>mpic: boot processor 5 is not one of the controller's 1 processors\n"},
		{"reg = <0x40000 0x40000>", 31, "<3>mpic: boot processor 31 is not one of the controller's 1 processors\n"},
	};
	int saved = boot_cpuid_phys;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.reg + std::string(" cpu ") + std::to_string(c.boot_cpu));
		std::string dts = board_tree;
		const std::string reg = "reg = <0x40000 0x40000>";
		dts.replace(dts.find(reg), reg.size(), c.reg);
		load_tree(dts.c_str());
		boot_cpuid_phys = c.boot_cpu;
		of_node *np = of_find_node_by_type(nullptr, "open-pic");
		struct mpic_controller *got =
			mpic_create(np, MPIC_PHYS, MPIC_PRIMARY | MPIC_BIG_ENDIAN | MPIC_BROKEN_FRR_NIRQS, 0, 256, " OpenPIC  ");
		of_node_put(np);
		if (c.message) {
			EXPECT_EQ(got, nullptr);
			EXPECT_TRUE(printed(c.message)) << fake_printk_log;
			EXPECT_TRUE(mapped_windows.empty());
			EXPECT_EQ(mpic_primary_controller, nullptr);
		} else {
			ASSERT_NE(got, nullptr);
			// The source registers sit at 0x10000-0x11fff, inside 0x21000.
			for (auto &w : mapped_windows)
				EXPECT_LE(w.phys + w.size, MPIC_PHYS + 0x21000) << std::hex << w.phys;
		}
		mpic_model::TearDown();
		regs.assign(MPIC_SPAN, 0);
		mpic_model::SetUp();
	}
	boot_cpuid_phys = saved;
}

// The board's hook with a refused controller boots on without one (a
// window too small for the global registers: refused before the reset,
// which the register model would never end).
TEST_F(mpic, board_set_up_without_a_refused_controller)
{
	std::string dts = board_tree;
	const std::string reg = "reg = <0x40000 0x40000>";
	dts.replace(dts.find(reg), reg.size(), "reg = <0x40000 0x800>");
	load_tree(dts.c_str());
	board_init_irq();
	EXPECT_TRUE(printed("<4>MPIC not set up: the board runs without interrupts\n")) << fake_printk_log;
	EXPECT_EQ(mpic_primary_controller, nullptr);
	EXPECT_TRUE(mapped_windows.empty());
}

TEST_F(mpic, specifier_senses_program_the_source)
{
	create();
	mpic_start(m);
	struct {
		u32 hw, cell;
		u32 vp_sense;
		u32 type;
	} cases[] = {
		{42, 2, 0x00C00000, IRQ_TYPE_LEVEL_HIGH},
		{43, 0, 0x00800000, IRQ_TYPE_EDGE_RISING},
		{44, 1, 0x00400000, IRQ_TYPE_LEVEL_LOW},
		{45, 3, 0x00000000, IRQ_TYPE_EDGE_FALLING},
	};
	for (auto &c : cases) {
		unsigned v = map(c.hw, c.cell);
		ASSERT_NE(v, VIRQ_NONE) << c.hw;
		EXPECT_EQ(virq_to_hw(v), c.hw);
		EXPECT_EQ(rd(src(c.hw)), 0x80080000u | c.vp_sense | c.hw) << c.hw;
		struct irq_desc *d = irq_to_desc(v);
		EXPECT_EQ(d->status & IRQ_TYPE_SENSE_MASK, c.type) << c.hw;
		EXPECT_EQ(!!(d->status & IRQ_LEVEL), !!(c.type & IRQ_TYPE_LEVEL_MASK)) << c.hw;
		EXPECT_EQ(d->chip, &m->mpic_source_chip);
		EXPECT_EQ(d->handle_irq, irq_flow_fasteoi);
	}
	// Mapped again: the same number.
	EXPECT_EQ(map(42, 2), irq_find_mapping(m->host, 42));
	// Type none falls back to level low.
	unsigned v = irq_create_mapping(m->host, 46);
	EXPECT_EQ(mpic_source_set_type(v, IRQ_TYPE_NONE), 0);
	EXPECT_EQ(rd(src(46)), 0x80080000u | 0x00400000 | 46);
}

TEST_F(mpic, translate_four_cell_kinds)
{
	create();
	struct {
		u32 cells[4];
		int err;
		u32 hw;
		unsigned type;
	} cases[] = {
		{{42, 2, 0, 0}, 0, 42, IRQ_TYPE_LEVEL_HIGH},
		{{42, 1, 1, 0}, 0, 42, IRQ_TYPE_LEVEL_LOW},
		{{3, 0, 2, 0}, 0, 2046, IRQ_TYPE_EDGE_RISING},
		{{4, 0, 2, 0}, -EINVAL, 0, 0},
		{{7, 0, 3, 0}, 0, 2042, IRQ_TYPE_EDGE_RISING},
		{{8, 0, 3, 0}, -EINVAL, 0, 0},
		{{1, 0, 4, 0}, -EINVAL, 0, 0},
	};
	for (auto &c : cases) {
		u32 hw = 0;
		unsigned type = 99;
		int err = mpic_host_translate(m->host, pic, c.cells, 4, &hw, &type);
		EXPECT_EQ(err, c.err) << c.cells[0] << "," << c.cells[2];
		if (!err) {
			EXPECT_EQ(hw, c.hw);
			EXPECT_EQ(type, c.type);
		}
	}
	u32 one[] = {9};
	u32 hw;
	unsigned type = 99;
	EXPECT_EQ(mpic_host_translate(m->host, pic, one, 1, &hw, &type), 0);
	EXPECT_EQ(hw, 9u);
	EXPECT_EQ(type, IRQ_TYPE_NONE);
}

TEST_F(mpic, binding_refuses_spurious_protected_and_out_of_range)
{
	create();
	mpic_start(m);
	EXPECT_EQ(irq_create_mapping(m->host, 2047), VIRQ_NONE);
	EXPECT_EQ(irq_create_mapping(m->host, 5), VIRQ_NONE);
	EXPECT_EQ(irq_create_mapping(m->host, 256), VIRQ_NONE);
	unsigned t = irq_create_mapping(m->host, 2036);
	ASSERT_NE(t, VIRQ_NONE);
	EXPECT_EQ(irq_to_desc(t)->chip, &m->mpic_timer_chip);
	// The timer chip masks timer 1.
	mpic_timer_unmask(t);
	EXPECT_EQ(rd(0x1100 + 0x40 + 0x20), 0x00090000u | 2036);
	mpic_timer_mask(t);
	EXPECT_EQ(rd(0x1100 + 0x40 + 0x20), 0x80090000u | 2036);
}

TEST_F(mpic, msi_back_ends_start_and_bound_sources_leave_the_msi_bitmap)
{
	// A controller with HyperTransport interrupts and the numbers it may
	// hand out for MSI in its node: the U3 back end takes the MSI hooks
	// over its bitmap. (That back end starts once per boot: only this
	// test starts it.)
	std::string dts = board_tree;
	const char *compat = "compatible = \"fsl,mpic\";";
	dts.replace(dts.find(compat), strlen(compat), std::string(compat) + " msi-available-ranges = <0x80 0x20>;");
	load_tree(dts.c_str());
	pic = of_find_node_by_type(nullptr, "open-pic");
	ASSERT_NE(pic, nullptr);
	m = mpic_create(pic, 0, MPIC_PRIMARY | MPIC_BIG_ENDIAN | MPIC_BROKEN_FRR_NIRQS | MPIC_U3_HT_IRQS, 0, 256,
			" OpenPIC  ");
	ASSERT_NE(m, nullptr);
	mpic_start(m);
	EXPECT_NE(ppc_md.msi_setup_hook, nullptr);
	EXPECT_NE(ppc_md.msi_check_hook, nullptr);
	EXPECT_NE(ppc_md.msi_teardown_hook, nullptr);
	ASSERT_NE(m->msi_bitmap.bitmap, nullptr);
	EXPECT_TRUE(test_bit(0x7f, m->msi_bitmap.bitmap)) << "outside the ranges: used";
	EXPECT_FALSE(test_bit(0x80, m->msi_bitmap.bitmap));
	EXPECT_FALSE(test_bit(0x9f, m->msi_bitmap.bitmap));
	EXPECT_TRUE(test_bit(0xa0, m->msi_bitmap.bitmap));
	ppc_md.msi_setup_hook = nullptr;
	ppc_md.msi_check_hook = nullptr;
	ppc_md.msi_teardown_hook = nullptr;
	kfree(m->msi_bitmap.bitmap);
	msi_bitmap_release(&m->msi_bitmap);
	of_node_put(pic);
	pic = nullptr;
	mpic_model::TearDown();
	mpic_model::SetUp();
	// Without those interrupts no back end takes this controller (the
	// other one wants its own kind of PIC).
	create();
	mpic_start(m);
	EXPECT_EQ(ppc_md.msi_setup_hook, nullptr);
	EXPECT_EQ(m->msi_bitmap.bitmap, nullptr);
	// Without a bitmap binding reserves nothing; with one, the source is used.
	ASSERT_NE(map(42, 2), VIRQ_NONE);
	ASSERT_EQ(msi_bitmap_setup(&m->msi_bitmap, m->irq_count, nullptr), 0);
	ASSERT_NE(map(43, 2), VIRQ_NONE);
	EXPECT_FALSE(test_bit(42, m->msi_bitmap.bitmap));
	EXPECT_TRUE(test_bit(43, m->msi_bitmap.bitmap));
	kfree(m->msi_bitmap.bitmap);
	msi_bitmap_release(&m->msi_bitmap);
}

TEST_F(mpic, chip_operations_on_a_source)
{
	create();
	mpic_start(m);
	unsigned v = map(42, 2);
	mpic_source_unmask(v);
	EXPECT_EQ(rd(src(42)), 0x00C80000u | 42);
	mpic_source_mask(v);
	EXPECT_EQ(rd(src(42)), 0x80C80000u | 42);
	mpic_source_priority_set(v, 3);
	EXPECT_EQ(rd(src(42)), 0x80C30000u | 42);
	wr(src(42) + 0x10, 0);
	unsigned long mask = 1;
	EXPECT_EQ(mpic_source_set_affinity(v, &mask), 0);
	EXPECT_EQ(rd(src(42) + 0x10), 1u);
	wr(CPU0 + 0xB0, 0xdeadbeef);
	mpic_source_eoi(v);
	EXPECT_EQ(rd(CPU0 + 0xB0), 0u);
	mpic_cpu_priority_set(0x17);
	EXPECT_EQ(mpic_cpu_priority_get(), 7u);
}

TEST_F(mpic, acknowledge_returns_the_mapped_number_or_none)
{
	create();
	mpic_start(m);
	unsigned v = map(42, 2);
	wr(CPU0 + 0xA0, 42);
	EXPECT_EQ(mpic_fetch_irq(), v);
	EXPECT_EQ(m->host->revmap_data.linear.revmap[42], v);
	wr(CPU0 + 0xA0, 0x800 | 42); // taken modulo 0x800
	EXPECT_EQ(mpic_fetch_irq(), v);

	// Spurious: nothing to handle and, without the flag, no end of interrupt.
	wr(CPU0 + 0xA0, 2047);
	wr(CPU0 + 0xB0, 0xdeadbeef);
	EXPECT_EQ(mpic_fetch_irq(), VIRQ_NONE);
	EXPECT_EQ(rd(CPU0 + 0xB0), 0xdeadbeefu);
	m->flags |= MPIC_SPV_EOI;
	EXPECT_EQ(mpic_fetch_irq(), VIRQ_NONE);
	EXPECT_EQ(rd(CPU0 + 0xB0), 0u);

	// Protected: reported, ended, not handled.
	wr(CPU0 + 0xA0, 5);
	wr(CPU0 + 0xB0, 0xdeadbeef);
	EXPECT_EQ(mpic_fetch_irq(), VIRQ_NONE);
	EXPECT_EQ(rd(CPU0 + 0xB0), 0u);
	EXPECT_TRUE(printed(" OpenPIC  : Got protected source 5 !\n"));

	// An unmapped source has no number.
	wr(CPU0 + 0xA0, 77);
	EXPECT_EQ(mpic_fetch_irq(), VIRQ_NONE);
	wr(CPU0 + 0xC0, 42);
	EXPECT_EQ(mpic_fetch_machine_check_irq(), v);

	// The external proxy: a protected source gets no end of interrupt.
	mpic_host_epr = 42;
	EXPECT_EQ(mpic_fetch_irq_from_epr(), v);
	mpic_host_epr = 5;
	wr(CPU0 + 0xB0, 0xdeadbeef);
	EXPECT_EQ(mpic_fetch_irq_from_epr(), VIRQ_NONE);
	EXPECT_EQ(rd(CPU0 + 0xB0), 0xdeadbeefu);
}

TEST_F(mpic, do_IRQ_through_the_fetch_hook)
{
	create();
	mpic_start(m);
	unsigned v = map(42, 2);
	static int calls;
	calls = 0;
	auto handler = [](int, void *) -> irqreturn_t {
		calls++;
		return IRQ_HANDLED;
	};
	int cookie;
	ASSERT_EQ(request_irq(v, handler, 0, "uart", &cookie), 0);
	EXPECT_EQ(rd(src(42)) & 0x80000000u, 0u); // unmasked by the request
	auto saved = ppc_md.irq_fetch;
	ppc_md.irq_fetch = mpic_fetch_irq;
	struct trap_frame frame {};
	local_irq_disable();
	wr(CPU0 + 0xA0, 42);
	wr(CPU0 + 0xB0, 0xdeadbeef);
	do_IRQ(&frame);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(rd(CPU0 + 0xB0), 0u);
	wr(CPU0 + 0xA0, 2047);
	do_IRQ(&frame);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(spurious_irq_count, 1u);
	local_irq_enable();
	ppc_md.irq_fetch = saved;
	free_irq(v, &cookie);
	EXPECT_TRUE(rd(src(42)) & 0x80000000u);
}

TEST_F(mpic, device_nodes_map_through_their_interrupt_parent)
{
	create();
	mpic_start(m);
	of_node *uart = of_find_node_by_path("/soc@fe0000000/serial@4500");
	of_node *i2c = of_find_node_by_path("/soc@fe0000000/i2c@3000");
	of_node *orphan = of_find_node_by_path("/soc@fe0000000/orphan@5000");
	unsigned v = irq_of_parse_and_map(uart, 0);
	ASSERT_NE(v, VIRQ_NONE);
	EXPECT_EQ(virq_to_hw(v), 42u);
	EXPECT_EQ(irq_to_desc(v)->status & IRQ_TYPE_SENSE_MASK, IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(irq_of_parse_and_map(uart, 1), VIRQ_NONE);
	EXPECT_EQ(virq_to_hw(irq_of_parse_and_map(i2c, 1)), 44u);
	EXPECT_EQ(irq_to_desc(irq_of_parse_and_map(i2c, 1))->status & IRQ_TYPE_SENSE_MASK, IRQ_TYPE_LEVEL_LOW);
	EXPECT_EQ(irq_of_parse_and_map(orphan, 0), VIRQ_NONE);
	of_node_put(uart);
	of_node_put(i2c);
	of_node_put(orphan);
}

} // namespace
