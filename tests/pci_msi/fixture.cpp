// The shared set-up of this program: the mapping layer over the test's
// windows, the boot-memory fallback, and the test platform's MSI hooks.
#include "msi_fixture.h"
#include <orvane/list.h>
#include "fake_pages.h"

// Borrowed pointers: the fixture objects own the windows, and ioremap hands out addresses inside
// their vectors, so a window must not be resized while mapped.
std::vector<io_window *> io_windows;
int io_unmaps;
test_platform platform;
// The driver model boots the VFS, which takes pages.
static const int pages_ready = (fake_pages_setup(), 0);

// The MMU code is not linked: registers are the test's windows.
extern "C" {
void *ioremap(phys_addr_t addr, unsigned long size)
{
	// The whole range must lie inside one window. With a window of 0x800 bytes at 0xfe0041600,
	// mapping 0x200 bytes at 0xfe0041800 gives its byte 0x200; a range that runs past the end
	// gives null.
	for (io_window *w : io_windows)
		if (addr >= w->phys && addr + size <= w->phys + w->mem.size())
			return w->mem.data() + (addr - w->phys);
	return nullptr;
}

void iounmap(volatile void *addr) { io_unmaps++; }
}

static int test_check(struct pci_dev *dev, int nvec, int type)
{
	platform.checks++;
	return 0;
}

static int test_setup(struct pci_dev *dev, int nvec, int type)
{
	platform.setups++;
	int n = 0;
	struct msi_entry *entry;
	// With fail_setup set, the first `partial` entries are still set up, so callers meet a
	// half-finished list. With partial 1 and two entries, the second one returns the error; a
	// shorter list gets it from the return after the loop.
	list_for_each_entry(entry, &dev->msi_list, list) {
		if (platform.fail_setup && n >= platform.partial)
			return platform.fail_setup;
		unsigned int irq = platform.next++;
		irq_to_desc_alloc(irq, 0);
		irq_attach_msi(irq, entry);
		// The irq number goes into both address and data, so vectors can be told apart: irq 16
		// gives 0xfee00010 and 0x110.
		struct msi_message msg = {0xfee00000u + irq, 0x1, 0x100u + irq};
		msi_write_irq_message(irq, &msg);
		n++;
	}
	return platform.fail_setup;
}

// Entries that a partial set-up did not reach have irq 0 and are skipped.
static void test_teardown(struct pci_dev *dev)
{
	platform.teardowns++;
	struct msi_entry *entry;
	list_for_each_entry(entry, &dev->msi_list, list)
		if (entry->irq)
			irq_attach_msi(entry->irq, nullptr);
}

void platform_install()
{
	ppc_md.msi_check_hook = test_check;
	ppc_md.msi_setup_hook = test_setup;
	ppc_md.msi_teardown_hook = test_teardown;
}

void msi_env::SetUp()
{
	// The descriptor table outlives a single test, so it is set up just once per process.
	if (!irq_desc_table)
		irq_desc_boot_init();
	pci_model_reset();
	fake_printk_clear();
	host_warn_count = 0;
	platform = {};
	platform_install();
	io_windows = {&table};
	io_unmaps = 0;
	bus.ops = &pci_model_ops;
	INIT_LIST_HEAD(&bus.devices);
	INIT_LIST_HEAD(&bus.children);
	fn = pci_model_add(nullptr, 8, 0x1234, 0x5678, 0x020000, 0);
}

void msi_env::TearDown()
{
	// Vectors are removed while the platform hooks and the register windows are still in place.
	if (dev) {
		msi_remove_pci_irq_vectors(dev);
		kfree(dev);
	}
	ppc_md.msi_check_hook = nullptr;
	ppc_md.msi_setup_hook = nullptr;
	ppc_md.msi_teardown_hook = nullptr;
	io_windows.clear();
}

// Spreads the mask over the bytes in little-endian order: 0xfffffffc becomes fc ff ff ff, which
// keeps the two low address bits read-only.
static void wmask(pci_model_fn *fn, int where, int size, u32 bits)
{
	for (int i = 0; i < size; i++)
		fn->wmask[where + i] = (u8)(bits >> (8 * i));
}

int msi_env::add_msi(u16 control)
{
	int pos = pci_model_cap(fn, PCI_CAP_ID_MSI, 24);
	fn->set(pos + PCI_MSI_FLAGS, 2, control);
	wmask(fn, pos + PCI_MSI_FLAGS, 2, PCI_MSI_FLAGS_ENABLE | PCI_MSI_FLAGS_QSIZE);
	wmask(fn, pos + PCI_MSI_ADDRESS_LO, 4, 0xfffffffc);
	bool is64 = control & PCI_MSI_FLAGS_64BIT;
	// A 64-bit capability has an upper address word, which pushes the data and mask registers four
	// bytes further on.
	if (is64)
		wmask(fn, pos + PCI_MSI_ADDRESS_HI, 4, 0xffffffff);
	wmask(fn, pos + (is64 ? PCI_MSI_DATA_64 : PCI_MSI_DATA_32), 2, 0xffff);
	if (control & PCI_MSI_FLAGS_MASKBIT)
		wmask(fn, pos + (is64 ? PCI_MSI_MASK_64 : PCI_MSI_MASK_32), 4, 0xffffffff);
	return pos;
}

int msi_env::add_msix(unsigned int size, int bir, u32 offset)
{
	int pos = pci_model_cap(fn, PCI_CAP_ID_MSIX, 12);
	// The size field holds the entry count minus one, so size must be at least 1.
	fn->set(pos + PCI_MSIX_FLAGS, 2, size - 1);
	wmask(fn, pos + PCI_MSIX_FLAGS, 2, PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL);
	// The BAR number shares the word with the offset, whose low three bits must be 0: offset 0x100
	// in BAR 2 is stored as 0x102.
	fn->set(pos + PCI_MSIX_TABLE, 4, offset | (u32)bir);
	return pos;
}

void msi_env::make_dev()
{
	dev = (struct pci_dev *)kzalloc(sizeof(struct pci_dev), GFP_KERNEL);
	dev->bus = &bus;
	dev->dev_fn = 8;
	dev->irq = 9;
	dev->power_state = PCI_D0;
	dev->resources[2].start = table.phys;
	// Resource ends are inclusive, hence the minus one.
	dev->resources[2].end = table.phys + table.mem.size() - 1;
	dev->resources[2].flags = IORESOURCE_MEM;
	pci_msi_init_pci_dev(dev);
}
