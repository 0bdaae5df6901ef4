// Registration and matching of devices and handlers, device names, handle
// open counts and the device's open and close, grabs and injected events,
// flush, the handlers' minor blocks and the open of major 13.
#include "input_fixture.h"
#include <cstring>
#include "fake_crypto_deps.h"
#include "fake_module.h"
#include <orvane/cdev.h>
#include <orvane/fs.h>
#include <orvane/module.h>
#include <orvane/sched.h>

namespace {

// Shared by the device callbacks below and reset in SetUp. open_result is what dev_open answers,
// so a test can make a device refuse to open.
int opens, closes, open_result, flushes;
struct file *flushed_file;
int dev_open(struct input_dev *) { opens++; return open_result; }
void dev_close(struct input_dev *) { closes++; }
int dev_flush(struct input_dev *, struct file *file)
{
	flushes++;
	flushed_file = file;
	// Neither 0 nor an error code, so a test can see that the core passes the device's own result
	// back.
	return 7;
}

// Gives each test its devices and handlers and takes them down again. Whatever is in the two lists
// must be registered, or at least fit to be unregistered, when the test ends.
struct InputCore : ::testing::Test {
	std::vector<struct input_dev *> devs;
	std::vector<rec_handler *> handlers;

	void SetUp() override
	{
		input_test_boot();
		opens = closes = open_result = flushes = 0;
		flushed_file = nullptr;
		fake_printk_clear();
	}
	void TearDown() override
	{
		// Devices go first, while their handlers still exist to be disconnected. A handler is
		// deleted only after it is unregistered, since the core refers to it until then.
		for (auto *d : devs)
			input_unregister_device(d);
		for (auto *h : handlers) {
			input_unregister_handler(&h->handler);
			delete h;
		}
	}
	rec_handler *handler(const char *name)
	{
		auto *h = new rec_handler(name);
		// Listed before registration, so TearDown deletes it even when registering fails.
		handlers.push_back(h);
		EXPECT_EQ(input_register_handler(&h->handler), 0);
		return h;
	}
	// Key 30 is set on each device made here, and the matching and event tests rely on it. The
	// callbacks are in place before registration because a handler already present may connect and
	// open the device during that call.
	struct input_dev *dev(const char *name, std::initializer_list<u32> types = {EV_KEY})
	{
		struct input_dev *d = make_dev(name, types);
		input_set_bit(30, d->keybit);
		d->open = dev_open;
		d->close = dev_close;
		EXPECT_EQ(input_register_device(d), 0);
		devs.push_back(d);
		return d;
	}
	// Reads the number behind the prefix: "input12" gives 12.
	static int number(struct input_dev *d) { return atoi(dev_name(&d->dev) + strlen("input")); }
};

TEST_F(InputCore, NamesCountUpAndAFailedRegistrationUsesItsNumber)
{
	struct input_dev *a = dev("a");
	int n = number(a);
	EXPECT_EQ(strncmp(dev_name(&a->dev), "input", 5), 0);
	EXPECT_NE(strstr(fake_printk_log, "<6>input: a as "), nullptr) << fake_printk_log;

	// Interrupted while waiting for the core's lock: the device is taken
	// out of the model again, and its number is gone.
	struct input_dev *b = make_dev("b", {EV_KEY});
	// Holding the lock makes the registration wait, and the pending signal breaks that wait off at
	// once. Without the signal the test would block on its own lock.
	mutex_lock(&input_mutex);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	EXPECT_EQ(input_register_device(b), -EINTR);
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	mutex_unlock(&input_mutex);
	EXPECT_FALSE(device_is_registered(&b->dev));
	// A device whose registration failed still belongs to the caller, so b is freed here and never
	// enters devs.
	input_free_device(b);

	struct input_dev *c = dev(nullptr);
	// a has number n, the failed b used up n + 1, so c gets n + 2.
	EXPECT_EQ(number(c), n + 2);
	EXPECT_NE(strstr(fake_printk_log, "input: Unspecified device as "), nullptr);
	EXPECT_TRUE(input_test_bit(EV_SYN, c->evbit));
}

TEST_F(InputCore, TablesMatchOnSelectedIdsAndCapabilitySubsets)
{
	struct input_dev *kbd = dev("kbd");
	// Built by hand because dev() registers at once, and the ids and bits must be set before that.
	// Unlike kbd it has no key 30, which the last two cases depend on.
	struct input_dev *mouse = make_dev("mouse", {EV_KEY, EV_REL});
	mouse->id.bustype = 3;
	mouse->id.vendor = 0x46d;
	input_set_bit(0x110, mouse->keybit);
	input_set_bit(0, mouse->relbit);
	ASSERT_EQ(input_register_device(mouse), 0);
	devs.push_back(mouse);

	struct match_case {
		const char *what;
		struct input_device_id id;
		bool kbd, mouse;
	};
	std::vector<match_case> cases;
	{
		match_case c{"relative axes", {}, false, true};
		input_set_bit(EV_REL, c.id.evbit);
		input_set_bit(0, c.id.relbit);
		cases.push_back(c);
	}
	{
		match_case c{"bus 3 and vendor 0x46d", {}, false, true};
		c.id.flags = INPUT_DEVICE_ID_MATCH_BUS | INPUT_DEVICE_ID_MATCH_VENDOR;
		c.id.bustype = 3;
		c.id.vendor = 0x46d;
		cases.push_back(c);
	}
	{
		match_case c{"wrong product", {}, false, false};
		// Each field selected by a flag has to agree: the bus fits the mouse, but the product does
		// not.
		c.id.flags = INPUT_DEVICE_ID_MATCH_BUS | INPUT_DEVICE_ID_MATCH_PRODUCT;
		c.id.bustype = 3;
		c.id.product = 9;
		cases.push_back(c);
	}
	{
		// Bitmaps count whatever the flags say.
		match_case c{"bus 3 and key 30", {}, false, false};
		// Neither device fits both conditions: the mouse is on bus 3 but has no key 30, kbd has
		// the key but is not on that bus.
		c.id.flags = INPUT_DEVICE_ID_MATCH_BUS;
		c.id.bustype = 3;
		input_set_bit(30, c.id.keybit);
		cases.push_back(c);
	}
	{
		match_case c{"key 30", {}, true, false};
		input_set_bit(30, c.id.keybit);
		cases.push_back(c);
	}
	for (auto &c : cases) {
		// The "key 30" and "relative axes" entries have no flags set, so a non-zero driver_info is
		// what keeps them from being read as the terminating entry.
		c.id.driver_info = 1; // not the table's end
		rec_handler *h = handler(c.what);
		// Re-register with this table: connect runs at registration.
		input_unregister_handler(&h->handler);
		h->ids[0] = c.id;
		ASSERT_EQ(input_register_handler(&h->handler), 0);
		EXPECT_EQ(h->handle_of(kbd) != nullptr, c.kbd) << c.what;
		EXPECT_EQ(h->handle_of(mouse) != nullptr, c.mouse) << c.what;
	}
}

TEST_F(InputCore, BlacklistAndConnectErrors)
{
	struct input_dev *a = dev("a");
	struct input_dev *b = dev("b", {EV_KEY, EV_LED});
	// Not made with handler(), which registers at once and would connect b before the blacklist is
	// in place.
	rec_handler *h = new rec_handler("picky");
	handlers.push_back(h);
	struct input_device_id black[2] = {};
	input_set_bit(EV_LED, black[0].evbit);
	black[0].driver_info = 1;
	h->handler.blacklist = black;
	ASSERT_EQ(input_register_handler(&h->handler), 0);
	EXPECT_NE(h->handle_of(a), nullptr);
	EXPECT_EQ(h->handle_of(b), nullptr);

	// A refusal is silent; another error is logged and the device stays.
	rec_handler *no = new rec_handler("no");
	handlers.push_back(no);
	no->connect_result = -ENODEV;
	fake_printk_clear();
	ASSERT_EQ(input_register_handler(&no->handler), 0);
	EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
	rec_handler *bad = new rec_handler("bad");
	handlers.push_back(bad);
	bad->connect_result = -ENOMEM;
	// A failed connect does not fail the registration: the handler stays registered, without a
	// handle for that device.
	ASSERT_EQ(input_register_handler(&bad->handler), 0);
	char want[128];
	snprintf(want, sizeof(want), "<3>input: failed to attach handler bad to device %s, error: -12\n",
		 dev_name(&a->dev));
	EXPECT_NE(strstr(fake_printk_log, want), nullptr) << fake_printk_log;
	EXPECT_TRUE(device_is_registered(&a->dev));
}

TEST_F(InputCore, OpenCountsCallTheDeviceOnFirstAndLast)
{
	rec_handler *h1 = handler("one");
	rec_handler *h2 = handler("two");
	// The handles have to start closed, so that the opens counted below are the test's own.
	h1->open_on_connect = h2->open_on_connect = false;
	input_unregister_handler(&h1->handler);
	input_unregister_handler(&h2->handler);
	ASSERT_EQ(input_register_handler(&h1->handler), 0);
	ASSERT_EQ(input_register_handler(&h2->handler), 0);
	struct input_dev *d = dev("d");
	struct input_handle *a = &h1->handle_of(d)->handle, *b = &h2->handle_of(d)->handle;

	// Closed handles get nothing.
	input_event(d, EV_KEY, 30, 1);
	EXPECT_TRUE(h1->handle_of(d)->events.empty());
	// Lets the key up again, so the device is left with no key held down.
	input_event(d, EV_KEY, 30, 0);

	ASSERT_EQ(input_open_device(a), 0);
	ASSERT_EQ(input_open_device(b), 0);
	// Two opened handles but one call of the device's open. In the same way, the device's close
	// runs only when the second handle closes and users falls from 1 to 0.
	EXPECT_EQ(opens, 1);
	EXPECT_EQ(d->users, 2u);
	input_close_device(a);
	EXPECT_EQ(closes, 0);
	input_close_device(b);
	EXPECT_EQ(closes, 1);
	EXPECT_EQ(d->users, 0u);

	// A failing open leaves both counts as they were.
	open_result = -EIO;
	EXPECT_EQ(input_open_device(a), -EIO);
	EXPECT_EQ(d->users, 0u);
	EXPECT_EQ(a->open, 0);
	open_result = 0;

	// A device on its way out refuses new opens even though its own open would now succeed. The
	// mark is taken back because the device is still in use below.
	d->going_away = true;
	EXPECT_EQ(input_open_device(a), -ENODEV);
	d->going_away = false;

	d->flush = dev_flush;
	struct file f = {};
	EXPECT_EQ(input_flush_device(a, &f), 7);
	EXPECT_EQ(flushed_file, &f);
}

TEST_F(InputCore, AGrabTakesEveryEventUntilReleased)
{
	rec_handler *h1 = handler("one");
	rec_handler *h2 = handler("two");
	struct input_dev *d = dev("d", {EV_KEY, EV_REL});
	input_set_bit(0, d->relbit);
	rec_handle *a = h1->handle_of(d), *b = h2->handle_of(d);
	// Forgets any starts counted while connecting, so the ones checked below come from the release
	// alone.
	a->starts = b->starts = 0;

	ASSERT_EQ(input_grab_device(&a->handle), 0);
	EXPECT_EQ(input_grab_device(&b->handle), -EBUSY);
	input_event(d, EV_REL, 0, 1);
	input_inject_event(&b->handle, EV_REL, 0, 2); // not the grabber: dropped
	input_inject_event(&a->handle, EV_REL, 0, 3);
	// Type 2 is EV_REL. Values 1 and 3 arrive; 2 is missing because it was injected through the
	// handle that does not hold the grab.
	EXPECT_EQ(a->events, (std::vector<ev>{{2, 0, 1}, {2, 0, 3}}));
	EXPECT_TRUE(b->events.empty());

	input_release_device(&b->handle); // not the grabber: nothing changes
	EXPECT_EQ(d->grab, &a->handle);
	input_release_device(&a->handle);
	EXPECT_EQ(d->grab, nullptr);
	// Both handles are started once when the grab ends, the former grabber included.
	EXPECT_EQ(a->starts, 1);
	EXPECT_EQ(b->starts, 1);
	input_inject_event(&b->handle, EV_REL, 0, 4);
	EXPECT_EQ(b->events, (std::vector<ev>{{2, 0, 4}}));

	// Closing the grabbing handle lets go of the grab too.
	ASSERT_EQ(input_grab_device(&b->handle), 0);
	input_close_device(&b->handle);
	EXPECT_EQ(d->grab, nullptr);
	// Takes back the open that the close above gave up, so the handle is left as it was before.
	ASSERT_EQ(input_open_device(&b->handle), 0);
}

TEST_F(InputCore, SetCapability)
{
	struct input_dev *d = input_allocate_device();
	input_set_capability(d, EV_PWR, 5);
	EXPECT_EQ(d->evbit[0], 1u << EV_PWR);
	// 767 is the highest key code, so this covers the last bit of the bitmap.
	input_set_capability(d, EV_KEY, 767);
	EXPECT_TRUE(input_test_bit(767, d->keybit));
	EXPECT_TRUE(input_test_bit(EV_KEY, d->evbit));
	input_set_capability(d, EV_FF, 0x50);
	EXPECT_TRUE(input_test_bit(0x50, d->ffbit));
	u32 before = d->evbit[0];
	unsigned traces = fake_dump_stack_count;
	// EV_REP is an event type, but not one this function has a bitmap for. It logs the error with
	// a stack trace and leaves the type bits alone.
	input_set_capability(d, EV_REP, 1);
	EXPECT_STREQ(fake_printk_last, "<3>input_set_capability: unknown type 20 (code 1)\n");
	EXPECT_EQ(fake_dump_stack_count, traces + 1);
	EXPECT_EQ(d->evbit[0], before);
	// A code past its bitmap changes nothing either.
	input_set_capability(d, EV_LED, 16);
	EXPECT_EQ(d->ledbit[0], 0u);
	EXPECT_EQ(d->evbit[0], before);
	input_free_device(d);
	input_free_device(nullptr);
}

// --- Handler slots and the open of major 13 ---

int node_opens, node_open_result;
int node_open(struct inode *, struct file *)
{
	node_opens++;
	return node_open_result;
}
struct module node_module;
const struct file_operations node_fops = {.owner = &node_module, .open = node_open};
const struct file_operations no_open_fops = {.owner = nullptr};

// Opens a character device node of the input major without a file system: it fills in just the
// inode and file fields needed here and goes through def_chr_fops like a real open.
struct chr_open {
	struct inode *inode = new struct inode();
	struct file file = {};
	explicit chr_open(u32 minor)
	{
		inode->i_rdev = MKDEV(INPUT_MAJOR, minor);
		INIT_LIST_HEAD(&inode->i_devices);
		file.f_op = &def_chr_fops;
	}
	int open() { return def_chr_fops.open(inode, &file); }
	~chr_open()
	{
		// An opened inode is linked to its character device. It has to be unlinked before it is
		// deleted, or the device would keep a pointer to freed memory.
		if (inode->i_cdev)
			cdev_unbind_inode(inode);
		delete inode;
	}
};

TEST_F(InputCore, HandlersOwnMinorBlocks)
{
	fake_module_reset();
	rec_handler *a = new rec_handler("nodes");
	handlers.push_back(a);
	a->handler.fops = &node_fops;
	a->handler.minor = 64;
	ASSERT_EQ(input_register_handler(&a->handler), 0);
	// Lives on the stack and is not in handlers, so the test has to unregister it itself once a
	// registration succeeds.
	rec_handler b("clash");
	b.handler.fops = &node_fops;
	// Minors are handed out in blocks of 32. 64 and 70 both fall in block 2 (64 to 95), so the
	// slot is taken; 256 lies past the last block.
	b.handler.minor = 70;
	EXPECT_EQ(input_register_handler(&b.handler), -EBUSY);
	b.handler.minor = 256;
	EXPECT_EQ(input_register_handler(&b.handler), -EINVAL);

	node_opens = node_open_result = 0;
	{
		chr_open o(65);
		EXPECT_EQ(o.open(), 0);
		EXPECT_EQ(o.file.f_op, &node_fops);
		EXPECT_EQ(node_opens, 1);
		// Success leaves the file holding one reference on the module, and nothing here gives it
		// back. That is why the count after the failed open below is 1 and not 0.
		EXPECT_EQ(fake_module_refcount(&node_module), 1);
	}
	{
		node_open_result = -EPERM;
		chr_open o(66);
		EXPECT_EQ(o.open(), -EPERM);
		EXPECT_NE(o.file.f_op, &node_fops);
		EXPECT_EQ(fake_module_refcount(&node_module), 1); // the failed open kept none
	}
	{
		chr_open o(0); // no handler in block 0
		EXPECT_EQ(o.open(), -ENODEV);
	}
	{
		// A module that is being removed gives out no new references, so the open fails before
		// node_open is reached.
		fake_module_set_going(&node_module, true);
		chr_open o(67);
		EXPECT_EQ(o.open(), -ENODEV);
		fake_module_set_going(&node_module, false);
	}
	rec_handler c("no-open");
	c.handler.fops = &no_open_fops;
	c.handler.minor = 96;
	ASSERT_EQ(input_register_handler(&c.handler), 0);
	{
		chr_open o(96);
		// The handler exists and block 3 is its own, but file operations without an open make the
		// node count as absent.
		EXPECT_EQ(o.open(), -ENODEV);
	}
	std::string text = proc_input_read("handlers");
	EXPECT_NE(text.find("Name=nodes Minor=64\n"), std::string::npos) << text;
	EXPECT_NE(text.find("Name=no-open Minor=96\n"), std::string::npos) << text;
	input_unregister_handler(&c.handler);

	// The slot is free again once its handler goes.
	input_unregister_handler(&a->handler);
	// a was the last handler added, so this takes out the right entry. Left in the list, it would
	// be unregistered and deleted a second time in TearDown.
	handlers.pop_back();
	delete a;
	// The same minor that was refused as busy above.
	b.handler.minor = 70;
	EXPECT_EQ(input_register_handler(&b.handler), 0);
	input_unregister_handler(&b.handler);
}

} // namespace
