// Controller life: registration and its unwinding, bus numbers, the
// primary/shared pair, interrupts, the monitor hooks, the
// "authorized_default" attribute and the bus-time formula.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "usb_sim.h"
#include "fake_printk.h"
#include "fake_dmapool.h"
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/moduleparam.h>
#include <orvane/platform_device.h>

namespace {

// Checks a host controller from creation to removal, including the failures in between. Most tests
// create a scripted controller, adjust it, start it, inspect its record, the global bus list and
// the kernel log, and then destroy it; the pair and platform tests create bare records with
// usb_create_hcd() instead. Settings that registration reads, such as error codes, flags and boot
// options, must be in place before the start. The log, the bus numbers and the monitor
// registration are shared by the whole process, so tests clear or release them to keep later
// expectations valid.
bool on_bus_list(struct usb_bus *bus)
{
	struct usb_bus *b;
	bool found = false;
	mutex_lock(&usb_bus_list_lock);
	list_for_each_entry(b, &usb_bus_list, bus_list)
		found |= b == bus;
	mutex_unlock(&usb_bus_list_lock);
	return found;
}

struct HcdLife : ::testing::Test {
	void SetUp() override
	{
		usb_sim_boot();
		fake_printk_clear();
	}
	// Finds the text anywhere in the log since the last clear, so clear the log just before the
	// step whose message matters.
	static bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
};

TEST_F(HcdLife, registration_sets_up_the_bus_and_root_hub)
{
	usb_sim_options o;
	o.nports = 3;
	o.power_budget = 100;
	usb_sim *sim = usb_sim_create_opts(o);
	struct usb_hcd *hcd = usb_sim_hcd(sim);
	// The number is -1 until registration assigns one.
	EXPECT_EQ(hcd->self.busnum, -1);
	EXPECT_EQ(hcd->speed, HCD_USB2);
	EXPECT_STREQ(hcd->product_desc, "Scripted USB controller");
	ASSERT_EQ(usb_sim_start(sim), 0);

	EXPECT_TRUE(logged("Scripted USB controller\n"));
	EXPECT_TRUE(logged("new USB bus registered, assigned bus number"));
	EXPECT_GE(hcd->self.busnum, 1);
	EXPECT_TRUE(on_bus_list(&hcd->self));
	struct usb_device *rh = usb_sim_root_hub(sim);
	ASSERT_NE(rh, nullptr);
	EXPECT_EQ(rh->devnum, 1);
	// The root hub takes address 1 by itself, so the search for the next device address begins at
	// 2.
	EXPECT_EQ(hcd->self.devnum_next, 2);
	EXPECT_TRUE(test_bit(1, hcd->self.devmap));
	EXPECT_EQ(rh->speed, USB_SPEED_HIGH);
	EXPECT_EQ(rh->bus_mA, 100);
	EXPECT_EQ(rh->descriptor.bDeviceClass, USB_CLASS_HUB);
	EXPECT_TRUE(hcd->rh_registered);
	EXPECT_TRUE(hcd->rh_pollable);
	EXPECT_TRUE(HCD_RH_RUNNING(hcd));
	EXPECT_TRUE(HCD_HW_ACCESSIBLE(hcd));
	EXPECT_EQ(hcd->irq, -1); // the sim has no interrupt handler
	EXPECT_EQ(hcd->authorized_default, 1);
	EXPECT_EQ(rh->maxchild, 3);

	// Saved before the stop, so that the deregistration message can be compared with the number
	// that was in use.
	int busnum = hcd->self.busnum;
	fake_printk_clear();
	usb_sim_stop(sim);
	EXPECT_TRUE(logged("remove, state 1"));
	char line[64];
	snprintf(line, sizeof(line), "USB bus %d deregistered", busnum);
	EXPECT_TRUE(logged(line));
	// The record outlives the stop and its fields can still be read; usb_sim_destroy() has to come
	// after these checks.
	EXPECT_FALSE(on_bus_list(&hcd->self));
	EXPECT_EQ(hcd->state, HC_STATE_HALT);
	EXPECT_FALSE(HCD_RH_RUNNING(hcd));
	EXPECT_EQ(hcd->self.root_hub, nullptr);
	EXPECT_EQ(sim->stops, 1u);
	usb_sim_destroy(sim);
}

TEST_F(HcdLife, failed_registration_unwinds)
{
	struct {
		const char *what;
		int reset_error, start_error;
		const char *message;
	} cases[] = {
		{"reset fails", -EIO, 0, "can't setup"},
		{"start fails", 0, -ENODEV, "startup error -19"},
	};
	for (auto &c : cases) {
		// A fresh controller per row, with one of the two errors set, so that the failure point is
		// known.
		usb_sim *sim = usb_sim_create(2);
		sim->reset_error = c.reset_error;
		sim->start_error = c.start_error;
		fake_printk_clear();
		// Counted before the start: an equal count afterwards shows that the DMA pools made during
		// registration were given back.
		int pools = fake_dmapool_pools;
		// One error in a row is zero, so this picks the other. The start must pass the driver's
		// own code through unchanged, for example -ENODEV, which the log shows as -19.
		EXPECT_EQ(usb_sim_start(sim), c.reset_error ? c.reset_error : c.start_error) << c.what;
		EXPECT_TRUE(logged(c.message)) << c.what << ": " << fake_printk_log;
		EXPECT_TRUE(logged("deregistered")) << c.what;
		struct usb_hcd *hcd = usb_sim_hcd(sim);
		EXPECT_FALSE(on_bus_list(&hcd->self)) << c.what;
		EXPECT_EQ(hcd->self.root_hub, nullptr) << c.what;
		EXPECT_FALSE(HCD_RH_RUNNING(hcd)) << c.what;
		EXPECT_EQ(sim->stops, 0u) << c.what; // stop only undoes a start
		EXPECT_EQ(fake_dmapool_pools, pools) << c.what;
		usb_sim_destroy(sim);
	}

	// A second controller after the failures gets the lowest number again.
	usb_sim *a = usb_sim_create(1);
	// Getting number 1 depends on the failed starts, and the tests run earlier in this process,
	// having released their numbers.
	ASSERT_EQ(usb_sim_start(a), 0);
	EXPECT_EQ(usb_sim_hcd(a)->self.busnum, 1);
	usb_sim_destroy(a);
}

TEST_F(HcdLife, bus_numbers_lowest_free_and_too_many)
{
	std::vector<usb_sim *> sims;
	// Numbers run from 1 to 63, so these controllers use up the whole range and the next start has
	// to fail.
	for (int i = 0; i < 63; ++i) {
		usb_sim *s = usb_sim_create(1);
		ASSERT_EQ(usb_sim_start(s), 0) << i;
		EXPECT_EQ(usb_sim_hcd(s)->self.busnum, i + 1);
		sims.push_back(s);
	}
	usb_sim *extra = usb_sim_create(1);
	fake_printk_clear();
	EXPECT_EQ(usb_sim_start(extra), -E2BIG);
	EXPECT_TRUE(logged("usbcore: too many buses"));
	usb_sim_destroy(extra);

	// Freeing numbers 5 and 2 hands out 2 first, then 5.
	usb_sim_destroy(sims[4]);
	// Index i holds bus number i + 1, so index 4 was bus 5 and index 1 is bus 2.
	usb_sim_destroy(sims[1]);
	usb_sim *x = usb_sim_create(1), *y = usb_sim_create(1);
	ASSERT_EQ(usb_sim_start(x), 0);
	ASSERT_EQ(usb_sim_start(y), 0);
	EXPECT_EQ(usb_sim_hcd(x)->self.busnum, 2);
	EXPECT_EQ(usb_sim_hcd(y)->self.busnum, 5);
	// The replacements fill the slots of the destroyed controllers; otherwise the loop below would
	// destroy two of them twice and leak x and y.
	sims[1] = x;
	sims[4] = y;
	for (auto *s : sims)
		usb_sim_destroy(s);
}

// A minimal driver table without callbacks. It is const and shared, so a test that needs an
// operation copies it and changes the copy.
const struct usb_hcd_ops pair_ops = {
	.description = "pair",
	.product_desc = "",
	.hcd_priv_size = 24,
	.flags = HCD_USB2,
};

TEST_F(HcdLife, primary_and_shared_pair)
{
	struct device dev = {};
	device_initialize(&dev);
	// The device is on the stack, so its release callback must not free anything.
	dev.release = [](struct device *) {};
	struct usb_hcd *primary = usb_create_hcd(&pair_ops, &dev, "pair");
	ASSERT_NE(primary, nullptr);
	EXPECT_STREQ(primary->product_desc, "USB Host Controller");
	EXPECT_EQ(dev_get_drvdata(&dev), primary);
	EXPECT_TRUE(usb_hcd_is_primary_hcd(primary));
	// A driver may rely on its private area starting out zeroed; all 24 bytes are checked.
	for (size_t i = 0; i < pair_ops.hcd_priv_size; ++i)
		EXPECT_EQ(((u8 *)primary->hcd_priv)[i], 0);
	// Eight-byte alignment lets a driver place pointers and 64-bit fields at the start of the
	// area.
	EXPECT_EQ((uintptr_t)primary->hcd_priv % 8, 0u);

	struct usb_hcd *shared = usb_create_shared_hcd(&pair_ops, &dev, "pair", primary);
	ASSERT_NE(shared, nullptr);
	EXPECT_EQ(dev_get_drvdata(&dev), primary); // the shared half does not replace it
	// Both halves use one mutex, so bandwidth changes on either are serialized against the other.
	EXPECT_EQ(shared->bandwidth_mutex, primary->bandwidth_mutex);
	EXPECT_EQ(primary->primary_hcd, primary);
	EXPECT_EQ(shared->primary_hcd, primary);
	EXPECT_EQ(primary->shared_hcd, shared);
	EXPECT_EQ(shared->shared_hcd, primary);
	EXPECT_TRUE(usb_hcd_is_primary_hcd(primary));
	EXPECT_FALSE(usb_hcd_is_primary_hcd(shared));

	// An interrupt handled by the primary counts as seen for both halves.
	static irqreturn_t answer;
	struct usb_hcd_ops irq_ops = pair_ops;
	irq_ops.irq = [](struct usb_hcd *) { return answer; };
	// The record now points at a local table, which must stay in scope until the primary is
	// released below.
	primary->driver = &irq_ops;
	answer = IRQ_NONE;
	EXPECT_EQ(usb_hcd_irq(0, primary), IRQ_NONE); // not accessible yet
	set_bit(HCD_FLAG_HW_ACCESSIBLE, &primary->flags);
	EXPECT_EQ(usb_hcd_irq(0, primary), IRQ_NONE);
	// An interrupt that the driver disowns must not mark the partner as having seen one.
	EXPECT_FALSE(test_bit(HCD_FLAG_SAW_IRQ, &shared->flags));
	answer = IRQ_HANDLED;
	EXPECT_EQ(usb_hcd_irq(0, primary), IRQ_HANDLED);
	EXPECT_TRUE(test_bit(HCD_FLAG_SAW_IRQ, &primary->flags));
	EXPECT_TRUE(test_bit(HCD_FLAG_SAW_IRQ, &shared->flags));

	// A dying primary takes its partner down with it.
	usb_hc_died(primary);
	EXPECT_TRUE(HCD_DEAD(primary));
	EXPECT_TRUE(HCD_DEAD(shared));

	// The shared half goes first: the primary forgets it and keeps the mutex.
	usb_put_hcd(shared);
	EXPECT_EQ(primary->shared_hcd, nullptr);
	mutex_lock(primary->bandwidth_mutex);
	mutex_unlock(primary->bandwidth_mutex);
	usb_put_hcd(primary); // frees the record and the mutex (the sanitizer sees a leak otherwise)
	// The device is dropped last, after both controller records that were created on it.
	put_device(&dev);
}

TEST_F(HcdLife, shared_half_keeps_the_primary_alive)
{
	struct device dev = {};
	device_initialize(&dev);
	dev.release = [](struct device *) {};
	struct usb_hcd *primary = usb_create_hcd(&pair_ops, &dev, "pair");
	struct usb_hcd *shared = usb_create_shared_hcd(&pair_ops, &dev, "pair", primary);
	// Dropping the primary first must not leave the shared half with a freed
	// mutex and partner.
	usb_put_hcd(primary);
	// This reads through the primary after its creator has let go, so the shared half must still
	// be holding it, with the link back intact.
	EXPECT_EQ(shared->primary_hcd->shared_hcd, shared);
	mutex_lock(shared->bandwidth_mutex);
	mutex_unlock(shared->bandwidth_mutex);
	usb_put_hcd(shared);
	put_device(&dev);
}

TEST_F(HcdLife, monitor_registration)
{
	// An empty table is enough because the test makes no USB traffic while it is registered.
	static const struct usb_mon_ops ops = {};
	ASSERT_EQ(usb_mon_register(&ops), 0);
	// There is one monitor slot; a second registration is refused, even with the same table.
	EXPECT_EQ(usb_mon_register(&ops), -EBUSY);
	usb_mon_deregister();
	fake_printk_clear();
	usb_mon_deregister();
	EXPECT_TRUE(logged("USB: monitor was not registered"));
}

// At namespace scope so that the captureless hooks below can append to it.
std::vector<std::string> mon_events;

TEST_F(HcdLife, monitor_sees_only_monitored_buses)
{
	static const struct usb_mon_ops ops = {
		.urb_submit = [](struct usb_bus *, struct urb *) { mon_events.push_back("submit"); },
		.urb_submit_error = [](struct usb_bus *, struct urb *, int e) {
			mon_events.push_back("error " + std::to_string(e));
		},
		.urb_complete = [](struct usb_bus *, struct urb *, int s) {
			mon_events.push_back("complete " + std::to_string(s));
		},
	};
	usb_sim *sim = usb_sim_create(1);
	ASSERT_EQ(usb_sim_start(sim), 0);
	ASSERT_EQ(usb_mon_register(&ops), 0);
	struct usb_device *rh = usb_sim_root_hub(sim);
	u8 buf[2];
	mon_events.clear();
	ASSERT_EQ(usb_get_status(rh, USB_RECIP_DEVICE, 0, buf), 2);
	// Registering the hooks is not enough: with the bus's monitored flag still 0, a successful
	// request leaves no event.
	EXPECT_TRUE(mon_events.empty());
	usb_sim_hcd(sim)->self.monitored = 1;
	ASSERT_EQ(usb_get_status(rh, USB_RECIP_DEVICE, 0, buf), 2);
	// A request of the wrong kind to the root hub's status endpoint.
	struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
	// The length is 0, while a one-port hub needs 1 + 1 / 8 = 1 byte for its status bitmap, so the
	// submission is refused.
	usb_fill_int_urb(urb, rh, usb_rcvintpipe(rh, 1), buf, 0, [](struct urb *) {}, nullptr, 12);
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -EINVAL);
	usb_free_urb(urb);
	// The status request gives a submit and a completion with 0. The refused URB gives a submit
	// followed by error -22 (-EINVAL), with no completion after it.
	EXPECT_EQ(mon_events, (std::vector<std::string>{"submit", "complete 0", "submit", "error -22"}));
	usb_sim_hcd(sim)->self.monitored = 0;
	// The hooks are global, so leaving them registered would make a later registration fail with
	// -EBUSY.
	usb_mon_deregister();
	usb_sim_destroy(sim);
}

TEST_F(HcdLife, authorized_default_attribute)
{
	usb_sim *sim = usb_sim_create(1);
	ASSERT_EQ(usb_sim_start(sim), 0);
	struct usb_device *rh = usb_sim_root_hub(sim);
	struct kobject *kobj = &rh->dev.kobj;
	const struct attribute *attr = usb_bus_attr_group.attrs[0];
	ASSERT_STREQ(attr->name, "authorized_default");
	// Recovers the device attribute around the plain one, to call show and store directly without
	// sysfs.
	auto *da = container_of((struct attribute *)attr, struct device_attribute, attr);
	char buf[4096];
	// show returns the bytes written, here the digit and the newline; store returns the count it
	// was given.
	EXPECT_EQ(da->show(&rh->dev, da, buf), 2);
	EXPECT_STREQ(buf, "1\n");
	EXPECT_EQ(da->store(&rh->dev, da, "0\n", 2), 2);
	EXPECT_EQ(usb_sim_hcd(sim)->authorized_default, 0);
	// A nonzero number is stored as 1, so "7" reads back as 1. Text that is not a number is
	// refused below and leaves the value alone.
	EXPECT_EQ(da->store(&rh->dev, da, "7", 1), 1);
	EXPECT_EQ(usb_sim_hcd(sim)->authorized_default, 1);
	EXPECT_EQ(da->store(&rh->dev, da, "yes", 3), -EINVAL);
	EXPECT_EQ(usb_sim_hcd(sim)->authorized_default, 1);
	struct usb_bus *bus = rh->bus;
	// A root hub without a bus must give -ENODEV in both directions. The pointer is put back
	// afterwards because the teardown still needs the hub intact.
	rh->bus = nullptr;
	EXPECT_EQ(da->show(&rh->dev, da, buf), -ENODEV);
	EXPECT_EQ(da->store(&rh->dev, da, "1", 1), -ENODEV);
	rh->bus = bus;
	(void)kobj;
	usb_sim_destroy(sim);
}

TEST(UsbCalcBusTime, formula)
{
	// The middle factor is the bit count with worst-case bit stuffing, 7 * 8 * bytes / 6 rounded
	// down: 1023 bytes give 57288 / 6 = 9548. For the full-speed 64-byte row, (83540 * 597 +
	// 258974) / 1000 = 50132, plus 10107 makes 60239 ns. The L suffixes keep the expected products
	// in long arithmetic. Speeds that the formula does not cover give -1.
	struct {
		int speed, in, isoc, bytes;
		long ns;
	} cases[] = {
		{USB_SPEED_HIGH, 1, 0, 64, 2171}, // B = 3584 / 6 = 597
		{USB_SPEED_HIGH, 0, 1, 1024, (2083L * 9557 + 639481) / 1000 + 5},
		{USB_SPEED_FULL, 1, 1, 1023, 8268 + (83540L * 9548 + 258974) / 1000},
		{USB_SPEED_FULL, 0, 1, 10, 7265 + (83540L * 93 + 258974) / 1000},
		{USB_SPEED_FULL, 1, 0, 64, 10107 + (83540L * 597 + 258974) / 1000},
		{USB_SPEED_LOW, 1, 0, 8, 65726 + (676670L * 74 + 2097677) / 1000},
		// The low-speed product passes 32 bits for large counts.
		{USB_SPEED_LOW, 0, 0, 1023, 65773 + (667000L * 9548 + 2067700) / 1000},
		{USB_SPEED_SUPER, 1, 0, 64, -1},
		{USB_SPEED_UNKNOWN, 1, 0, 64, -1},
	};
	for (auto &c : cases)
		EXPECT_EQ(usb_calc_bus_time(c.speed, c.in, c.isoc, c.bytes), c.ns)
			<< c.speed << " " << c.in << c.isoc << " " << c.bytes;
}

} // namespace

namespace {

// Giving the controller an irq operation is what makes registration request an interrupt line.
irqreturn_t sim_irq(struct usb_hcd *) { return IRQ_HANDLED; }

TEST_F(HcdLife, interrupt_request_failure_unwinds)
{
	usb_sim *sim = usb_sim_create(1);
	sim->ops.irq = sim_irq;
	// Line 0 has no descriptor here, so the request fails after reset.
	int rc = usb_sim_start(sim);
	EXPECT_EQ(rc, -EINVAL);
	EXPECT_TRUE(logged("request interrupt 0 failed")) << fake_printk_log;
	struct usb_hcd *hcd = usb_sim_hcd(sim);
	// The description joins the driver's name and the bus number, so the number is assigned before
	// the interrupt is requested. Ending in 1 again relies on earlier tests having freed it.
	EXPECT_STREQ(hcd->irq_descr, "usb-sim:usb1");
	// The field stays at the value that means no interrupt, so later cleanup has no line to free.
	EXPECT_EQ(hcd->irq, -1);
	EXPECT_EQ(hcd->self.root_hub, nullptr);
	EXPECT_FALSE(on_bus_list(&hcd->self));
	// The driver's reset ran: stop releases what it set up.
	EXPECT_EQ(sim->stops, 1u);
	usb_sim_destroy(sim);
}

TEST_F(HcdLife, register_window_and_wireless_default)
{
	usb_sim *sim = usb_sim_create(1);
	// The table belongs to this controller, so the flag does not leak into other tests. It makes
	// registration report the window as memory, at the address set below.
	sim->ops.flags |= HCD_MEMORY;
	usb_sim_hcd(sim)->rsrc_start = 0xe0001000;
	// Set before the start, which is when the default is worked out: devices on a wireless
	// controller begin unauthorized.
	usb_sim_hcd(sim)->wireless = 1;
	ASSERT_EQ(usb_sim_start(sim), 0);
	EXPECT_TRUE(logged("io mem 0xe0001000")) << fake_printk_log;
	EXPECT_EQ(usb_sim_hcd(sim)->authorized_default, 0);
	usb_sim_destroy(sim);
}

} // namespace

namespace {

int boot_option(const char *text)
{
	char args[64];
	// parse_args() takes a writable string, so the literal is copied. An option longer than 63
	// characters would be cut.
	snprintf(args, sizeof(args), "%s", text);
	return parse_args("test", args, builtin_params_start(), builtin_params_count(), nullptr);
}

TEST_F(HcdLife, authorized_default_boot_option)
{
	struct {
		const char *option;
		bool wireless;
		unsigned expect;
	} cases[] = {
		{"usbcore.authorized_default=0", false, 0},
		{"usbcore.authorized_default=1", true, 1},
		{"usbcore.authorized_default=-1", true, 0}, // the default: wireless ones are not
		{"usbcore.authorized_default=-1", false, 1},
		{"usbcore.authorized_default=5", false, 1}, // not 0 or 1: the default rule
		{"usbcore.authorized_default=5", true, 0},
	};
	for (auto &c : cases) {
		// The option is global and registration reads it, so it has to be parsed before the start.
		// A value of 0 or 1 wins over the wireless flag; other values fall back to it, so 5 gives
		// 0 for a wireless controller and 1 for a wired one.
		ASSERT_EQ(boot_option(c.option), 0) << c.option;
		usb_sim *sim = usb_sim_create(1);
		usb_sim_hcd(sim)->wireless = c.wireless;
		ASSERT_EQ(usb_sim_start(sim), 0);
		EXPECT_EQ(usb_sim_hcd(sim)->authorized_default, c.expect) << c.option << " " << c.wireless;
		usb_sim_destroy(sim);
	}
	// Puts the default back, since the parameter would otherwise carry over into tests run later.
	boot_option("usbcore.authorized_default=-1");
}

} // namespace

namespace {

int platform_shutdowns;

TEST_F(HcdLife, platform_shutdown_calls_the_driver)
{
	struct platform_device pdev = {};
	device_initialize(&pdev.dev);
	pdev.dev.release = [](struct device *) {};
	// Driver data is still null at this point, so the call must cope with a device that has no
	// controller.
	usb_hcd_platform_shutdown(&pdev); // no controller: nothing happens
	struct usb_hcd_ops ops = pair_ops;
	struct usb_hcd *hcd = usb_create_hcd(&ops, &pdev.dev, "plat");
	usb_hcd_platform_shutdown(&pdev); // no shutdown operation
	// The record refers to this table and holds no copy, so an operation added after creation
	// takes effect at the next call.
	ops.shutdown = [](struct usb_hcd *) { ++platform_shutdowns; };
	usb_hcd_platform_shutdown(&pdev);
	// One call out of three reached a driver operation.
	EXPECT_EQ(platform_shutdowns, 1);
	usb_put_hcd(hcd);
	put_device(&pdev.dev);
}

} // namespace
