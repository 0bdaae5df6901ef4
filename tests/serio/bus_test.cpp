// The serio bus over the real driver model: ports and drivers meet only
// when the test runs kseriod's passes, so queueing and ordering show.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "fake_module.h"
#include "kheaders_prep.h"
#include <orvane/serio.h>
#include <orvane/slab.h>
#include <orvane/module.h>

namespace {

// Driver callbacks are plain functions with no access to the fixture, so they record into these
// globals; SetUp clears them.
std::vector<std::string> calls;
std::vector<unsigned char> received;
int reconnect_result;

int rec_connect(struct serio *serio, struct serio_driver *drv)
{
	calls.push_back(std::string("connect ") + drv->driver.name);
	// Opening the port is what attaches the driver; if that fails the connect must fail too.
	return serio_open(serio, drv) ? -EIO : 0;
}
void rec_disconnect(struct serio *serio)
{
	// Logged before the close, which detaches serio->drv.
	calls.push_back(std::string("disconnect ") + serio->drv->driver.name);
	serio_close(serio);
}
int rec_reconnect(struct serio *)
{
	calls.push_back("reconnect");
	// A nonzero result makes the bus drop the driver and search again.
	return reconnect_result;
}
irqreturn_t rec_interrupt(struct serio *, unsigned char data, unsigned int)
{
	received.push_back(data);
	return IRQ_HANDLED;
}

const struct serio_device_id rs232_ids[] = {{SERIO_RS232, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {0, 0, 0, 0}};
const struct serio_device_id kbd_ids[] = {{SERIO_8042_XL, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {0, 0, 0, 0}};

// Returned by value, which works because nothing is registered yet. Once serio_register_driver has
// linked the caller's copy, it must neither move nor go out of scope before
// serio_unregister_driver.
struct serio_driver make_driver(const char *name, const struct serio_device_id *ids, bool manual)
{
	struct serio_driver drv{};
	drv.description = name;
	drv.id_table = ids;
	drv.manual_bind = manual;
	drv.interrupt = rec_interrupt;
	drv.connect = rec_connect;
	drv.reconnect = rec_reconnect;
	drv.disconnect = rec_disconnect;
	drv.driver.name = name;
	return drv;
}

unsigned starts, stops;
int port_start(struct serio *)
{
	starts++;
	return 0;
}
void port_stop(struct serio *) { stops++; }

// The port comes from the heap because the bus frees it after unregistering; a test must not touch
// it from then on. Zeroed memory leaves manual_bind off and the unused callbacks null.
struct serio *make_port(u8 type, struct serio *parent = nullptr)
{
	auto *serio = (struct serio *)kzalloc(sizeof(struct serio), GFP_KERNEL);
	std::strcpy(serio->name, "Test port");
	std::strcpy(serio->phys, "test/serio0");
	serio->id.type = type;
	serio->start = port_start;
	serio->stop = port_stop;
	serio->parent = parent;
	return serio;
}

void run_kseriod()
{
	// The count is far above the number of events the tests queue; passes on an empty queue do
	// nothing.
	for (int i = 0; i < 64; i++)
		serio_handle_event();
}

// The table ends at a null name. An unknown name gives null, which store() and show() would
// dereference.
struct device_attribute *port_attr(const char *name)
{
	for (struct device_attribute *a = serio_bus.dev_attrs; a->attr.name; a++)
		if (!std::strcmp(a->attr.name, name))
			return a;
	return nullptr;
}

// Calls the attribute directly, as sysfs would for a write without a trailing newline. The result
// is the number of bytes taken or a negative error.
ssize_t store(struct serio *serio, const char *attr, const char *text)
{
	return port_attr(attr)->store(&serio->dev, port_attr(attr), text, std::strlen(text));
}

std::string show(struct serio *serio, const char *attr)
{
	char buf[4096] = "";
	ssize_t n = port_attr(attr)->show(&serio->dev, port_attr(attr), buf);
	return n < 0 ? std::to_string(n) : std::string(buf, n);
}

std::string driver_show(struct serio_driver *drv, const char *attr)
{
	for (struct driver_attribute *a = serio_bus.drv_attrs; a->attr.name; a++) {
		if (!std::strcmp(a->attr.name, attr)) {
			char buf[4096] = "";
			return std::string(buf, a->show(&drv->driver, buf));
		}
	}
	return "?";
}

using calls_t = std::vector<std::string>;

class SerioBus : public ::testing::Test {
protected:
	void SetUp() override
	{
		// serio_init registers the bus, which can happen once per process, so later tests skip it.
		static bool booted;
		if (!booted) {
			booted = true;
			ASSERT_EQ(serio_init(), 0);
		}
		calls.clear();
		received.clear();
		reconnect_result = 0;
		starts = stops = 0;
		fake_printk_clear();
	}
	// Drains what the test left queued, so that it cannot reach the next test's counters.
	void TearDown() override { run_kseriod(); }
};

TEST(SerioMatch, table)
{
	// The fields are type, extra, id and proto, and SERIO_ANY fits whatever the port has.
	struct serio_device_id any_aux[] = {{SERIO_8042, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {0, 0, 0, 0}};
	struct serio_device_id exact[] = {{SERIO_RS232, 0x00, 0x00, 0x3a}, {0, 0, 0, 0}};
	// type 0 with a proto is a real entry, not the end
	struct serio_device_id type0[] = {{0, SERIO_ANY, SERIO_ANY, 0x05}, {0, 0, 0, 0}};
	// The zero entry ends the table, so the wildcard behind it is not reached.
	struct serio_device_id empty[] = {{0, 0, 0, 0}, {SERIO_ANY, SERIO_ANY, SERIO_ANY, SERIO_ANY}};
	struct {
		struct serio_device_id *ids;
		struct serio_device_id port;
		bool port_manual, drv_manual;
		int match;
	} cases[] = {
		{any_aux, {SERIO_8042, 1, 2, 3}, false, false, 1},
		{any_aux, {SERIO_8042_XL, 0, 0, 0}, false, false, 0},
		{any_aux, {SERIO_8042, 0, 0, 0}, true, false, 0},
		{any_aux, {SERIO_8042, 0, 0, 0}, false, true, 0},
		{exact, {SERIO_RS232, 0, 0, 0x3a}, false, false, 1},
		{exact, {SERIO_RS232, 0, 1, 0x3a}, false, false, 0},
		{exact, {SERIO_RS232, 1, 0, 0x3a}, false, false, 0},
		{type0, {0, 7, 7, 0x05}, false, false, 1},
		{type0, {0, 7, 7, 0x06}, false, false, 0},
		{empty, {SERIO_8042, 0, 0, 0}, false, false, 0},
	};
	for (auto &c : cases) {
		struct serio port{};
		port.id = c.port;
		port.manual_bind = c.port_manual;
		struct serio_driver drv = make_driver("m", c.ids, c.drv_manual);
		// match is called on its own, with neither side registered. A manual flag on the port or
		// the driver makes it 0 even when the IDs fit.
		EXPECT_EQ(serio_bus.match(&port.dev, &drv.driver), c.match)
			<< "port type " << (int)c.port.type << " proto " << (int)c.port.proto;
	}
}

TEST_F(SerioBus, port_appears_binds_and_goes_through_kseriod)
{
	struct serio_driver drv = make_driver("rec_rs232", rs232_ids, false);
	ASSERT_EQ(serio_register_driver(&drv), 0);
	struct serio *port = make_port(SERIO_RS232);
	port->id.proto = 0x3a;
	serio_register_port(port);
	EXPECT_FALSE(port->registered); // queued only
	EXPECT_EQ(starts, 0u);
	run_kseriod();
	ASSERT_TRUE(port->registered);
	EXPECT_EQ(starts, 1u);
	EXPECT_EQ(calls, calls_t({"connect rec_rs232"}));
	EXPECT_EQ(port->dev.driver, &drv.driver);
	EXPECT_EQ(serio_interrupt(port, 0x42, 0), IRQ_HANDLED);
	EXPECT_EQ(received, std::vector<unsigned char>({0x42}));

	EXPECT_EQ(show(port, "description"), "Test port\n");
	// Type 0x02, proto 0x3a, id and extra 0, each as two upper-case hex digits.
	EXPECT_EQ(show(port, "modalias"), "serio:ty02pr3Aid00ex00\n");
	EXPECT_EQ(show(port, "bind_mode"), "auto\n");
	EXPECT_EQ(driver_show(&drv, "description"), "rec_rs232\n");
	EXPECT_EQ(std::strncmp(dev_name(&port->dev), "serio", 5), 0);

	serio_unregister_port(port);
	EXPECT_EQ(calls, calls_t({"connect rec_rs232", "disconnect rec_rs232"}));
	EXPECT_EQ(stops, 1u);
	serio_unregister_driver(&drv);
}

TEST_F(SerioBus, byte_on_unbound_port_queues_one_rescan_without_flags)
{
	struct serio_driver drv = make_driver("rec_late", kbd_ids, true);
	ASSERT_EQ(serio_register_driver(&drv), 0);
	struct serio *port = make_port(SERIO_8042_XL);
	serio_register_port(port);
	run_kseriod();
	EXPECT_TRUE(calls.empty()); // a manual driver is not tried
	// The driver would fit now, but changing the flag starts no search; the port stays unbound
	// until something asks for a rescan.
	drv.manual_bind = false;

	// A byte with an error flag is neither handled nor taken as a sign of a device.
	EXPECT_EQ(serio_interrupt(port, 0xaa, SERIO_TIMEOUT), IRQ_NONE);
	EXPECT_EQ(serio_interrupt(port, 0xaa, SERIO_PARITY), IRQ_NONE);
	run_kseriod();
	EXPECT_TRUE(calls.empty());

	EXPECT_EQ(serio_interrupt(port, 0xaa, 0), IRQ_HANDLED);
	EXPECT_EQ(serio_interrupt(port, 0xab, 0), IRQ_HANDLED);
	run_kseriod();
	// One connect for two bytes: a second rescan would have added a disconnect and another
	// connect. The bytes themselves are lost, since no driver was bound when they came.
	EXPECT_EQ(calls, calls_t({"connect rec_late"}));
	EXPECT_TRUE(received.empty());

	serio_unregister_port(port);
	serio_unregister_driver(&drv);
}

TEST_F(SerioBus, queued_events_merge_only_behind_the_same_kind)
{
	struct serio_driver drv = make_driver("rec_order", rs232_ids, false);
	ASSERT_EQ(serio_register_driver(&drv), 0);
	struct serio *port = make_port(SERIO_RS232);
	serio_register_port(port);
	run_kseriod();
	ASSERT_EQ(calls, calls_t({"connect rec_order"}));

	calls.clear();
	serio_rescan(port);
	serio_rescan(port);
	run_kseriod();
	// Two equal events in a row became one, hence one disconnect and one connect.
	EXPECT_EQ(calls, calls_t({"disconnect rec_order", "connect rec_order"}));

	calls.clear();
	serio_rescan(port);
	ASSERT_EQ(serio_queue_event(port, nullptr, SERIO_RECONNECT_PORT), 0);
	// The newest queued event is now a reconnect, so this rescan is kept; merging it with the
	// first would lose the order.
	serio_rescan(port);
	run_kseriod();
	EXPECT_EQ(calls, calls_t({"disconnect rec_order", "connect rec_order", "reconnect", "disconnect rec_order",
				  "connect rec_order"}));

	// A failed reconnect is replaced by a fresh driver search.
	calls.clear();
	reconnect_result = -1;
	serio_reconnect(port);
	run_kseriod();
	EXPECT_EQ(calls, calls_t({"reconnect", "disconnect rec_order", "connect rec_order"}));

	serio_unregister_port(port);
	serio_unregister_driver(&drv);
}

TEST_F(SerioBus, drvctl_and_bind_mode)
{
	struct serio_driver manual = make_driver("rec_manual", rs232_ids, true);
	struct serio_driver other = make_driver("rec_kbd", kbd_ids, true);
	ASSERT_EQ(serio_register_driver(&manual), 0);
	ASSERT_EQ(serio_register_driver(&other), 0);
	EXPECT_EQ(driver_show(&manual, "bind_mode"), "manual\n");
	struct serio *port = make_port(SERIO_RS232);
	serio_register_port(port);
	run_kseriod();
	EXPECT_TRUE(calls.empty());

	// A driver registered as manual binds only through "drvctl".
	EXPECT_EQ(store(port, "drvctl", "rec_manual"), 10);
	// Checked without a kseriod pass, since drvctl acts before the write returns. The 10 above is
	// the length of the name.
	EXPECT_EQ(calls, calls_t({"connect rec_manual"}));
	EXPECT_EQ(port->dev.driver, &manual.driver);
	EXPECT_EQ(driver_show(&manual, "bind_mode"), "manual\n");

	// "rescan" with a newline is no command and no driver.
	EXPECT_EQ(store(port, "drvctl", "rescan\n"), -EINVAL);
	// An unknown name must leave the present driver bound, hence still one call.
	EXPECT_EQ(store(port, "drvctl", "nosuchdriver"), -EINVAL);
	EXPECT_EQ(calls.size(), 1u);
	// A prefix selects the command; rescan finds no automatic driver.
	EXPECT_EQ(store(port, "drvctl", "res"), 3);
	EXPECT_EQ(calls, calls_t({"connect rec_manual", "disconnect rec_manual"}));
	EXPECT_EQ(port->dev.driver, nullptr);

	// A driver whose table does not fit leaves the port unbound.
	EXPECT_EQ(store(port, "drvctl", "rec_kbd"), 7);
	// The write still counts as taken, 7 bytes, though nothing was bound.
	EXPECT_EQ(port->dev.driver, nullptr);
	EXPECT_EQ(calls.size(), 2u);

	EXPECT_EQ(store(port, "drvctl", "rec_manual"), 10);
	EXPECT_EQ(store(port, "drvctl", "none"), 4);
	EXPECT_EQ(port->dev.driver, nullptr);
	EXPECT_EQ(calls.back(), "disconnect rec_manual");

	struct device_attribute *bind = port_attr("bind_mode");
	EXPECT_EQ(bind->store(&port->dev, bind, "", 0), 0); // empty selects "manual"
	EXPECT_EQ(show(port, "bind_mode"), "manual\n");
	EXPECT_EQ(store(port, "bind_mode", "auto"), 4);
	EXPECT_EQ(show(port, "bind_mode"), "auto\n");
	// A word may be shorter than the mode's name but not longer, and a refused one leaves the mode
	// as it was.
	EXPECT_EQ(store(port, "bind_mode", "automatic"), -EINVAL);
	EXPECT_EQ(show(port, "bind_mode"), "auto\n");

	serio_unregister_port(port);
	serio_unregister_driver(&manual);
	serio_unregister_driver(&other);
}

TEST_F(SerioBus, child_still_queued_is_dropped_with_its_parent)
{
	struct serio *parent = make_port(SERIO_8042);
	serio_register_port(parent);
	run_kseriod();
	ASSERT_TRUE(parent->registered);
	struct serio *child = make_port(SERIO_8042, parent);
	serio_register_port(child);
	EXPECT_EQ(child->depth, 1u);
	serio_unregister_port(parent); // frees the child too
	// The child's queued register event has to be gone by now, or this pass would use freed
	// memory.
	run_kseriod();
	EXPECT_EQ(starts, 1u); // the child never started
	EXPECT_EQ(stops, 1u);
}

TEST_F(SerioBus, port_unregistered_before_kseriod_never_appears)
{
	struct serio *port = make_port(SERIO_RS232);
	serio_register_port(port);
	serio_unregister_port(port); // frees it; its register event goes too
	run_kseriod();
	EXPECT_EQ(starts, 0u);
	// stop runs although start never did, so a port's stop callback has to cope with that.
	EXPECT_EQ(stops, 1u);
}

TEST_F(SerioBus, pass_through_child_reconnects_and_goes_first)
{
	struct serio_driver drv = make_driver("rec_chain", rs232_ids, false);
	ASSERT_EQ(serio_register_driver(&drv), 0);
	struct serio *parent = make_port(SERIO_RS232);
	serio_register_port(parent);
	run_kseriod();
	struct serio *child = make_port(SERIO_RS232, parent);
	serio_register_port(child);
	run_kseriod();
	ASSERT_EQ(parent->child, child);
	EXPECT_EQ(child->dev.parent, &parent->dev);
	EXPECT_EQ(calls, calls_t({"connect rec_chain", "connect rec_chain"}));

	calls.clear();
	serio_reconnect(parent);
	run_kseriod();
	// One call for the parent and one for the child: a reconnect goes on down the chain.
	EXPECT_EQ(calls, calls_t({"reconnect", "reconnect"}));

	// A rescan of the parent takes the child down before the parent's driver.
	calls.clear();
	stops = 0;
	serio_rescan(parent);
	run_kseriod();
	// The parent alone is connected again. The child has been stopped and freed, so the test's
	// child pointer is stale from here.
	EXPECT_EQ(calls, calls_t({"disconnect rec_chain", "disconnect rec_chain", "connect rec_chain"}));
	EXPECT_EQ(stops, 1u);
	EXPECT_EQ(parent->child, nullptr);

	serio_unregister_port(parent);
	serio_unregister_driver(&drv);
}

TEST_F(SerioBus, unregistering_a_driver_hands_its_ports_on)
{
	struct serio_driver first = make_driver("rec_first", rs232_ids, false);
	ASSERT_EQ(serio_register_driver(&first), 0);
	struct serio *port = make_port(SERIO_RS232);
	serio_register_port(port);
	run_kseriod();
	struct serio_driver second = make_driver("rec_second", rs232_ids, false);
	ASSERT_EQ(serio_register_driver(&second), 0);
	run_kseriod();
	// A bound port is not offered to a driver that arrives later.
	EXPECT_EQ(calls, calls_t({"connect rec_first"}));

	serio_unregister_driver(&first);
	// The search for a successor runs inside serio_unregister_driver, without a kseriod pass.
	EXPECT_EQ(calls, calls_t({"connect rec_first", "disconnect rec_first", "connect rec_second"}));
	EXPECT_EQ(port->dev.driver, &second.driver);
	serio_unregister_port(port);
	serio_unregister_driver(&second);
}

TEST_F(SerioBus, queued_event_holds_its_module)
{
	static struct module owner;
	fake_module_refs_reset();
	struct serio *port = make_port(SERIO_RS232);
	serio_register_port(port);
	run_kseriod();

	fake_module_set_going(&owner, true);
	// An event holds a reference to its module while it is queued, so that the module cannot go
	// before the event is handled. If none can be had, nothing is queued.
	EXPECT_EQ(serio_queue_event(port, &owner, SERIO_RESCAN_PORT), -EINVAL);
	EXPECT_NE(std::strstr(fake_printk_log, "<4>serio: Can't get module reference, dropping event 0\n"), nullptr);

	fake_module_set_going(&owner, false);
	EXPECT_EQ(serio_queue_event(port, &owner, SERIO_RESCAN_PORT), 0);
	EXPECT_EQ(fake_module_refcount(&owner), 1);
	run_kseriod();
	// Handling the event gave the reference back; a leaked one would keep the module from
	// unloading.
	EXPECT_EQ(fake_module_refcount(&owner), 0);
	serio_unregister_port(port);
}

} // namespace
