// MSI and MSI-X of one function of the configuration-space model, over the
// test platform's hooks.
#include "msi_fixture.h"
#include <orvane/errno.h>

namespace {

// Drives one modelled function through enabling, masking, restoring and disabling MSI and MSI-X,
// and checks config space, the MSI-X table and the platform's counters after the steps. Tests add
// capabilities first and then call make_dev(), since the device record is built over them. The
// platform numbers interrupts from 40, so interrupt 40 + n carries address 0xfee00028 + n and data
// 0x128 + n. Tests that loop over cases call SetUp and TearDown themselves for a fresh device.
constexpr u16 VEC4 = 2 << 1; // the device may ask for 4 vectors

class msi : public msi_env {};

TEST_F(msi, block_requests_are_answered_by_what_device_and_platform_allow)
{
	struct req_case {
		u16 control;
		unsigned int nvec;
		// 0 means MSI is on, a positive value is the number of vectors the caller could ask for
		// instead, and a negative one is an error.
		int ret;
	};
	static const req_case cases[] = {
		{VEC4, 8, 4},        // more than the device can ask for
		{VEC4, 4, 1},        // the platform gives one vector per block
		{VEC4, 0, -ERANGE},
		{VEC4, 1, 0},
		{0, 2, 1},           // a one-vector device told its maximum
	};
	for (const auto &c : cases) {
		SetUp();
		add_msi(c.control);
		make_dev();
		EXPECT_EQ(pci_enable_msi_block(dev, c.nvec), c.ret) << c.control << " " << c.nvec;
		EXPECT_EQ(dev->msi_on, c.ret == 0) << c.nvec;
		TearDown();
		// The fixture's own TearDown still runs after the body, and must not find the pointer of a
		// device already torn down.
		dev = nullptr;
	}
}

TEST_F(msi, refusals_leave_the_device_in_legacy_mode)
{
	struct pci_bus root = {};
	add_msi(VEC4);
	make_dev();
	struct refusal {
		const char *what;
		// The lambdas capture nothing, so that they convert to plain function pointers; the device
		// and the spare bus come in as arguments.
		void (*spoil)(struct pci_dev *dev, struct pci_bus *root);
		int ret;
	};
	static const refusal cases[] = {
		{"quirk no_msi", [](struct pci_dev *d, struct pci_bus *) { d->no_msi = 1; }, -EINVAL},
		{"bus no-MSI", [](struct pci_dev *d, struct pci_bus *) { d->bus->bus_flags = PCI_BUS_FLAGS_NO_MSI; }, -EINVAL},
		{"no-MSI above", [](struct pci_dev *d, struct pci_bus *r) {
			 // The device's own bus carries no flag here, so the refusal has to come from looking
			 // at the parent bus.
			 r->bus_flags = PCI_BUS_FLAGS_NO_MSI;
			 d->bus->parent = r;
		 }, -EINVAL},
		{"no platform", [](struct pci_dev *, struct pci_bus *) { ppc_md.msi_setup_hook = nullptr; }, -ENOSYS},
	};
	for (const auto &c : cases) {
		c.spoil(dev, &root);
		EXPECT_EQ(pci_enable_msi(dev), c.ret) << c.what;
		// The device has no MSI-X capability and no entry array is passed, so the answer stays
		// -EINVAL even where MSI gives -ENOSYS.
		EXPECT_EQ(pci_enable_msix(dev, nullptr, 1), -EINVAL) << c.what;
		EXPECT_FALSE(dev->msi_on) << c.what;
		EXPECT_EQ(dev->irq, 9u) << c.what;
		EXPECT_TRUE(list_empty(&dev->msi_list)) << c.what;
		// One device serves all cases, so whatever a case spoiled is put back before the next one.
		dev->no_msi = 0;
		bus.bus_flags = 0;
		root.bus_flags = 0;
		bus.parent = nullptr;
		platform_install();
	}
	// The refusals come before the platform is asked to set anything up.
	EXPECT_EQ(platform.setups, 0);
}

TEST_F(msi, switch_off_refuses_every_enable)
{
	add_msi(VEC4);
	// With both capabilities present, a refusal cannot be put down to a missing one.
	add_msix(4, 2, 0);
	make_dev();
	// The switch cannot be turned back on: try it in a child process.
	auto refused = [this] {
		pci_msi_switch_off();
		struct msix_vector v = {0, 1};
		return !pci_msi_enabled() && pci_enable_msi(dev) == -EINVAL && pci_enable_msix(dev, &v, 1) == -EINVAL;
	};
	// Only the exit code comes back from the child, so refused() folds its three checks into one
	// value. The parent's own switch is untouched, as the next line shows.
	EXPECT_EXIT(_exit(refused() ? 0 : 1), ::testing::ExitedWithCode(0), "");
	EXPECT_TRUE(pci_msi_enabled());
}

TEST_F(msi, message_written_in_32_and_64_bit_forms)
{
	for (bool is64 : {false, true}) {
		SetUp();
		int pos = add_msi(VEC4 | (is64 ? PCI_MSI_FLAGS_64BIT : 0));
		make_dev();
		ASSERT_EQ(pci_enable_msi(dev), 0);
		EXPECT_EQ(dev->irq, 40u);
		EXPECT_EQ(cfg(pos + PCI_MSI_FLAGS, 2) & PCI_MSI_FLAGS_ENABLE, PCI_MSI_FLAGS_ENABLE);
		EXPECT_EQ(cfg(pos + PCI_MSI_ADDRESS_LO, 4), 0xfee00028u);
		// The 64-bit form has an extra high address word, which moves the data register further
		// on.
		if (is64) {
			EXPECT_EQ(cfg(pos + PCI_MSI_ADDRESS_HI, 4), 1u);
			EXPECT_EQ(cfg(pos + PCI_MSI_DATA_64, 2), 0x128u);
		} else {
			EXPECT_EQ(cfg(pos + PCI_MSI_DATA_32, 2), 0x128u);
		}
		EXPECT_EQ(cfg(PCI_COMMAND, 2) & PCI_COMMAND_INTX_DISABLE, PCI_COMMAND_INTX_DISABLE);
		struct msi_message hw, cached;
		msi_read_irq_message(40, &hw);
		msi_get_cached_irq_message(40, &cached);
		EXPECT_EQ(hw.address_lo, 0xfee00028u);
		// The 32-bit form has no register for the high word, so reading the device gives 0, while
		// the cached message keeps the 1 the platform supplied.
		EXPECT_EQ(hw.address_hi, is64 ? 1u : 0u);
		EXPECT_EQ(hw.data, 0x128u);
		EXPECT_EQ(cached.address_hi, 1u);

		pci_disable_msi(dev);
		EXPECT_EQ(cfg(pos + PCI_MSI_FLAGS, 2) & PCI_MSI_FLAGS_ENABLE, 0u);
		EXPECT_EQ(cfg(PCI_COMMAND, 2) & PCI_COMMAND_INTX_DISABLE, 0u);
		EXPECT_EQ(dev->irq, 9u);
		EXPECT_EQ(platform.teardowns, 1);
		EXPECT_TRUE(list_empty(&dev->msi_list));
		TearDown();
		dev = nullptr;
	}
}

TEST_F(msi, the_quirk_flag_keeps_the_legacy_pin)
{
	add_msi(0);
	make_dev();
	dev->quirk_flags = PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG;
	ASSERT_EQ(pci_enable_msi(dev), 0);
	EXPECT_EQ(cfg(PCI_COMMAND, 2) & PCI_COMMAND_INTX_DISABLE, 0u);
	pci_disable_msi(dev);
	// The bit is set by hand because the first round only shows that enabling leaves it clear;
	// this round shows that disabling does not clear it.
	fn->set(PCI_COMMAND, 2, PCI_COMMAND_INTX_DISABLE);
	ASSERT_EQ(pci_enable_msi(dev), 0);
	pci_disable_msi(dev);
	EXPECT_EQ(cfg(PCI_COMMAND, 2), PCI_COMMAND_INTX_DISABLE) << "the pin is not switched back on either";
}

TEST_F(msi, per_vector_masks)
{
	for (bool maskbit : {true, false}) {
		SetUp();
		int pos = add_msi(VEC4 | PCI_MSI_FLAGS_64BIT | (maskbit ? PCI_MSI_FLAGS_MASKBIT : 0));
		// Four vectors own mask bits 0 to 3, so 0x10 lies outside them and has to survive: 0x10 |
		// 0xf gives 0x1f after enabling, and unmasking vector 40, bit 0, gives 0x1e.
		fn->set(pos + PCI_MSI_MASK_64, 4, 0x10); // a bit the device holds already
		make_dev();
		ASSERT_EQ(pci_enable_msi(dev), 0);
		struct msi_entry *e = list_first_entry(&dev->msi_list, struct msi_entry, list);
		u32 mask_reg = cfg(pos + PCI_MSI_MASK_64, 4);
		EXPECT_EQ(mask_reg, maskbit ? 0x1fu : 0x10u) << maskbit;
		msi_irq_unmask_vector(40);
		EXPECT_EQ(cfg(pos + PCI_MSI_MASK_64, 4), maskbit ? 0x1eu : 0x10u) << maskbit;
		msi_irq_mask_vector(40);
		EXPECT_EQ(cfg(pos + PCI_MSI_MASK_64, 4), maskbit ? 0x1fu : 0x10u) << maskbit;
		// Without the mask capability the register is never written and the cached mask stays 0.
		EXPECT_EQ(e->masked, maskbit ? 0x1fu : 0u) << maskbit;
		pci_disable_msi(dev);
		EXPECT_EQ(cfg(pos + PCI_MSI_MASK_64, 4), 0x10u) << "every vector unmasked " << maskbit;
		TearDown();
		dev = nullptr;
	}
}

TEST_F(msi, failed_platform_setup_undoes_everything)
{
	int pos = add_msi(VEC4 | PCI_MSI_FLAGS_MASKBIT);
	make_dev();
	platform.fail_setup = -ENOSPC;
	// No vector gets an interrupt, so the caller sees the platform's error itself and not a count.
	platform.partial = 0;
	EXPECT_EQ(pci_enable_msi(dev), -ENOSPC);
	EXPECT_TRUE(list_empty(&dev->msi_list));
	EXPECT_EQ(cfg(pos + PCI_MSI_MASK_32, 4), 0u);
	EXPECT_EQ(cfg(pos + PCI_MSI_FLAGS, 2) & PCI_MSI_FLAGS_ENABLE, 0u);
	// The teardown hook runs even though set-up failed.
	EXPECT_EQ(platform.teardowns, 1);
}

TEST_F(msi, msix_table_programming_and_masking)
{
	int pos = add_msix(8, 2, 0x100);
	// Vectors are numbered in the order of this array and not by table entry: entry 3 gets 40,
	// entry 5 gets 41 and entry 0 gets 42.
	make_dev();
	// The table lies at offset 0x100 of BAR 2.
	struct msix_vector v[3] = {{0, 3}, {0, 5}, {0, 0}};
	ASSERT_EQ(pci_enable_msix(dev, v, 3), 0);
	EXPECT_EQ(v[0].vector, 40u);
	EXPECT_EQ(v[1].vector, 41u);
	EXPECT_EQ(v[2].vector, 42u);
	u16 control = (u16)cfg(pos + PCI_MSIX_FLAGS, 2);
	EXPECT_EQ(control & (PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL), PCI_MSIX_FLAGS_ENABLE);
	EXPECT_TRUE(dev->msix_on);
	// Unlike MSI, MSI-X leaves dev->irq at the legacy number; the vectors are found in v only.
	EXPECT_EQ(dev->irq, 9u);
	// Table entries are 16 bytes: address low, address high, data, and a control word whose bit 0
	// masks the vector. Offset 0x100 is thus 16 entries in, and entry 3 is word group 19.
	const unsigned int base = 0x100 / 16;
	EXPECT_EQ(table_word(base + 3, 0), 0xfee00028u);
	EXPECT_EQ(table_word(base + 3, 4), 1u);
	EXPECT_EQ(table_word(base + 3, 8), 0x128u);
	EXPECT_EQ(table.mem[0x100 + 3 * 16], 0x28) << "little-endian";
	EXPECT_EQ(table_word(base + 5, 8), 0x129u);
	for (unsigned int e : {3u, 5u, 0u})
		EXPECT_EQ(table_word(base + e, 12), 1u) << "entry " << e << " masked";
	// Entry 1 was not asked for, so its address stays unwritten.
	EXPECT_EQ(table_word(base + 1, 0), 0u);
	msi_irq_unmask_vector(41);
	EXPECT_EQ(table_word(base + 5, 12), 0u);
	EXPECT_EQ(table_word(base + 3, 12), 1u);
	struct msi_message m;
	msi_read_irq_message(41, &m);
	EXPECT_EQ(m.address_lo, 0xfee00029u);
	EXPECT_EQ(m.data, 0x129u);

	// MSI is refused while MSI-X is on, and the other way round.
	EXPECT_EQ(pci_enable_msi(dev), -EINVAL);
	pci_disable_msix(dev);
	EXPECT_FALSE(dev->msix_on);
	EXPECT_EQ(cfg(pos + PCI_MSIX_FLAGS, 2) & PCI_MSIX_FLAGS_ENABLE, 0u);
	EXPECT_EQ(table_word(base + 5, 12), 1u) << "masked on disable";
	EXPECT_EQ(io_unmaps, 1);
	EXPECT_TRUE(list_empty(&dev->msi_list));
}

TEST_F(msi, msix_refusals)
{
	struct msix_case {
		const char *what;
		unsigned int size;
		int bir;
		u32 offset;
		std::vector<u16> entries;
		int ret;
	};
	// Nine entries for a table of 8 give 8 although entry 0 is repeated, so the count is judged
	// before the entries. At offset 0xf90 the 8 * 16 = 0x80 bytes end at 0x1010, 16 bytes past the
	// 4 KB BAR.
	static const msix_case cases[] = {
		{"entry 3 twice", 8, 2, 0, {1, 3, 3}, -EINVAL},
		{"entry past the table", 8, 2, 0, {8}, -EINVAL},
		{"more than the table", 8, 2, 0, {0, 1, 2, 3, 4, 5, 6, 7, 0}, 8},
		{"no such BAR", 8, 6, 0, {0}, -ENOMEM},
		{"BAR not implemented", 8, 1, 0, {0}, -ENOMEM},
		{"table past the BAR", 8, 2, 0xf90, {0}, -ENOMEM},
		{"no entries", 8, 2, 0, {}, -ERANGE},
	};
	for (const auto &c : cases) {
		SetUp();
		add_msix(c.size, c.bir, c.offset);
		make_dev();
		std::vector<msix_vector> v;
		for (u16 e : c.entries)
			v.push_back({0, e});
		// data() of an empty vector may be null, so a real address is passed and the count of 0 is
		// the only thing wrong with the call.
		msix_vector none;
		EXPECT_EQ(pci_enable_msix(dev, v.empty() ? &none : v.data(), (int)v.size()), c.ret) << c.what;
		EXPECT_FALSE(dev->msix_on) << c.what;
		EXPECT_TRUE(list_empty(&dev->msi_list)) << c.what;
		EXPECT_EQ(platform.setups, 0) << c.what;
		TearDown();
		dev = nullptr;
	}
}

TEST_F(msi, msix_while_msi_is_on_is_refused)
{
	add_msi(0);
	add_msix(4, 2, 0);
	make_dev();
	ASSERT_EQ(pci_enable_msi(dev), 0);
	struct msix_vector v = {0, 1};
	EXPECT_EQ(pci_enable_msix(dev, &v, 1), -EINVAL);
	EXPECT_TRUE(printed("can't enable MSI-X (MSI IRQ already assigned)\n"));
	pci_disable_msi(dev);
}

TEST_F(msi, msix_partial_setup_reports_what_was_available)
{
	add_msix(8, 2, 0);
	make_dev();
	platform.fail_setup = -ENOSPC;
	platform.partial = 2;
	struct msix_vector v[3] = {{0, 0}, {0, 1}, {0, 2}};
	// Two of the three vectors got an interrupt, so the answer is 2 and not -ENOSPC; nothing stays
	// allocated, and the caller may try again with 2.
	EXPECT_EQ(pci_enable_msix(dev, v, 3), 2);
	EXPECT_FALSE(dev->msix_on);
	EXPECT_TRUE(list_empty(&dev->msi_list));
	EXPECT_EQ(io_unmaps, 1);
}

TEST_F(msi, restore_after_the_capability_was_cleared)
{
	int pos = add_msi(VEC4 | PCI_MSI_FLAGS_64BIT | PCI_MSI_FLAGS_MASKBIT);
	make_dev();
	ASSERT_EQ(pci_enable_msi(dev), 0);
	msi_irq_unmask_vector(40);
	// Bytes 0 and 1, the capability's ID and next pointer, are kept so that it can still be found.
	// The control word becomes 0x0184: four vectors, 64-bit, maskable, but not enabled.
	for (int off = 2; off < 24; off++)
		fn->cfg[pos + off] = off == 2 ? (u8)(VEC4 | 0x80) : 0;
	fn->cfg[pos + 3] = 0x01;
	fn->set(PCI_COMMAND, 2, 0);
	pci_restore_msi_state(dev);
	EXPECT_EQ(cfg(pos + PCI_MSI_FLAGS, 2) & PCI_MSI_FLAGS_ENABLE, PCI_MSI_FLAGS_ENABLE);
	EXPECT_EQ(cfg(pos + PCI_MSI_ADDRESS_LO, 4), 0xfee00028u);
	EXPECT_EQ(cfg(pos + PCI_MSI_ADDRESS_HI, 4), 1u);
	EXPECT_EQ(cfg(pos + PCI_MSI_DATA_64, 2), 0x128u);
	// The mask comes back from the cached value: vector 40 was unmasked, so 0xf loses bit 0.
	EXPECT_EQ(cfg(pos + PCI_MSI_MASK_64, 4), 0xeu);
	EXPECT_EQ(cfg(PCI_COMMAND, 2) & PCI_COMMAND_INTX_DISABLE, PCI_COMMAND_INTX_DISABLE);
	pci_disable_msi(dev);
}

TEST_F(msi, msix_restore_rewrites_every_entry_before_the_function_mask_clears)
{
	int pos = add_msix(4, 2, 0);
	make_dev();
	struct msix_vector v[2] = {{0, 1}, {0, 2}};
	ASSERT_EQ(pci_enable_msix(dev, v, 2), 0);
	msi_irq_unmask_vector(v[1].vector);
	std::fill(table.mem.begin(), table.mem.end(), 0);
	// The size field holds entries minus one, so 3 describes the table of 4 with the enable bit
	// and the function mask both clear.
	fn->set(pos + PCI_MSIX_FLAGS, 2, 3);
	bool seen = false;
	fn->on_write = [&](pci_model_fn &f, int where, int size, uint32_t val) {
		// From the moment the function is enabled and its overall mask is clear, unmasked entries
		// can fire, so both must already hold their message and mask. Entry 2 was unmasked before
		// the loss and has to return that way.
		if (where == pos + PCI_MSIX_FLAGS && (f.get(where, 2) & PCI_MSIX_FLAGS_ENABLE) &&
		    !(f.get(where, 2) & PCI_MSIX_FLAGS_MASKALL)) {
			seen = true;
			EXPECT_EQ(table_word(1, 0), 0xfee00028u);
			EXPECT_EQ(table_word(2, 8), 0x129u);
			EXPECT_EQ(table_word(1, 12), 1u);
			EXPECT_EQ(table_word(2, 12), 0u);
		}
	};
	pci_restore_msi_state(dev);
	// The hook refers to locals of this test, so it is removed before later config writes can call
	// it.
	fn->on_write = nullptr;
	// Without this check the test would pass even if the hook's condition never came true.
	EXPECT_TRUE(seen);
}

TEST_F(msi, removal_and_shutdown_give_the_vectors_back)
{
	int pos = add_msix(4, 2, 0);
	make_dev();
	struct msix_vector v[2] = {{0, 0}, {0, 3}};
	ASSERT_EQ(pci_enable_msix(dev, v, 2), 0);
	msi_irq_unmask_vector(v[0].vector);
	// Shutdown masks the entries and turns the capability off but keeps the vectors, so the
	// teardown count is still 0 afterwards.
	pci_msix_shutdown(dev);
	EXPECT_EQ(table_word(0, 12), 1u);
	EXPECT_EQ(cfg(pos + PCI_MSIX_FLAGS, 2) & PCI_MSIX_FLAGS_ENABLE, 0u);
	EXPECT_FALSE(dev->msix_on);
	EXPECT_EQ(platform.teardowns, 0);
	// Shut down but not disabled: removal still frees the vectors.
	msi_remove_pci_irq_vectors(dev);
	EXPECT_EQ(platform.teardowns, 1);
	EXPECT_TRUE(list_empty(&dev->msi_list));
	EXPECT_EQ(io_unmaps, 1);
	// The descriptor must not keep pointing at an entry that removal has taken off the list.
	EXPECT_EQ(irq_to_desc(v[0].vector)->msi, nullptr);
}

TEST_F(msi, device_setup_switches_both_capabilities_off)
{
	int msi_pos = add_msi(PCI_MSI_FLAGS_ENABLE);
	int msix_pos = add_msix(4, 2, 0);
	// Both enable bits are set before make_dev(), so the device record is built over a function
	// that already has MSI and MSI-X on.
	fn->set(msix_pos + PCI_MSIX_FLAGS, 2, 3 | PCI_MSIX_FLAGS_ENABLE);
	make_dev();
	EXPECT_EQ(cfg(msi_pos + PCI_MSI_FLAGS, 2) & PCI_MSI_FLAGS_ENABLE, 0u);
	// Only the enable bit goes; the size field, 3 for four entries, is kept.
	EXPECT_EQ(cfg(msix_pos + PCI_MSIX_FLAGS, 2), 3u);
	EXPECT_TRUE(list_empty(&dev->msi_list));
}

} // namespace
