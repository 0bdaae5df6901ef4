// PCI drivers: ID matching, binding and unbinding through the driver
// model, dynamic IDs written to the driver files, look-ups and their
// references, the uevent variables, the "pci" boot option and the
// resource-alignment setting.
#include "pci_fixture.h"
#include "../sysfs/sysfs_fixture.h"
#include "fake_printk.h"
#include <cstring>
#include <string>
#include <vector>
#include <orvane/device.h>
#include <orvane/kobject_uevent.h>
#include <orvane/slab.h>
#include <orvane/errno.h>

namespace {

constexpr u32 ANY = PCI_ANY_ID;

struct IdCase {
	const char *what;
	// The initialisers run vendor, device, subsystem vendor, subsystem device, class, class mask,
	// driver_data.
	pci_id_entry id;
	bool match;
};

TEST(PciIdMatch, EntriesAgainstOneFunction)
{
	pci_dev dev = {};
	dev.vendor_id = 0x1234;
	dev.device_id = 0x5678;
	dev.subsys_vendor_id = 0x1af4;
	dev.subsys_device_id = 0x0001;
	dev.class_code = 0x038000; // display controller, "other" subclass
	// The class is compared under the entry's mask: 0x038000 & 0xff0000 is 0x030000 and matches,
	// while the full mask keeps the 0x8000 and does not. A mask of 0 leaves the class out of the
	// comparison.
	const IdCase cases[] = {
		{"exact IDs", {0x1234, 0x5678, 0x1af4, 0x0001, 0, 0, 1}, true},
		{"all wildcards", {ANY, ANY, ANY, ANY, 0, 0, 1}, true},
		{"other vendor", {0x1235, ANY, ANY, ANY, 0, 0, 1}, false},
		{"other device", {0x1234, 0x5679, ANY, ANY, 0, 0, 1}, false},
		{"other subsystem vendor", {0x1234, 0x5678, 0x1af5, ANY, 0, 0, 1}, false},
		{"other subsystem device", {0x1234, 0x5678, ANY, 0x0002, 0, 0, 1}, false},
		{"display base class under mask", {ANY, ANY, ANY, ANY, 0x030000, 0xff0000, 1}, true},
		{"full class differs", {ANY, ANY, ANY, ANY, 0x030000, 0xffffff, 1}, false},
		{"serial base class", {ANY, ANY, ANY, ANY, 0x070000, 0xff0000, 1}, false},
	};
	for (const IdCase &c : cases) {
		// The result is compared by address, so a match has to be the table's own entry and not a
		// copy. The empty second entry ends the walk.
		const pci_id_entry table[2] = {c.id, {}};
		EXPECT_EQ(pci_match_id(table, &dev) == &table[0], c.match) << c.what;
	}
	// The terminator ends the table even when entries follow it.
	const pci_id_entry ended[] = {{0, ANY, 0, ANY, 0, 0, 0}, {ANY, ANY, ANY, ANY, 0, 0, 2}, {}};
	// Vendor, subsystem vendor and class mask are all 0 in the first entry, which ends the table
	// even though its device fields are wildcards.
	EXPECT_EQ(pci_match_id(ended, &dev), nullptr);
	EXPECT_EQ(pci_match_id(nullptr, &dev), nullptr);
	// Vendor 0 with a class mask is not the end.
	const pci_id_entry by_class[] = {{0, 0, 0, 0, 0x038000, 0xffff00, 3}, {ANY, ANY, ANY, ANY, 0, 0, 4}, {}};
	// The first entry is examined but fails, since vendor 0 is not a wildcard and differs from
	// 0x1234. The walk then goes on to the second.
	EXPECT_EQ(pci_match_id(by_class, &dev), &by_class[1]);
}

// A driver whose probe and remove record what they saw.
struct test_driver {
	// The driver's callbacks are plain function pointers and cannot carry an object, so the
	// records are static and shared by each test_driver. The constructor clears them, which means
	// a second one would wipe the records of the first.
	static inline std::vector<unsigned long> probed;
	static inline std::vector<std::string> removed;
	static inline int answer = 0;
	// Registration keeps a pointer to this member, so a test must unregister the driver before the
	// object goes out of scope.
	pci_driver drv = {};
	test_driver(const char *name, const pci_id_entry *ids)
	{
		probed.clear();
		removed.clear();
		answer = 0;
		drv.name = name;
		drv.id_table = ids;
		// driver_data is recorded because it names the entry that matched. The return value comes
		// from answer, which a test sets after construction, as the constructor resets it to 0.
		drv.probe = [](pci_dev *, const pci_id_entry *id) {
			probed.push_back(id->driver_data);
			return answer;
		};
		drv.remove = [](pci_dev *d) { removed.push_back(pci_name(d)); };
	}
};

class PciDriver : public SysfsTest {
protected:
	void SetUp() override
	{
		pci_bench::boot();
		SysfsTest::SetUp();
		pci_model_reset();
	}
	void TearDown() override
	{
		// Devices go before the sysfs fixture is torn down. This also runs when an ASSERT ends a
		// test early, so tests leave the removal of devices made with add to this loop.
		for (pci_dev *d : devs)
			pci_bench::remove(d);
		SysfsTest::TearDown();
	}
	std::vector<pci_dev *> devs;
	pci_dev *add(unsigned int devfn, u16 v, u16 d, u32 cls = 0x020000, u16 sv = 0, u16 sd = 0)
	{
		pci_dev *dev = pci_bench::add(devfn, v, d, cls, sv, sd);
		devs.push_back(dev);
		return dev;
	}
	// Gives the number of bytes written or a negative error, be it from the open or from the
	// write. The driver must be registered, since its directory under bus/pci/drivers exists just
	// for that time.
	ssize_t write_driver_file(const char *drv, const char *file, const std::string &text)
	{
		std::string p = std::string("bus/pci/drivers/") + drv + "/" + file;
		struct file *f = open_file(mnt, p.c_str(), O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t r = write_text(f, text);
		fput(f);
		return r;
	}
};

// The driver_data values 7 and 8 tell the tests which of the two entries was used.
const pci_id_entry static_ids[] = {{0x1234, 0x0001, ANY, ANY, 0, 0, 7}, {0x1234, 0x0002, ANY, ANY, 0, 0, 8}, {}};

TEST_F(PciDriver, BindsAndUnbindsWithReferences)
{
	pci_dev *a = add(PCI_DEVFN(1, 0), 0x1234, 0x0001);
	pci_dev *other = add(PCI_DEVFN(2, 0), 0x1234, 0x0099);
	// The count before registration is the baseline: binding has to raise it and unregistering has
	// to bring it back exactly.
	int refs = pci_bench::refs(a);
	test_driver t("tdrv", static_ids);
	test_driver::answer = 3; // a positive answer binds too
	ASSERT_EQ(__pci_register_driver(&t.drv, nullptr, "pci_driver_test"), 0);
	// The function with device ID 0x0099 fits neither entry, so a single probe is expected
	// although two functions are present.
	EXPECT_EQ(test_driver::probed, std::vector<unsigned long>{7});
	EXPECT_EQ(a->bound_driver, &t.drv);
	EXPECT_EQ(pci_dev_driver(a), &t.drv);
	EXPECT_EQ(other->bound_driver, nullptr);
	EXPECT_EQ(pci_dev_driver(other), nullptr);
	EXPECT_GT(pci_bench::refs(a), refs);
	// The shutdown callback cannot capture, hence a static; it is reset here because a static
	// keeps its value if the test is run again.
	static int shutdowns;
	shutdowns = 0;
	t.drv.shutdown = [](pci_dev *) { shutdowns++; };
	// Calls the bus type's hook directly, which has to find the bound driver and pass the call on
	// to it.
	pci_bus_type.shutdown(&a->dev);
	EXPECT_EQ(shutdowns, 1);
	EXPECT_TRUE(exists(mnt, "bus/pci/drivers/tdrv/new_id"));
	EXPECT_TRUE(exists(mnt, "bus/pci/drivers/tdrv/remove_id"));
	pci_unregister_driver(&t.drv);
	EXPECT_EQ(test_driver::removed, std::vector<std::string>{"0000:00:01.0"});
	EXPECT_EQ(a->bound_driver, nullptr);
	EXPECT_EQ(a->power_state, PCI_POWER_UNKNOWN); // left in D0
	EXPECT_EQ(pci_bench::refs(a), refs);
	EXPECT_FALSE(exists(mnt, "bus/pci/drivers/tdrv"));
}

TEST_F(PciDriver, FailedProbeLeavesNoBindingNorReference)
{
	pci_dev *a = add(PCI_DEVFN(1, 0), 0x1234, 0x0002);
	int refs = pci_bench::refs(a);
	test_driver t("tfail", static_ids);
	test_driver::answer = -EIO;
	// A failed probe is not a failed registration: the driver stays registered and the call still
	// returns 0.
	ASSERT_EQ(__pci_register_driver(&t.drv, nullptr, "pci_driver_test"), 0);
	EXPECT_EQ(test_driver::probed, std::vector<unsigned long>{8});
	EXPECT_EQ(a->bound_driver, nullptr);
	// Both links must be clear, the PCI one and the one in the generic device.
	EXPECT_EQ(a->dev.driver, nullptr);
	EXPECT_EQ(pci_bench::refs(a), refs);
	pci_unregister_driver(&t.drv);
	// The probe never succeeded, so unregistering has nothing to undo and must not call remove.
	EXPECT_TRUE(test_driver::removed.empty());
}

TEST_F(PciDriver, DynamicIdsThroughTheDriverFiles)
{
	pci_dev *a = add(PCI_DEVFN(3, 0), 0xabcd, 0x0010, 0x020000, 0x1111, 0x2222);
	// driver_data 0 is the driver's own, so a line without one is taken.
	const pci_id_entry ids[] = {{0x1234, 0x0003, ANY, ANY, 0, 0, 0}, {}};
	test_driver t("tdyn", ids);
	ASSERT_EQ(__pci_register_driver(&t.drv, nullptr, "pci_driver_test"), 0);
	EXPECT_TRUE(test_driver::probed.empty());
	// These writes run before any ID has been added, so the removal finds nothing. The value 5 is
	// refused because the driver's table holds no entry with that driver_data.
	const struct {
		const char *file, *text;
		ssize_t ret; // 0: the byte count
	} writes[] = {
		{"new_id", "abcd", -EINVAL},           // one field
		{"new_id", "abcd 0010 ffffffff ffffffff 0 0 5", -EINVAL}, // driver_data not in the table
		{"remove_id", "abcd 0010", -ENODEV},   // never added
		{"remove_id", "zz", -EINVAL},
	};
	for (auto &w : writes)
		EXPECT_EQ(write_driver_file("tdyn", w.file, w.text), w.ret) << w.file << " " << w.text;
	// None of the refused lines may have left an ID behind that matches the function.
	EXPECT_EQ(a->bound_driver, nullptr);

	// Vendor and device alone: any subsystem, any class; binds at once.
	std::string line = "abcd 0010";
	// Adding the ID also tries the driver on unbound functions within the same write, so the probe
	// is already recorded when it returns.
	EXPECT_EQ(write_driver_file("tdyn", "new_id", line), (ssize_t)line.size());
	EXPECT_EQ(test_driver::probed, std::vector<unsigned long>{0});
	EXPECT_EQ(a->bound_driver, &t.drv);
	const pci_id_entry *id = pci_match_driver_ids(&t.drv, a);
	ASSERT_NE(id, nullptr);
	EXPECT_EQ(id->match_subvendor, ANY);
	EXPECT_EQ(id->match_subdevice, ANY);
	EXPECT_EQ(id->match_class_mask, 0u);
	// A removal naming another subsystem leaves it; the wildcard form takes it.
	EXPECT_EQ(write_driver_file("tdyn", "remove_id", "abcd 0010 1 1"), -ENODEV);
	EXPECT_EQ(write_driver_file("tdyn", "remove_id", "abcd 0010"), 9);
	EXPECT_EQ(pci_match_driver_ids(&t.drv, a), nullptr);
	pci_unregister_driver(&t.drv);
}

TEST_F(PciDriver, DynamicIdWinsOverTheStaticEntry)
{
	pci_dev *a = add(PCI_DEVFN(4, 0), 0x1234, 0x0001);
	test_driver t("twin", static_ids);
	// Replaces the recording probe from the constructor with one that records and then declines,
	// so that adding an ID later causes another probe of the same function.
	t.drv.probe = [](pci_dev *, const pci_id_entry *id) {
		test_driver::probed.push_back(id->driver_data);
		return -ENODEV; // stay unbound so the next match is probed again
	};
	ASSERT_EQ(__pci_register_driver(&t.drv, nullptr, "pci_driver_test"), 0);
	EXPECT_EQ(test_driver::probed, std::vector<unsigned long>{7});
	// Only the terminator holds driver_data 0 here: refused.
	EXPECT_EQ(write_driver_file("twin", "new_id", "1234 0001"), -EINVAL);
	// The value 8 is accepted because the second static entry carries it. The count is the length
	// of the line, 33 characters.
	EXPECT_EQ(write_driver_file("twin", "new_id", "1234 0001 ffffffff ffffffff 0 0 8"), 33);
	// 1234:0001 now fits both the static entry (7) and the new one (8). The second probe saw 8, so
	// dynamic IDs are searched first.
	EXPECT_EQ(test_driver::probed, (std::vector<unsigned long>{7, 8}));
	EXPECT_EQ(pci_match_driver_ids(&t.drv, a)->driver_data, 8u);
	pci_unregister_driver(&t.drv);
	// Unregistering freed the dynamic IDs.
	EXPECT_TRUE(list_empty(&t.drv.dynids.list));
}

// A "remove_id" write while the probe it matched runs frees the record;
// the probe's ID stays valid.
struct DynidProbe : PciDriver {
	// The probe is a plain function without an object, so it reaches write_driver_file of the
	// running fixture through this pointer. The test sets it before the driver is registered.
	static inline DynidProbe *self;
	static inline u32 seen_vendor, seen_device;
	static inline ssize_t removed;
	static int probe(pci_dev *, const pci_id_entry *id)
	{
		// This write is nested: the probe runs inside the "new_id" write that added the ID. The
		// removal has to come before the two reads below, or they would not show that the ID
		// survives it.
		removed = self->write_driver_file("tdynprobe", "remove_id", "abcd 0010");
		seen_vendor = id->match_vendor;
		seen_device = id->match_device;
		return 0;
	}
};

TEST_F(DynidProbe, TheIdOutlivesItsRemoval)
{
	self = this;
	pci_dev *a = add(PCI_DEVFN(3, 0), 0xabcd, 0x0010);
	const pci_id_entry ids[] = {{0x1234, 0x0003, ANY, ANY, 0, 0, 0}, {}};
	test_driver t("tdynprobe", ids);
	t.drv.probe = probe;
	ASSERT_EQ(__pci_register_driver(&t.drv, nullptr, "pci_driver_test"), 0);
	EXPECT_EQ(write_driver_file("tdynprobe", "new_id", "abcd 0010"), 9);
	EXPECT_EQ(a->bound_driver, &t.drv);
	// The full count shows the record really was removed; with an error here the two ID checks
	// would prove nothing.
	EXPECT_EQ(removed, 9);
	EXPECT_EQ(seen_vendor, 0xabcdu);
	EXPECT_EQ(seen_device, 0x0010u);
	pci_unregister_driver(&t.drv);
}

TEST_F(PciDriver, CompatDriverForClaimedUnboundFunction)
{
	pci_dev *a = add(PCI_DEVFN(5, 0), 0x5555, 0x0001);
	a->resources[0] = {0x80000000, 0x80000fff, "bar0", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	EXPECT_EQ(pci_dev_driver(a), nullptr);
	// A busy claim on the first 256 bytes of the 4 KiB region, as a driver that does not use the
	// PCI driver model would make.
	resource claim = {0x80000000, 0x800000ff, "user", IORESOURCE_MEM | IORESOURCE_BUSY, &a->resources[0], nullptr,
			  nullptr};
	a->resources[0].child = &claim;
	EXPECT_EQ(pci_dev_driver(a), &pci_compat_pseudo_driver);
	EXPECT_STREQ(pci_dev_driver(a)->name, "compat");
	// The claim is a local variable, so it must be unlinked before the test returns and TearDown
	// removes the device.
	a->resources[0].child = nullptr;
}

TEST_F(PciDriver, UeventVariables)
{
	pci_dev *a = add(PCI_DEVFN(6, 1), 0x8086, 0x10d3, 0x020000, 0x8086, 0xa01f);
	// The zeroed structure starts with no variables, so envp_idx afterwards is the number of
	// strings added.
	auto *env = (uevent_env *)kzalloc(sizeof(uevent_env), GFP_KERNEL);
	ASSERT_EQ(pci_bus_type.uevent(&a->dev, env), 0);
	std::vector<std::string> vars(env->envp, env->envp + env->envp_idx);
	// The class is printed without leading zeros, so 0x020000 becomes 20000, while MODALIAS pads
	// its IDs to eight digits and splits the class into base 02, subclass 00 and interface 00. Hex
	// letters are upper case.
	EXPECT_EQ(vars, (std::vector<std::string>{"PCI_CLASS=20000", "PCI_ID=8086:10D3", "PCI_SUBSYS_ID=8086:A01F",
						  "PCI_SLOT_NAME=0000:00:06.1",
						  "MODALIAS=pci:v00008086d000010D3sv00008086sd0000A01Fbc02sc00i00"}));
	kfree(env);
	// The missing device is noticed before the environment is touched, so a null one does no harm
	// here.
	EXPECT_EQ(pci_bus_type.uevent(nullptr, nullptr), -ENODEV);
}

TEST_F(PciDriver, LookupsTakeAndDropReferences)
{
	pci_dev *a = add(PCI_DEVFN(1, 0), 0x1000, 0x0001, 0x010601);
	pci_dev *b = add(PCI_DEVFN(2, 0), 0x1000, 0x0002, 0x020000, 0x1af4, 0x0003);
	pci_dev *c = add(PCI_DEVFN(2, 1), 0x1000, 0x0001, 0x010601);
	int ra = pci_bench::refs(a), rc = pci_bench::refs(c);

	// Walking by IDs visits a then c and ends with none; each step moves the reference.
	pci_dev *d = pci_get_device(0x1000, 0x0001, nullptr);
	EXPECT_EQ(d, a);
	EXPECT_EQ(pci_bench::refs(a), ra + 1);
	d = pci_get_device(0x1000, 0x0001, d);
	EXPECT_EQ(d, c);
	EXPECT_EQ(pci_bench::refs(a), ra);
	EXPECT_EQ(pci_bench::refs(c), rc + 1);
	// The reference on the starting device is dropped even when nothing follows it, so a loop that
	// runs to null has nothing to release.
	EXPECT_EQ(pci_get_device(0x1000, 0x0001, d), nullptr);
	EXPECT_EQ(pci_bench::refs(c), rc);

	d = pci_get_subsys(ANY, ANY, 0x1af4, 0x0003, nullptr);
	EXPECT_EQ(d, b);
	pci_dev_put(d);
	EXPECT_EQ(pci_get_subsys(ANY, ANY, 0x1af4, 0x0004, nullptr), nullptr);
	d = pci_get_class(0x010601, nullptr);
	EXPECT_EQ(d, a);
	pci_dev_put(d);
	EXPECT_EQ(pci_get_class(0x010600, nullptr), nullptr); // the full class, not its base

	d = pci_get_slot(&pci_bench::root, PCI_DEVFN(2, 1));
	EXPECT_EQ(d, c);
	pci_dev_put(d);
	EXPECT_EQ(pci_get_slot(&pci_bench::root, PCI_DEVFN(9, 0)), nullptr);
	d = pci_get_bus_and_slot(0, PCI_DEVFN(2, 0));
	EXPECT_EQ(d, b);
	pci_dev_put(d);
	EXPECT_EQ(pci_get_bus_and_slot(1, PCI_DEVFN(2, 0)), nullptr);

	// Not referenced.
	EXPECT_EQ(pci_find_device(0x1000, 0x0002, nullptr), b);
	// Unlike the pci_get_ calls, this one does not drop a reference on the device it starts from,
	// so a can be passed as it is.
	EXPECT_EQ(pci_find_device(0x1000, 0x0001, a), c);
	EXPECT_EQ(pci_bench::refs(a), ra);
	EXPECT_EQ(pci_bench::refs(c), rc);

	// The first entry fits nothing; the second fits b through its subsystem vendor alone, so the
	// search has to go past the first.
	const pci_id_entry present[] = {{0x2000, ANY, ANY, ANY, 0, 0, 0}, {ANY, ANY, 0x1af4, ANY, 0, 0, 0}, {}};
	const pci_id_entry absent[] = {{0x2000, ANY, ANY, ANY, 0, 0, 0}, {}};
	int rb = pci_bench::refs(b);
	EXPECT_EQ(pci_dev_present(present), 1);
	EXPECT_EQ(pci_dev_present(absent), 0);
	EXPECT_EQ(pci_bench::refs(b), rb); // the hit's reference is given back
	// The call drops a reference on its starting device. The extra pci_dev_get pays for that,
	// leaving a's count unchanged; c is returned with a new reference that the next line gives
	// back.
	EXPECT_EQ(pci_get_device(0x1000, 0x0001, pci_dev_get(a)), c);
	pci_dev_put(c);
	EXPECT_EQ(pci_bench::refs(a), ra);
}

TEST_F(PciDriver, SortedByBusAndDevfn)
{
	static pci_bus bus2;
	bus2.number = 2;
	pci_dev *far = add(PCI_DEVFN(1, 0), 0x1000, 1); // moved behind a bridge: bus 2
	pci_dev *b = add(PCI_DEVFN(3, 1), 0x1000, 2);
	pci_dev *a = add(PCI_DEVFN(3, 0), 0x1000, 3);
	far->bus = &bus2;
	// Added as far, b, a. The bus number weighs more than devfn, so far comes last although its
	// slot is the lowest; on bus 0, 3.0 goes before 3.1.
	pci_sort_devices();
	std::vector<pci_dev *> order;
	// Each device is handed back as the next starting point, which moves the reference along. When
	// the loop ends with null, none is held.
	for (pci_dev *d = nullptr; (d = pci_get_device(0x1000, ANY, d)) != nullptr;)
		order.push_back(d);
	EXPECT_EQ(order, (std::vector<pci_dev *>{a, b, far}));
	// TearDown removes the device from the bench's root bus, so the pointer is put back first.
	far->bus = &pci_bench::root;
}

TEST(PciUpstreamBridge, ExpressToPciBridgeAboveConventionalFunctions)
{
	// The chain is root, rp, mid, x2p, low, leaf. A bus's self is the bridge that leads to it and
	// its parent is the bus that bridge sits on, so the search climbs from leaf.bus through self.
	pci_bus root = {}, mid = {}, low = {};
	pci_dev rp = {}, x2p = {}, p2p = {}, leaf = {};
	rp.pcie = 1;
	rp.pcie_type = PCI_EXP_TYPE_ROOT_PORT;
	x2p.pcie = 1;
	x2p.pcie_type = PCI_EXP_TYPE_PCI_BRIDGE;
	rp.bus = &root;
	mid.self = &rp;
	mid.parent = &root;
	x2p.bus = &mid;
	low.self = &x2p;
	low.parent = &mid;
	leaf.bus = &low;
	EXPECT_EQ(pci_upstream_express_bridge(&leaf), &x2p);
	EXPECT_EQ(pci_upstream_express_bridge(&x2p), nullptr); // itself Express
	// A conventional bridge below the Express one: still found through it.
	pci_bus lower = {};
	p2p.bus = &low;
	lower.self = &p2p;
	lower.parent = &low;
	leaf.bus = &lower;
	EXPECT_EQ(pci_upstream_express_bridge(&leaf), &x2p);
	// Only conventional bridges up to the root: the last one passed.
	mid.self = nullptr;
	// Without the Express flag x2p counts as a conventional bridge, and mid without a self ends
	// the climb. The walk from leaf passes p2p and then x2p, so x2p is the answer.
	x2p.pcie = 0;
	EXPECT_EQ(pci_upstream_express_bridge(&leaf), &x2p);
	// Under a root port directly: no such bridge, one warning.
	leaf.bus = &mid;
	mid.self = &rp;
	fake_printk_clear();
	// A root port is Express but not an Express-to-PCI bridge, so a conventional function right
	// below it has no valid answer. The second call checks that the warning is not repeated: the
	// log starts with "<4>" and holds no other.
	EXPECT_EQ(pci_upstream_express_bridge(&leaf), nullptr);
	EXPECT_EQ(pci_upstream_express_bridge(&leaf), nullptr);
	EXPECT_EQ(std::string(fake_printk_log).find("<4>"), 0u);
	EXPECT_EQ(std::string(fake_printk_log).find("<4>", 1), std::string::npos);
}

TEST(PciBootOption, WordsOfTheOption)
{
	fake_printk_clear();
	// The parser takes a writable string, hence the array. Empty words at the front are skipped,
	// and "nomsix" checks that a known word must match to its end and not merely as a prefix.
	char s1[] = ",,cbmemsize=32M,nomsi,noaer,nodomains,ecrc=on,hpiosize=4K,hpmemsize=8M,cbiosize=512,foo,nomsix";
	EXPECT_EQ(pci_option_setup(s1), 0);
	EXPECT_EQ(pci_msi_enabled(), 0);
	// The size suffixes are binary: 32M is 32 << 20 and 4K is 4096. A number without a suffix is
	// taken in bytes.
	EXPECT_EQ(cardbus_mem_window_size, 32ul << 20);
	EXPECT_EQ(cardbus_io_window_size, 512ul);
	EXPECT_EQ(hotplug_io_window_size, 4096ul);
	EXPECT_EQ(hotplug_mem_window_size, 8ul << 20);
	std::string log = fake_printk_log;
	EXPECT_NE(log.find("<3>PCI: Unknown option `foo'\n"), std::string::npos);
	EXPECT_NE(log.find("<3>PCI: Unknown option `nomsix'\n"), std::string::npos);
	// "noaer" is accepted without a message.
	EXPECT_EQ(log.find("noaer"), std::string::npos);
	char s2[] = "resource_alignment=12@0000:01:00.0";
	pci_option_setup(s2);
	char buf[64];
	// The boot option and the setting share their storage, so the text given at boot reads back
	// here. The count leaves out the terminator.
	EXPECT_EQ(pci_alignment_setting_show(buf, sizeof buf), 15);
	EXPECT_STREQ(buf, "12@0000:01:00.0");
}

struct AlignCase {
	const char *setting;
	int bus;
	unsigned int devfn;
	// Zero means that no entry of the setting fits the function.
	u64 align;
	bool message;
};

TEST(PciResourceAlignment, SettingGrammar)
{
	pci_bus bus0 = {}, bus1 = {};
	bus1.number = 1;
	// The number before '@' is a power of two: 12 gives 4096 and 16 gives 65536. Without it 4096
	// is used, and without a domain 0 is assumed. Entries are read left to right until one fits,
	// so the bad "zz" goes unnoticed on bus 0, where "0:0.0" fits first, and is reported on bus 1.
	const AlignCase cases[] = {
		{"12@0000:01:00.0", 1, PCI_DEVFN(0, 0), 4096, false},
		{"12@0000:01:00.0", 1, PCI_DEVFN(0, 1), 0, false},
		{"16@01:00.0", 1, PCI_DEVFN(0, 0), 65536, false},
		{"16@01:00.0", 1, PCI_DEVFN(0, 1), 0, false},
		{"01:00.0", 1, PCI_DEVFN(0, 0), 4096, false},
		{"01:00.0", 1, PCI_DEVFN(0, 1), 0, false},
		{"0001:01:00.0", 1, PCI_DEVFN(0, 0), 0, false}, // another domain
		{"0:0.0;zz", 0, PCI_DEVFN(0, 0), 4096, false},
		{"0:0.0;zz", 1, PCI_DEVFN(0, 0), 0, true},
		{"00:1f.7,20@01:00.0", 1, PCI_DEVFN(0, 0), 1ull << 20, false},
		{"00:1f.7;", 1, PCI_DEVFN(0, 0), 0, false}, // a trailing separator ends quietly
		{"00:1f.7,", 0, PCI_DEVFN(0x1f, 7), 4096, false},
		{"00:1f.7\n", 1, PCI_DEVFN(0, 0), 0, false},
		{"zz", 0, PCI_DEVFN(0, 0), 0, true},
		{"5@", 0, PCI_DEVFN(0, 0), 0, true},
		{"64@00:00.0", 0, PCI_DEVFN(0, 0), 0, true}, // no such alignment
		{"", 0, PCI_DEVFN(0, 0), 0, false},
	};
	for (const AlignCase &c : cases) {
		pci_dev dev = {};
		dev.bus = c.bus ? &bus1 : &bus0;
		dev.dev_fn = c.devfn;
		// Storing does not check the grammar; even "zz" is taken in full. Errors come up when a
		// device is looked up.
		EXPECT_EQ(pci_alignment_setting_store(c.setting, strlen(c.setting)), (ssize_t)strlen(c.setting));
		// Cleared between the store and the look-up, so a message found below comes from the
		// look-up for this row.
		fake_printk_clear();
		EXPECT_EQ(pci_alignment_for_device(&dev), c.align) << c.setting << " bus " << c.bus;
		EXPECT_EQ(pci_alignment_requested(&dev), c.align != 0);
		bool msg = std::string(fake_printk_log).find("<3>PCI: Can't parse resource_alignment parameter: ") !=
			   std::string::npos;
		EXPECT_EQ(msg, c.message) << c.setting;
	}
	// At most 511 characters are kept.
	std::string longer(600, ';');
	EXPECT_EQ(pci_alignment_setting_store(longer.c_str(), longer.size()), 511);
	char buf[1024];
	EXPECT_EQ(pci_alignment_setting_show(buf, sizeof buf), 511);
	// A buffer of 10 leaves room for nine characters and the terminator.
	EXPECT_EQ(pci_alignment_setting_show(buf, 10), 9);
	// The setting is global, so it is emptied here to keep the long string from reaching later
	// tests.
	pci_alignment_setting_store("", 0);
}

} // namespace
