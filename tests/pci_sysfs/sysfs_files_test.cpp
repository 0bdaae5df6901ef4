// The sysfs files of PCI functions and buses: what the text files show
// and accept, the configuration file's access pattern and limits against
// the model's bytes, BAR maps, the ROM, VPD and legacy files, and which
// files a function gets.
#include "pci_files_fixture.h"
#include "fake_workqueue.h"
#include <cstring>
#include <utility>
#include "kheaders_prep.h"
#include <orvane/mm_types.h>
#include <orvane/ioport.h>

extern "C" {
// The ROM test points this at a buffer that plays the ROM window, and sets it to null to make the
// mapping fail.
extern void *fake_ioremap_base;
// The bus address the buffer answers for; it has to equal the start of the ROM resource.
extern uint64_t fake_ioremap_phys;
}

namespace {

using access = std::pair<int, int>; // where, width

// Adds a log of configuration reads to the common fixture, so a test can check not only the bytes
// returned but also the widths and order of the accesses that fetched them. The log keeps growing
// until the test clears it.
struct PciSysfs : PciFilesTest {
	std::vector<access> reads;
	// Records the configuration reads the model answers.
	void trace(pci_model_fn *fn)
	{
		fn->on_read = [this](pci_model_fn &, int where, int size) { reads.push_back({where, size}); };
	}
};

// Starts at 0x10 so the identity and class bytes of the header stay as the model set them. The
// factor 7 is odd, so values repeat only after 256 bytes and a read from a wrong nearby offset
// shows up.
void fill_pattern(pci_model_fn *fn)
{
	for (int i = 0x10; i < 4096; i++)
		fn->cfg[i] = (uint8_t)(i * 7 + 3);
}

TEST_F(PciSysfs, TextFilesShowTheIdentityInTheirFormats)
{
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000);
	// The subsystem IDs and the interrupt are set in the device structure, not in the model's
	// configuration bytes, so these files are checked against the structure.
	d->subsys_vendor_id = 0xabcd;
	d->subsys_device_id = 0x0001;
	d->irq = 17;
	// Each text is compared whole, including zero padding and newline. "modalias" uses upper-case
	// hex and splits class 0x020000 into bc02, sc00 and i00; "msi_bus" is empty because this
	// function has no child bus.
	const std::pair<const char *, const char *> cases[] = {
		{"vendor", "0x1234\n"},
		{"device", "0x5678\n"},
		{"subsystem_vendor", "0xabcd\n"},
		{"subsystem_device", "0x0001\n"},
		{"class", "0x020000\n"},
		{"irq", "17\n"},
		{"local_cpus", "1\n"},
		{"local_cpulist", "0\n"},
		{"modalias", "pci:v00001234d00005678sv0000ABCDsd00000001bc02sc00i00\n"},
		{"enable", "0\n"},
		{"broken_parity_status", "0\n"},
		{"msi_bus", ""},
	};
	for (auto &c : cases)
		EXPECT_EQ(read(path(d, c.first)), c.second) << c.first;
}

TEST_F(PciSysfs, ResourceHasSevenLinesAndTwelveForABridge)
{
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000);
	d->resources[0] = {};
	d->resources[0].start = 0x80000000;
	d->resources[0].end = 0x80000fff;
	d->resources[0].flags = IORESOURCE_MEM;
	std::string text = read(path(d, "resource"));
	// A line is 57 characters: three numbers of 18, two spaces and the newline. The same figure is
	// the offset of the second line below.
	EXPECT_EQ(text.substr(0, 57), "0x0000000080000000 0x0000000080000fff 0x0000000000000200\n");
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
	EXPECT_EQ(text.substr(57, 57), "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");

	// A zeroed bus has no flag against MSI, which is why "msi_bus" reads 1 further down.
	struct pci_bus child = {};
	struct pci_dev *br = add_fn(PCI_DEVFN(2, 0), 0x1234, 0x0001, 0x060400, 1);
	br->child_bus = &child;
	text = read(path(br, "resource"));
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
	EXPECT_EQ(read(path(br, "msi_bus")), "1\n");
	// The child bus is on the stack, so the link is cut before the test returns and the fixture
	// cleans up.
	br->child_bus = nullptr;
}

// One transfer and its expected outcome: the offset and count asked for, the returned length, and
// the accesses the model should see, in order. The read and write tests both use it.
struct walk_case {
	int off;
	size_t count;
	ssize_t answer;
	std::vector<access> accesses;
};

TEST_F(PciSysfs, ConfigReadsSplitAtAlignmentAndStopAtTheEnd)
{
	pci_model_fn *fn;
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000, 0, &fn);
	fill_pattern(fn);
	trace(fn);
	// Without this capability reads stop at 64 bytes, and the rows around offset 250 would return
	// nothing.
	TestCred admin(0, 0, {CAP_SYS_ADMIN});
	// Single bytes and words lead up to a four-byte boundary, then come double words, then the
	// tail. For {3, 4} that is a byte at 3, a word at 4 and a byte at 6, since only three bytes
	// remain at 4. An offset at or past the end, or a negative one, gives 0 with no access at all.
	const walk_case cases[] = {
		{1, 3, 3, {{1, 1}, {2, 2}}},
		{2, 6, 6, {{2, 2}, {4, 4}}},
		{3, 4, 4, {{3, 1}, {4, 2}, {6, 1}}},
		{0, 8, 8, {{0, 4}, {4, 4}}},
		{5, 1, 1, {{5, 1}}},
		{250, 10, 6, {{250, 2}, {252, 4}}}, // cut at the 256-byte space
		{255, 4, 1, {{255, 1}}},
		{256, 4, 0, {}},
		{4000, 4, 0, {}},
		{-1, 4, 0, {}},
	};
	for (auto &c : cases) {
		reads.clear();
		uint8_t buf[16];
		// The filler makes a write beyond the returned length visible in the last loop.
		std::memset(buf, 0xee, sizeof(buf));
		ssize_t r = pci_config_file_read(&d->dev.kobj, nullptr, (char *)buf, c.off, c.count);
		EXPECT_EQ(r, c.answer) << c.off << "+" << c.count;
		EXPECT_EQ(reads, c.accesses) << c.off << "+" << c.count;
		for (ssize_t i = 0; i < r; i++)
			EXPECT_EQ(buf[i], fn->cfg[c.off + i]) << c.off << "+" << i;
		// A zero or negative answer starts the check at byte 0, so the whole buffer must then be
		// untouched.
		for (size_t i = r > 0 ? (size_t)r : 0; i < sizeof(buf); i++)
			EXPECT_EQ(buf[i], 0xee) << "byte past the answer at " << c.off << "+" << i;
	}
}

TEST_F(PciSysfs, ConfigReadLimitsDependOnPrivilegeAndHeader)
{
	struct pci_dev *plain = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000);
	struct pci_dev *cardbus = add_fn(PCI_DEVFN(2, 0), 0x1234, 0x5679, 0x060700, 2);
	struct pci_dev *ext = add_fn(PCI_DEVFN(3, 0), 0x1234, 0x567a, 0x020000);
	// Set by hand to stand for extended configuration space; an administrator's limit follows this
	// field.
	ext->config_size = 4096;
	std::vector<char> buf(4096);
	// Ordinary users get the 64-byte standard header, or 128 bytes for header type 2 (CardBus);
	// with CAP_SYS_ADMIN the limit is the full configuration size.
	struct {
		struct pci_dev *dev;
		bool admin;
		ssize_t answer;
	} cases[] = {
		{plain, false, 64}, {cardbus, false, 128}, {ext, false, 64},
		{plain, true, 256}, {cardbus, true, 256}, {ext, true, 4096},
	};
	for (auto &c : cases) {
		// Both arms name the list type because a bare braced list cannot be an operand of the
		// conditional operator.
		TestCred cred(c.admin ? 0 : 1000, 0, c.admin ? std::initializer_list<int>{CAP_SYS_ADMIN}
							     : std::initializer_list<int>{});
		EXPECT_EQ(pci_config_file_read(&c.dev->dev.kobj, nullptr, buf.data(), 0, 4096), c.answer)
			<< pci_name(c.dev) << (c.admin ? " admin" : " user");
	}
	// Through the file: the identity comes first, lowest byte first.
	ASSERT_EQ(add_files(plain), 0);
	TestCred user(1000, 0);
	struct file *f = open_file(mnt, path(plain, "config").c_str(), O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	ssize_t r;
	// Asks for 256 bytes as an ordinary user, so the 64-byte limit is shown to hold through the
	// opened file as well as in the direct calls.
	std::string bytes = read_at(f, 0, 256, &r);
	fput(f);
	EXPECT_EQ(r, 64);
	EXPECT_EQ(bytes.substr(0, 4), std::string("\x34\x12\x78\x56", 4));
}

TEST_F(PciSysfs, ConfigWritesTouchOnlyTheBytesInsideTheSpace)
{
	pci_model_fn *fn;
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000, 0, &fn);
	// Makes every bit from 0x40 to 0xff writable in the model; otherwise masked bits would keep
	// their old value and the byte comparison below would fail.
	std::memset(fn->wmask + 0x40, 0xff, 0xc0);
	std::vector<access> writes;
	fn->on_write = [&](pci_model_fn &, int where, int size, uint32_t) { writes.push_back({where, size}); };
	// The split is the same as for reads: six bytes at 0x43 become a byte at 0x43, a double word
	// at 0x44 and a byte at 0x48.
	const walk_case cases[] = {
		{0x41, 3, 3, {{0x41, 1}, {0x42, 2}}},
		{0x43, 6, 6, {{0x43, 1}, {0x44, 4}, {0x48, 1}}},
		{0x52, 2, 2, {{0x52, 2}}},
		{0xfe, 8, 2, {{0xfe, 2}}}, // cut at the end
		{0x100, 4, 0, {}},
	};
	// Runs on across the cases, so the five buffers hold 1 to 80 without a repeat and data left
	// from an earlier case cannot pass for new data.
	uint8_t seed = 1;
	for (auto &c : cases) {
		writes.clear();
		uint8_t before[4096], buf[16];
		std::memcpy(before, fn->cfg, sizeof(before));
		for (auto &b : buf)
			b = seed++;
		ssize_t r = pci_config_file_write(&d->dev.kobj, nullptr, (char *)buf, c.off, c.count);
		EXPECT_EQ(r, c.answer) << c.off;
		EXPECT_EQ(writes, c.accesses) << c.off;
		for (int i = 0; i < 4096; i++) {
			// Uses the returned length, not the requested one: eight bytes at 0xfe may change only
			// 0xfe and 0xff.
			bool inside = i >= c.off && i < c.off + r;
			EXPECT_EQ(fn->cfg[i], inside ? buf[i - c.off] : before[i]) << "write at " << c.off << ", byte " << i;
		}
	}
}

TEST_F(PciSysfs, StoresParseStrictlyAndCheckTheirRules)
{
	pci_model_fn *fn = nullptr;
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000, 0, &fn);
	int flrs = 0;
	// Gives the function a reset method, without which it would have no "reset" file, and counts
	// the resets carried out.
	offer_flr(fn, &flrs);
	ASSERT_EQ(add_files(d), 0);
	// A function that answers but was not there when the bus was scanned.
	pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1234, 0x4321, 0x020000, 0);
	// The rows run in order and build on each other: "enable" fails with -EIO at count 0, goes to
	// 1, is refused twice without effect, and returns to 0. A successful store answers the length
	// of the text, newline included, so "1\n" gives 2.
	struct {
		const char *file, *text;
		ssize_t answer;
		bool admin;
	} cases[] = {
		{"enable", "0\n", -EIO, true}, // nothing enabled yet
		{"enable", "1\n", 2, true},
		{"enable", "1", -EPERM, false},
		{"enable", "1x", -EINVAL, true},
		{"enable", "0", 1, true},
		{"broken_parity_status", "0x1\n", 4, false},
		{"broken_parity_status", "one", -EINVAL, false},
		{"reset", "2", -EINVAL, true},
		{"reset", "1\n", 2, true},
		{"remove", "0", 1, true},
		{"remove", "-1", -EINVAL, true},
		{"rescan", "1", 1, true},
		{"rescan", "0", 1, true},
		{"msi_bus", "1", -EPERM, false},
		{"msi_bus", "1", 1, true}, // no child bus: nothing to change
	};
	for (auto &c : cases) {
		// The user ID is 0 in both cases, so the capability alone decides between success and
		// -EPERM.
		TestCred cred(0, 0, c.admin ? std::initializer_list<int>{CAP_SYS_ADMIN} : std::initializer_list<int>{});
		EXPECT_EQ(store(path(d, c.file), c.text), c.answer) << c.file << " " << c.text;
	}
	// The refused "1" and "1x" must not have counted; likewise the single reset below comes from
	// "1\n", not from the rejected "2".
	EXPECT_EQ(atomic_read(&d->enable_count), 0);
	EXPECT_EQ(d->broken_parity, 1u);
	EXPECT_EQ(flrs, 1);
	EXPECT_TRUE(on_bus(d)) << "\"0\" removes nothing";
	// The function's rescan found the new one; the bus-wide one finds the
	// next.
	EXPECT_TRUE(exists(mnt, "devices/pci0000:00/0000:00:02.0"));
	EXPECT_FALSE(exists(mnt, "devices/pci0000:00/0000:00:03.0"));
	// Added only now, after the function's own rescan, so that its appearance can come only from
	// the bus-wide file.
	pci_model_add(nullptr, PCI_DEVFN(3, 0), 0x1234, 0x4322, 0x020000, 0);
	EXPECT_EQ(store("bus/pci/rescan", "1"), 1);
	EXPECT_TRUE(exists(mnt, "devices/pci0000:00/0000:00:03.0"));
}

TEST_F(PciSysfs, RemoveRunsLaterUnderTheRescanMutex)
{
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000);
	// The write succeeds at once and only queues the removal. Removing the file from inside its
	// own write would wait for that very write to end.
	EXPECT_EQ(store(path(d, "remove"), "1\n"), 2);
	EXPECT_TRUE(on_bus(d)) << "not from inside the file's own write";
	EXPECT_TRUE(exists(mnt, "devices/pci0000:00/0000:00:01.0"));
	// Runs the queued work by hand, which lets the test look at the state both before and after
	// it.
	fake_workqueue_run();
	EXPECT_FALSE(on_bus(d));
	EXPECT_FALSE(exists(mnt, "devices/pci0000:00/0000:00:01.0"));
	EXPECT_FALSE(mutex_is_locked(&pci_rescan_mutex));
}

TEST_F(PciSysfs, MsiBusTogglesTheChildBusOnlyWhenItDiffers)
{
	struct pci_bus child = {};
	struct pci_dev *br = add_fn(PCI_DEVFN(2, 0), 0x1234, 0x0001, 0x060400, 1);
	br->child_bus = &child;
	TestCred admin(0, 0, {CAP_SYS_ADMIN});
	fake_printk_clear();
	EXPECT_EQ(store(path(br, "msi_bus"), "1"), 1);
	// MSI is already allowed on the zeroed bus, so writing "1" changes nothing and must print
	// nothing.
	EXPECT_EQ(fake_printk_len, 0u);
	EXPECT_EQ(store(path(br, "msi_bus"), "0"), 1);
	EXPECT_EQ(child.bus_flags & PCI_BUS_FLAGS_NO_MSI, PCI_BUS_FLAGS_NO_MSI);
	EXPECT_NE(strstr(fake_printk_log, "<4>pci 0000:00:02.0: forced subordinate bus to not support MSI, bad things"),
		  nullptr)
		<< fake_printk_log;
	EXPECT_EQ(read(path(br, "msi_bus")), "0\n");
	// Every non-zero number means "on", so 5 clears the flag just as 1 would.
	EXPECT_EQ(store(path(br, "msi_bus"), "5"), 1);
	EXPECT_EQ(child.bus_flags & PCI_BUS_FLAGS_NO_MSI, 0);
	EXPECT_NE(strstr(fake_printk_log, "forced subordinate bus to support MSI"), nullptr);
	br->child_bus = nullptr;
}

TEST_F(PciSysfs, FunctionGetsItsFilesOnceSysfsIsReadyAndLosesThemAgain)
{
	pci_model_fn *fn = nullptr;
	// Class 0x030000 is a VGA controller, which is what earns the function its "boot_vga" file.
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x030000, 0, &fn);
	int flrs = 0;
	offer_flr(fn, &flrs); // a reset method, so a "reset" file
	d->resources[0].start = 0x80000000, d->resources[0].end = 0x80000fff;
	d->resources[0].flags = IORESOURCE_MEM;
	d->resources[2].start = 0x90000000, d->resources[2].end = 0x9000ffff;
	// Prefetchable memory gets a second, write-combining file; BAR 0 lacks the flag and so has no
	// "resource0_wc".
	d->resources[2].flags = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	d->resources[PCI_ROM_RESOURCE].flags = IORESOURCE_ROM_SHADOW;
	// While this flag is 0, adding files is refused and leaves nothing behind. It must be set
	// again before the real attempt.
	pci_sysfs_ready = 0;
	EXPECT_EQ(pci_sysfs_add_device(d), -EACCES);
	EXPECT_FALSE(exists(mnt, path(d, "config").c_str()));
	pci_sysfs_ready = 1;
	ASSERT_EQ(add_files(d), 0);
	for (const char *f : {"config", "resource0", "resource2", "resource2_wc", "rom", "boot_vga", "reset"})
		EXPECT_TRUE(exists(mnt, path(d, f).c_str())) << f;
	// BAR 0 is not prefetchable, BAR 1 is empty and no VPD record is attached, so none of these
	// may appear.
	for (const char *f : {"resource0_wc", "resource1", "vpd"})
		EXPECT_FALSE(exists(mnt, path(d, f).c_str())) << f;
	// A shadowed ROM gets a fixed 128 KiB, although its resource has no range of its own here. The
	// BAR's size is end - start + 1, so 0x9000ffff - 0x90000000 + 1 = 0x10000.
	EXPECT_EQ(d->rom_attr->size, 0x20000u);
	EXPECT_EQ(d->res_attr[2]->size, 0x10000u);
	EXPECT_EQ(read(path(d, "boot_vga")), "1\n");
	pci_sysfs_remove_device(d);
	// The files are already gone, so the fixture's record of them is emptied as well.
	with_files.clear();
	for (const char *f : {"config", "resource0", "resource2", "resource2_wc", "rom", "reset"})
		EXPECT_FALSE(exists(mnt, path(d, f).c_str())) << f;
	EXPECT_EQ(d->res_attr[0], nullptr);
	EXPECT_EQ(d->rom_attr, nullptr);
	EXPECT_EQ(d->reset_file, 0u);

	// Another display class: no "boot_vga".
	struct pci_dev *other = add_fn(PCI_DEVFN(2, 0), 0x1234, 0x5679, 0x038000);
	ASSERT_EQ(add_files(other), 0);
	EXPECT_FALSE(exists(mnt, path(other, "boot_vga").c_str()));
	EXPECT_TRUE(exists(mnt, path(other, "config").c_str()));
}

TEST_F(PciSysfs, FailedCreationUndoesTheFilesMadeSoFar)
{
	pci_model_fn *fn = nullptr;
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x030000, 0, &fn);
	int flrs = 0;
	offer_flr(fn, &flrs); // a reset method, so a "reset" file
	d->resources[0].start = 0x80000000, d->resources[0].end = 0x80000fff;
	// One prefetchable BAR gives both a plain and a write-combining file, so both kinds have to be
	// undone.
	d->resources[0].flags = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	d->resources[PCI_ROM_RESOURCE].flags = IORESOURCE_ROM_SHADOW;
	struct pci_vpd22 vpd = {};
	vpd.len = 16;
	d->vpd = &vpd;
	// A file already named "reset" makes the last step fail.
	struct attribute taken = {"reset", nullptr, 0200};
	ASSERT_EQ(sysfs_create_file(&d->dev.kobj, &taken), 0);
	// Called directly rather than through add_files, as a failed attempt leaves no files to keep
	// track of.
	EXPECT_EQ(pci_sysfs_add_device(d), -EEXIST);
	for (const char *f : {"config", "resource0", "resource0_wc", "rom", "boot_vga", "vpd"})
		EXPECT_FALSE(exists(mnt, path(d, f).c_str())) << f;
	// The pointers must be cleared along with the files, or a later removal would work on
	// attributes that no longer exist.
	EXPECT_EQ(d->res_attr[0], nullptr);
	EXPECT_EQ(d->res_attr_wc[0], nullptr);
	EXPECT_EQ(d->rom_attr, nullptr);
	EXPECT_EQ(vpd.attr, nullptr);
	EXPECT_EQ(d->reset_file, 0u);
	// Both the attribute and the VPD record are on the stack, so the device has to let go of them
	// before the test returns.
	sysfs_remove_file(&d->dev.kobj, &taken);
	d->vpd = nullptr;
}

TEST_F(PciSysfs, BarMapsMustFitTheBar)
{
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000);
	d->resources[0].start = 0x80000000, d->resources[0].end = 0x80000fff;
	d->resources[0].flags = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	d->resources[1].start = 0x1000, d->resources[1].end = 0x10ff;
	d->resources[1].flags = IORESOURCE_IO;
	ASSERT_EQ(add_files(d), 0);
	struct vm_area_struct vma = {};
	// BAR 0 is exactly one page, so two pages, or one page starting at page 1, run past its end.
	// "wc" picks the write-combining attribute.
	struct {
		int bar;
		unsigned long pages, pgoff;
		int answer, wc, kind;
	} cases[] = {
		{0, 1, 0, 0, 0, pci_mmap_mem},
		{0, 1, 0, 0, 1, pci_mmap_mem},
		{0, 2, 0, -EINVAL, 0, 0},
		{0, 1, 1, -EINVAL, 0, 0},
		{1, 1, 0, 0, 0, pci_mmap_io}, // a 256-byte BAR still maps as one page
	};
	for (auto &c : cases) {
		fake_remap_calls = 0;
		unsigned warns = host_warn_count;
		fake_printk_clear();
		vma.vm_start = 0x20000000;
		vma.vm_end = vma.vm_start + c.pages * 4096;
		vma.vm_pgoff = c.pgoff;
		struct bin_attribute *attr = (c.wc ? d->res_attr_wc : d->res_attr)[c.bar];
		ASSERT_NE(attr, nullptr);
		EXPECT_EQ(attr->mmap(&d->dev.kobj, attr, &vma), c.answer) << c.bar << " " << c.pages;
		// A refusal must warn once and stop before any page is mapped.
		if (c.answer) {
			EXPECT_EQ(host_warn_count, warns + 1);
			EXPECT_EQ(fake_remap_calls, 0);
			continue;
		}
		ASSERT_EQ(fake_remap_calls, 1);
		// Memory BARs map at their CPU address, I/O BARs in the bridge's
		// I/O window.
		u64 cpu = d->resources[c.bar].start + (c.kind == pci_mmap_io ? hose.io_base_phys : 0);
		// For BAR 0 this is 0x80000000 >> 12 = 0x80000 plus the page offset.
		EXPECT_EQ(fake_remap_pfn, (unsigned long)(cpu >> 12) + c.pgoff) << c.bar << " " << c.pages;
		EXPECT_EQ(fake_remap_size, c.pages * 4096);
	}
	// Two pages over the one-page BAR, this time to check the text of the warning: 0x2000 bytes
	// asked for against a size of 0x1000.
	vma.vm_end = vma.vm_start + 2 * 4096;
	vma.vm_pgoff = 0;
	fake_printk_clear();
	EXPECT_EQ(pci_bar_file_mmap(&d->dev.kobj, d->res_attr[0], &vma, 0), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "tried to map 0x00002000 bytes at page 0x00000000 on 0000:00:01.0 BAR 0 "
					  "(start 0x        80000000, size 0x            1000)"),
		  nullptr)
		<< fake_printk_log;
	// The BAR is found by looking the attribute up among the device's own, so one that belongs to
	// none of them gives -ENODEV.
	struct bin_attribute stray = {};
	EXPECT_EQ(pci_bar_file_mmap(&d->dev.kobj, &stray, &vma, 0), -ENODEV);
}

// Needs no fixture: the check reads just the resource table and the area's size and offset. A
// relative offset counts pages from the BAR's start; an absolute one is a page number on the bus,
// so this BAR holds pages 0x80002 and 0x80003. Two pages from 0x80003 would end one page too far,
// and indexes outside the table never fit.
TEST(PciMmapWithinBar, RelativeAndAbsoluteOffsets)
{
	struct pci_dev d = {};
	d.resources[0].start = 0x80002000, d.resources[0].end = 0x80003fff; // two pages
	struct {
		int bar;
		unsigned long pgoff, pages;
		enum pci_mmap_mode mode;
		int fits;
	} cases[] = {
		{0, 0, 2, relative, 1},       {0, 1, 1, relative, 1},       {0, 1, 2, relative, 0},
		{0, 2, 1, relative, 0},       {0, 0x80002, 2, absolute, 1}, {0, 0x80003, 1, absolute, 1},
		{0, 0x80001, 1, absolute, 0}, {0, 0x80003, 2, absolute, 0}, {0, 0, 1, absolute, 0},
		{1, 0, 1, relative, 0}, // an empty BAR holds nothing
		{7, 0, 1, relative, 0}, {-1, 0, 1, relative, 0},
	};
	for (auto &c : cases) {
		struct vm_area_struct vma = {};
		vma.vm_start = 0x10000000;
		vma.vm_end = vma.vm_start + c.pages * 4096;
		vma.vm_pgoff = c.pgoff;
		EXPECT_EQ(pci_mmap_within_bar(&d, c.bar, &vma, c.mode), c.fits)
			<< c.bar << " " << c.pgoff << "+" << c.pages << (c.mode == absolute ? " absolute" : "");
	}
}

TEST_F(PciSysfs, RomReadsOnlyOnceAllowedAndWithASignature)
{
	pci_model_fn *fn = nullptr;
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000, 0, &fn);
	pci_model_bar(fn, 6, 0x1000, 0);
	fn->set(PCI_ROM_ADDRESS, 4, 0xa0000000);
	struct resource &r = d->resources[PCI_ROM_RESOURCE];
	r.start = 0xa0000000, r.end = 0xa0000fff;
	r.flags = IORESOURCE_MEM;
	d->rom_reg = PCI_ROM_ADDRESS;
	int decoding = 0; // reads with the ROM switched on
	// Counts the writes that leave the enable bit set, which is one for each read that gets as far
	// as switching the ROM on.
	fn->on_write = [&decoding](pci_model_fn &f, int where, int, uint32_t) {
		if (where == PCI_ROM_ADDRESS && (f.get(PCI_ROM_ADDRESS, 4) & PCI_ROM_ADDRESS_ENABLE))
			decoding++;
	};
	// With a parent the resource counts as placed, so the reads below need not find an address for
	// it.
	ASSERT_EQ(request_resource(&iomem_resource, &r), 0); // claimed, as enumeration does
	ASSERT_EQ(add_files(d), 0);
	// One image of 512 bytes (its data structure at 0x1c, the last image)
	// in a 4 KiB window read through the mapping.
	alignas(8) static uint8_t image[0x1000];
	memset(image, 0, sizeof(image));
	const uint8_t head[] = {0x55, 0xaa, 1, 2, 3, 4, 5, 6};
	memcpy(image, head, sizeof(head));
	// The header's pointer at 0x18 leads to the data structure at 0x1c. There, offset 0x10 holds
	// the length in 512-byte units, here 1, and bit 7 at offset 0x15 marks the last image.
	image[0x18] = 0x1c;
	memcpy(image + 0x1c, "PCIR", 4);
	image[0x1c + 0x10] = 1;
	image[0x1c + 0x15] = 0x80;
	// The last two bytes of the image, used to show that a read at 510 returns exactly these.
	image[510] = 7, image[511] = 8;
	fake_ioremap_base = image;
	fake_ioremap_phys = 0xa0000000;
	char buf[16] = {};
	struct kobject *k = &d->dev.kobj;
	struct bin_attribute *rom = d->rom_attr;
	ASSERT_NE(rom, nullptr);
	EXPECT_EQ(rom->read(k, rom, buf, 0, 4), -EINVAL); // refused until something is written
	char one[] = "1\n", zero[] = "0\n";
	EXPECT_EQ(rom->write(k, rom, one, 0, 2), 2);
	EXPECT_EQ(rom->read(k, rom, buf, 2, 6), 6);
	EXPECT_EQ(std::string(buf, 6), std::string("\1\2\3\4\5\6", 6));
	EXPECT_EQ(rom->read(k, rom, buf, 510, 16), 2) << "the image's length, not the window's";
	EXPECT_EQ(std::string(buf, 2), std::string("\7\10", 2));
	EXPECT_EQ(rom->read(k, rom, buf, 512, 4), 0);
	// The reads at 2, 510 and 512 each switched decoding on. The refused first read did not, while
	// the one at 512 had to map the ROM to learn that the image ends there.
	EXPECT_EQ(decoding, 3);
	EXPECT_EQ(fn->get(PCI_ROM_ADDRESS, 4) & PCI_ROM_ADDRESS_ENABLE, 0u) << "decoding off between reads";
	EXPECT_EQ(rom->write(k, rom, zero, 0, 2), 2);
	EXPECT_EQ(rom->read(k, rom, buf, 0, 4), -EINVAL);
	// Only the exact two bytes "0\n" forbid reading; any other write, even a lone "0", allows it.
	EXPECT_EQ(rom->write(k, rom, zero, 0, 1), 1); // not "0\n": allowed again
	// Breaks the 0x55 signature byte, so the ROM maps but no valid image is found.
	image[0] = 0x00;
	EXPECT_EQ(rom->read(k, rom, buf, 0, 4), -EIO);
	fake_ioremap_base = nullptr; // the window cannot be mapped
	EXPECT_EQ(rom->read(k, rom, buf, 0, 4), -EIO);
	EXPECT_EQ(fn->get(PCI_ROM_ADDRESS, 4) & PCI_ROM_ADDRESS_ENABLE, 0u) << "every mapping released";
	// The claim was made by the test, so the test gives it back before the device goes away.
	release_resource(&r);
}

// Static, because the callbacks below are plain functions with no fixture to reach. It outlives a
// test, so clear it before measuring.
struct vpd_log {
	static inline std::vector<std::pair<loff_t, size_t>> calls;
};
// Reports a full transfer without touching the buffer; the test looks only at the position and
// length that arrive here.
ssize_t vpd_read(struct pci_dev *, loff_t pos, size_t n, void *)
{
	vpd_log::calls.push_back({pos, n});
	return (ssize_t)n;
}
ssize_t vpd_write(struct pci_dev *, loff_t pos, size_t n, const void *)
{
	vpd_log::calls.push_back({pos, n});
	return (ssize_t)n;
}
const struct pci_vpd_ops vpd_ops = {vpd_read, vpd_write, nullptr};

TEST_F(PciSysfs, VpdTransfersAreCutToItsLength)
{
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000);
	struct pci_vpd22 vpd = {};
	vpd.len = 32;
	vpd.vpd_ops = &vpd_ops;
	d->vpd = &vpd;
	ASSERT_EQ(add_files(d), 0);
	ASSERT_NE(vpd.attr, nullptr);
	EXPECT_TRUE(exists(mnt, path(d, "vpd").c_str()));
	char buf[64];
	vpd_log::calls.clear();
	// Of eight bytes at 30 only two lie within the 32, and the 64-byte write is cut to 32.
	EXPECT_EQ(vpd.attr->read(&d->dev.kobj, vpd.attr, buf, 30, 8), 2);
	EXPECT_EQ(vpd.attr->write(&d->dev.kobj, vpd.attr, buf, 0, 64), 32);
	EXPECT_EQ(vpd.attr->read(&d->dev.kobj, vpd.attr, buf, 40, 8), 0);
	// Two entries for three transfers: the read at 40 starts past the end and must not reach the
	// callbacks.
	std::vector<std::pair<loff_t, size_t>> want = {{30, 2}, {0, 32}};
	EXPECT_EQ(vpd_log::calls, want);
	pci_sysfs_remove_device(d);
	with_files.clear();
	EXPECT_EQ(vpd.attr, nullptr);
	d->vpd = nullptr;
}

TEST_F(PciSysfs, LegacyFilesTakePortWidthsOnly)
{
	pci_sysfs_add_legacy(bus);
	ASSERT_NE(bus->legacy_io, nullptr);
	// The two attributes are neighbours in one array, with the I/O one first.
	EXPECT_EQ(bus->legacy_mem, bus->legacy_io + 1);
	EXPECT_TRUE(exists(mnt, "devices/pci0000:00/legacy_io"));
	EXPECT_TRUE(exists(mnt, "devices/pci0000:00/legacy_mem"));
	struct bin_attribute *io = bus->legacy_io;
	struct kobject *k = &bus->dev.kobj;
	alignas(4) char buf[8] = {};
	// Only widths of 1, 2 and 4 are port accesses; anything else is refused.
	for (size_t n : {0, 3, 5, 8})
		EXPECT_EQ(io->read(k, io, buf, 0x3f8, n), -EINVAL) << n;
	ports[0x3f8] = 0xab;
	EXPECT_EQ(io->read(k, io, buf, 0x3f8, 1), 1);
	EXPECT_EQ((uint8_t)buf[0], 0xab);
	u32 word = 0x11223344;
	// The buffer holds all four bytes though just two are written, so a transfer that ignored the
	// count would show up at port 0x82.
	std::memcpy(buf, &word, 4);
	EXPECT_EQ(io->write(k, io, buf, 0x80, 2), 2);
	EXPECT_EQ(io->write(k, io, buf, 0x80, 3), -EINVAL);
	// Ports are little-endian: the word's low half at 0x80.
	EXPECT_EQ(ports[0x80] | ports[0x81] << 8, 0x3344);
	EXPECT_EQ(ports[0x82], 0u) << "two bytes only";
	// A page of each space, at the bridge's CPU addresses.
	hose.isa_mem_phys = 0xf0000000;
	hose.isa_mem_size = 0x100000;
	struct vm_area_struct vma = {};
	vma.vm_start = 0x20000000;
	vma.vm_end = vma.vm_start + 4096;
	fake_remap_calls = 0;
	EXPECT_EQ(io->mmap(k, io, &vma), 0);
	// Page offset 0 is the first page of the bridge's I/O window.
	EXPECT_EQ(fake_remap_pfn, 0xe1000ul);
	vma.vm_pgoff = 0xa0;
	EXPECT_EQ(bus->legacy_mem->mmap(k, bus->legacy_mem, &vma), 0);
	// Page 0xa0 is legacy address 0xa0000; added to the window's base this gives 0xf00a0000, page
	// 0xf00a0.
	EXPECT_EQ(fake_remap_pfn, 0xf00a0ul);
	EXPECT_EQ(fake_remap_calls, 2);
	// Page 1 would start at port 0x1000.
	vma.vm_pgoff = 0x1;
	EXPECT_EQ(io->mmap(k, io, &vma), -ENXIO) << "past the bridge's ports";
	pci_sysfs_remove_legacy(bus);
	EXPECT_EQ(bus->legacy_io, nullptr);
	EXPECT_FALSE(exists(mnt, "devices/pci0000:00/legacy_io"));
}

} // namespace
