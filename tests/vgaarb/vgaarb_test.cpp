// The VGA arbiter: ownership moving between two display controllers, lock
// counts, decode changes and the text protocol of its user device.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "../pci_setup/pci_topo.h"
#include "fake_misc.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_time_services.h"
#include <orvane/device.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/miscdevice.h>
#include <orvane/notifier.h>
#include <orvane/vgaarb.h>

namespace {

const unsigned LEGACY = VGA_RSRC_LEGACY_MASK;

void notify(unsigned long event, pci_dev *d) { blocking_notifier_call_chain(&pci_bus_type.p->bus_notifier, event, &d->dev); }

// Two VGA controllers on the root bus (A decoding at start-up, B not),
// one network controller, and a third VGA behind a bridge forwarding VGA.
struct Arb : ::testing::Test {
	static void SetUpTestSuite()
	{
		static bool started;
		if (!started) {
			ASSERT_EQ(bus_register(&pci_bus_type), 0);
			ASSERT_GE(vga_arb_start(), 0);
			started = true;
		}
	}
	pci_topo t{0x1000, 0xffff, 0x80000000, 0x8fffffff};
	pci_dev *a, *b, *nic;
	std::vector<pci_dev *> added;
	file f{};
	const file_operations *fops = nullptr;

	void SetUp() override
	{
		a = t.add(&t.root, PCI_DEVFN(1, 0), 0x030000);
		t.fn(a)->set(PCI_COMMAND, 2, PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
		b = t.add(&t.root, PCI_DEVFN(2, 0), 0x030000);
		nic = t.add(&t.root, PCI_DEVFN(3, 0), 0x020000);
		for (pci_dev *d : {a, b, nic})
			add(d);
		fops = fake_misc_last->fops;
	}
	void TearDown() override
	{
		if (f.private_data)
			fops->release(nullptr, &f);
		for (pci_dev *d : added)
			notify(BUS_NOTIFY_DEL_DEVICE, d);
		// Every reference the arbiter and its file took is given back.
		for (auto &d : t.devs)
			EXPECT_EQ(atomic_read(&d->dev.kobj.kref.refcount), 1) << pci_name(d.get());
	}
	void add(pci_dev *d)
	{
		notify(BUS_NOTIFY_ADD_DEVICE, d);
		added.push_back(d);
	}
	u16 cmd(pci_dev *d) { return (u16)t.cfg(d, PCI_COMMAND, 2); }
	void open() { ASSERT_EQ(fops->open(nullptr, &f), 0); }
	ssize_t write(const char *s)
	{
		loff_t pos = 0;
		return fops->write(&f, const_io_buf::kernel(s), strlen(s), &pos);
	}
	std::string read(size_t n = 200)
	{
		char buf[256] = {};
		loff_t pos = 0;
		ssize_t r = fops->read(&f, io_buf::kernel(buf), n, &pos);
		return r < 0 ? "error" : std::string(buf, (size_t)r);
	}
};

TEST_F(Arb, DefaultDeviceAndStatus)
{
	EXPECT_EQ(vga_default_device(), a);
	open();
	EXPECT_EQ(read(), "count:2,PCI:0000:00:01.0,decodes=io+mem,owns=io+mem,locks=none(0:0)\n");
	EXPECT_EQ(read(8), "count:2,");
	// Gone, the device is no default and no target any more.
	notify(BUS_NOTIFY_DEL_DEVICE, a);
	added.erase(added.begin());
	EXPECT_EQ(vga_default_device(), nullptr);
	EXPECT_EQ(read(), "invalid");
}

TEST_F(Arb, DefaultNeedsForwardingBridges)
{
	pci_dev *br = t.add(&t.root, PCI_DEVFN(4, 0), 0x060400, PCI_HEADER_TYPE_BRIDGE);
	pci_bus *child = t.bridge(br, 1);
	pci_dev *c = t.add(child, PCI_DEVFN(0, 0), 0x030000);
	t.fn(c)->set(PCI_COMMAND, 2, PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
	fake_printk_clear();
	add(c);
	EXPECT_NE(strstr(fake_printk_log, "vgaarb: device added: PCI:0000:01:00.0,decodes=io+mem,owns=none,locks=none"),
		  nullptr)
		<< fake_printk_log;
	// Taking the legacy resources across buses switches both bridges'
	// worth of forwarding: the bridge above c starts forwarding VGA.
	ASSERT_EQ(vga_get(c, LEGACY, 0), 0);
	EXPECT_TRUE(t.cfg(br, PCI_BRIDGE_CONTROL, 2) & PCI_BRIDGE_CTL_VGA);
	EXPECT_EQ(cmd(a) & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY), 0);
	EXPECT_EQ(vga_tryget(a, VGA_RSRC_LEGACY_MEM), -EBUSY);
	vga_put(c, LEGACY);
	EXPECT_EQ(vga_tryget(a, VGA_RSRC_LEGACY_MEM), 0);
	EXPECT_FALSE(t.cfg(br, PCI_BRIDGE_CONTROL, 2) & PCI_BRIDGE_CTL_VGA);
	vga_put(a, VGA_RSRC_LEGACY_MEM);
}

TEST_F(Arb, GetTryPutMoveOwnership)
{
	ASSERT_EQ(vga_get(b, LEGACY, 0), 0);
	EXPECT_EQ(cmd(a) & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY), 0);
	EXPECT_EQ(cmd(b) & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY), PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
	EXPECT_EQ(vga_tryget(a, VGA_RSRC_LEGACY_IO), -EBUSY);
	// A second get on the holder only counts.
	ASSERT_EQ(vga_tryget(b, VGA_RSRC_LEGACY_IO), 0);
	vga_put(b, LEGACY);
	EXPECT_EQ(vga_tryget(a, VGA_RSRC_LEGACY_IO), -EBUSY); // b still holds I/O
	EXPECT_EQ(vga_tryget(a, VGA_RSRC_LEGACY_MEM), 0);     // but not memory
	EXPECT_EQ(cmd(a) & PCI_COMMAND_MEMORY, PCI_COMMAND_MEMORY);
	EXPECT_EQ(cmd(b) & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY), PCI_COMMAND_IO);
	vga_put(a, VGA_RSRC_LEGACY_MEM);
	vga_put(b, VGA_RSRC_LEGACY_IO);
	// Normal I/O brings legacy I/O along, and gives it back with it.
	ASSERT_EQ(vga_get(a, VGA_RSRC_NORMAL_IO, 0), 0);
	EXPECT_EQ(vga_tryget(b, VGA_RSRC_LEGACY_IO), -EBUSY);
	vga_put(a, VGA_RSRC_NORMAL_IO);
	EXPECT_EQ(vga_tryget(b, VGA_RSRC_LEGACY_IO), 0);
	vga_put(b, VGA_RSRC_LEGACY_IO);
	// No record, no arbitration.
	EXPECT_EQ(vga_get(nic, LEGACY, 0), -ENODEV);
	EXPECT_EQ(vga_tryget(nic, LEGACY), -ENODEV);
	EXPECT_EQ(vga_client_register(nic, nullptr, nullptr, nullptr), -1);
}

int irq_offs, decode_calls;
bool last_single;
void irq_state(void *, bool enable) { irq_offs += !enable; }
unsigned int decode_cb(void *, bool single)
{
	decode_calls++;
	last_single = single;
	return VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM | VGA_RSRC_NORMAL_IO | VGA_RSRC_NORMAL_MEM;
}

TEST_F(Arb, ClientsAndDecodes)
{
	irq_offs = decode_calls = 0;
	ASSERT_EQ(vga_tryget(a, LEGACY), 0); // the arbiter is in use from here
	vga_put(a, LEGACY);
	ASSERT_EQ(vga_client_register(a, &irq_offs, irq_state, decode_cb), 0);
	ASSERT_EQ(vga_get(b, VGA_RSRC_LEGACY_MEM, 0), 0);
	EXPECT_EQ(irq_offs, 1);
	vga_put(b, VGA_RSRC_LEGACY_MEM);
	// A device coming asks the clients again; two devices are not single.
	pci_dev *c = t.add(&t.root, PCI_DEVFN(5, 0), 0x030000);
	add(c);
	EXPECT_EQ(decode_calls, 1);
	EXPECT_FALSE(last_single);

	open();
	// The count changes only when a device stops or starts decoding any
	// legacy resource.
	vga_set_legacy_decoding(b, VGA_RSRC_LEGACY_IO);
	EXPECT_EQ(read().substr(0, 8), "count:3,");
	vga_set_legacy_decoding(b, VGA_RSRC_NONE);
	EXPECT_EQ(read().substr(0, 8), "count:2,");
	vga_set_legacy_decoding(b, LEGACY);
	EXPECT_EQ(read().substr(0, 8), "count:3,");
	// User space does not override a client that answers for itself.
	EXPECT_EQ(write("decodes none"), 12);
	EXPECT_NE(read().find("decodes=io+mem"), std::string::npos);
}

TEST_F(Arb, LosingDecodesTransfersOwnership)
{
	fake_printk_clear();
	vga_set_legacy_decoding(a, VGA_RSRC_NONE);
	EXPECT_NE(strstr(fake_printk_log, "vgaarb: device changed decodes: PCI:0000:00:01.0,olddecodes=io+mem,"
					  "decodes=none:owns=io+mem"),
		  nullptr)
		<< fake_printk_log;
	EXPECT_NE(strstr(fake_printk_log, "vgaarb: transferring owner from PCI:0000:00:01.0 to PCI:0000:00:02.0"),
		  nullptr);
	EXPECT_EQ(cmd(b) & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY), PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
	open();
	EXPECT_EQ(write("target PCI:0000:00:02.0"), 23);
	EXPECT_EQ(read(), "count:1,PCI:0000:00:02.0,decodes=io+mem,owns=io+mem,locks=none(0:0)\n");
}

TEST_F(Arb, UserCommands)
{
	open();
	const struct {
		const char *cmd;
		ssize_t result; // 0: the count
		const char *status; // the read after it, when given
		const char *msg;    // a message it prints, when given
	} steps[] = {
		{"lock io", 0, "count:2,PCI:0000:00:01.0,decodes=io+mem,owns=io+mem,locks=io+mem(1:1)\n", nullptr},
		{"unlock mem\n", 0, "count:2,PCI:0000:00:01.0,decodes=io+mem,owns=io+mem,locks=none(0:0)\n", nullptr},
		{"unlock io", -EINVAL, nullptr, nullptr},
		{"lock none", -EPROTO, nullptr, nullptr},
		{"lock iox", -EPROTO, nullptr, nullptr},
		{"lock", -EPROTO, nullptr, nullptr},
		{"unlock everything", -EPROTO, nullptr, nullptr},
		{"frob io", -EPROTO, nullptr, nullptr},
		{"target PCI:0000:07:00.0", -ENODEV, nullptr, "vgaarb: invalid PCI domain and/or bus address 0:7"},
		{"target PCI:0000:00", -EPROTO, nullptr, nullptr},
		{"target PCI:0000:00:02.0x", -EPROTO, nullptr, nullptr},
		{"target PCI:0000:00:1f.0", -ENODEV, nullptr, "vgaarb: invalid PCI address 0:f8"},
		{"target PCI:0000:00:03.0", -ENODEV, nullptr, "vgaarb: this pci device is not a vga device"},
		{"target PCI:0000:00:02.0\n", 0, "count:2,PCI:0000:00:02.0,decodes=io+mem,owns=none,locks=none(0:0)\n",
		 nullptr},
		{"lock io+mem", 0, nullptr, nullptr},
		{"unlock all", 0, "count:2,PCI:0000:00:02.0,decodes=io+mem,owns=io+mem,locks=none(0:0)\n", nullptr},
		{"target default", 0, nullptr, nullptr},
		{"decodes none", 0, "count:1,PCI:0000:00:01.0,decodes=none,owns=none,locks=none(0:0)\n", nullptr},
		{"decodes io+mem", 0, nullptr, nullptr},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.cmd);
		fake_printk_clear();
		ssize_t expect = s.result ? s.result : (ssize_t)strlen(s.cmd);
		EXPECT_EQ(write(s.cmd), expect);
		if (s.status)
			EXPECT_EQ(read(), s.status);
		if (s.msg)
			EXPECT_NE(strstr(fake_printk_log, s.msg), nullptr) << fake_printk_log;
	}
	// A zero byte inside a command makes it no command.
	loff_t pos = 0;
	EXPECT_EQ(fops->write(&f, const_io_buf::kernel("lock io\0x"), 9, &pos), -EPROTO);
}

TEST_F(Arb, TrylockAgainstAnotherHolder)
{
	open();
	ASSERT_EQ(vga_get(b, LEGACY, 0), 0);
	EXPECT_EQ(write("trylock io+mem"), -EBUSY);
	EXPECT_EQ(read(), "count:2,PCI:0000:00:01.0,decodes=io+mem,owns=none,locks=none(0:0)\n");
	vga_put(b, LEGACY);
	EXPECT_EQ(write("trylock io+mem"), 14);
	EXPECT_EQ(read(), "count:2,PCI:0000:00:01.0,decodes=io+mem,owns=io+mem,locks=io+mem(1:1)\n");
	EXPECT_EQ(write("unlock io+mem"), 13);
}

TEST_F(Arb, CloseReleasesTheFilesLocks)
{
	open();
	ASSERT_EQ(write("lock io"), 7);
	ASSERT_EQ(write("lock mem"), 8);
	ASSERT_EQ(write("target PCI:0000:00:02.0"), 23);
	EXPECT_EQ(vga_tryget(b, LEGACY), -EBUSY);
	ASSERT_EQ(fops->release(nullptr, &f), 0);
	EXPECT_EQ(vga_tryget(b, LEGACY), 0);
	vga_put(b, LEGACY);
}

TEST_F(Arb, SeventeenthTargetHasNoSlot)
{
	open();
	// Slot 0 holds the default; fifteen more fit.
	std::vector<pci_dev *> more;
	for (int i = 0; i < 16; i++) {
		pci_dev *d = t.add(&t.root, PCI_DEVFN(8 + i, 0), 0x030000);
		add(d);
		more.push_back(d);
	}
	char cmd[64];
	for (int i = 0; i < 16; i++) {
		snprintf(cmd, sizeof(cmd), "target PCI:0000:00:%02x.0", 8 + i);
		fake_printk_clear();
		EXPECT_EQ(write(cmd), i < 15 ? (ssize_t)strlen(cmd) : -ENOMEM) << i;
	}
	EXPECT_NE(strstr(fake_printk_log, "vgaarb: maximum user cards (16) number reached!"), nullptr);
	// The target moved, but a lock there could never be given back.
	EXPECT_NE(read().find("PCI:0000:00:17.0"), std::string::npos);
	EXPECT_EQ(write("lock io"), -EINVAL);
	// Known targets keep their slots.
	EXPECT_EQ(write("target PCI:0000:00:08.0"), 23);
}

TEST_F(Arb, RemovalClearsTheFilesCards)
{
	open();
	ASSERT_EQ(write("lock io"), 7);
	// A goes away and a device at its address comes back.
	notify(BUS_NOTIFY_DEL_DEVICE, a);
	notify(BUS_NOTIFY_ADD_DEVICE, a);
	EXPECT_EQ(read(), "invalid") << "the file's target went with the device";
	EXPECT_EQ(write("lock io"), -ENODEV);
	EXPECT_EQ(write("unlock io"), -ENODEV);
	ASSERT_EQ(vga_get(a, LEGACY, 0), 0); // a user of the new device
	ASSERT_EQ(fops->release(nullptr, &f), 0);
	EXPECT_EQ(vga_tryget(b, LEGACY), -EBUSY) << "the close gave back only what the file held";
	vga_put(a, LEGACY);
	EXPECT_EQ(vga_tryget(b, LEGACY), 0);
	vga_put(b, LEGACY);
}

TEST_F(Arb, ASignalEndsTheWaitOfLock)
{
	open();
	ASSERT_EQ(vga_get(b, LEGACY, 0), 0);
	// Should the wait sleep, the holder lets go so that the test ends.
	bool slept = false;
	fake_schedule_hook = [&] {
		if (!slept)
			vga_put(b, LEGACY);
		slept = true;
	};
	fake_time_signal_pending = 1;
	EXPECT_EQ(write("lock io"), -EINTR);
	fake_time_signal_pending = 0;
	fake_schedule_hook = nullptr;
	EXPECT_FALSE(slept);
	EXPECT_EQ(read(), "count:2,PCI:0000:00:01.0,decodes=io+mem,owns=none,locks=none(0:0)\n") << "nothing counted";
	if (!slept)
		vga_put(b, LEGACY);
	EXPECT_EQ(write("unlock io"), -EINVAL) << "the file holds nothing";
}

} // namespace
