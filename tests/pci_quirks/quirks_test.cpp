// The fixup passes: which entries run for a device and in what order, and
// the corrections of the built-in table, seen in configuration space, in
// the device record and in the globals they set.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <memory>
#include "quirks_env.h"
#include "fake_printk.h"
#include "fake_pages.h"
#include <orvane/ioport.h>
#include <orvane/slab.h>
#include <orvane/device.h>
#include <asm/pci-bridge.h>

extern "C" {
// A test lets an array stand for device registers: the base is the array and phys the physical
// address it answers at. The count of unmaps is never reset here, so tests compare it with a value
// read beforehand.
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
extern unsigned fake_iounmap_count;
}

// The driver model boots the VFS, which takes pages.
static const int pages_ready = (fake_pages_setup(), 0);

namespace {

// Holds bare pointers; the records are freed by their last reference, through release_dev. They
// point to their buses, so TearDown lets go of the devices before the buses.
std::vector<pci_dev *> owned_devs;
std::vector<std::unique_ptr<pci_bus>> owned_buses;
// The root bus's I/O window, which claimed regions go under.
resource root_io;

pci_bus *new_bus(int number)
{
	owned_buses.push_back(std::make_unique<pci_bus>());
	// The bus itself lives on the heap, so the pointer stays valid when the vector grows.
	// make_unique zeroes the fields not set below.
	pci_bus *b = owned_buses.back().get();
	b->number = (unsigned char)number;
	b->ops = &pci_model_ops;
	INIT_LIST_HEAD(&b->devices);
	return b;
}

// Points into owned_buses and dangles once TearDown has emptied that; SetUp has to run before it
// is used again.
pci_bus *root;

void release_dev(device *d)
{
	// Runs when the last reference goes. VPD state has a release method of its own that needs the
	// device, so it goes first. The kfree matches the kzalloc in add.
	pci_dev *dev = to_pci_dev(d);
	if (dev->vpd && dev->vpd->vpd_ops->release)
		dev->vpd->vpd_ops->release(dev);
	kfree(dev);
}

// A function in the model and its record as set-up would leave it; the
// vendor-specific registers (0x40 on) are writable.
struct qdev {
	// The two sides are independent: fn holds the registers and dev the kernel's record of them.
	// Setting a register after add does not change the record, so a setup that needs both has to
	// write both.
	pci_model_fn *fn;
	pci_dev *dev;
};

qdev add(unsigned int devfn, u16 vendor, u16 device, u32 cls, u8 rev = 1, u8 hdr = 0, pci_bus *bus = nullptr,
	 pci_model_fn *bridge = nullptr)
{
	bus = bus ? bus : root;
	pci_model_fn *fn = pci_model_add(bridge, devfn, vendor, device, cls, hdr);
	fn->cfg[PCI_REVISION_ID] = rev;
	memset(fn->wmask + 0x40, 0xff, sizeof(fn->wmask) - 0x40);
	// No probe runs. Subsystem IDs, irq and resources stay zero until a test fills them in, and
	// the fields below repeat by hand what was given to the model.
	pci_dev *d = (pci_dev *)kzalloc(sizeof(pci_dev), GFP_KERNEL);
	d->bus = bus;
	d->dev_fn = devfn;
	d->vendor_id = vendor;
	d->device_id = device;
	d->class_code = cls;
	d->revision = rev;
	// Drops the multi-function bit, which is not part of the header type.
	d->header_type = hdr & 0x7f;
	d->config_size = 256;
	// On the bus's list and in the driver model, where the look-ups of
	// the corrections find it.
	device_initialize(&d->dev);
	// The bus type has to be in place before device_add, and the release function before any
	// reference is dropped.
	d->dev.bus = &pci_bus_type;
	d->dev.release = release_dev;
	dev_set_name(&d->dev, "0000:%02x:%02x.%d", bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn));
	list_add_tail(&d->bus_link, &bus->devices);
	// An expectation and not an assertion, because the ASSERT macros return without a value and
	// this function has to return one.
	EXPECT_EQ(device_add(&d->dev), 0);
	owned_devs.push_back(d);
	return {fn, d};
}

// Needed for registers below 0x40, since add opens only those from 0x40 on to writes.
void writable(pci_model_fn *fn, int where, int size) { memset(fn->wmask + where, 0xff, size); }

u32 cfg(const qdev &q, int where, int size) { return q.fn->get(where, size); }

// The log holds the message with its level, for this device.
bool logged(const qdev &q, const char *level, const char *msg)
{
	// A device on the PCI bus prints under the bus's name.
	std::string line = std::string(level) + "pci " + pci_name(q.dev) + ": " + msg;
	return strstr(fake_printk_log, line.c_str()) != nullptr;
}

// A VPD capability, set up as insertion does.
void with_vpd(qdev &q)
{
	// The capability has to be in the model before the init call, which has nothing to find
	// without it.
	pci_model_cap(q.fn, PCI_CAP_ID_VPD, 8);
	ASSERT_EQ(pci_vpd22_init(q.dev), 0);
}

// The system-wide MSI switch only goes off: what needs it off runs in a
// child process, and the rest of the program keeps it on.
template <typename F> void with_msi_off(F body)
{
	// The body runs in a forked child whose failed expectations do not reach the parent's results.
	// The exit status carries them instead, and the flush is needed because _exit drops buffered
	// output.
	EXPECT_EXIT(
		{
			pci_msi_switch_off();
			body();
			fflush(stdout);
			_exit(::testing::Test::HasFailure() ? 1 : 0);
		},
		::testing::ExitedWithCode(0), "");
}

int count_in_log(const char *s)
{
	int n = 0;
	// Stepping one character past each hit keeps the loop from finding the same place again.
	for (const char *p = fake_printk_log; (p = strstr(p, s)); p++)
		n++;
	return n;
}

class PciQuirks : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The bus type can be registered once per process, while SetUp runs many times, also from
		// inside the tests' own loops.
		static bool registered = bus_register(&pci_bus_type) == 0;
		ASSERT_TRUE(registered);
		pci_model_reset();
		root = new_bus(0);
		// A new window over the 64 Ki I/O ports, with no claimed regions in it.
		root_io = {0, 0xffff, "PCI IO", IORESOURCE_IO};
		root->windows[0] = &root_io;
		fake_printk_clear();
		// The corrections write to these globals, and a value left over from one case would decide
		// the next. The MSI switch is missing from the list because it cannot be turned on again;
		// with_msi_off deals with that.
		pci_pci_problems = 0;
		isa_dma_bridge_buggy = 0;
		pci_smbus_hidden = 0;
		via_vlink_lo = -1;
		via_vlink_hi = 18;
		pci_ich6_rcba = nullptr;
		pci_d3_delay_ms = 10;
		pci_alignment_setting_store("", 0);
	}
	void TearDown() override
	{
		for (pci_dev *d : owned_devs) {
			// The resources are part of the record and, once claimed, are also linked into the
			// window's tree. They have to leave the tree before the last reference frees the
			// record, or the tree would point into freed memory.
			for (resource &r : d->resources)
				if (r.parent)
					release_resource(&r);
			device_del(&d->dev);
			list_del(&d->bus_link);
			put_device(&d->dev);
		}
		owned_devs.clear();
		owned_buses.clear();
		// These point at arrays belonging to single tests, so the next test must not inherit them.
		fake_ioremap_base = nullptr;
		isa_io_base = 0;
	}
};

// ---- Dispatch, over entries of the test's own

std::vector<std::string> calls;
// The wildcard entries below match devices of the other tests too. Recording stays off outside the
// dispatch test, so that their calls do not pile up.
bool recording;
void rec(const char *what)
{
	if (recording)
		calls.push_back(what);
}
void rec_exact(pci_dev *) { rec("exact"); }
void rec_any(pci_dev *) { rec("any"); }
void rec_vendor(pci_dev *) { rec("vendor"); }
void rec_device(pci_dev *) { rec("device"); }
void rec_exact_again(pci_dev *) { rec("exact again"); }
void rec_final(pci_dev *) { rec("final"); }

} // namespace

// The order of these lines is the order expected in the table. Wildcard entries stand between the
// two exact ones, so running exact matches first or stopping at the first match would change the
// recorded list.
DECLARE_PCI_FIXUP_HEADER(0xfeed, 0x0001, rec_exact);
DECLARE_PCI_FIXUP_HEADER(PCI_ANY_ID, PCI_ANY_ID, rec_any);
DECLARE_PCI_FIXUP_HEADER(0xfeed, PCI_ANY_ID, rec_vendor);
DECLARE_PCI_FIXUP_HEADER(PCI_ANY_ID, 0x0001, rec_device);
DECLARE_PCI_FIXUP_HEADER(0xfeed, 0x0001, rec_exact_again);
DECLARE_PCI_FIXUP_FINAL(0xfeed, 0x0001, rec_final);

TEST_F(PciQuirks, a_pass_runs_every_matching_entry_in_table_order)
{
	struct {
		u16 vendor, device;
		int pass;
		std::vector<std::string> want;
	} cases[] = {
		{0xfeed, 0x0001, pci_fixup_header, {"exact", "any", "vendor", "device", "exact again"}},
		{0xfeed, 0x0002, pci_fixup_header, {"any", "vendor"}},
		{0xbeef, 0x0001, pci_fixup_header, {"any", "device"}},
		{0xfeed, 0x0001, pci_fixup_final, {"final"}},
		{0xfeed, 0x0001, pci_fixup_enable, {}},
		{0xfeed, 0x0001, 7, {}}, // no such pass
	};
	for (auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << std::hex << c.vendor << ":" << c.device << " pass " << c.pass);
		qdev q = add(PCI_DEVFN(1, 0), c.vendor, c.device, 0x0b4000);
		calls.clear();
		fake_printk_clear();
		recording = true;
		// The cast lets the last row pass the number 7, which the dispatcher has to answer by
		// running nothing.
		pci_fixup_device((enum pci_fixup_pass)c.pass, q.dev);
		recording = false;
		EXPECT_EQ(calls, c.want);
		// Each hook called is announced at debug level (the table's own
		// entries for any device among them).
		EXPECT_GE(count_in_log("<7>pci 0000:00:01.0: calling "), (int)c.want.size());
		if (c.want.empty()) {
			EXPECT_EQ(count_in_log("calling"), 0);
		}
		// Gives the next row an empty bus and fresh globals. After the last row the framework
		// calls TearDown once more and finds no device left to remove.
		TearDown();
		SetUp();
	}
}

// ---- Corrections, one or two per family

struct quirk_case {
	const char *what;
	int pass;
	u16 vendor, device;
	u32 cls;
	u8 rev;
	// Runs after the device is added and before the pass; null when the plain device is enough.
	// The check runs after the pass and may be null too.
	std::function<void(qdev &)> setup;
	std::function<void(qdev &)> check;
	// A null message means that the log is not looked at, not that it has to be empty.
	const char *level, *msg; // expected message, if any
};

TEST_F(PciQuirks, corrections_act_on_the_devices_they_name)
{
	const quirk_case cases[] = {
		{"TI 816x without class", pci_fixup_early, 0x104c, 0xb800, 0, 1, nullptr,
		 [](qdev &q) { EXPECT_EQ(q.dev->class_code, 0x040000u); }, "<6>",
		 "Setting PCI class for 816x PCIe device\n"},
		{"MCH overflow device", pci_fixup_early, 0x8086, 0x2578, 0x060000, 1, nullptr,
		 [](qdev &q) { EXPECT_EQ(cfg(q, 0xf4, 1), 0x02u); }, "<6>", "Enabling MCH 'Overflow' Device\n"},
		{"CX700 parking", pci_fixup_early, 0x1106, 0x324e, 0x060000, 1,
		 [](qdev &q) {
			 q.fn->set(0x76, 1, 0x41);
			 q.fn->set(0x72, 1, 0x05);
			 q.fn->set(0x77, 1, 0x33);
		 },
		 [](qdev &q) {
			 // 0x41 loses bit 6 (0x40) and keeps bit 0, so a hook that cleared the whole register
			 // would be caught.
			 EXPECT_EQ(cfg(q, 0x76, 1), 0x01u);
			 EXPECT_EQ(cfg(q, 0x72, 1), 0u);
			 EXPECT_EQ(cfg(q, 0x75, 1), 1u);
			 EXPECT_EQ(cfg(q, 0x77, 1), 0u);
			 // This correction prints two messages and the row has room for one, so the other is
			 // looked for here.
			 EXPECT_TRUE(logged(q, "<6>", "Disabling VIA CX700 PCI parking\n"));
		 },
		 "<6>", "Disabling VIA CX700 PCI caching\n"},
		{"PXH SHPC", pci_fixup_early, 0x8086, 0x0329, 0x060400, 1,
		 [](qdev &q) {
			 int pos = pci_model_cap(q.fn, PCI_CAP_ID_MSI, 0x0c);
			 q.fn->set(pos + PCI_MSI_FLAGS, 2, PCI_MSI_FLAGS_ENABLE);
		 },
		 [](qdev &q) {
			 EXPECT_TRUE(q.dev->no_msi);
			 // Looked up again because the position found in setup is local to that lambda.
			 int pos = pci_find_capability(q.dev, PCI_CAP_ID_MSI);
			 EXPECT_EQ(cfg(q, pos + PCI_MSI_FLAGS, 2) & PCI_MSI_FLAGS_ENABLE, 0u) << "MSI switched off";
		 },
		 "<4>", "PXH quirk detected; SHPC device MSI disabled\n"},
		{"JMicron dual function", pci_fixup_early, 0x197b, 0x2363, 0x010601, 1,
		 [](qdev &q) {
			 // Starting from all ones shows both halves of the change. The bits cleared leave
			 // 0xff300cfd, and setting the new ones gives 0xfff2adff.
			 q.fn->set(0x40, 4, 0xffffffff);
			 q.fn->set(0x80, 4, 0x01000000);
			 // The chip looks different after its mode changes, so the correction has to read
			 // header type and class again. Bit 0x80 makes it multi-function, and 0x01018f01 >> 8
			 // gives class 0x01018f in place of the 0x010601 the record began with.
			 q.fn->set(PCI_HEADER_TYPE, 1, 0x80);
			 q.fn->set(PCI_CLASS_REVISION, 4, 0x01018f01);
		 },
		 [](qdev &q) {
			 EXPECT_EQ(cfg(q, 0x40, 4), (0xffffffffu & ~0x00cff302u) | 0x00c2a1b3u);
			 EXPECT_EQ(cfg(q, 0x80, 4), 0u);
			 EXPECT_TRUE(q.dev->multifunction);
			 EXPECT_EQ(q.dev->class_code, 0x01018fu);
		 },
		 nullptr, nullptr},
		{"JMicron function 1 left alone", pci_fixup_early, 0x197b, 0x2363, 0x010185, 1,
		 [](qdev &q) {
			 // The model and the record have to move together, because configuration accesses find
			 // the function by dev_fn. The untouched register then shows that only function 0 is
			 // corrected.
			 q.fn->devfn = q.dev->dev_fn = PCI_DEVFN(2, 1);
			 q.fn->set(0x40, 4, 0xffffffff);
		 },
		 [](qdev &q) { EXPECT_EQ(cfg(q, 0x40, 4), 0xffffffffu); },
		 nullptr, nullptr},
		{"VIA IDE never in D3", pci_fixup_early, 0x1106, 0x0571, 0x01018a, 1, nullptr,
		 [](qdev &q) { EXPECT_EQ(q.dev->quirk_flags, PCI_DEV_FLAGS_NO_D3); }, nullptr, nullptr},
		{"VIA non-IDE keeps D3", pci_fixup_early, 0x1106, 0x3038, 0x0c0300, 1, nullptr,
		 [](qdev &q) { EXPECT_EQ(q.dev->quirk_flags, 0); }, nullptr, nullptr},
		{"ICH3-M IDE modes", pci_fixup_early, 0x8086, 0x248a, 0x010181, 1,
		 [](qdev &q) { writable(q.fn, PCI_CLASS_PROG, 1); },
		 [](qdev &q) {
			 // Interface 0x81 has one channel native and the other legacy. Clearing the two mode
			 // bits (0x01 and 0x04) leaves 0x80, in the record as well as in the register.
			 EXPECT_EQ(q.dev->class_code, 0x010180u);
			 EXPECT_EQ(cfg(q, PCI_CLASS_PROG, 1), 0x80u);
		 },
		 "<6>", "IDE mode mismatch; forcing legacy mode\n"},
		{"P64H2 1 KB I/O window", pci_fixup_header, 0x8086, 0x1460, 0x060400, 1,
		 [](qdev &q) {
			 // Bit 0x0200 selects 1 KB steps, which makes bits 2 and 3 of the base and limit bytes
			 // count as address bits. Base 0x14 becomes 0x1400, and limit 0x1c becomes 0x1c00 +
			 // 0x3ff = 0x1fff.
			 q.fn->set(0x40, 2, 0x0200);
			 q.fn->set(PCI_IO_BASE, 1, 0x14);
			 q.fn->set(PCI_IO_LIMIT, 1, 0x1c);
		 },
		 [](qdev &q) {
			 EXPECT_EQ(q.dev->resources[PCI_BRIDGE_RESOURCES].start, 0x1400u);
			 EXPECT_EQ(q.dev->resources[PCI_BRIDGE_RESOURCES].end, 0x1fffu);
		 },
		 "<6>", "Enable I/O Space to 1KB granularity\n"},
		{"P64H2 base register", pci_fixup_final, 0x8086, 0x1460, 0x060400, 1,
		 [](qdev &q) {
			 q.fn->set(0x40, 2, 0x0200);
			 q.fn->set(PCI_IO_BASE, 2, 0x1010);
			 writable(q.fn, PCI_IO_BASE, 2);
			 // The register still has 4 KB values while the resource has 1 KB ones. 0x1400 gives
			 // base byte 0x14, and 0x17ff without its low ten bits gives limit byte 0x14, so the
			 // word becomes 0x1414.
			 q.dev->resources[PCI_BRIDGE_RESOURCES].start = 0x1400;
			 q.dev->resources[PCI_BRIDGE_RESOURCES].end = 0x17ff;
		 },
		 [](qdev &q) { EXPECT_EQ(cfg(q, PCI_IO_BASE, 2), 0x1414u); }, "<6>",
		 "Fixing P64H2 IOBL_ADR from 0x1010 to 0x1414 for 1KB granularity\n"},
		{"Netmos with a parallel port", pci_fixup_header, 0x9710, 0x9835, 0x070002, 1,
		 [](qdev &q) {
			 // The last two digits of the subsystem ID count the ports: 0x12 is one parallel and
			 // two serial. The class then changes from 0x0700 to 0x0780, and the interface byte 02
			 // stays.
			 q.dev->subsys_vendor_id = 0x1000;
			 q.dev->subsys_device_id = 0x0012;
		 },
		 [](qdev &q) { EXPECT_EQ(q.dev->class_code, 0x078002u); }, "<6>",
		 "Netmos 9835 (1 parallel, 2 serial); changing class SERIAL to OTHER (use parport_serial)\n"},
		{"Netmos 9835 of IBM", pci_fixup_header, 0x9710, 0x9835, 0x070002, 1,
		 [](qdev &q) {
			 q.dev->subsys_vendor_id = 0x1014;
			 q.dev->subsys_device_id = 0x0299;
		 },
		 [](qdev &q) { EXPECT_EQ(q.dev->class_code, 0x070002u); }, nullptr, nullptr},
		{"SiS 503 that is a 96x", pci_fixup_header, 0x1039, 0x0008, 0x060100, 1,
		 [](qdev &q) {
			 q.fn->set(0x77, 1, 0x10);
			 // Plays the chip's part: setting bit 6 of register 0x40 makes the device ID read as
			 // 0x0963. The correction can recognise the chip only by trying this. The plain case
			 // that follows has no such hook and must end with register 0x40 back at 0.
			 q.fn->on_write = [](pci_model_fn &fn, int where, int, uint32_t val) {
				 if (where == 0x40)
					 fn.set(PCI_DEVICE_ID, 2, (val & 0x40) ? 0x0963 : 0x0008);
			 };
		 },
		 [](qdev &q) {
			 EXPECT_EQ(q.dev->device_id, 0x0963);
			 EXPECT_EQ(cfg(q, 0x77, 1), 0u);
			 EXPECT_EQ(cfg(q, 0x40, 1), 0x40u);
		 },
		 "<6>", "Enabling SiS 96x SMBus\n"},
		{"plain SiS 503", pci_fixup_header, 0x1039, 0x0008, 0x060100, 1, [](qdev &q) { q.fn->set(0x77, 1, 0x10); },
		 [](qdev &q) {
			 EXPECT_EQ(q.dev->device_id, 0x0008);
			 EXPECT_EQ(cfg(q, 0x40, 1), 0u);
			 EXPECT_EQ(cfg(q, 0x77, 1), 0x10u);
		 },
		 nullptr, nullptr},
		{"SB600 SATA to AHCI", pci_fixup_header, 0x1002, 0x4380, 0x010185, 1,
		 [](qdev &q) {
			 // The class bytes lie below 0x40 and would otherwise refuse the write.
			 writable(q.fn, PCI_CLASS_PROG, 2);
			 q.fn->set(0x40, 1, 0x20);
		 },
		 [](qdev &q) {
			 EXPECT_EQ(q.dev->class_code, 0x010601u);
			 EXPECT_EQ(cfg(q, PCI_CLASS_PROG, 2), 0x0601u);
			 // Register 0x40 held 0x20 before the pass, so anything changed there for the switch
			 // has to be undone.
			 EXPECT_EQ(cfg(q, 0x40, 1), 0x20u);
		 },
		 "<6>", "set SATA to AHCI mode\n"},
		{"subtractive bridge", pci_fixup_header, 0x1179, 0x0605, 0x060400, 1, nullptr,
		 [](qdev &q) { EXPECT_TRUE(q.dev->transparent); }, nullptr, nullptr},
		{"I-3000 BAR 1", pci_fixup_header, 0x5544, 0x0001, 0x048000, 1,
		 [](qdev &q) { q.dev->resources[1] = {0xc0000000, 0xc0000fff, nullptr, IORESOURCE_MEM}; },
		 [](qdev &q) {
			 // The region gets its right size of 16 MiB but loses its address; starting at 0, it
			 // has to be placed again.
			 EXPECT_EQ(q.dev->resources[1].start, 0u);
			 EXPECT_EQ(q.dev->resources[1].end, 0xffffffu);
		 },
		 nullptr, nullptr},
		{"VT82C686 ranges", pci_fixup_header, 0x1106, 0x3057, 0x068000, 0x10,
		 [](qdev &q) {
			 q.fn->set(0x42, 1, 0x35);
			 q.fn->set(0x48, 4, 0x4001);
			 q.fn->set(0x70, 2, 0x5001);
			 q.fn->set(0x90, 4, 0x6001);
		 },
		 [](qdev &q) {
			 // The low nibble of 0x35 is the interrupt number. In the base registers bit 0 only
			 // marks I/O space, so 0x4001 means ports from 0x4000.
			 EXPECT_EQ(q.dev->irq, 5u);
			 const resource *r = &q.dev->resources[PCI_BRIDGE_RESOURCES];
			 EXPECT_EQ(r[0].start, 0x4000u);
			 EXPECT_EQ(r[0].end, 0x40ffu);
			 EXPECT_EQ(r[0].flags, IORESOURCE_IO);
			 EXPECT_STREQ(r[0].name, pci_name(q.dev));
			 EXPECT_EQ(r[1].start, 0x5000u);
			 EXPECT_EQ(r[1].end, 0x507fu);
			 EXPECT_EQ(r[2].start, 0x6000u);
			 EXPECT_EQ(r[2].end, 0x600fu);
			 // Having the window as parent proves that the region was really claimed and not
			 // merely noted in the record. TearDown relies on the same field to release it.
			 for (int i = 0; i < 3; i++)
				 EXPECT_EQ(r[i].parent, &root_io) << "region " << i << " claimed";
			 EXPECT_TRUE(logged(q, "<6>", "quirk: region 5000-507f claimed by vt82c686 HW-mon\n"));
		 },
		 "<6>", "quirk: region 4000-40ff claimed by vt82c586 ACPI\n"},
		{"ICH4 ACPI but low GPIO", pci_fixup_header, 0x8086, 0x24d0, 0x060100, 1,
		 [](qdev &q) {
			 // Both ranges are switched on in the same way, so only the address explains the
			 // result: 0x1000 is claimed, while 0x0800 is too low and leaves its resource empty.
			 q.fn->set(0x44, 1, 0x10);
			 q.fn->set(0x40, 4, 0x1001);
			 q.fn->set(0x5c, 1, 0x10);
			 q.fn->set(0x58, 4, 0x0801);
		 },
		 [](qdev &q) {
			 EXPECT_EQ(q.dev->resources[PCI_BRIDGE_RESOURCES].start, 0x1000u);
			 EXPECT_EQ(q.dev->resources[PCI_BRIDGE_RESOURCES].end, 0x107fu);
			 EXPECT_EQ(q.dev->resources[PCI_BRIDGE_RESOURCES + 1].flags, 0u);
		 },
		 "<6>", "quirk: region 1000-107f claimed by ICH4 ACPI/GPIO/TCO\n"},
		{"ICH6 generic decode", pci_fixup_header, 0x8086, 0x2641, 0x060100, 1,
		 [](qdev &q) {
			 // Bit 0 switches a decode on. 0x0a41 rounds down to a block of 128 ports, 0x0a00 to
			 // 0x0a7f; 0x0b00 has the bit clear and must not be reported.
			 q.fn->set(0x84, 4, 0x0a41);
			 q.fn->set(0x88, 4, 0x0b00);
		 },
		 [](qdev &q) { EXPECT_EQ(count_in_log("LPC Generic IO decode 2"), 0); }, "<6>",
		 "LPC Generic IO decode 1 PIO at 0a00-0a7f\n"},
		{"ICH7 generic decode", pci_fixup_header, 0x8086, 0x27b8, 0x060100, 1,
		 [](qdev &q) { q.fn->set(0x8c, 4, 0x00fc0a01); }, nullptr, "<6>",
		 "ICH7 LPC Generic IO decode 3 PIO at 0a00 (mask 00ff)\n"},
		{"PIIX4 resources", pci_fixup_header, 0x8086, 0x7113, 0x068000, 1,
		 [](qdev &q) {
			 q.fn->set(0x40, 4, 0xe001);
			 // The mask 7 covers eight ports, so base 0x0175 rounds down to 0x0170 and the range
			 // ends at 0x0177.
			 q.fn->set(0x60, 4, (3u << 21) | (0x7u << 16) | 0x0175);
			 q.fn->set(0x5c, 4, 1u << 29);
			 // The low bits 0x3f are a mask for address bits 16 to 21, which makes 4 MiB:
			 // 0xfe800000 to 0xfebfffff.
			 q.fn->set(0x6c, 4, 0xfe800000 | 0x80 | 0x3f);
			 // The range's own enable bit is set here, but the register at 0x5c has only bit 29
			 // on. A range is reported only when both agree, so no line for G may appear.
			 q.fn->set(0x70, 4, (1u << 20) | 0x0300); // device 13 is off
		 },
		 [](qdev &q) {
			 EXPECT_EQ(q.dev->resources[PCI_BRIDGE_RESOURCES].start, 0xe000u);
			 EXPECT_TRUE(logged(q, "<6>", "PIIX4 devres B PIO at 0170-0177\n"));
			 EXPECT_TRUE(logged(q, "<6>", "PIIX4 devres F MMIO at fe800000-febfffff\n"));
			 EXPECT_EQ(count_in_log("devres G"), 0);
		 },
		 "<6>", "quirk: region e000-e03f claimed by PIIX4 ACPI\n"},
		{"S3 64 MB BAR", pci_fixup_header, 0x5333, 0x8880, 0x030000, 1,
		 [](qdev &q) { q.dev->resources[0] = {0x1000000, 0x1ffffff, nullptr, IORESOURCE_MEM}; },
		 [](qdev &q) {
			 // The 16 MiB the resource had become 64 MiB, again from 0 so that it gets a new
			 // place.
			 EXPECT_EQ(q.dev->resources[0].start, 0u);
			 EXPECT_EQ(q.dev->resources[0].end, 0x3ffffffu);
		 },
		 nullptr, nullptr},
		{"Citrine config space", pci_fixup_header, 0x1014, 0x028c, 0x010400, 1, nullptr,
		 [](qdev &q) { EXPECT_EQ(q.dev->config_size, 0xa0); }, nullptr, nullptr},
		{"MSI INTx bug", pci_fixup_final, 0x14e4, 0x1668, 0x020000, 1, nullptr,
		 [](qdev &q) { EXPECT_EQ(q.dev->quirk_flags, PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG); }, nullptr, nullptr},
		{"no MSI behind the bridge", pci_fixup_final, 0x1002, 0x5a3f, 0x060400, 1,
		 [](qdev &q) { q.dev->child_bus = new_bus(1); },
		 [](qdev &q) { EXPECT_EQ(q.dev->child_bus->bus_flags, PCI_BUS_FLAGS_NO_MSI); }, "<4>",
		 "MSI quirk detected; subordinate MSI disabled\n"},
		{"5709 A VPD", pci_fixup_final, 0x14e4, 0x1639, 0x020000, 0x08, with_vpd,
		 [](qdev &q) { EXPECT_EQ(q.dev->vpd->len, 128u); }, nullptr, nullptr},
		{"5709 B VPD", pci_fixup_final, 0x14e4, 0x1639, 0x020000, 0x10, with_vpd,
		 [](qdev &q) { EXPECT_GT(q.dev->vpd->len, 128u) << "not limited"; }, nullptr, nullptr},
		{"root port D3 delay", pci_fixup_final, 0x8086, 0x2605, 0x060400, 1, nullptr,
		 [](qdev &q) {
			 // SetUp put this global at 10, so the 120 comes from the correction.
			 EXPECT_EQ(pci_d3_delay_ms, 120u);
			 EXPECT_TRUE(q.dev->no_d1d2);
		 },
		 nullptr, nullptr},
		{"MediaGX boundary", pci_fixup_final, 0x1078, 0x0001, 0x060000, 1, [](qdev &q) { q.fn->set(0x41, 1, 0x03); },
		 [](qdev &q) { EXPECT_EQ(cfg(q, 0x41, 1), 0x01u); }, "<6>",
		 "Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x01)\n"},
		{"AMD 762 ordering", pci_fixup_final, 0x1022, 0x700c, 0x060000, 1, [](qdev &q) { q.fn->set(0x4c, 4, 2); },
		 [](qdev &q) {
			 // The register already had bit 1; the correction adds bit 2, which gives 6.
			 EXPECT_EQ(cfg(q, 0x4c, 4), 6u);
			 EXPECT_EQ(cfg(q, 0x84, 4), 1u << 23);
		 },
		 "<4>", "BIOS failed to enable PCI standards compliance; fixing this error\n"},
		{"CardBus legacy base", pci_fixup_final, 0x1180, 0x0476, 0x060700, 1,
		 [](qdev &q) { q.fn->set(0x44, 4, 0x3e1); }, [](qdev &q) { EXPECT_EQ(cfg(q, 0x44, 4), 0u); }, nullptr,
		 nullptr},
		{"AMD-8131 early revision", pci_fixup_final, 0x1022, 0x7450, 0x060400, 0x12,
		 [](qdev &q) { q.dev->child_bus = new_bus(1); },
		 [](qdev &q) { EXPECT_EQ(q.dev->child_bus->bus_flags, PCI_BUS_FLAGS_NO_MSI | PCI_BUS_FLAGS_NO_MMRBC); },
		 "<6>", "AMD8131 rev 12 detected; disabling PCI-X MMRBC\n"},
		{"AMD 7454 erratum", pci_fixup_final, 0x1022, 0x7454, 0x060000, 0x13, nullptr,
		 [](qdev &) { EXPECT_EQ(pci_pci_problems, (unsigned)PCIAGP_FAIL); }, "<6>",
		 "Chipset erratum: Disabling direct PCI/AGP transfers\n"},
		{"SiS no PCI/PCI", pci_fixup_final, 0x1039, 0x5597, 0x060000, 1, nullptr,
		 [](qdev &) { EXPECT_EQ(pci_pci_problems, (unsigned)PCIPCI_FAIL); }, "<6>",
		 "Disabling direct PCI/PCI transfers\n"},
		{"ALi Magik", pci_fixup_final, 0x10b9, 0x1647, 0x060000, 1, nullptr,
		 [](qdev &) { EXPECT_EQ(pci_pci_problems, (unsigned)(PCIPCI_ALIMAGIK | PCIPCI_TRITON)); }, "<6>",
		 "Limiting direct PCI/PCI transfers\n"},
		{"Tavor parity", pci_fixup_final, 0x15b3, 0x5a44, 0x0c0600, 1, nullptr,
		 [](qdev &q) { EXPECT_TRUE(q.dev->broken_parity); }, nullptr, nullptr},
	};
	for (const quirk_case &c : cases) {
		SCOPED_TRACE(c.what);
		fake_printk_clear();
		// The devices of the table go to 0000:00:02.0, so look-ups by slot in a setup or check can
		// count on that address.
		qdev q = add(PCI_DEVFN(2, 0), c.vendor, c.device, c.cls, c.rev);
		if (c.setup)
			c.setup(q);
		pci_fixup_device((enum pci_fixup_pass)c.pass, q.dev);
		if (c.check)
			c.check(q);
		if (c.msg) {
			EXPECT_TRUE(logged(q, c.level, c.msg)) << fake_printk_log;
		}
		TearDown();
		SetUp();
	}
}

// This bridge switches MSI off for the whole system.
TEST_F(PciQuirks, a_bridge_that_breaks_msi_switches_it_off_everywhere)
{
	// The child starts as a copy of this process, so MSI has to be on here for the change to show.
	ASSERT_EQ(pci_msi_enabled(), 1);
	EXPECT_EXIT(
		{
			qdev q = add(PCI_DEVFN(2, 0), 0x1106, 0x0204, 0x060000);
			pci_fixup_device(pci_fixup_final, q.dev);
			bool ok = pci_msi_enabled() == 0 && logged(q, "<4>", "MSI quirk detected; MSI disabled\n");
			_exit(ok ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_EQ(pci_msi_enabled(), 1) << "the child's switch stays in the child";
}

// The limiting message and bit come once per family, however many of its
// bridges there are.
TEST_F(PciQuirks, a_chipset_family_limits_transfers_once)
{
	qdev a = add(PCI_DEVFN(0, 0), 0x8086, 0x7190, 0x060000);
	qdev b = add(PCI_DEVFN(1, 0), 0x8086, 0x1237, 0x060000);
	qdev c = add(PCI_DEVFN(2, 0), 0x1033, 0x0001, 0x060100);
	qdev d = add(PCI_DEVFN(3, 0), 0x8086, 0x7000, 0x060100);
	// The four devices are added before any pass runs, because the second bridge's correction
	// looks for the fourth device and writes to it.
	for (qdev *q : {&a, &b, &c, &d})
		pci_fixup_device(pci_fixup_final, q->dev);
	EXPECT_EQ(pci_pci_problems, (unsigned)PCIPCI_NATOMA);
	// The first two bridges share one problem bit and the last two one ISA DMA flag. In both pairs
	// only the first device prints, since the second finds the value already set.
	EXPECT_EQ(count_in_log("Limiting direct PCI/PCI transfers\n"), 1);
	EXPECT_EQ(isa_dma_bridge_buggy, 1);
	EXPECT_EQ(count_in_log("Activating ISA DMA hang workarounds\n"), 1);
	// The Natoma found the PIIX3 and set its passive release, in its name.
	EXPECT_EQ(cfg(d, 0x82, 1), 0x02u);
	EXPECT_TRUE(logged(d, "<6>", "PIIX3: Enabling Passive Release\n"));
}

// The host bridge's subsystem IDs tell whether the SMBus was hidden; only
// then is it brought back.
TEST_F(PciQuirks, a_hidden_smbus_is_unhidden_on_the_boards_that_hide_it)
{
	for (bool hiding : {false, true}) {
		SCOPED_TRACE(hiding);
		qdev host = add(PCI_DEVFN(0, 0), 0x8086, 0x2570, 0x060000);
		host.dev->subsys_vendor_id = 0x103c;
		// The two IDs differ only in the last digit, so the decision has to rest on the exact
		// subsystem ID and not on the vendor.
		host.dev->subsys_device_id = hiding ? 0x12bc : 0x12be;
		qdev lpc = add(PCI_DEVFN(31, 0), 0x8086, 0x24d0, 0x060100);
		lpc.fn->set(0xf2, 2, 0x0008);
		// The order matters: the host bridge's correction sets pci_smbus_hidden, and the one for
		// the LPC bridge reads it. Bit 3 (0x0008) of register 0xf2 is what keeps the SMBus hidden.
		pci_fixup_device(pci_fixup_header, host.dev);
		pci_fixup_device(pci_fixup_header, lpc.dev);
		EXPECT_EQ(pci_smbus_hidden, hiding);
		EXPECT_EQ(cfg(lpc, 0xf2, 2), hiding ? 0u : 0x8u);
		EXPECT_EQ(logged(lpc, "<6>", "Enabled i801 SMBus device\n"), hiding);
		TearDown();
		SetUp();
	}
}

// ICH6: the function-disable bit lives in the root-complex block, mapped
// for the time of the correction.
TEST_F(PciQuirks, ich6_smbus_is_enabled_through_the_root_complex_block)
{
	static uint8_t rcba[0x4000];
	memset(rcba, 0, sizeof(rcba));
	rcba[0x3418] = 0x0f; // little-endian, SMBus disabled (bit 3)
	fake_ioremap_base = rcba;
	fake_ioremap_phys = 0xfed1c000;
	unsigned unmaps = fake_iounmap_count;
	qdev lpc = add(PCI_DEVFN(31, 0), 0x8086, 0x2641, 0x060100);
	// Bit 0 says that the block is decoded and the rest is its address, here the 0xfed1c000 that
	// the fake mapping answers at.
	lpc.fn->set(0xf0, 4, 0xfed1c001);
	pci_fixup_device(pci_fixup_header, lpc.dev);
	EXPECT_EQ(rcba[0x3418], 0x0f) << "nothing without a hiding board";
	pci_smbus_hidden = 1;
	pci_fixup_device(pci_fixup_header, lpc.dev);
	// 0x0f without bit 3 is 0x07, so the other disable bits have to stay. The null pointer and the
	// one unmap that follow show that the mapping did not outlive the correction.
	EXPECT_EQ(rcba[0x3418], 0x07);
	EXPECT_EQ(pci_ich6_rcba, nullptr);
	EXPECT_EQ(fake_iounmap_count, unmaps + 1);
	EXPECT_TRUE(logged(lpc, "<6>", "Enabled ICH6/i801 SMBus device\n"));
}

// VLink: the southbridge's header pass gives the range of device numbers,
// the enable pass rewrites their interrupt line.
TEST_F(PciQuirks, vlink_functions_get_their_legacy_interrupt_written)
{
	qdev sb = add(PCI_DEVFN(17, 0), 0x1106, 0x3227, 0x060100);
	pci_fixup_device(pci_fixup_header, sb.dev);
	EXPECT_EQ(via_vlink_lo, 15);
	EXPECT_EQ(via_vlink_hi, 18);
	// The three functions take one condition each: slot 16 is inside 15 to 18 and its interrupt 5
	// is a legacy one; slot 10 is outside the range; the last one is inside, but its interrupt 20
	// is above 15. Only the first may be written.
	qdev in = add(PCI_DEVFN(16, 1), 0x1106, 0x0571, 0x01018a);
	qdev out = add(PCI_DEVFN(10, 0), 0x1106, 0x3044, 0x0c0010);
	qdev high = add(PCI_DEVFN(16, 2), 0x1106, 0x3038, 0x0c0300);
	in.dev->irq = 5;
	out.dev->irq = 5;
	high.dev->irq = 20;
	for (qdev *q : {&in, &out, &high})
		pci_fixup_device(pci_fixup_enable, q->dev);
	EXPECT_EQ(cfg(in, PCI_INTERRUPT_LINE, 1), 5u);
	EXPECT_TRUE(logged(in, "<6>", "VIA VLink IRQ fixup, from 0 to 5\n"));
	EXPECT_EQ(cfg(out, PCI_INTERRUPT_LINE, 1), 0u);
	EXPECT_EQ(cfg(high, PCI_INTERRUPT_LINE, 1), 0u);

	qdev v686 = add(PCI_DEVFN(7, 0), 0x1106, 0x0686, 0x060100);
	pci_fixup_device(pci_fixup_header, v686.dev);
	// This southbridge narrows the range to its own slot, so both ends become 7.
	EXPECT_EQ(via_vlink_lo, 7);
	EXPECT_EQ(via_vlink_hi, 7);
}

// A HyperTransport MSI mapping capability with its enable bit.
int ht_mapping(pci_model_fn *fn, bool enabled)
{
	int pos = pci_model_cap(fn, PCI_CAP_ID_HT, 8);
	// The capability type is in the upper byte of the word at offset 2, hence byte 3.
	fn->cfg[pos + 3] = HT_CAPTYPE_MSI_MAPPING;
	fn->cfg[pos + HT_MSI_FLAGS] = enabled ? HT_MSI_FLAGS_ENABLE : 0;
	return pos;
}
int ht_slave(pci_model_fn *fn)
{
	int pos = pci_model_cap(fn, PCI_CAP_ID_HT, 0x10);
	// A slave capability on the function at 0:0.0 is what makes the next test treat it as a
	// HyperTransport host.
	fn->cfg[pos + 3] = HT_CAPTYPE_SLAVE;
	return pos;
}

TEST_F(PciQuirks, ht_msi_mappings_follow_the_host_bridge)
{
	struct {
		const char *what;
		bool host_slave, enabled, msi_on;
		u16 vendor;
		bool want;
		const char *msg;
	} cases[] = {
		{"below a HyperTransport host: enabled", true, false, true, 0x10de, true, "Enabling HT MSI Mapping\n"},
		{"ALi below a HyperTransport host", true, false, true, 0x10b9, true, "Enabling HT MSI Mapping\n"},
		{"below another host: disabled", false, true, true, 0x10de, false, "Disabling HT MSI Mapping\n"},
		{"MSI off in the system: untouched", false, true, false, 0x10de, true, nullptr},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// In a lambda so that it can run either here or in the child with MSI off. In the child
		// the devices are added there too, and the parent has none of them to clean up.
		auto run = [&] {
			qdev host = add(PCI_DEVFN(0, 0), 0x1022, 0x1100, 0x060000);
			if (c.host_slave)
				ht_slave(host.fn);
			qdev d = add(PCI_DEVFN(5, 0), c.vendor, 0x0370, 0x060400);
			int pos = ht_mapping(d.fn, c.enabled);
			pci_fixup_device(pci_fixup_final, d.dev);
			// The second and fourth rows' results differ from the third through other causes than
			// the starting bit: without a slave capability on the host an enabled mapping is
			// switched off, and with MSI off in the system an enabled one is left as it is.
			EXPECT_EQ(cfg(d, pos + HT_MSI_FLAGS, 1) & HT_MSI_FLAGS_ENABLE, c.want ? 1u : 0u);
			if (c.msg) {
				EXPECT_TRUE(logged(d, "<6>", c.msg)) << fake_printk_log;
			}
		};
		if (c.msi_on)
			run();
		else
			with_msi_off(run);
		TearDown();
		SetUp();
	}
}

// The header pass of these bridges switches every mapping on.
TEST_F(PciQuirks, ht_msi_mappings_are_all_enabled_on_amd_and_serverworks_bridges)
{
	qdev d = add(PCI_DEVFN(1, 0), 0x1166, 0x0036, 0x060400);
	// Two mappings on one function show that the walk does not stop at the first; two messages are
	// expected to match.
	int a = ht_mapping(d.fn, false), b = ht_mapping(d.fn, false);
	pci_fixup_device(pci_fixup_header, d.dev);
	EXPECT_EQ(cfg(d, a + HT_MSI_FLAGS, 1), 1u);
	EXPECT_EQ(cfg(d, b + HT_MSI_FLAGS, 1), 1u);
	EXPECT_EQ(count_in_log("Enabling HT MSI Mapping\n"), 2);
}

// CK804: the bridge or the chipset's first function must map MSI.
TEST_F(PciQuirks, ck804_keeps_msi_behind_it_only_with_a_mapping)
{
	for (bool mapped : {false, true}) {
		SCOPED_TRACE(mapped);
		// MSI off keeps the HyperTransport correction of the vendor out.
		with_msi_off([&] {
			qdev first = add(PCI_DEVFN(0, 0), 0x10de, 0x005e, 0x060000);
			// The mapping sits on the chipset's first function and the bridge has none. MSI behind
			// the bridge thus depends on the look-up of 0:0.0, which is also the device named in
			// the message.
			ht_mapping(first.fn, mapped);
			qdev br = add(PCI_DEVFN(14, 0), 0x10de, 0x005d, 0x060400);
			br.dev->child_bus = new_bus(1);
			pci_fixup_device(pci_fixup_final, br.dev);
			EXPECT_EQ(br.dev->child_bus->bus_flags, mapped ? 0 : PCI_BUS_FLAGS_NO_MSI);
			EXPECT_TRUE(logged(first, "<6>",
					   mapped ? "Found enabled HT MSI Mapping\n" : "Found disabled HT MSI Mapping\n"));
		});
		TearDown();
		SetUp();
	}
}

// The XIO2000a turns fast back-to-back off on every device behind it.
TEST_F(PciQuirks, xio2000a_clears_fast_back_to_back_on_its_secondary_bus)
{
	qdev br = add(PCI_DEVFN(3, 0), 0x104c, 0x8231, 0x060400, 1, 1);
	// The bus number is needed on both sides: in the bridge's register, where the model has it,
	// and in the child bus that the accesses are made through.
	br.fn->cfg[PCI_SECONDARY_BUS] = 1;
	br.dev->child_bus = new_bus(1);
	qdev a = add(PCI_DEVFN(0, 0), 0x1234, 0x0001, 0x020000, 1, 0, br.dev->child_bus, br.fn);
	// Function 1 of slot 4, without a function 0, shows that the correction goes by the devices on
	// the bus's list and not by slots.
	qdev b = add(PCI_DEVFN(4, 1), 0x1234, 0x0002, 0x020000, 1, 0, br.dev->child_bus, br.fn);
	a.fn->set(PCI_COMMAND, 2, PCI_COMMAND_FAST_BACK | PCI_COMMAND_MEMORY);
	b.fn->set(PCI_COMMAND, 2, PCI_COMMAND_FAST_BACK);
	br.fn->set(PCI_COMMAND, 2, PCI_COMMAND_FAST_BACK);
	pci_fixup_device(pci_fixup_final, br.dev);
	// Only the fast back-to-back bit goes; the memory bit set beside it has to remain.
	EXPECT_EQ(cfg(a, PCI_COMMAND, 2), (u32)PCI_COMMAND_MEMORY);
	EXPECT_EQ(cfg(b, PCI_COMMAND, 2), 0u);
	EXPECT_EQ(cfg(br, PCI_COMMAND, 2), (u32)PCI_COMMAND_FAST_BACK) << "the bridge's own bus is not its secondary";
	EXPECT_TRUE(logged(br, "<4>",
			   "TI XIO2000a quirk detected; secondary bus fast back-to-back transfers disabled\n"));
}

// Firmware that left an e100's interrupts on: masked through BAR 0.
TEST_F(PciQuirks, e100_interrupts_left_enabled_are_masked)
{
	static uint8_t csr[8];
	struct {
		const char *what;
		u16 device, command;
		int pm_state; // -1: no PM capability
		u8 want;
	} cases[] = {
		{"enabled by firmware", 0x1229, PCI_COMMAND_MEMORY, -1, 1},
		{"in D3", 0x1229, PCI_COMMAND_MEMORY, 3, 0},
		{"in D0", 0x1031, PCI_COMMAND_MEMORY, 0, 1},
		{"memory decoding off", 0x1229, 0, -1, 0},
		{"not an e100", 0x100e, PCI_COMMAND_MEMORY, -1, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared for each row, so a 1 in byte 3 can only be the mask bit written by this pass.
		memset(csr, 0, sizeof(csr));
		fake_ioremap_base = csr;
		fake_ioremap_phys = 0xf0000000;
		qdev q = add(PCI_DEVFN(4, 0), 0x8086, c.device, 0x020000);
		q.fn->set(PCI_COMMAND, 2, c.command);
		// State 3 is D3, where the registers cannot be reached and nothing may be written; state 0
		// is D0 and behaves like a function without the capability.
		if (c.pm_state >= 0) {
			int pm = pci_model_cap(q.fn, PCI_CAP_ID_PM, 8);
			q.fn->set(pm + PCI_PM_CTRL, 2, c.pm_state);
		}
		// Has to agree with fake_ioremap_phys, as the correction maps the address it finds in BAR
		// 0.
		q.dev->resources[0] = {0xf0000000, 0xf0000fff, nullptr, IORESOURCE_MEM};
		pci_fixup_device(pci_fixup_final, q.dev);
		EXPECT_EQ(csr[3], c.want);
		EXPECT_EQ(logged(q, "<4>", "Firmware left e100 interrupts enabled; disabling\n"), c.want == 1);
		TearDown();
		SetUp();
	}
}

// The SB700 bug is told by the SMBus function's revision.
TEST_F(PciQuirks, sb700_msi_intx_bug_depends_on_the_smbus_revision)
{
	// The limit lies between the last two values: 0x3a still has the bug and 0x3b does not.
	for (int rev : {0x30, 0x3a, 0x3b}) {
		SCOPED_TRACE(rev);
		// The SMBus function is not passed to the correction, which has to find it in the driver
		// model, so it is added before the pass runs.
		add(PCI_DEVFN(20, 0), 0x1002, 0x4385, 0x0c0500, (u8)rev);
		qdev sata = add(PCI_DEVFN(17, 0), 0x1002, 0x4391, 0x010601);
		pci_fixup_device(pci_fixup_final, sata.dev);
		EXPECT_EQ(sata.dev->quirk_flags, rev <= 0x3a ? PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG : 0);
		TearDown();
		SetUp();
	}
}

// The VIA northbridges' workaround applies with the buggy southbridges
// only.
TEST_F(PciQuirks, via_northbridges_change_arbitration_for_buggy_southbridges)
{
	// Each southbridge appears once with a revision that has the bug and once with one that does
	// not. The register starts at 0x23: the workaround clears bit 5 and sets bit 4, giving 0x13,
	// and otherwise it keeps its value.
	struct {
		u16 sb;
		u8 rev, want;
	} cases[] = {{0x0686, 0x41, 0x13}, {0x0686, 0x43, 0x23}, {0x8231, 0x10, 0x13}, {0x8231, 0x13, 0x23}};
	for (auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << std::hex << c.sb << " rev " << (int)c.rev);
		add(PCI_DEVFN(17, 0), 0x1106, c.sb, 0x060100, c.rev);
		qdev nb = add(PCI_DEVFN(0, 0), 0x1106, 0x3112, 0x060000);
		nb.fn->set(0x76, 1, 0x23);
		pci_fixup_device(pci_fixup_final, nb.dev);
		EXPECT_EQ(cfg(nb, 0x76, 1), c.want);
		TearDown();
		SetUp();
	}
}

TEST_F(PciQuirks, tigerpoint_bus_master_status_is_cleared)
{
	static uint8_t ports[0x1000];
	memset(ports, 0, sizeof(ports));
	ports[0x400] = 0x31;
	// Port numbers are offsets from this base, so port 0x400 is ports[0x400].
	isa_io_base = (unsigned long)ports;
	qdev q = add(PCI_DEVFN(31, 0), 0x8086, 0x27bc, 0x060100);
	q.fn->set(0x40, 4, 0x0401);
	pci_fixup_device(pci_fixup_header, q.dev);
	// The array is plain memory and keeps what was last written. 0x10 is therefore the value
	// written, the single status bit to clear, since bits of this kind are cleared by writing a
	// one; writing back 0x31 would clear other events as well.
	EXPECT_EQ(ports[0x400], 0x10);
	EXPECT_EQ(ports[0x401], 0x00);
	EXPECT_TRUE(logged(q, "<6>", "[Firmware Bug]: TigerPoint LPC.BM_STS cleared\n"));
}

// PMBASE is a port on the device's own bus: an unset base is left alone,
// and a second bridge's ports are reached through that bridge.
TEST_F(PciQuirks, tigerpoint_status_port_is_the_bridges_own_and_only_when_set)
{
	static uint8_t ports[0x1000];
	memset(ports, 0, sizeof(ports));
	ports[0x000] = 0x31;
	ports[0x500] = 0x31;
	isa_io_base = (unsigned long)ports;
	pcibios_controller hose = {};
	hose.io_base_virt = ports + 0x100; // its port 0 is the kernel's port 0x100
	qdev q = add(PCI_DEVFN(31, 0), 0x8086, 0x27bc, 0x060100);
	// Ties the device to its host bridge, whose own port base then applies in place of
	// isa_io_base.
	q.dev->arch_data = &hose;
	q.fn->set(0x40, 4, 0x0001); // no base
	pci_fixup_device(pci_fixup_header, q.dev);
	EXPECT_EQ(ports[0x000], 0x31);
	q.fn->set(0x40, 4, 0x0401);
	pci_fixup_device(pci_fixup_header, q.dev);
	// Port 0x400 of this bridge is 0x100 + 0x400 = 0x500 in the array. The untouched 0x400 shows
	// that the address did not go through the first bridge.
	EXPECT_EQ(ports[0x500], 0x10);
	EXPECT_EQ(ports[0x400], 0x00) << "not the first bridge's port";
}

// The root-complex block is mapped only while it decodes, at the CPU
// address its host bridge gives the bus address.
TEST_F(PciQuirks, ich6_root_complex_block_mapped_only_when_enabled_through_the_bridge)
{
	static uint8_t rcba[0x4000];
	pci_smbus_hidden = 1;
	pcibios_controller hose = {};
	// The CPU sees a bus address this much higher: 0xfed1c000 becomes 0x1fed1c000, the only
	// address the fake mapping is told to answer.
	hose.pci_mem_offset = 0x100000000ull;
	fake_ioremap_base = rcba;
	fake_ioremap_phys = 0x1fed1c000ull;
	qdev lpc = add(PCI_DEVFN(31, 0), 0x8086, 0x2641, 0x060100);
	lpc.dev->arch_data = &hose;
	// An address without the enable bit, the enable bit without an address, and neither; in none
	// of them may the block be mapped. SMBus hiding is on throughout, so that is not what holds
	// the correction back.
	for (u32 reg : {0xfed1c000u, 0x00000001u, 0x00000000u}) {
		SCOPED_TRACE(reg);
		memset(rcba, 0, sizeof(rcba));
		rcba[0x3418] = 0x0f;
		lpc.fn->set(0xf0, 4, reg);
		unsigned unmaps = fake_iounmap_count;
		pci_fixup_device(pci_fixup_header, lpc.dev);
		EXPECT_EQ(rcba[0x3418], 0x0f);
		EXPECT_EQ(fake_iounmap_count, unmaps) << "nothing mapped";
	}
	lpc.fn->set(0xf0, 4, 0xfed1c001);
	pci_fixup_device(pci_fixup_header, lpc.dev);
	EXPECT_EQ(rcba[0x3418], 0x07);
	EXPECT_EQ(pci_ich6_rcba, nullptr);
}

// Register 0xf41 exists only with extended configuration space; without
// it nothing is written (the access would land on 0x41).
TEST_F(PciQuirks, ck804_aer_link_needs_extended_configuration_space)
{
	qdev br = add(PCI_DEVFN(14, 0), 0x10de, 0x005d, 0x060400);
	br.dev->child_bus = new_bus(1);
	br.fn->ext_space = true; // the model answers; the record says 256 bytes
	writable(br.fn, 0xf41, 1);
	pci_fixup_device(pci_fixup_final, br.dev);
	EXPECT_EQ(cfg(br, 0x41, 1), 0u);
	EXPECT_EQ(cfg(br, 0xf41, 1), 0u);
	EXPECT_FALSE(logged(br, "<6>", "Linking AER extended capability\n"));
	// The record's size is the only thing changed between the two passes, so it alone decides
	// whether the register is written.
	br.dev->config_size = 4096;
	pci_fixup_device(pci_fixup_final, br.dev);
	EXPECT_EQ(cfg(br, 0xf41, 1), 0x20u);
	EXPECT_TRUE(logged(br, "<6>", "Linking AER extended capability\n"));
}

TEST_F(PciQuirks, ati_northbridge_reserves_the_ports_it_breaks_on)
{
	qdev q = add(PCI_DEVFN(0, 0), 0x1002, 0xcab0, 0x060000);
	pci_fixup_device(pci_fixup_final, q.dev);
	EXPECT_TRUE(logged(q, "<6>", "ATI Northbridge, reserving I/O ports 0x3b0 to 0x3bb\n"));
	// A port already reserved cannot be requested again, so null proves the reservation. The
	// second request, at 0x3d3, lies beyond the range in the message and shows that there is
	// another one.
	EXPECT_EQ(request_region(0x3b0, 1, "other"), nullptr);
	EXPECT_EQ(request_region(0x3d3, 1, "other"), nullptr);
	// The first port after 0x3bb has to stay free, which fixes the end of the range.
	resource *after = request_region(0x3bc, 1, "other");
	EXPECT_NE(after, nullptr);
	release_region(0x3bc, 1);
}

// ---- Resource alignment

// The "resource_alignment" setting: order@function entries.
void name_for_alignment(const char *setting) { pci_alignment_setting_store(setting, strlen(setting)); }

TEST_F(PciQuirks, a_named_device_gives_up_its_memory_bars_resized_to_the_alignment)
{
	qdev named = add(PCI_DEVFN(1, 0), 0x1af4, 0x1000, 0x020000);
	qdev other = add(PCI_DEVFN(2, 0), 0x1af4, 0x1000, 0x020000);
	for (qdev *q : {&named, &other}) {
		q->fn->set(PCI_COMMAND, 2, PCI_COMMAND_MEMORY | PCI_COMMAND_IO);
		q->dev->resources[0] = {0x80000000, 0x800000ff, nullptr, IORESOURCE_MEM};
		q->dev->resources[1] = {0x1000, 0x101f, nullptr, IORESOURCE_IO};
		q->dev->resources[2] = {0x80010000, 0x80011fff, nullptr, IORESOURCE_MEM};
	}
	// The number is a power of two: order 12 is an alignment of 0x1000. The 256-byte BAR 0 grows
	// to that, while BAR 2 with 0x2000 bytes is large enough and only loses its address.
	name_for_alignment("12@0000:00:01.0");
	pci_fixup_device(pci_fixup_header, named.dev);
	pci_fixup_device(pci_fixup_header, other.dev);

	EXPECT_TRUE(logged(named, "<6>", "Disabling memory decoding and releasing memory resources.\n"));
	// Memory decoding goes off because the BARs no longer have valid addresses; the I/O bit stays,
	// as the I/O BAR is kept.
	EXPECT_EQ(cfg(named, PCI_COMMAND, 2), (u32)PCI_COMMAND_IO);
	EXPECT_EQ(named.dev->resources[0].start, 0u);
	EXPECT_EQ(named.dev->resources[0].end, 0xfffu);
	EXPECT_TRUE(logged(named, "<6>", "Rounding up size of resource #0 to 0x1000.\n"));
	EXPECT_EQ(named.dev->resources[1].start, 0x1000u) << "I/O stays";
	EXPECT_EQ(named.dev->resources[2].start, 0u);
	EXPECT_EQ(named.dev->resources[2].end, 0x1fffu);
	EXPECT_EQ(count_in_log("Rounding up size of resource #2"), 0);
	EXPECT_EQ(count_in_log("Disabling bridge window"), 0);

	EXPECT_EQ(other.dev->resources[0].start, 0x80000000u) << "a device not named keeps its BARs";
	EXPECT_EQ(cfg(other, PCI_COMMAND, 2), (u32)(PCI_COMMAND_MEMORY | PCI_COMMAND_IO));
}

TEST_F(PciQuirks, resource_alignment_leaves_host_bridges_and_closes_bridge_windows)
{
	qdev host = add(PCI_DEVFN(0, 0), 0x1957, 0x0030, 0x060000);
	host.dev->resources[0] = {0x80000000, 0x800fffff, nullptr, IORESOURCE_MEM};
	// Order 20 is 1 MiB. The host bridge is named as well, so its unchanged BAR comes from the
	// refusal and not from a missing entry.
	name_for_alignment("20@0000:00:00.0;20@0000:00:01.0");
	pci_fixup_device(pci_fixup_header, host.dev);
	EXPECT_TRUE(logged(host, "<4>", "Can't reassign resources to host bridge.\n"));
	EXPECT_EQ(host.dev->resources[0].start, 0x80000000u);

	qdev br = add(PCI_DEVFN(1, 0), 0x10b5, 0x8111, 0x060400, 1, 1);
	br.dev->resources[PCI_BRIDGE_RESOURCES] = {0x2000, 0x2fff, nullptr, IORESOURCE_IO};
	br.dev->resources[PCI_BRIDGE_RESOURCES + 1] = {0x90000000, 0x900fffff, nullptr, IORESOURCE_MEM};
	br.dev->resources[PCI_BRIDGE_RESOURCES + 2] = {0xa0000000, 0xa3ffffff, nullptr,
							IORESOURCE_MEM | IORESOURCE_PREFETCH};
	pci_fixup_device(pci_fixup_header, br.dev);
	EXPECT_EQ(br.dev->resources[PCI_BRIDGE_RESOURCES].start, 0x2000u);
	EXPECT_EQ(br.dev->resources[PCI_BRIDGE_RESOURCES + 1].start, 0u);
	// The window keeps its size of 1 MiB and starts at 0, to be placed again; the I/O window above
	// is not touched.
	EXPECT_EQ(br.dev->resources[PCI_BRIDGE_RESOURCES + 1].end, 0xfffffu);
	EXPECT_EQ(br.dev->resources[PCI_BRIDGE_RESOURCES + 2].end, 0x3ffffffu);
	EXPECT_TRUE(logged(br, "<7>", "Disabling bridge window.\n"));
	// The low half is the base and the high half the limit. A base of 0xfff0 above a limit of 0
	// closes the window.
	EXPECT_EQ(cfg(br, PCI_MEMORY_BASE, 4), 0x0000fff0u);
	EXPECT_EQ(cfg(br, PCI_PREF_MEMORY_BASE, 4), 0x0000fff0u);
	// The upper halves are turned round in the same way, base all ones and limit 0, so the
	// prefetchable window is closed for 64-bit addresses too.
	EXPECT_EQ(cfg(br, PCI_PREF_BASE_UPPER32, 4), 0xffffffffu);
	EXPECT_EQ(cfg(br, PCI_PREF_LIMIT_UPPER32, 4), 0u);
}
