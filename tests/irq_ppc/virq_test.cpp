// Virtual interrupt numbers: hosts, allocation, the reverse maps, device-tree
// specifiers and the external-interrupt entry.
#include <gtest/gtest.h>
#include "irq_ppc_fixture.h"

namespace {

// A host whose callbacks record what the layer asks of them.
struct recording_host {
	static inline std::vector<std::pair<unsigned, u32>> binds, rebinds;
	static inline std::vector<unsigned> unbinds;
	static inline int refuse_hw = -1;
	static int bind(struct irq_host *, unsigned virq, u32 hw)
	{
		binds.push_back({virq, hw});
		if ((int)hw == refuse_hw)
			return 1;
		irq_install_chip_and_flow(virq, &irq_chip_dummy, handle_simple_irq);
		return 0;
	}
	static void rebind(struct irq_host *, unsigned virq, u32 hw) { rebinds.push_back({virq, hw}); }
	static void unbind(struct irq_host *, unsigned virq) { unbinds.push_back(virq); }
	struct irq_host_callbacks ops = {nullptr, bind, unbind, rebind, nullptr};
	recording_host()
	{
		binds.clear();
		rebinds.clear();
		unbinds.clear();
		refuse_hw = -1;
	}
	struct irq_host *create(unsigned kind, unsigned size = 64, u32 inval = 256)
	{
		return irq_host_create(nullptr, kind, size, &ops, inval);
	}
};

using virq = virq_env;

// A new mapping's debug line names the host by its node's full name, of
// any length, at the debug level, numbers in decimal.
TEST_F(virq, mapping_lines_name_the_host_whole)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LINEAR);
	ASSERT_NE(h, nullptr);
	struct of_node node = {};
	h->of_node = &node;
	const struct {
		size_t name_len;
		u32 hw;
	} cases[] = {{1, 0}, {160, 9}, {161, 10}, {400, 63}};
	for (const auto &c : cases) {
		std::string name = "/" + std::string(c.name_len - 1, 'p');
		node.full_name = name.data();
		fake_printk_clear();
		unsigned virq = irq_create_mapping(h, c.hw);
		ASSERT_NE(virq, VIRQ_NONE) << c.name_len;
		std::string line = "<7>irq: irq " + std::to_string(c.hw) + " on host " + name + " mapped to virtual irq " +
				   std::to_string(virq) + "\n";
		EXPECT_TRUE(printed(line.c_str())) << c.name_len << ": " << fake_printk_log;
	}
	h->of_node = nullptr;
}

TEST_F(virq, legacy_host_owns_numbers_1_to_15_and_a_second_is_refused)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LEGACY, 0, 77);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->inval_irq, 0u);
	EXPECT_EQ(r.binds.size(), 15u);
	EXPECT_EQ(virq_map[0].host, h);
	for (u32 n = 1; n < 16; n++) {
		EXPECT_EQ(virq_map[n].host, h) << n;
		EXPECT_EQ(irq_create_mapping(h, n), n) << n;
	}
	EXPECT_EQ(irq_create_mapping(h, 0), VIRQ_NONE);
	EXPECT_EQ(r.rebinds.size(), 15u); // every request above found its number

	recording_host r2;
	EXPECT_EQ(r2.create(REVERSE_MAP_LEGACY), nullptr);
	EXPECT_EQ(virq_map[0].host, h);

	// Legacy numbers are never removed; number 0 is ignored.
	irq_dispose_mapping(0);
	irq_dispose_mapping(3);
	EXPECT_EQ(virq_map[3].host, h);
	EXPECT_EQ(virq_map[3].hwirq, 3u);
}

TEST_F(virq, new_mappings_take_the_hint_or_the_first_free_dynamic_number)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LINEAR);
	ASSERT_NE(h, nullptr);
	struct {
		u32 hw;
		unsigned virq;
	} cases[] = {
		{600, 88}, // hint 600 mod 512
		{5, 16},   // hint below 16: first free from 16
		{6, 17},
		{88, 18},  // hint taken already
		{40, 40},
	};
	for (auto &c : cases) {
		EXPECT_EQ(irq_create_mapping(h, c.hw), c.virq) << c.hw;
		EXPECT_EQ(virq_to_hw(c.virq), c.hw) << c.hw;
		EXPECT_EQ(virq_map[c.virq].host, h) << c.hw;
		EXPECT_EQ(irq_find_mapping(h, c.hw), c.virq) << c.hw;
		EXPECT_FALSE(irq_to_desc(c.virq)->status & IRQ_NOREQUEST) << c.hw;
	}
	EXPECT_TRUE(printed("irq: irq 600 on host null mapped to virtual irq 88\n"));

	// Asking again gives the same number and tells the host.
	r.binds.clear();
	EXPECT_EQ(irq_create_mapping(h, 600), 88u);
	EXPECT_TRUE(r.binds.empty());
	ASSERT_EQ(r.rebinds.size(), 1u);
	EXPECT_EQ(r.rebinds[0], std::make_pair(88u, 600u));

	// A null host means the default one; none at all is refused.
	EXPECT_EQ(irq_create_mapping(nullptr, 7), VIRQ_NONE);
	EXPECT_TRUE(printed("irq_create_mapping called for NULL host, hwirq=7\n"));
	EXPECT_EQ(host_warn_count, 1u);
	irq_host_make_default(h);
	EXPECT_EQ(irq_create_mapping(nullptr, 600), 88u);
}

TEST_F(virq, a_refused_bind_frees_the_number)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LINEAR);
	r.refuse_hw = 50;
	EXPECT_EQ(irq_create_mapping(h, 50), VIRQ_NONE);
	EXPECT_EQ(virq_map[50].host, nullptr);
	EXPECT_EQ(irq_create_mapping(h, 51), 51u);
}

TEST_F(virq, range_allocation_limits_and_exhaustion)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LINEAR, 64, 999);
	EXPECT_EQ(virq_range_alloc(h, 0, 0), VIRQ_NONE);
	EXPECT_EQ(virq_range_alloc(h, 497, 0), VIRQ_NONE);
	EXPECT_EQ(virq_range_alloc(h, 1, 40), 40u);
	EXPECT_EQ(virq_map[40].hwirq, 999u); // marked with the host's invalid number
	EXPECT_EQ(virq_range_alloc(h, 3, 0), 16u);
	EXPECT_EQ(virq_range_alloc(h, 30, 0), 41u); // 19..39 is too short
	virq_range_free(16, 3);
	EXPECT_EQ(virq_map[17].host, nullptr);
	EXPECT_EQ(virq_map[17].hwirq, 999u);

	// Freeing past the limit changes nothing and warns.
	host_warn_count = 0;
	virq_range_free(500, 20);
	EXPECT_EQ(host_warn_count, 1u);

	// Every dynamic number in use: the next mapping fails.
	virq_range_free(40, 1);
	virq_range_free(41, 30);
	// (Multiples of 512 hint at 0, so the numbers come in order.)
	for (unsigned i = 16; i < NR_VIRQS; i++)
		ASSERT_EQ(irq_create_mapping(h, i << 9), i) << i;
	EXPECT_EQ(irq_create_mapping(h, 5000), VIRQ_NONE);
	EXPECT_EQ(irq_find_mapping(h, 5000), VIRQ_NONE); // the probe wraps and stops
	EXPECT_EQ(irq_find_mapping(h, 17 << 9), 17u);
}

// The probe goes up from the hint and wraps to 16, across map words, and
// tells hosts apart: every number is found where its mapping put it, and a
// freed one is no longer found.
TEST_F(virq, lookups_find_each_mapping_across_the_wrap)
{
	recording_host ra, rb;
	struct irq_host *a = ra.create(REVERSE_MAP_LINEAR, 64, 999);
	struct irq_host *b = rb.create(REVERSE_MAP_LINEAR, 64, 999);
	struct {
		struct irq_host *host;
		u32 hw;
		unsigned virq;
	} cases[] = {
		{a, 511, 511}, {a, 1023, 16}, {b, 511, 17}, {a, 31, 31}, {a, 32, 32},
		{b, 31, 18}, {a, 543, 19}, {b, 300, 300}, {a, 300, 20},
	};
	for (const auto &c : cases)
		ASSERT_EQ(irq_create_mapping(c.host, c.hw), c.virq) << c.hw;
	for (const auto &c : cases)
		EXPECT_EQ(irq_find_mapping(c.host, c.hw), c.virq) << c.hw;
	EXPECT_EQ(irq_find_mapping(b, 32), VIRQ_NONE);
	EXPECT_EQ(irq_find_mapping(a, 1535), VIRQ_NONE);
	virq_range_free(16, 1);
	EXPECT_EQ(irq_find_mapping(a, 1023), VIRQ_NONE);
	EXPECT_EQ(irq_find_mapping(a, 543), 19u);
	EXPECT_EQ(irq_create_mapping(a, 1023), 16u);
}

TEST_F(virq, disposal_unbinds_clears_the_cache_and_frees)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LINEAR, 64, 256);
	unsigned v = irq_create_mapping(h, 20);
	ASSERT_EQ(v, 20u);
	EXPECT_EQ(irq_linear_lookup(h, 20), 20u);
	EXPECT_EQ(h->revmap_data.linear.revmap[20], 20u);
	irq_dispose_mapping(v);
	ASSERT_EQ(r.unbinds.size(), 1u);
	EXPECT_EQ(h->revmap_data.linear.revmap[20], 0u);
	EXPECT_EQ(virq_map[20].host, nullptr);
	EXPECT_EQ(virq_map[20].hwirq, 256u);
	EXPECT_TRUE(irq_to_desc(20)->status & IRQ_NOREQUEST);
	EXPECT_EQ(irq_to_desc(20)->chip, &irq_chip_none);
	EXPECT_EQ(irq_linear_lookup(h, 20), VIRQ_NONE);

	// A free entry warns and is left alone.
	host_warn_count = 0;
	irq_dispose_mapping(21);
	EXPECT_EQ(host_warn_count, 1u);
}

// A linear host answers from its table: each way a binding goes (a refused
// bind, a bare free of the number, a disposal) must leave no entry behind,
// or a stale number would be handed out for the hardware line.
TEST_F(virq, linear_table_follows_binds_and_frees)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LINEAR, 64, 0);
	r.refuse_hw = 7;
	EXPECT_EQ(irq_create_mapping(h, 7), VIRQ_NONE);
	EXPECT_EQ(irq_find_mapping(h, 7), VIRQ_NONE);
	unsigned v = irq_create_mapping(h, 5);
	ASSERT_NE(v, VIRQ_NONE);
	EXPECT_EQ(irq_find_mapping(h, 5), v);
	virq_range_free(v, 1);
	EXPECT_EQ(irq_find_mapping(h, 5), VIRQ_NONE);
	EXPECT_EQ(irq_find_mapping(h, 0), VIRQ_NONE) << "a freed entry is not a mapping of the invalid number";
	unsigned w = irq_create_mapping(h, 5);
	ASSERT_NE(w, VIRQ_NONE);
	irq_dispose_mapping(w);
	EXPECT_EQ(irq_find_mapping(h, 5), VIRQ_NONE);
	// A number bound after a reserved range is found, not the reserved entry.
	unsigned reserved = virq_range_alloc(h, 1, 40);
	ASSERT_EQ(reserved, 40u);
	EXPECT_EQ(irq_find_mapping(h, 0), VIRQ_NONE);
	unsigned x = irq_create_mapping(h, 40);
	ASSERT_NE(x, VIRQ_NONE);
	EXPECT_NE(x, reserved);
	EXPECT_EQ(irq_find_mapping(h, 40), x);
}

TEST_F(virq, linear_cache_keeps_a_miss_as_zero_and_searches_again)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LINEAR, 8);
	EXPECT_EQ(irq_linear_lookup(h, 3), VIRQ_NONE);
	EXPECT_EQ(h->revmap_data.linear.revmap[3], 0u);
	unsigned v = irq_create_mapping(h, 3);
	EXPECT_EQ(irq_linear_lookup(h, 3), v);
	EXPECT_EQ(h->revmap_data.linear.revmap[3], v);
	// Beyond the table the slow search answers.
	unsigned w = irq_create_mapping(h, 100);
	EXPECT_EQ(irq_linear_lookup(h, 100), w);
}

TEST_F(virq, tree_maps_fill_late_and_then_answer_lookups)
{
	static bool radix_ready;
	if (!radix_ready)
		radix_tree_boot_init(); // a start-up call on the board
	radix_ready = true;
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_TREE);
	unsigned before = irq_create_mapping(h, 300);
	irq_tree_maps_late_init();
	EXPECT_EQ(irq_tree_state, irq_tree_phase::ready);
	EXPECT_EQ(irq_tree_lookup(h, 300), before);
	unsigned after = irq_create_mapping(h, 301);
	irq_tree_map_insert(h, after, 301);
	EXPECT_EQ(radix_tree_lookup(&h->revmap_data.tree, 301), &virq_map[after]);
	EXPECT_EQ(irq_tree_lookup(h, 301), after);
	irq_dispose_mapping(after);
	EXPECT_EQ(radix_tree_lookup(&h->revmap_data.tree, 301), nullptr);
	EXPECT_EQ(irq_tree_lookup(h, 301), VIRQ_NONE);
	irq_dispose_mapping(before);
	irq_tree_state = irq_tree_phase::unusable;
}

TEST_F(virq, specifiers_without_translate_use_the_first_cell)
{
	load_tree(board_tree);
	recording_host r;
	of_node *pic = of_find_node_by_type(nullptr, "open-pic");
	struct irq_host *h = irq_host_create(pic, REVERSE_MAP_LINEAR, 64, &r.ops, 256);
	EXPECT_EQ(r.ops.match_node, irq_host_match_node);
	EXPECT_EQ(irq_find_host(pic), h);
	EXPECT_EQ(irq_find_host(tree), nullptr);
	const u32 cells[] = {42, 2};
	EXPECT_EQ(irq_create_of_mapping(pic, cells, 2), 42u);
	EXPECT_EQ(irq_to_desc(42)->status & IRQ_TYPE_SENSE_MASK, 0u);
	// No host serves this controller and there is no default.
	EXPECT_EQ(irq_create_of_mapping(tree, cells, 2), VIRQ_NONE);
	EXPECT_TRUE(printed("irq: no irq host found for / !\n"));
	of_node_put(pic);
}

unsigned fetch_result;
unsigned fetch_calls;
unsigned fetch(void)
{
	fetch_calls++;
	return fetch_result;
}
int handled;
irqreturn_t count_handler(int, void *)
{
	handled++;
	return IRQ_HANDLED;
}

TEST_F(virq, do_IRQ_delivers_counts_spurious_and_ignores)
{
	recording_host r;
	struct irq_host *h = r.create(REVERSE_MAP_LINEAR);
	unsigned v = irq_create_mapping(h, 33);
	int cookie;
	ASSERT_EQ(request_irq(v, count_handler, 0, "t", &cookie), 0);
	auto saved = ppc_md.irq_fetch;
	ppc_md.irq_fetch = fetch;
	struct trap_frame frame {};
	local_irq_disable();
	struct {
		unsigned result;
		int handled;
		u32 spurious;
	} cases[] = {{v, 1, 0}, {VIRQ_NONE, 0, 1}, {VIRQ_IGNORE, 0, 0}};
	for (auto &c : cases) {
		handled = 0;
		spurious_irq_count = 0;
		fetch_result = c.result;
		do_IRQ(&frame);
		EXPECT_EQ(handled, c.handled) << c.result;
		EXPECT_EQ(spurious_irq_count, c.spurious) << c.result;
		EXPECT_EQ(irq_frame_current, nullptr);
		EXPECT_EQ(preempt_count(), 0u);
	}
	local_irq_enable();
	ppc_md.irq_fetch = saved;
	free_irq(v, &cookie);
}

} // namespace
