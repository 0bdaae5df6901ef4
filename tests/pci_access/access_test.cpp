// Configuration access over the model: the locked bus accessors and their
// alignment rule, swapping a bus's methods, the user accessors and device
// blocking, vital product data, and the two configuration system calls.
#include "../pci_probe/pci_fixture.h"
#include <orvane/jiffies.h>
#include <orvane/errno.h>
#include <orvane/syscalls.h>
#include "fake_sched.h"
#include "fake_delay.h"
#include "cred_scope.h"
#include "kfmt.h"
#include <asm/host-user.h>

namespace {

using access = pci_test;

// The root bus scanned and its functions added, as the boot leaves them
// (the system calls find only added functions).
struct pci_dev *one_function(struct pci_bus **busp = nullptr)
{
	// The scan has to come first: it creates the devices that pci_bus_add_devices then makes
	// visible. Tests add their model functions before calling this, or the scan would not find
	// them.
	struct pci_bus *bus = pci_test::root();
	if (busp)
		*busp = bus;
	pci_scan_child_bus(bus);
	pci_bus_add_devices(bus);
	// The result is the first function on the root bus, or null when the scan found none, which is
	// why callers assert on it.
	return list_empty(&bus->devices) ? nullptr : list_first_entry(&bus->devices, struct pci_dev, bus_link);
}

TEST_F(access, bus_accessors_refuse_misaligned_offsets_without_a_cycle)
{
	pci_model_fn *fn = pci_model_add(nullptr, 0, 0x1234, 0x5678, 0x020000, 0);
	struct pci_bus *bus;
	ASSERT_NE(one_function(&bus), nullptr);
	// The scan has already made accesses of its own, so the counters are taken after it and
	// compared for equality later.
	int reads = fn->reads, writes = fn->writes;
	// The patterns show that a refused read leaves the caller's variable untouched.
	u16 w = 0xaaaa;
	u32 d = 0xaaaaaaaa;
	EXPECT_EQ(pci_bus_read_config_word(bus, 0, 3, &w), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(w, 0xaaaa);
	EXPECT_EQ(pci_bus_read_config_dword(bus, 0, 2, &d), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(d, 0xaaaaaaaau);
	EXPECT_EQ(pci_bus_write_config_word(bus, 0, 1, 1), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(pci_bus_write_config_dword(bus, 0, 6, 1), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(fn->reads, reads);
	EXPECT_EQ(fn->writes, writes);

	u8 b;
	// Configuration space is little-endian: vendor 0x1234 is stored as 34 12 and device 0x5678 as
	// 78 56. Offset 1 is therefore 0x12, and the word at offset 2 is 0x5678.
	EXPECT_EQ(pci_bus_read_config_byte(bus, 0, 1, &b), 0);
	EXPECT_EQ(b, 0x12);
	EXPECT_EQ(pci_bus_read_config_word(bus, 0, 2, &w), 0);
	EXPECT_EQ(w, 0x5678);
	EXPECT_EQ(pci_bus_write_config_byte(bus, 0, PCI_INTERRUPT_LINE, 9), 0);
	EXPECT_EQ(fn->cfg[PCI_INTERRUPT_LINE], 9);
	// An absent function: the method's status, and what it left.
	EXPECT_EQ(pci_bus_read_config_dword(bus, 8, 0, &d), PCIBIOS_DEVICE_NOT_FOUND);
	// Devfn 8 is slot 1, function 0 (1 << 3). Here the bus method did run and filled in all ones,
	// unlike the misaligned reads above, which never reached it.
	EXPECT_EQ(d, 0xffffffffu);
}

// Each read succeeds with 0x5a whatever the address, a value that differs from the model's byte at
// offset 0 (0x34), so the result tells which methods served the access.
int counting_read(struct pci_bus *, unsigned int, int, int, u32 *val)
{
	*val = 0x5a;
	return 0;
}
// A failing status makes it visible that the write went through these methods and that the
// accessor passes their status on.
int counting_write(struct pci_bus *, unsigned int, int, int, u32) { return PCIBIOS_DEVICE_NOT_FOUND; }
struct pci_bus_ops counting_ops = {counting_read, counting_write};

TEST_F(access, a_bus_methods_can_be_swapped_and_the_global_lock_excludes_accesses)
{
	pci_model_add(nullptr, 0, 0x1234, 0x5678, 0x020000, 0);
	struct pci_bus *bus;
	ASSERT_NE(one_function(&bus), nullptr);
	// The call returns the methods it replaced, which a caller needs in order to put them back.
	EXPECT_EQ(pci_bus_set_ops(bus, &counting_ops), &pci_model_ops);
	u8 b;
	EXPECT_EQ(pci_bus_read_config_byte(bus, 0, 0, &b), 0);
	EXPECT_EQ(b, 0x5a);
	EXPECT_EQ(pci_bus_write_config_byte(bus, 0, 0, 0), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(pci_bus_set_ops(bus, &pci_model_ops), &counting_ops);

	// The returned flags hold the interrupt state and must be handed to the matching unlock.
	unsigned long flags = lock_globle_pci();
	EXPECT_TRUE(spin_is_locked(&pci_config_lock));
	unlock_globle_pci(flags);
	EXPECT_FALSE(spin_is_locked(&pci_config_lock));
}

TEST_F(access, user_reads_wait_while_the_device_is_blocked)
{
	pci_model_add(nullptr, 0, 0x1234, 0x5678, 0x020000, 0);
	struct pci_dev *dev = one_function();
	ASSERT_NE(dev, nullptr);
	u32 d = 0;
	EXPECT_EQ(pci_user_cfg_read_dword(dev, 0, &d), 0);
	EXPECT_EQ(d, 0x56781234u);
	u16 w = 0;
	EXPECT_EQ(pci_user_cfg_read_word(dev, 1, &w), PCIBIOS_BAD_REGISTER_NUMBER);

	// From here a user access has to sleep until the matching unblock; the hook below plays the
	// part of the other thread that ends the block.
	pci_block_user_cfg_access(dev);
	EXPECT_TRUE(dev->user_cfg_blocked);
	fake_sched_reset();
	int sleeps = 0;
	// The hook captures sleeps and dev by reference, so it must not run once this test has
	// returned.
	fake_schedule_hook = [&] {
		// The reader sleeps with the lock dropped; the blocker ends here.
		EXPECT_FALSE(spin_is_locked(&pci_config_lock));
		// The block lasts past the first wake-up on purpose. The reader has to test the flag again
		// after waking and sleep a second time; one that went ahead after a single sleep would
		// leave sleeps at 1.
		if (++sleeps == 2)
			pci_unblock_user_cfg_access(dev);
	};
	EXPECT_EQ(pci_user_cfg_read_word(dev, 2, &w), 0);
	EXPECT_EQ(w, 0x5678);
	EXPECT_EQ(sleeps, 2);
	EXPECT_FALSE(dev->user_cfg_blocked);

	// Unblocking what is not blocked warns and changes nothing.
	unsigned warns = host_warn_count;
	pci_unblock_user_cfg_access(dev);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_FALSE(dev->user_cfg_blocked);
	fake_sched_reset();

	// A function that no longer answers reads as all ones.
	pci_model_reset();
	// The model function is gone while dev still exists, as with a device pulled out under its
	// driver. The read must fail and also overwrite the old contents of d.
	EXPECT_NE(pci_user_cfg_read_dword(dev, 0, &d), 0);
	EXPECT_EQ(d, 0xffffffffu);
}

// A VPD capability: the function answers a request by setting (read) or
// clearing (write) F, unless it is told to stay silent.
struct vpd_model {
	// A VPD address has 15 bits, so 32768 bytes cover the full range, and this is also the length
	// the device reports before it is truncated.
	uint8_t rom[32768] = {};
	int cap = 0;
	bool silent = false;
	// The raw register values are kept, F bit included, so a write at 8 appears as 0x8008 and a
	// read at 8 as 8.
	std::vector<uint16_t> requests;
	pci_model_fn *fn;
	vpd_model()
	{
		fn = pci_model_add(nullptr, 0, 0x1234, 0x5678, 0x020000, 0);
		cap = pci_model_cap(fn, PCI_CAP_ID_VPD, 8);
		// Opens the two address bytes and the four data bytes after the capability header for
		// writing.
		for (int i = 0; i < 6; i++)
			fn->wmask[cap + 2 + i] = 0xff;
		for (int i = 0; i < 64; i++)
			rom[i] = (uint8_t)(0x10 + i);
		// The lambda holds this, so the object must stay where it was built and outlive the
		// accesses made to the function.
		fn->on_write = [this](pci_model_fn &f, int where, int, uint32_t val) {
			// Only a write to the address register starts a transfer. For a VPD write the data
			// register must therefore be filled first, since its contents are copied at that
			// moment.
			if (where != cap + PCI_VPD_ADDR || silent)
				return;
			uint16_t addr = (uint16_t)(val & 0x7fff);
			requests.push_back((uint16_t)val);
			// F in a request asks for a write, and its turning to the opposite value signals
			// completion: cleared after a write, set after a read. A reader polls for F, so the
			// data is put in place before F is set.
			if (val & PCI_VPD_ADDR_F) {
				std::memcpy(&rom[addr], &f.cfg[cap + PCI_VPD_DATA], 4);
				f.set(cap + PCI_VPD_ADDR, 2, addr);
			} else {
				std::memcpy(&f.cfg[cap + PCI_VPD_DATA], &rom[addr], 4);
				f.set(cap + PCI_VPD_ADDR, 2, addr | PCI_VPD_ADDR_F);
			}
		};
	}
};

TEST_F(access, vpd_reads_and_writes_go_four_bytes_at_a_time_through_the_f_bit)
{
	// The capability has to exist before one_function scans the bus, because dev->vpd is set up
	// from it during that scan.
	vpd_model m;
	struct pci_dev *dev = one_function();
	ASSERT_NE(dev, nullptr);
	ASSERT_NE(dev->vpd, nullptr);
	EXPECT_EQ(dev->vpd->len, 32768u);
	EXPECT_EQ(dev->vpd->cap, m.cap);

	uint8_t buf[16] = {};
	// Bytes 1 to 3 lie in the aligned group at 0, so one request is enough and the first byte of
	// that group is skipped.
	EXPECT_EQ(pci_read_vpd(dev, 1, 3, buf), 3);
	EXPECT_EQ(m.requests, (std::vector<uint16_t>{0}));
	EXPECT_EQ(buf[0], 0x11);
	EXPECT_EQ(buf[2], 0x13);
	m.requests.clear();
	// Bytes 6 to 12 touch three aligned groups: two bytes from 4, four from 8 and one from 12,
	// making 7. With rom[i] = 0x10 + i they run from 0x16 to 0x1c.
	EXPECT_EQ(pci_read_vpd(dev, 6, 7, buf), 7);
	EXPECT_EQ(m.requests, (std::vector<uint16_t>{4, 8, 12}));
	EXPECT_EQ(buf[0], 0x16);
	EXPECT_EQ(buf[6], 0x1c);

	const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	m.requests.clear();
	EXPECT_EQ(pci_write_vpd(dev, 8, 8, data), 8);
	EXPECT_EQ(m.requests, (std::vector<uint16_t>{0x8008, 0x800c}));
	EXPECT_EQ(std::memcmp(&m.rom[8], data, 8), 0);

	// Out of range or misaligned requests do not reach the function.
	m.requests.clear();
	// Reads may start anywhere but must end within the length: 32760 + 9 is 32769, one too far.
	// Adding (size_t)-4 to 4 wraps to 0, so a plain check of the sum would let it pass. Writes
	// also need a position and a count that are multiples of 4.
	struct {
		bool write;
		loff_t pos;
		size_t n;
	} bad[] = {{false, -1, 1}, {false, 32768, 1}, {false, 32760, 9}, {false, 4, (size_t)-4},
		   {true, 2, 4},   {true, 4, 3},      {true, 32768, 4},  {true, -4, 4}};
	for (auto b : bad) {
		ssize_t r = b.write ? pci_write_vpd(dev, b.pos, b.n, data) : pci_read_vpd(dev, b.pos, b.n, buf);
		EXPECT_EQ(r, -EINVAL) << b.write << " " << b.pos << " " << b.n;
	}
	EXPECT_TRUE(m.requests.empty());
	// An empty read exactly at the end is no error; it returns 0.
	EXPECT_EQ(pci_read_vpd(dev, 32768, 0, buf), 0);

	// Truncation lowers the limit that later transfers are checked against: 62 + 4 is 66, past 64.
	// The length can shrink but not grow back, so 128 is refused.
	EXPECT_EQ(pci_vpd_truncate(dev, 64), 0);
	EXPECT_EQ(pci_read_vpd(dev, 62, 4, buf), -EINVAL);
	EXPECT_EQ(pci_vpd_truncate(dev, 128), -EINVAL);
}

TEST_F(access, a_silent_vpd_times_out_and_the_next_transfer_waits_for_it_first)
{
	vpd_model m;
	struct pci_dev *dev = one_function();
	ASSERT_NE(dev, nullptr);
	m.silent = true;
	// Time stands still in the test unless something moves it. One tick per delay lets the wait
	// loop reach its deadline instead of spinning forever.
	fake_delay_hook = [] { jiffies += 1; };
	uint8_t buf[4];
	u32 start = jiffies;
	EXPECT_EQ(pci_read_vpd(dev, 0, 4, buf), -ETIMEDOUT);
	EXPECT_GT(jiffies - start, 52u);
	EXPECT_LT(jiffies - start, 60u);
	EXPECT_TRUE(dev->vpd->busy);
	// Still pending: the next read times out on the old transfer before
	// it issues a request of its own.
	int writes = m.fn->writes;
	EXPECT_EQ(pci_read_vpd(dev, 0, 4, buf), -ETIMEDOUT);
	EXPECT_EQ(m.fn->writes, writes);
	// Once the function answers, transfers go on.
	m.silent = false;
	// Completes the pending read by hand: F set at address 0 is the answer the function would have
	// given. The driver sees the old transfer finished and can then start the new one.
	m.fn->set(m.cap + PCI_VPD_ADDR, 2, PCI_VPD_ADDR_F);
	EXPECT_EQ(pci_read_vpd(dev, 0, 4, buf), 4);
	EXPECT_EQ(buf[0], 0x10);
	// The hook is global; left in place it would keep moving jiffies in later tests.
	fake_delay_hook = nullptr;
}

TEST_F(access, a_function_without_vpd)
{
	pci_model_add(nullptr, 0, 0x1234, 0x5678, 0x020000, 0);
	struct pci_dev *dev = one_function();
	ASSERT_NE(dev, nullptr);
	uint8_t buf[4];
	EXPECT_EQ(dev->vpd, nullptr);
	// Initialisation, reads and writes report the missing capability as -ENODEV, while truncation
	// reports -EINVAL.
	EXPECT_EQ(pci_vpd22_init(dev), -ENODEV);
	EXPECT_EQ(pci_read_vpd(dev, 0, 4, buf), -ENODEV);
	EXPECT_EQ(pci_write_vpd(dev, 0, 4, buf), -ENODEV);
	EXPECT_EQ(pci_vpd_truncate(dev, 4), -EINVAL);
}

// The configuration calls: (admin, bus, dev_fn, offset, length) and the
// answer, with what the user buffer holds afterwards.
struct call_case {
	const char *what;
	bool admin;
	unsigned long bus, dfn, off, len;
	long ret;
	// Short accesses change the low-order bytes first, so a one-byte read of 0x12 turns the buffer
	// into 0x5a5a5a12.
	uint32_t buf; // after the call; the buffer starts as 0x5a5a5a5a
};

TEST_F(access, the_read_call_checks_its_arguments)
{
	pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1234, 0x5678, 0x020000, 0);
	ASSERT_NE(one_function(), nullptr);
	// Refusals for permission or a bad length leave the buffer alone. The later failures store all
	// ones, but just as many bytes as the length asks for, such as 0x5a5affff for two. Bus 0x100
	// and dev_fn 0x100 | devfn would hit the present function if cut to 8 bits, so these rows
	// prove that the full value is checked.
	const call_case cases[] = {
		{"dword", true, 0, PCI_DEVFN(2, 0), 0, 4, 0, 0x56781234},
		{"word", true, 0, PCI_DEVFN(2, 0), 2, 2, 0, 0x5a5a5678},
		{"byte", true, 0, PCI_DEVFN(2, 0), 1, 1, 0, 0x5a5a5a12},
		{"not the administrator", false, 0, PCI_DEVFN(2, 0), 0, 4, -EPERM, 0x5a5a5a5a},
		{"absent function", true, 0, PCI_DEVFN(3, 0), 0, 2, -ENODEV, 0x5a5affff},
		{"absent bus", true, 7, PCI_DEVFN(2, 0), 0, 4, -ENODEV, 0xffffffff},
		{"bus past 8 bits", true, 0x100, PCI_DEVFN(2, 0), 0, 4, -ENODEV, 0xffffffff},
		{"dev_fn past 8 bits", true, 0, 0x100 | PCI_DEVFN(2, 0), 0, 1, -ENODEV, 0x5a5a5aff},
		{"length 3", true, 0, PCI_DEVFN(2, 0), 0, 3, -EINVAL, 0x5a5a5a5a},
		{"length 8", true, 0, PCI_DEVFN(2, 0), 0, 8, -EINVAL, 0x5a5a5a5a},
		{"misaligned word", true, 0, PCI_DEVFN(2, 0), 1, 2, -EIO, 0x5a5affff},
		{"past the space", true, 0, PCI_DEVFN(2, 0), 256, 1, -EINVAL, 0x5a5a5aff},
		{"offset wraps", true, 0, PCI_DEVFN(2, 0), (unsigned long)-4, 4, -EINVAL, 0xffffffff},
	};
	uint32_t *buf = (uint32_t *)host_user_map(HOST_USER_PAGE);
	for (const auto &c : cases) {
		// The credentials last for one row and are restored at the end of each pass.
		cred_scope cred(c.admin);
		*buf = 0x5a5a5a5a;
		long ret = sys_pciconfig_read(c.bus, c.dfn, c.off, c.len, buf);
		EXPECT_EQ(ret, c.ret) << c.what;
		// The host stores the access's bytes in its own order.
		EXPECT_EQ(*buf, c.buf) << std::hex << c.what;
	}
	host_user_unmap();
	// A buffer that cannot be written.
	cred_scope cred(true);
	EXPECT_EQ(sys_pciconfig_read(0, PCI_DEVFN(2, 0), 0, 4, nullptr), -EFAULT);
}

TEST_F(access, the_write_call_checks_its_arguments)
{
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1234, 0x5678, 0x020000, 0);
	ASSERT_NE(one_function(), nullptr);
	uint8_t *user = (uint8_t *)host_user_map(HOST_USER_PAGE);
	uint8_t *line = user;
	*line = 0x33;
	uint16_t *cmd = (uint16_t *)(user + 8);
	*cmd = 0x0006;
	{
		cred_scope cred(false);
		EXPECT_EQ(sys_pciconfig_write(0, PCI_DEVFN(2, 0), PCI_INTERRUPT_LINE, 1, line), -EPERM);
	}
	// The refused call must not have reached the function.
	EXPECT_NE(fn->cfg[PCI_INTERRUPT_LINE], 0x33);
	cred_scope cred(true);
	EXPECT_EQ(sys_pciconfig_write(0, PCI_DEVFN(2, 0), PCI_INTERRUPT_LINE, 1, line), 0);
	EXPECT_EQ(fn->cfg[PCI_INTERRUPT_LINE], 0x33);
	EXPECT_EQ(sys_pciconfig_write(0, PCI_DEVFN(2, 0), PCI_COMMAND, 2, cmd), 0);
	EXPECT_EQ(fn->get(PCI_COMMAND, 2), 0x0006u);
	EXPECT_EQ(sys_pciconfig_write(0, PCI_DEVFN(3, 0), PCI_COMMAND, 2, cmd), -ENODEV);
	// Cut to 8 bits, 0x100 would be bus 0, where the function exists.
	EXPECT_EQ(sys_pciconfig_write(0x100, PCI_DEVFN(2, 0), PCI_COMMAND, 2, cmd), -ENODEV);
	EXPECT_EQ(sys_pciconfig_write(0, PCI_DEVFN(2, 0), PCI_COMMAND, 3, cmd), -EINVAL);
	// Offset 4095 is both odd and too close to the end for two bytes. The answer is -EINVAL, not
	// the -EIO of the misaligned case below, so the range is checked before the alignment.
	EXPECT_EQ(sys_pciconfig_write(0, PCI_DEVFN(2, 0), 4095, 2, cmd), -EINVAL);
	EXPECT_EQ(sys_pciconfig_write(0, PCI_DEVFN(2, 0), PCI_COMMAND + 1, 2, cmd), -EIO);
	EXPECT_EQ(sys_pciconfig_write(0, PCI_DEVFN(2, 0), PCI_COMMAND, 2, nullptr), -EFAULT);
	host_user_unmap();
}

} // namespace
