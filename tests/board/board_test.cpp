// The router board's code over register models: boot options, the board
// type word, the CPLD reset pulses (sampled at every wait), interrupt
// senses, the reservation tables, the boot monitor's environment, and the
// tree helpers modules use.
#include <gtest/gtest.h>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#include "fake_delay.h"
#undef __always_inline
#include <asm/board_cpld.h>
#include <asm/emulators.h>
#include <orvane/byteorder.h>
#include <orvane/irqdesc.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/memblock.h>
#include <orvane/bootmem.h>
#include <orvane/slab.h>
#include "live_tree.h"

namespace {

// The CPLD as a block of big-endian words; every wait samples one word.
struct cpld_model {
	// Zero at the start, so a test puts only the bits it cares about. The board code reaches these
	// bytes through drev_cpldp.
	alignas(4) u8 regs[CPLD_REGS_SIZE] = {};
	// Member initialisers run before the constructor body, so this takes the old pointer before
	// the body redirects it. The type words below are saved the same way, which lets tests assign
	// them freely.
	volatile u8 *saved = drev_cpldp;
	u32 saved_type = drev_bdtype, saved_sub = drev_subtype, saved_svr = drev_svr, saved_phy = drev_phy;
	std::vector<u32> samples;
	// The watched offset is the one register sampled at waits; get and put still reach the others.
	cpld_model(unsigned watch = CPLD_RP_DEV_RST)
	{
		drev_cpldp = regs;
		fake_delay_hook = [this, watch] {
			u32 v = get(watch);
			// Equal neighbours are dropped, so samples holds the changes seen and not the number
			// of waits.
			if (samples.empty() || samples.back() != v)
				samples.push_back(v);
		};
	}
	~cpld_model()
	{
		// The hook captures this, so it must be gone before the model is destroyed.
		fake_delay_hook = nullptr;
		drev_cpldp = saved;
		drev_bdtype = saved_type;
		drev_subtype = saved_sub;
		drev_svr = saved_svr;
		drev_phy = saved_phy;
	}
	u32 get(unsigned off) const { return get_unaligned_be32(regs + off); }
	void put(unsigned off, u32 v) { put_unaligned_be32(v, regs + off); }
	bool saw(u32 v) const { return std::find(samples.begin(), samples.end(), v) != samples.end(); }
};

} // namespace

TEST(board_params, options_count_at_a_word_start_and_the_last_one_wins)
{
	{
		printk_capture out;
		// Three candidates for drevbtp are decoys or get overridden: both xdrevbtp forms are glued
		// to a letter, and 1fk is replaced by the later 2. The values are hexadecimal, so
		// drevPHY=18 gives 0x18.
		board_parse_bootparams("root=/dev/ram xdrevbtp=5 drevbtp=1fk drevPHY=18 ml_RXTX=00400020 "
				       "ml_BHOR=01000321 ml_RDTD=10203040 drevbtp=2 xdrevbtp=7");
		EXPECT_EQ(drev_btp_setup, 2u) << "the last counting occurrence";
		EXPECT_EQ(drev_phy, 0x18u);
		const kpunt_descriptor &d = drev_kpunt[1];
		// The upper half of 00400020 is the receive count 0x0040, the lower half the transmit
		// count 0x0020.
		EXPECT_EQ(d.rxcnt, 0x40);
		EXPECT_EQ(d.txcnt, 0x20);
		// 01000321 splits into 0x0100 for the buffer size and the digits 3, 2 and 1 for the three
		// fields that follow.
		EXPECT_EQ(d.bsize, 0x100);
		EXPECT_EQ(d.hdrp, 3);
		EXPECT_EQ(d.ohdrp, 2);
		EXPECT_EQ(d.redzp, 1);
		// 10203040 gives one byte to each field, from the highest byte down.
		EXPECT_EQ(d.rxring, 0x10);
		EXPECT_EQ(d.rxdone, 0x20);
		EXPECT_EQ(d.txring, 0x30);
		EXPECT_EQ(d.txdone, 0x40);
		EXPECT_EQ(d.flags & 1, 1u);
		EXPECT_TRUE(out.has("bootparam drevbtp = 00000002\n"));
		EXPECT_TRUE(out.has("bootparam ml_RDTD = 10203040 rxring: 0010 rxdone: 0020 txring: 0030 txdone: 0040\n"));
	}

	printk_capture again;
	// The 0x18 and the 2 of the first call are still in the globals here, so this also shows that
	// a new parse does not keep an old drevPHY when the option is absent.
	board_parse_bootparams("drevbtp=1fk xdrevPHY=5");
	EXPECT_EQ(drev_btp_setup, 0x1fu) << "the k is skipped";
	EXPECT_EQ(drev_phy, 0u) << "glued to a word: not an option";
	EXPECT_TRUE(again.has("bootparam drevPHY = 00000000\n")) << "always printed";
	EXPECT_FALSE(again.has("ml_RXTX")) << "printed only when given";
}

TEST(board_type, the_reset_configuration_word_gives_type_subtype_and_global_type)
{
	struct {
		u32 porcr, type, sub, global;
	} cases[] = {
		{0x10, 16, 0, 16}, {0x34, 48, 4, 48}, {0x42, 64, 2, 0x20}, {0x13, 16, 3, 16}, {0x20, 32, 0, 32},
	};
	for (auto &c : cases) {
		// The low four bits are the subtype and the rest is the type: 0x34 gives 0x30 = 48 and 4.
		// The global type equals the type in these rows except for 0x42, where type 64 is reported
		// as 0x20.
		board_type_decode(c.porcr);
		EXPECT_EQ(drev_bdtype, c.type) << c.porcr;
		EXPECT_EQ(drev_subtype, c.sub) << c.porcr;
		EXPECT_EQ(drev_gbdtype, c.global) << c.porcr;
	}
}

TEST(board_reset, route_processor_mask_depends_on_the_soc_revision)
{
	for (u32 svr : {0x80390010u, 0x80390020u}) {
		printk_capture out;
		cpld_model m;
		// The switch bit has to be set beforehand; with it clear vesk_rp_reset does nothing, as
		// the next test shows.
		m.put(CPLD_RP_DEV_RST, RP_SWITCH_IN_RESET | 0x00140000);
		drev_bdtype = BOARD_TYPE_RP;
		drev_svr = svr;
		board_card_reset();
		// Bits 4 to 7 hold the major revision: 0x80390010 & 0xf0 is 0x10, while 0x80390020 gives
		// 0x20.
		bool rev1 = (svr & 0xf0) == 0x10;
		u32 mask = rev1 ? 0x8B20 : 0x8B23;
		// The model's switch bit goes with the PHY and switch pulse.
		EXPECT_TRUE(m.saw(RP_SWITCH_IN_RESET | 0x00140000 | RP_PHY_SWITCH_RESET)) << "PHYs and switch pulsed";
		// This is the second pulse, sampled with the switch bit already dropped.
		EXPECT_TRUE(m.saw(0x00140000 | mask)) << std::hex << svr;
		// Flipping the two low bits turns 0x8B20 into 0x8B23 and back, so this rules out the other
		// revision's mask.
		EXPECT_FALSE(m.saw(0x00140000 | (mask ^ 3))) << std::hex << svr;
		EXPECT_EQ(m.get(CPLD_RP_DEV_RST), rev1 ? 0x00140000u : 0u) << "0x140000 cleared after the later revisions";
		EXPECT_TRUE(out.has("vesk: vesk_rp_reset() enabling phy's/switch.\n"));
		EXPECT_TRUE(out.has("vesk: RP RpDevRstCntrl reset to "));
	}
}

TEST(board_reset, switch_out_of_reset_is_left_alone)
{
	printk_capture out;
	cpld_model m;
	// Called directly on an all-zero register, so the switch bit is clear and the early return is
	// taken.
	vesk_rp_reset();
	EXPECT_TRUE(m.samples.empty()) << "no wait, no pulse";
	EXPECT_EQ(m.get(CPLD_RP_DEV_RST), 0u);
	EXPECT_TRUE(out.has("vesk: vesk_rp_reset() switch out of reset. Nothing done.\n"));
}

TEST(board_reset, card_pulses_by_type)
{
	{ // forwarding card of the drev board: 0x300 pulse
		cpld_model m(CPLD_FP_RST);
		m.put(CPLD_FP_RST, 0x1);
		drev_bdtype = BOARD_TYPE_DREV;
		drev_subtype = 2;
		// No PHY bits are asked for, so a value left by an earlier test cannot add a PHY pulse.
		drev_phy = 0;
		board_card_reset();
		// 0x1 | 0x300 is 0x301: the bit already in the register stays during the pulse. 0x701
		// would mean that 0x400 was pulsed too.
		EXPECT_TRUE(m.saw(0x301));
		EXPECT_FALSE(m.saw(0x701));
		EXPECT_EQ(m.get(CPLD_FP_RST), 0x1u);
	}
	{ // the control card's register: bits 0x21 dropped when 0x20 is set
		cpld_model m;
		m.put(CPLD_CC_RST, 0x23);
		drev_bdtype = BOARD_TYPE_CC;
		board_card_reset();
		// 0x23 without 0x21 is 0x02, so the unrelated bit survives.
		EXPECT_EQ(m.get(CPLD_CC_RST), 0x02u);
	}
	{ // drev control card: whole register pulsed
		cpld_model m(CPLD_CC_RST);
		m.put(CPLD_CC_RST, 0x5);
		drev_bdtype = BOARD_TYPE_DREV;
		drev_subtype = 3;
		drev_phy = 0;
		board_card_reset();
		EXPECT_TRUE(m.saw(0xFF));
		// Unlike the forwarding card, the register ends at 0 and does not get its earlier 0x5
		// back.
		EXPECT_EQ(m.get(CPLD_CC_RST), 0u);
	}
}

TEST(board_reset, phy_reset_bits_come_from_the_option_and_are_restored)
{
	cpld_model m(CPLD_FLASH_PHY);
	m.put(CPLD_FLASH_PHY, 0x10000002);
	drev_phy = 0x0000000f; // only bits 0x18 count
	drev_ccfp_reset();
	// 0x0f & 0x18 leaves 0x08, and 0x10000002 | 0x08 is 0x1000000a.
	EXPECT_TRUE(m.saw(0x1000000a));
	EXPECT_EQ(m.get(CPLD_FLASH_PHY), 0x10000002u);

	drev_phy = 0;
	// The pulse above is still recorded and would hide whether the second call made one.
	m.samples.clear();
	drev_ccfp_reset();
	EXPECT_TRUE(m.samples.empty());
}

TEST(board_reset, flash_write_enable_clears_the_protect_bit)
{
	cpld_model m;
	// Starts protected, with one unrelated bit that both calls must carry through.
	m.put(CPLD_FLASH_PHY, 0x00000010 | CPLD_FLASH_WP);
	board_flash_set_vpp(nullptr, 1);
	EXPECT_EQ(m.get(CPLD_FLASH_PHY), 0x00000010u);
	board_flash_set_vpp(nullptr, 0);
	EXPECT_EQ(m.get(CPLD_FLASH_PHY), 0x00000010u | CPLD_FLASH_WP);
}

TEST(board_irqs, senses_follow_the_board_type)
{
	struct {
		u32 type;
		std::set<unsigned> high;
	} cases[] = {{16, {2, 3, 4}}, {0, {2, 3, 4}}, {32, {2, 3, 4, 5, 6}}, {48, {2, 3, 4, 5}}};
	// No cpld_model is used here, so the type has to be saved and put back by hand.
	u32 saved = drev_bdtype;
	for (auto &c : cases) {
		drev_bdtype = c.type;
		// Goes past the highest line in the sets, so a sense that is wrongly high is caught as
		// well as one that is wrongly low.
		for (unsigned hw = 0; hw <= 10; hw++)
			EXPECT_EQ(board_irq_sense(hw), c.high.count(hw) ? IRQ_TYPE_LEVEL_HIGH : IRQ_TYPE_LEVEL_LOW)
				<< "type " << c.type << " hw " << hw;
	}
	drev_bdtype = saved;
}

TEST(board_memory, reservations_by_type_stop_at_the_end_of_ram)
{
	u32 saved_type = drev_bdtype, saved_sub = drev_subtype;
	drev_bdtype = BOARD_TYPE_FP;
	const vesk_memrsv *fp = board_memrsv_table();
	EXPECT_EQ(fp[4].start_pfn, 0xFBF00u);
	// A zero start frame ends the table, so an entry added to it must keep that terminator last.
	EXPECT_EQ(fp[7].start_pfn, 0u) << "ends after seven entries";
	drev_bdtype = BOARD_TYPE_CC;
	drev_subtype = 4;
	EXPECT_EQ(board_memrsv_table()[4].end_pfn, 0xD0000u);
	drev_subtype = 1;
	EXPECT_EQ(board_memrsv_table()[4].end_pfn, 0xC0201u) << "other control cards take the default";

	drev_bdtype = BOARD_TYPE_RP;
	const u64 top = 0xA8900000ull; // RAM ends inside entry 4
	memblock_setup();
	// The reservations are cut off at the end of the memory registered here, so this has to come
	// before board_memory_reserve.
	memblock_add_memory(0, top);
	printk_capture out;
	board_memory_reserve();
	EXPECT_TRUE(memblock_addr_reserved(0x80000000ull));
	// This is the last megabyte below top. Entry 4 is therefore reserved in part, up to
	// 0xA8900000, and not dropped as a whole.
	EXPECT_TRUE(memblock_addr_reserved(0xA8800000ull));
	EXPECT_FALSE(memblock_addr_reserved(0xA8900000ull)) << "nothing past the end of RAM";
	EXPECT_TRUE(out.has("Brisal: resv 0x80000000 - 0x88000000 \n"));
	EXPECT_FALSE(out.has("Brisal: resv 0xc0000000")) << "entries past RAM are skipped";
	// The memblock tables are global; taking the range out again keeps it from other tests in the
	// program.
	memblock_free_reserved(0, top);
	memblock_remove_memory(0, top);
	drev_bdtype = saved_type;
	drev_subtype = saved_sub;
}

TEST(board_env, keys_match_whole)
{
	char saved[sizeof(stoker_env)];
	memcpy(saved, stoker_env, sizeof(saved));
	memset(stoker_env, 0, sizeof(stoker_env));
	// Keys and values alternate as NUL-ended strings. The pieces are separate literals on purpose:
	// written as one, the \0 before a digit such as 0 or 1 would be read as a longer octal escape
	// and the NUL would be lost.
	const char env[] = "PRAXO_DUAL_PRXX\0" "1\0" "PRAXO_DUAL_PRX\0" "0\0" "OTHER\0" "v\0";
	// sizeof(env) includes the literal's own NUL, and the area was zeroed, so an empty key follows
	// the last value.
	memcpy(stoker_env, env, sizeof(env));
	const char *v = board_env_value("PRAXO_DUAL_PRX");
	ASSERT_NE(v, nullptr);
	EXPECT_STREQ(v, "0") << "the longer key does not match";
	// A shorter name that is only a prefix of a stored key must fail too.
	EXPECT_EQ(board_env_value("PRAXO"), nullptr);
	EXPECT_STREQ(board_env_value("OTHER"), "v");

	// A key running off the end of the area matches nothing.
	memset(stoker_env, 'A', sizeof(stoker_env));
	EXPECT_EQ(board_env_value("AAAA"), nullptr);
	memcpy(stoker_env, saved, sizeof(saved));
}

namespace {

// Each ranges entry is six cells: three of PCI address, one of parent address and two of size.
// That makes 24 bytes an entry and 48 in all.
const char *const board_tree = R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	memory { device_type = "memory"; reg = <0x0 0x20000000>; };
	pci@fbf08000 {
		ranges = <0x02000000 0x0 0x80000000 0x80000000 0x0 0x20000000
			  0x01000000 0x0 0x00000000 0xe2000000 0x0 0x00100000>;
	};
};)";

using tree = live_tree;

} // namespace

TEST(board_tree, module_helpers_read_and_patch_the_tree)
{
	tree t(board_tree);
	u64 size = 0;
	EXPECT_EQ(vesk_dt_find_memory_size(&size), 0);
	EXPECT_EQ(size, 0x20000000ull);
	ASSERT_EQ(vesk_fp_fixup_pci0_ranges(), 0);
	of_node *np = of_find_node_by_path("/pci@fbf08000");
	int len = 0;
	const u8 *r = (const u8 *)of_get_property(np, "ranges", &len);
	of_node_put(np);
	ASSERT_EQ(len, 48);
	// Byte 20 is the low size cell of the first entry, patched from 0x20000000 to 0x1000.
	EXPECT_EQ(get_unaligned_be32(r + 20), 0x1000u);
	// Byte 36 is the parent address of the second entry, formerly 0xe2000000; byte 44 is its low
	// size cell, formerly 0x100000.
	EXPECT_EQ(get_unaligned_be32(r + 36), 0xA8001000u);
	EXPECT_EQ(get_unaligned_be32(r + 44), 0x2000u);
	EXPECT_EQ(get_unaligned_be32(r + 40), 0x0u) << "other cells untouched";
}

// On the emulated SoC a SoC node whose registers the tree puts where it has
// no block is disabled with its reason before the devices are published;
// nodes without registers, and every node on a real SoC, are left alone.
TEST(board_tree, soc_nodes_not_at_a_block_of_the_emulated_soc_are_disabled)
{
	// The soc node's ranges puts child address 0 at 0xfe0000000, so i2c@3010 lies at 0xfe0003010,
	// the address the message prints. An explicit "okay" on the serial node must not save it.
	const char *src = R"(/dts-v1/;
/ { #address-cells = <2>; #size-cells = <2>;
	soc@fe0000000 { device_type = "soc"; compatible = "simple-bus"; #address-cells = <1>; #size-cells = <1>;
		ranges = <0x0 0xf 0xe0000000 0x100000>;
		i2c@3000 { reg = <0x3000 0x14>; };
		i2c@3010 { reg = <0x3010 0x14>; };
		serial@4700 { reg = <0x4700 0x100>; status = "okay"; };
		timer@42100 { reg = <0x42100 0x204>; };
		power-off { compatible = "gpio-poweroff"; };
	};
};)";
	static const struct {
		const char *path;
		// Whether the node stays available on the emulated SoC; on a real one they all do.
		bool kept;
	} nodes[] = {
		{"/soc@fe0000000/i2c@3000", true},     {"/soc@fe0000000/i2c@3010", false},
		{"/soc@fe0000000/serial@4700", false}, {"/soc@fe0000000/timer@42100", false},
		{"/soc@fe0000000/power-off", true},
	};
	u32 saved = drev_svr;
	// Zero selects the emulated SoC, the other value a real one.
	for (u32 svr : {0u, 0x80390020u}) {
		SCOPED_TRACE(svr);
		// A new tree for each pass, so nodes disabled in the first cannot look disabled in the
		// second.
		tree t(src);
		drev_svr = svr;
		printk_capture out;
		board_soc_nodes_check();
		for (const auto &n : nodes)
			EXPECT_EQ(of_device_is_available(t.at(n.path)) != 0, n.kept || svr) << n.path;
		// The disabling properties live as long as the tree: this one goes now.
		for (const auto &n : nodes)
			if (!n.kept && !svr)
				kfree(of_find_property(t.at(n.path), "status", nullptr));
		if (!svr) {
			EXPECT_TRUE(out.has("Device tree node /soc@fe0000000/i2c@3010 at 0xfe0003010 is not one of the "
					    "board's devices: disabled\n"))
				<< out.text;
			EXPECT_TRUE(out.has("Device tree node /soc@fe0000000/serial@4700 at 0xfe0004700 is not one of the "
					    "board's devices: disabled\n"))
				<< out.text;
		}
	}
	drev_svr = saved;
}

TEST(board_tree, module_helpers_fail_without_their_nodes)
{
	tree t("/dts-v1/;\n/ { };");
	// The 7 is a marker: on failure the caller's variable must be left as it was.
	u64 size = 7;
	EXPECT_EQ(vesk_dt_find_memory_size(&size), -1);
	EXPECT_EQ(size, 7u);
	EXPECT_EQ(vesk_fp_fixup_pci0_ranges(), -1);
}

TEST(board_spe, erratum_revisions)
{
	struct {
		u32 pvr;
		// The rule is no single threshold: 0x80210022 is flagged, 0x80210023 is not, and
		// 0x80210030 is again. Both sides of that gap need their rows.
		int flagged;
	} cases[] = {{0x80200010, 1}, {0x80210022, 1}, {0x80210023, 0}, {0x80210030, 1},
		     {0x80210051, 0}, {0x80210060, 0}, {0x80110010, 0}};
	for (auto &c : cases) {
		// Cleared for each row, so a 1 from the row before cannot pass for this row's result.
		spe_reissue_erratum = 0;
		spe_erratum_check_pvr(c.pvr);
		EXPECT_EQ(spe_reissue_erratum, c.flagged) << std::hex << c.pvr;
	}
	spe_reissue_erratum = 0;
}
