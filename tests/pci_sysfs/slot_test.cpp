// Physical slots: references, unique names, placeholders, hot-plug claims,
// renumbering with the functions' links, and the lost-interrupt report.
#include "pci_files_fixture.h"
#include <climits>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/err.h>

namespace {

// Slot tests share a set-up that makes sure the slot set exists before creating anything. Each
// test then takes slots on the fixture's bus, checks names, numbers and links, and gives back one
// pci_destroy_slot per successful pci_create_slot, since a slot lives until its last reference
// goes.
struct PciSlot : PciFilesTest {
	void SetUp() override
	{
		PciFilesTest::SetUp();
		// The set is a global, so a test that finds it already made must not create it again.
		if (!pci_slots_kset)
			ASSERT_EQ(pci_slot_boot_init(), 0);
	}
	// Reads the raw count, so call it only while the test still holds a reference.
	static int refs(struct pci_slot *s) { return atomic_read(&s->kobj.kref.refcount); }
};

// The result points at no object: it is just a distinct non-null identity and must not be
// followed.
struct hotplug_slot *controller(uintptr_t n) { return reinterpret_cast<struct hotplug_slot *>(n); }

TEST_F(PciSlot, SameNumberTwiceIsOneSlotWithTwoReferences)
{
	struct pci_dev *in = add_fn(PCI_DEVFN(3, 0), 0x1234, 0x5678, 0x020000);
	struct pci_dev *in_fn1 = add_fn(PCI_DEVFN(3, 1), 0x1234, 0x5678, 0x020000);
	struct pci_dev *out = add_fn(PCI_DEVFN(4, 0), 0x1234, 0x5679, 0x020000);
	fake_printk_clear();
	struct pci_slot *s = pci_create_slot(bus, 3, "3", nullptr);
	ASSERT_FALSE(IS_ERR(s));
	EXPECT_NE(strstr(fake_printk_log, "pci0000:00: dev 03, created physical slot 3"), nullptr)
		<< fake_printk_log;
	// The device number decides the match, so the name "other" is ignored and the count goes from
	// 1 to 2.
	EXPECT_EQ(pci_create_slot(bus, 3, "other", nullptr), s);
	EXPECT_EQ(refs(s), 2);
	EXPECT_EQ(in->slot, s);
	EXPECT_EQ(in_fn1->slot, s);
	EXPECT_EQ(out->slot, nullptr);
	// Domain, bus and device without a function digit, because the slot covers functions 3.0 and
	// 3.1 alike.
	EXPECT_EQ(read("bus/pci/slots/3/address"), "0000:00:03\n");
	pci_destroy_slot(s);
	EXPECT_NE(strstr(fake_printk_log, "dev 03, dec refcount to 1"), nullptr);
	EXPECT_EQ(in->slot, s);
	fake_printk_clear();
	pci_destroy_slot(s);
	EXPECT_NE(strstr(fake_printk_log, "dev 03, released physical slot 3"), nullptr) << fake_printk_log;
	EXPECT_EQ(in->slot, nullptr);
	EXPECT_EQ(in_fn1->slot, nullptr);
	EXPECT_TRUE(list_empty(&bus->slots));
	EXPECT_FALSE(exists(mnt, "bus/pci/slots/3"));
}

TEST_F(PciSlot, TakenNamesGetACounter)
{
	std::vector<struct pci_slot *> slots;
	// Distinct numbers keep the slots from being shared, so only the name collides. Twelve of them
	// carry the suffix past one digit, to "5-10" and "5-11".
	for (int nr = 0; nr < 12; nr++) {
		slots.push_back(pci_create_slot(bus, nr, "5", nullptr));
		ASSERT_FALSE(IS_ERR(slots.back()));
	}
	EXPECT_STREQ(kobject_name(&slots[0]->kobj), "5");
	EXPECT_STREQ(kobject_name(&slots[1]->kobj), "5-1");
	EXPECT_STREQ(kobject_name(&slots[9]->kobj), "5-9");
	EXPECT_STREQ(kobject_name(&slots[10]->kobj), "5-10");
	EXPECT_STREQ(kobject_name(&slots[11]->kobj), "5-11");
	for (auto *s : slots)
		pci_destroy_slot(s);
}

TEST_F(PciSlot, PlaceholderShowsOnlyTheBusAndLinksNothing)
{
	// Device 31 is the one a placeholder could link by mistake: -1 kept in a byte is 0xff, whose
	// low five bits are 31.
	struct pci_dev *d = add_fn(PCI_DEVFN(31, 0), 0x1234, 0x5678, 0x020000);
	struct pci_slot *a = pci_create_slot(bus, -1, "ph", nullptr);
	struct pci_slot *b = pci_create_slot(bus, -1, "ph", nullptr);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_NE(a, b) << "placeholders are never shared";
	EXPECT_EQ(a->number, 0xff);
	EXPECT_EQ(d->slot, nullptr);
	EXPECT_EQ(read("bus/pci/slots/ph/address"), "0000:00\n");
	pci_destroy_slot(b);
	pci_destroy_slot(a);
}

TEST_F(PciSlot, HotplugClaimsRenameAndRefuseASecondController)
{
	struct pci_slot *s = pci_create_slot(bus, 4, "x", nullptr);
	ASSERT_FALSE(IS_ERR(s));
	// The slot has no controller yet, so the claim succeeds, takes a second reference and renames
	// the slot.
	EXPECT_EQ(pci_create_slot(bus, 4, "y", controller(0x100)), s);
	EXPECT_STREQ(kobject_name(&s->kobj), "y");
	EXPECT_EQ(s->hotplug, nullptr) << "the controller records itself";
	// The test plays the controller's part here; with the field still null, the next claim would
	// look like a first one.
	s->hotplug = controller(0x100);
	struct pci_slot *again = pci_create_slot(bus, 4, "z", controller(0x200));
	ASSERT_TRUE(IS_ERR(again));
	EXPECT_EQ(PTR_ERR(again), -EBUSY);
	// The two references are the creation and the accepted claim; the refused one leaves neither a
	// reference nor its name behind.
	EXPECT_EQ(refs(s), 2);
	EXPECT_STREQ(kobject_name(&s->kobj), "y");
	s->hotplug = nullptr;
	pci_destroy_slot(s);
	pci_destroy_slot(s);
}

TEST_F(PciSlot, RenumberingRefusesTakenNumbersAndMovesTheLinks)
{
	struct pci_dev *at2 = add_fn(PCI_DEVFN(2, 0), 0x1234, 0x5678, 0x020000);
	struct pci_dev *at6 = add_fn(PCI_DEVFN(6, 0), 0x1234, 0x5679, 0x020000);
	struct pci_slot *s2 = pci_create_slot(bus, 2, "two", nullptr);
	struct pci_slot *s3 = pci_create_slot(bus, 3, "three", nullptr);
	// A refusal is seen as one more warning and an unchanged number.
	unsigned warns = host_warn_count;
	pci_renumber_slot(s3, 2);
	EXPECT_EQ(host_warn_count, warns + 1);
	pci_renumber_slot(s3, 3); // its own number is taken too
	EXPECT_EQ(host_warn_count, warns + 2);
	EXPECT_EQ(s2->number, 2);
	EXPECT_EQ(s3->number, 3);
	// No slot holds number 6, so the move is allowed, and the link passes from the function at
	// device 2 to the one at device 6.
	pci_renumber_slot(s2, 6);
	EXPECT_EQ(s2->number, 6);
	EXPECT_EQ(at2->slot, nullptr);
	EXPECT_EQ(at6->slot, s2);
	pci_destroy_slot(s2);
	EXPECT_EQ(at6->slot, nullptr);
	pci_destroy_slot(s3);
}

// The number is kept in a byte whose all-ones value marks a placeholder:
// numbers that would wrap onto another slot are refused.
TEST_F(PciSlot, NumbersOutsideTheByteAreRefused)
{
	struct pci_slot *s3 = pci_create_slot(bus, 3, "three", nullptr);
	// Cut to a byte, 0x103 would become 3 and hit the slot above, 256 would become 0, and 255 is
	// the placeholder mark. -1 is absent because it is the valid request for a placeholder.
	for (int nr : {0x103, 255, 256, -2, INT_MIN}) {
		SCOPED_TRACE(nr);
		EXPECT_EQ(pci_create_slot(bus, nr, "wrapped", nullptr), ERR_PTR(-EINVAL));
		unsigned warns = host_warn_count;
		pci_renumber_slot(s3, nr);
		EXPECT_EQ(host_warn_count, warns + 1);
		EXPECT_EQ(s3->number, 3);
	}
	EXPECT_EQ(atomic_read(&s3->kobj.kref.refcount), 1) << "no second reference through a wrapped number";
	struct pci_slot *top = pci_create_slot(bus, 254, "top", nullptr);
	ASSERT_FALSE(IS_ERR(top));
	EXPECT_EQ(top->number, 254);
	pci_destroy_slot(top);
	pci_destroy_slot(s3);
}

TEST_F(PciSlot, LostInterruptNamesTheModeToDrop)
{
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000);
	// With both modes on, MSI-X is the one named, as the second row shows.
	struct {
		bool msi, msix;
		int answer;
		const char *reason;
	} cases[] = {
		{false, true, PCI_LOST_IRQ_DISABLE_MSIX, "MSIX routing failure"},
		{true, true, PCI_LOST_IRQ_DISABLE_MSIX, "MSIX routing failure"},
		{true, false, PCI_LOST_IRQ_DISABLE_MSI, "MSI routing failure"},
		{false, false, PCI_LOST_IRQ_NO_INFORMATION, "unknown cause (not MSI or ACPI)"},
	};
	for (auto &c : cases) {
		d->msi_on = c.msi;
		d->msix_on = c.msix;
		fake_printk_clear();
		unsigned warns = host_warn_count;
		EXPECT_EQ(pci_lost_interrupt(d), c.answer) << c.reason;
		EXPECT_EQ(host_warn_count, warns + 1);
		// Matching from the "<3>" level to the newline checks the severity and the whole line, not
		// just the wording.
		std::string log(fake_printk_log, fake_printk_len);
		EXPECT_NE(log.find("<3>pci 0000:00:01.0: Potentially misrouted IRQ (Bridge pci0000:00 0000:0000)\n"),
			  std::string::npos)
			<< log;
		EXPECT_NE(log.find(std::string("<3>pci 0000:00:01.0: ") + c.reason + "\n"), std::string::npos) << log;
		EXPECT_NE(log.find("<3>pci 0000:00:01.0: Please report to "), std::string::npos) << log;
	}
}

} // namespace
