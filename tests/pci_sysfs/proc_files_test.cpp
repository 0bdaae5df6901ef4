// /proc/bus/pci: the "devices" line, and a device file's reads, writes,
// seeks, control requests and maps, and its removal while held.
#include "pci_files_fixture.h"
#include <climits>
#include <cstring>
#include <map>
#include "kheaders_prep.h"
#include <orvane/abi/pci.h>
#include <orvane/dcache.h>
#include <orvane/mm_types.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>

// Counts unmap calls per mapping. It is shared by the whole program, so a test clears it before
// counting.
extern std::map<struct address_space *, int> fake_unmap_calls;

namespace {

// An open device file as the registry would hand it over.
struct dev_file {
	struct proc_inode pi = {};
	struct dentry dentry = {};
	struct file file = {};
	explicit dev_file(struct proc_dir_entry *de)
	{
		// The proc inode carries the entry, which is how the file operations get from the bare VFS
		// inode to the device.
		pi.entry = de;
		mutex_init(&pi.vfs_inode.i_mutex, "i_mutex");
		// Seeks from the end and the upper limit of seeks are tested against this size, so it has
		// to match the entry's.
		pi.vfs_inode.i_size = de->size;
		dentry.d_inode = &pi.vfs_inode;
		file.f_path.dentry = &dentry;
		EXPECT_EQ(pci_proc_file_open(&pi.vfs_inode, &file), 0);
	}
	~dev_file()
	{
		// Release runs only if the open left state behind, so a failed open is not followed by a
		// release.
		if (file.private_data)
			pci_proc_file_release(&pi.vfs_inode, &file);
	}
	auto *state() { return static_cast<struct pci_proc_file_state *>(file.private_data); }
};

// Adds the /proc/bus/pci side to the PCI fixture. Devices made by attach() have both their driver
// model entry and their proc file.
struct PciProc : PciFilesTest {
	void SetUp() override
	{
		PciFilesTest::SetUp();
		// The proc tree outlives a single test, so it is built once. A test that clears
		// pci_proc_ready must set it again, or the next set-up would build the tree a second time.
		if (!pci_proc_ready) {
			(void)proc_mkdir("bus", nullptr);
			ASSERT_EQ(pci_proc_boot_init(), 0);
		}
	}
	void TearDown() override
	{
		// Proc entries go first, because the base teardown frees the devices and the bus they hang
		// from. Devices whose entry a test has already removed are passed again, which removal
		// answers with 0.
		for (auto *d : devs)
			pci_proc_remove_device(d);
		pci_proc_remove_bus(bus);
		PciFilesTest::TearDown();
	}
	struct pci_dev *attach(unsigned int devfn, u16 vendor, u16 device, pci_model_fn **fn = nullptr)
	{
		struct pci_dev *d = add_fn(devfn, vendor, device, 0x020000, 0, fn);
		EXPECT_EQ(pci_proc_add_device(d), 0);
		return d;
	}
	// The whole "devices" listing, read in small pieces.
	std::string devices()
	{
		struct proc_dir_entry *de = pci_proc_root->first_child;
		while (de && strcmp(de->name, "devices"))
			de = de->next;
		EXPECT_NE(de, nullptr);
		struct file f = {};
		EXPECT_EQ(de->file_ops->open(nullptr, &f), 0);
		std::string text;
		// Far shorter than a line (an unbound device's line is 256 characters), so reads must
		// resume in the middle of a line without losing or repeating text.
		char buf[37];
		for (ssize_t n; (n = de->file_ops->read(&f, io_buf::kernel(buf), sizeof(buf), &f.f_pos)) > 0;)
			text.append(buf, (size_t)n);
		de->file_ops->release(nullptr, &f);
		return text;
	}
};

// One column of the listing: a tab, then the value in hex, right-aligned to 16 places. 0x1001
// comes out as a tab, 12 spaces and 1001.
std::string field(unsigned long long v)
{
	char b[32];
	snprintf(b, sizeof(b), "\t%16llx", v);
	return b;
}

TEST_F(PciProc, DevicesLineHasItsFixedColumns)
{
	struct pci_dev *a = attach(PCI_DEVFN(1, 0), 0x1234, 0x5678);
	struct pci_dev *b = attach(PCI_DEVFN(2, 1), 0x8086, 0x100e);
	a->irq = 0x2a;
	b->resources[0].start = 0x80000000, b->resources[0].end = 0x8001ffff;
	b->resources[0].flags = IORESOURCE_MEM | 0x8; // the BAR's prefetch bit among the low flags
	b->resources[1].start = 0x1000, b->resources[1].end = 0x1000; // start not below end: no size
	b->resources[1].flags = IORESOURCE_IO | 0x1;
	struct pci_driver drv = {};
	drv.name = "e1000";
	b->bound_driver = &drv;

	// The first column is the bus number and devfn in hex: slot 1 function 0 is 0008, slot 2
	// function 1 is 0011. The 14 zero columns are seven resource starts followed by seven sizes,
	// and the tab before the newline stays even when no driver is bound.
	std::string want_a = "0008\t12345678\t2a";
	for (int i = 0; i < 14; i++)
		want_a += "\t               0";
	want_a += "\t\n";
	// Start columns carry the low flag bits: 0x80000000 with 0x8 gives 0x80000008, and 0x1000 with
	// 0x1 gives 0x1001.
	std::string want_b = "0011\t8086100e\t0" + field(0x80000008) + field(0x1001);
	for (int i = 2; i < 7; i++)
		want_b += field(0);
	// The size is end - start + 1, here 0x8001ffff - 0x80000000 + 1 = 0x20000. The second resource
	// has start equal to end and shows 0.
	want_b += field(0x20000) + field(0);
	for (int i = 2; i < 7; i++)
		want_b += field(0);
	want_b += "\te1000\n";
	EXPECT_EQ(devices(), want_a + want_b);
	// The driver lives on this test's stack, so the pointer is cleared before teardown removes the
	// device.
	b->bound_driver = nullptr;
}

TEST_F(PciProc, FilesAreNamedByBusAndSlot)
{
	struct pci_dev *d = attach(PCI_DEVFN(3, 2), 0x1234, 0x5678);
	ASSERT_NE(bus->proc_dir, nullptr);
	EXPECT_STREQ(bus->proc_dir->name, "00");
	ASSERT_NE(d->proc_entry, nullptr);
	EXPECT_STREQ(d->proc_entry->name, "03.2");
	EXPECT_EQ(d->proc_entry->mode, (umode_t)(S_IFREG | 0644));
	EXPECT_EQ(d->proc_entry->size, 256);
	EXPECT_EQ(d->proc_entry->parent, bus->proc_dir);

	// With the tree marked not ready, adding a device is refused and leaves no entry behind.
	pci_proc_ready = 0;
	struct pci_dev *late = add_fn(PCI_DEVFN(4, 0), 0x1234, 0x5679, 0x020000);
	EXPECT_EQ(pci_proc_add_device(late), -EACCES);
	EXPECT_EQ(late->proc_entry, nullptr);
	pci_proc_ready = 1;
}

TEST_F(PciProc, ReadsFollowTheLimitsAndMoveThePosition)
{
	pci_model_fn *fn;
	struct pci_dev *d = attach(PCI_DEVFN(1, 0), 0x1234, 0x5678, &fn);
	// Each byte from 0x10 up holds its own offset, so data read from the wrong place shows. The
	// identification registers below keep what the model put there.
	for (int i = 0x10; i < 256; i++)
		fn->cfg[i] = (uint8_t)i;
	dev_file of(d->proc_entry);
	uint8_t buf[300];
	struct {
		bool admin;
		loff_t pos;
		size_t count;
		// Without CAP_SYS_ADMIN a read stops at byte 64, so 8 bytes asked for at 60 give 4. With
		// it the limit is 256: 9 bytes at 255 give 1, and a read at the limit gives 0.
		ssize_t answer;
	} cases[] = {
		{false, 0, 256, 64}, {false, 60, 8, 4},    {false, 64, 4, 0},   {true, 0, 300, 256},
		{true, 3, 5, 5},     {true, 255, 9, 1},    {true, 256, 1, 0},
	};
	for (auto &c : cases) {
		TestCred cred(c.admin ? 0 : 1000, 0, c.admin ? std::initializer_list<int>{CAP_SYS_ADMIN}
							     : std::initializer_list<int>{});
		loff_t pos = c.pos;
		std::memset(buf, 0xee, sizeof(buf));
		EXPECT_EQ(pci_proc_file_read(&of.file, io_buf::kernel(buf), c.count, &pos), c.answer) << c.pos;
		EXPECT_EQ(pos, c.pos + (c.answer > 0 ? c.answer : 0)) << c.pos;
		for (ssize_t i = 0; i < c.answer; i++)
			EXPECT_EQ(buf[i], fn->cfg[c.pos + i]) << c.pos << "+" << i;
		// The byte just after the answer must still hold the filler, which shows that nothing was
		// copied past the returned count. The buffer is larger than the longest answer, 256, so
		// the index stays inside it.
		EXPECT_EQ(buf[c.answer > 0 ? c.answer : 0], 0xee) << c.pos;
	}
	// A user buffer that cannot take the bytes answers -EINVAL.
	loff_t pos = 0;
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 1);
	EXPECT_EQ(pci_proc_file_read(&of.file, io_buf::user((void __user *)HOST_USER_BASE), 16, &pos), -EINVAL);
	EXPECT_EQ(pos, 0);
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 0);
	EXPECT_EQ(pci_proc_file_read(&of.file, io_buf::user((void __user *)HOST_USER_BASE), 16, &pos), 16);
	EXPECT_EQ(std::memcmp((const void *)HOST_USER_BASE, fn->cfg, 16), 0);
}

TEST_F(PciProc, WritesGoThroughTheSamePatternAndStopAtTheEnd)
{
	pci_model_fn *fn;
	struct pci_dev *d = attach(PCI_DEVFN(1, 0), 0x1234, 0x5678, &fn);
	// Opens 0x40 to 0xff for writing in the model, so the written bytes can be read back from cfg.
	std::memset(fn->wmask + 0x40, 0xff, 0xc0);
	std::vector<std::pair<int, int>> writes;
	fn->on_write = [&](pci_model_fn &, int where, int size, uint32_t) { writes.push_back({where, size}); };
	dev_file of(d->proc_entry);
	uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	loff_t pos = 0x45;
	TestCred user(1000, 0); // the limit of writes is the whole space for everyone
	EXPECT_EQ(pci_proc_file_write(&of.file, const_io_buf::kernel(buf), 7, &pos), 7);
	EXPECT_EQ(pos, 0x4c);
	// Accesses are naturally aligned: 7 bytes from 0x45 go out as a byte at 0x45, a word at 0x46
	// and a dword at 0x48, ending at 0x4c.
	std::vector<std::pair<int, int>> want = {{0x45, 1}, {0x46, 2}, {0x48, 4}};
	EXPECT_EQ(writes, want);
	EXPECT_EQ(std::memcmp(fn->cfg + 0x45, buf, 7), 0);
	pos = 0xfd;
	// Only 3 bytes are left between 0xfd and 0x100, so the count is cut short. The next write
	// starts at the end and answers 0.
	EXPECT_EQ(pci_proc_file_write(&of.file, const_io_buf::kernel(buf), 8, &pos), 3);
	EXPECT_EQ(pos, 0x100);
	EXPECT_EQ(std::memcmp(fn->cfg + 0xfd, buf, 3), 0);
	EXPECT_EQ(pci_proc_file_write(&of.file, const_io_buf::kernel(buf), 8, &pos), 0);
	// Forgets the earlier accesses, so the check below shows that a faulting buffer causes no
	// configuration write at all.
	writes.clear();
	pos = 0x40;
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 1);
	EXPECT_EQ(pci_proc_file_write(&of.file, const_io_buf::user((const void __user *)HOST_USER_BASE), 4, &pos),
		  -EINVAL);
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 0);
	EXPECT_TRUE(writes.empty());
	EXPECT_EQ(pos, 0x40);
}

TEST_F(PciProc, SeekStaysInsideTheFile)
{
	struct pci_dev *d = attach(PCI_DEVFN(1, 0), 0x1234, 0x5678);
	dev_file of(d->proc_entry);
	struct {
		loff_t start, off;
		int whence;
		// The file is 256 bytes long and its end is a valid position, but 257 is not. From the
		// end, -6 gives 250 and 1 is refused; a whence other than 0, 1 or 2 is refused too.
		loff_t answer;
	} cases[] = {
		{0, 256, 0, 256}, {0, 257, 0, -EINVAL}, {10, 5, 1, 15},  {10, -11, 1, -EINVAL},
		{0, -6, 2, 250},  {0, 1, 2, -EINVAL},   {0, 0, 3, -EINVAL}, {0, -1, 0, -EINVAL},
		// Offsets whose sum would overflow are refused, not wrapped.
		{10, LLONG_MAX, 1, -EINVAL}, {0, LLONG_MAX, 2, -EINVAL}, {10, LLONG_MIN, 1, -EINVAL},
		{0, LLONG_MIN, 2, -EINVAL},
	};
	for (auto &c : cases) {
		of.file.f_pos = c.start;
		EXPECT_EQ(pci_proc_file_seek(&of.file, c.off, c.whence), c.answer) << c.off << " " << c.whence;
		// A refused seek leaves the position where it was.
		EXPECT_EQ(of.file.f_pos, c.answer >= 0 ? c.answer : c.start);
	}
}

TEST_F(PciProc, ControlRequestsSetTheMapKind)
{
	struct pci_dev *d = attach(PCI_DEVFN(1, 0), 0x1234, 0x5678);
	dev_file of(d->proc_entry);
	// A newly opened file maps I/O space without write combining until a request changes that.
	EXPECT_EQ(of.state()->mmap_kind, (u32)pci_mmap_io);
	EXPECT_EQ(of.state()->write_combine, 0u);
	hose.global_number = 3;
	struct {
		unsigned int cmd;
		unsigned long arg;
		long answer;
		// The rows share one open file and depend on their order, since each kind and wc is the
		// state left by all requests so far. The controller query answers hose.global_number, a
		// write-combine argument of 5 is stored as 1, and the unknown request changes nothing.
		u32 kind, wc;
	} cases[] = {
		{PCIIOC_CONTROLLER, 0, 3, pci_mmap_io, 0},
		{PCIIOC_MMAP_IS_MEM, 0, 0, pci_mmap_mem, 0},
		{PCIIOC_WRITE_COMBINE, 5, 0, pci_mmap_mem, 1},
		{PCIIOC_WRITE_COMBINE, 0, 0, pci_mmap_mem, 0},
		{PCIIOC_MMAP_IS_IO, 0, 0, pci_mmap_io, 0},
		{0x50434904, 0, -EINVAL, pci_mmap_io, 0},
	};
	for (auto &c : cases) {
		EXPECT_EQ(pci_proc_file_ioctl(&of.file, c.cmd, c.arg), c.answer) << std::hex << c.cmd;
		EXPECT_EQ(of.state()->mmap_kind, c.kind) << std::hex << c.cmd;
		EXPECT_EQ(of.state()->write_combine, c.wc) << std::hex << c.cmd;
	}
}

TEST_F(PciProc, MapsNeedRawIoAndAWholeBar)
{
	struct pci_dev *d = attach(PCI_DEVFN(1, 0), 0x1234, 0x5678);
	d->resources[0].start = 0x80000000, d->resources[0].end = 0x80000fff;
	d->resources[0].flags = IORESOURCE_MEM;
	// This BAR starts right where BAR 0 ends, so a two-page map from 0x80000 covers only claimed
	// addresses and must still fail for crossing from one BAR into the other.
	d->resources[2].start = 0x80001000, d->resources[2].end = 0x80002fff;
	d->resources[2].flags = IORESOURCE_MEM;
	dev_file of(d->proc_entry);
	(void)pci_proc_file_ioctl(&of.file, PCIIOC_MMAP_IS_MEM, 0);
	struct vm_area_struct vma = {};
	struct {
		unsigned long pgoff, pages;
		bool rawio;
		// Offsets are in pages: 0x80001 with 2 pages is 0x80001000 to 0x80002fff, exactly BAR 2.
		// Starting at 0x80002, the same length runs one page past its end. The row without
		// CAP_SYS_RAWIO uses a valid range, so only the missing capability can refuse it.
		int answer;
	} cases[] = {
		{0x80000, 1, true, 0},        {0x80001, 2, true, 0},       {0x80000, 2, true, -ENODEV},
		{0x80002, 2, true, -ENODEV},  {0x80000, 1, false, -EPERM}, {0, 1, true, -ENODEV},
	};
	for (auto &c : cases) {
		fake_remap_calls = 0;
		TestCred cred(0, 0, c.rawio ? std::initializer_list<int>{CAP_SYS_RAWIO} : std::initializer_list<int>{});
		vma.vm_start = 0x20000000;
		vma.vm_end = vma.vm_start + c.pages * 4096;
		vma.vm_pgoff = c.pgoff;
		EXPECT_EQ(pci_proc_file_mmap(&of.file, &vma), c.answer) << std::hex << c.pgoff << "+" << c.pages;
		// A refused request must not have mapped anything, not even in part.
		EXPECT_EQ(fake_remap_calls, c.answer ? 0 : 1);
		if (!c.answer) {
			// Memory space: the page numbers are the CPU's.
			EXPECT_EQ(fake_remap_pfn, c.pgoff);
			EXPECT_EQ(fake_remap_addr, vma.vm_start);
			EXPECT_EQ(fake_remap_size, c.pages * 4096);
		}
	}
}

TEST_F(PciProc, RemovalTakesTheEntryEvenWhileHeld)
{
	struct pci_dev *a = attach(PCI_DEVFN(1, 0), 0x1234, 0x5678);
	struct pci_dev *b = attach(PCI_DEVFN(2, 0), 0x1234, 0x5679);
	// The extra reference stands in for a user of the file and keeps the entry readable after its
	// removal.
	struct proc_dir_entry *held = proc_entry_get(b->proc_entry);
	EXPECT_EQ(pci_proc_remove_device(a), 0);
	EXPECT_EQ(a->proc_entry, nullptr);
	// -EBUSY reports the remaining holder, but the entry is detached all the same: the device
	// forgets it and the bus directory is empty.
	EXPECT_EQ(pci_proc_remove_device(b), -EBUSY);
	EXPECT_EQ(b->proc_entry, nullptr);
	EXPECT_EQ(held->file_ops, nullptr) << "a file still open is cut off from the device";
	EXPECT_EQ(bus->proc_dir->first_child, nullptr);
	de_put(held);
	// Removing a device that no longer has an entry succeeds, which teardown relies on.
	EXPECT_EQ(pci_proc_remove_device(a), 0);
	EXPECT_EQ(pci_proc_remove_bus(bus), 0);
	EXPECT_EQ(bus->proc_dir, nullptr);
}

// A file opened through the registry and still open (a mapping keeps it
// so) when its device goes: the removal takes its mappings away, a
// plain close does not touch them.
TEST_F(PciProc, RemovalUnmapsTheBarsOfFilesStillOpen)
{
	struct pci_dev *a = attach(PCI_DEVFN(1, 0), 0x1234, 0x5678);
	struct pci_dev *b = attach(PCI_DEVFN(2, 0), 0x1234, 0x5679);
	// Unlike dev_file, this opens through the guarded proc functions, so the entry knows its open
	// files and removal can reach them.
	struct opened {
		struct proc_inode pi = {};
		struct dentry dentry = {};
		struct file file = {};
		explicit opened(struct proc_dir_entry *de)
		{
			pi.entry = proc_entry_get(de); // as the inode holds it
			// Each inode points at its own address space, which gives the two files separate keys
			// in fake_unmap_calls.
			pi.vfs_inode.i_mapping = &pi.vfs_inode.i_data;
			dentry.d_inode = &pi.vfs_inode;
			file.f_path.dentry = &dentry;
			EXPECT_EQ(proc_guarded_open(&pi.vfs_inode, &file), 0);
		}
		~opened() { de_put(pi.entry); }
	};
	opened fa(a->proc_entry), fb(b->proc_entry);
	struct address_space *ma = fa.pi.vfs_inode.i_mapping, *mb = fb.pi.vfs_inode.i_mapping;
	fake_unmap_calls.clear();
	// b's file is closed normally while its device stays, the case in which no mapping may be
	// taken away.
	EXPECT_EQ(proc_guarded_release(&fb.pi.vfs_inode, &fb.file), 0);
	EXPECT_EQ(fake_unmap_calls[mb], 0) << "closing one file leaves the others' mappings";
	(void)pci_proc_remove_device(a);
	EXPECT_EQ(fake_unmap_calls[ma], 1);
	EXPECT_EQ(fa.file.private_data, nullptr) << "its state released by the removal";
	// The holder's own close arrives after the removal has released the state. It must still
	// succeed, and the count stays at 1 because nothing is unmapped twice.
	EXPECT_EQ(proc_guarded_release(&fa.pi.vfs_inode, &fa.file), 0);
	EXPECT_EQ(fake_unmap_calls[ma], 1);
}

} // namespace
