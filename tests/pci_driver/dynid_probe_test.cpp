// A probe matched by a dynamic ID keeps a valid ID while "remove_id"
// frees the record it came from.
#include "pci_fixture.h"
#include "../sysfs/sysfs_fixture.h"
#include <string>
#include <orvane/device.h>
#include <orvane/errno.h>

namespace {

class PciDynidProbe : public SysfsTest {
protected:
	static inline PciDynidProbe *self;
	static inline u32 seen_vendor, seen_device;
	static inline ssize_t removed;
	void SetUp() override
	{
		pci_bench::boot();
		SysfsTest::SetUp();
		pci_model_reset();
		self = this;
	}
	ssize_t write_driver_file(const char *file, const std::string &text)
	{
		std::string p = std::string("bus/pci/drivers/tdynprobe/") + file;
		struct file *f = open_file(mnt, p.c_str(), O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t r = write_text(f, text);
		fput(f);
		return r;
	}
	// Takes the ID away while the probe runs, then reads the ID it was given.
	static int probe(struct pci_dev *, const struct pci_id_entry *id)
	{
		removed = self->write_driver_file("remove_id", "abcd 0010");
		seen_vendor = id->match_vendor;
		seen_device = id->match_device;
		return 0;
	}
};

TEST_F(PciDynidProbe, TheIdOutlivesItsRemoval)
{
	struct pci_dev *a = pci_bench::add(PCI_DEVFN(3, 0), 0xabcd, 0x0010, 0x020000);
	static const struct pci_id_entry ids[] = {{0x1234, 0x0003, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0}, {}};
	struct pci_driver drv = {};
	drv.name = "tdynprobe";
	drv.id_table = ids;
	drv.probe = probe;
	drv.remove = [](struct pci_dev *) {};
	ASSERT_EQ(__pci_register_driver(&drv, nullptr, "pci_driver_test"), 0);
	EXPECT_EQ(write_driver_file("new_id", "abcd 0010"), 9);
	EXPECT_EQ(a->bound_driver, &drv);
	EXPECT_EQ(removed, 9);
	EXPECT_EQ(seen_vendor, 0xabcdu);
	EXPECT_EQ(seen_device, 0x0010u);
	pci_unregister_driver(&drv);
	EXPECT_EQ(a->bound_driver, nullptr);
	pci_bench::remove(a);
}

} // namespace
