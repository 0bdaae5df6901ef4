// What a device shows of itself: /proc/bus/input/devices and its poll,
// the sysfs attributes, the alias and the uevent variables.
#include "input_fixture.h"
#include <cstring>
#include "fake_crypto_deps.h"
#include <orvane/fs.h>
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>
#include <orvane/poll.h>

namespace {

// Compares the text a device publishes about itself with exact strings: its block in the proc
// listing, its sysfs attributes, its module alias and its uevent variables. SetUp registers a
// handler and then one key device with a fixed name, location, id and two key bits, and most
// expected strings follow from those values. The sysfs path is read from the kobject, since it is
// not fixed. Another test checks that polling the proc file reports device changes.
struct InputInfo : ::testing::Test {
	rec_handler rec{"rec"};
	struct input_dev *keys = nullptr;
	void SetUp() override
	{
		input_test_boot();
		ASSERT_EQ(input_register_handler(&rec.handler), 0);
		keys = make_dev("Orvane Test Keys", {EV_KEY});
		keys->phys = "test/keys0";
		// In order bus, vendor, product and version, printed as 0011, 0001, 0001 and 0000.
		keys->id = {0x11, 1, 1, 0};
		// Bitmaps print as 32-bit hex words, highest first, without leading zero words. Bit 30
		// gives 40000000 in the lowest word; 0x110 is 272 = 8 * 32 + 16, so it gives 10000 in the
		// ninth, with seven zero words between.
		input_set_bit(30, keys->keybit);
		input_set_bit(0x110, keys->keybit);
		ASSERT_EQ(input_register_device(keys), 0);
	}
	void TearDown() override
	{
		if (keys)
			input_unregister_device(keys);
		input_unregister_handler(&rec.handler);
	}
	static std::string sysfs_path(struct input_dev *d)
	{
		// The path is allocated for the caller and must be freed; a failed lookup becomes an empty
		// string.
		char *p = kobject_get_path(&d->dev.kobj, GFP_KERNEL);
		std::string s = p ? p : "";
		kfree(p);
		return s;
	}
};

TEST_F(InputInfo, ProcDevicesBlock)
{
	std::string want = "I: Bus=0011 Vendor=0001 Product=0001 Version=0000\n"
			   "N: Name=\"Orvane Test Keys\"\n"
			   "P: Phys=test/keys0\n"
			   "S: Sysfs=" + sysfs_path(keys) + "\n"
			   "U: Uniq=\n"
			   "H: Handlers=rec \n"
			   "B: EV=3\n"
			   "B: KEY=10000 0 0 0 0 0 0 0 40000000\n"
			   "\n";
	std::string text = proc_input_read("devices");
	// Searches for the block instead of comparing the whole text, so other devices may be listed
	// too.
	EXPECT_NE(text.find(want), std::string::npos) << text;

	// No name, no phys, and a device without keys prints no KEY line.
	struct input_dev *anon = make_dev(nullptr, {EV_REL, EV_LED});
	// EV=20005 is bits 0, 2 and 17: sync, relative and LED. The LED line appears with 0 because
	// the type is on though no LED is set.
	input_set_bit(1, anon->relbit);
	ASSERT_EQ(input_register_device(anon), 0);
	text = proc_input_read("devices");
	std::string block = "N: Name=\"\"\nP: Phys=\nS: Sysfs=" + sysfs_path(anon) +
			    "\nU: Uniq=\nH: Handlers=rec \nB: EV=20005\nB: REL=2\nB: LED=0\n\n";
	EXPECT_NE(text.find(block), std::string::npos) << text;
	input_unregister_device(anon);
}

TEST_F(InputInfo, DevicesPollReportsEachChangeOncePerFile)
{
	const struct file_operations *fops = nullptr;
	for (auto &e : fake_proc_entries)
		if (e.name == "devices")
			fops = e.fops;
	ASSERT_NE(fops, nullptr);
	struct file f = {};
	ASSERT_EQ(fops->open(nullptr, &f), 0);
	EXPECT_EQ(fops->poll(&f, nullptr), (unsigned)(POLLIN | POLLRDNORM)); // the boot's changes
	// The poll itself uses up the change; no read is needed in between.
	EXPECT_EQ(fops->poll(&f, nullptr), 0u);
	struct input_dev *d = make_dev("p", {EV_KEY});
	ASSERT_EQ(input_register_device(d), 0);
	EXPECT_EQ(fops->poll(&f, nullptr), (unsigned)(POLLIN | POLLRDNORM));
	EXPECT_EQ(fops->poll(&f, nullptr), 0u);
	input_unregister_device(d);
	EXPECT_EQ(fops->poll(&f, nullptr), (unsigned)(POLLIN | POLLRDNORM));
	fops->release(nullptr, &f);
}

TEST_F(InputInfo, SysfsAttributes)
{
	// An empty group means the device's own directory. An unset uniq still gives a newline, and a
	// capability the device lacks reads 0.
	struct attr_case {
		const char *group, *name, *text;
	} cases[] = {
		{"", "name", "Orvane Test Keys\n"},
		{"", "phys", "test/keys0\n"},
		{"", "uniq", "\n"},
		{"", "modalias", "input:b0011v0001p0001e0000-e0,1,k110,ramlsfw\n"},
		{"id", "bustype", "0011\n"},
		{"id", "vendor", "0001\n"},
		{"id", "version", "0000\n"},
		{"capabilities", "ev", "3\n"},
		{"capabilities", "key", "10000 0 0 0 0 0 0 0 40000000\n"},
		{"capabilities", "rel", "0\n"},
		{"capabilities", "ff", "0\n"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dev_attr_text(keys, c.group, c.name), c.text) << c.group << "/" << c.name;
}

TEST_F(InputInfo, AliasLeavesOutOrdinaryKeysAndTheTopCodes)
{
	struct input_dev *d = input_allocate_device();
	d->id = {0x11, 1, 1, 0};
	// This device skips make_dev and registration, so the sync bit is set by hand to get e0 in the
	// alias.
	input_set_bit(EV_SYN, d->evbit);
	input_set_bit(EV_KEY, d->evbit);
	input_set_bit(30, d->keybit);
	char buf[256];
	input_print_modalias(buf, sizeof(buf), d);
	EXPECT_STREQ(buf, "input:b0011v0001p0001e0000-e0,1,kramlsfw");
	// The top code of each kind is not listed; the others are, in hex.
	input_set_bit(KEY_MAX, d->keybit);
	// 766 is 2FE in hex and sits just below KEY_MAX, so it is the highest key that can be listed.
	input_set_bit(766, d->keybit);
	input_set_bit(REL_MAX, d->relbit);
	input_set_bit(10, d->relbit);
	input_set_bit(FF_MAX, d->ffbit);
	input_set_bit(0x50, d->ffbit);
	input_print_modalias(buf, sizeof(buf), d);
	EXPECT_STREQ(buf, "input:b0011v0001p0001e0000-e0,1,k2FE,rA,amlsf50,w");
	// A short buffer is cut, and the full length is still reported.
	int n = input_print_modalias(buf, 10, d);
	EXPECT_EQ(n, (int)strlen("input:b0011v0001p0001e0000-e0,1,k2FE,rA,amlsf50,w"));
	EXPECT_STREQ(buf, "input:b00");
	input_free_device(d);
}

TEST_F(InputInfo, UeventVariables)
{
	struct uevent_env *env = new uevent_env();
	ASSERT_EQ(input_dev_type.uevent(&keys->dev, env), 0);
	std::vector<std::string> vars(env->envp, env->envp + env->envp_idx);
	EXPECT_EQ(vars, (std::vector<std::string>{"PRODUCT=11/1/1/0", "NAME=\"Orvane Test Keys\"", "PHYS=\"test/keys0\"",
						 "EV=3", "KEY=10000 0 0 0 0 0 0 0 40000000",
						 "MODALIAS=input:b0011v0001p0001e0000-e0,1,k110,ramlsfw"}));

	// A buffer too full for the alias: -ENOMEM, and no variable half made.
	int used = env->buflen;
	// The alias is the last variable; the 1 counts its terminator.
	int alias = (int)strlen(env->envp[env->envp_idx - 1]) + 1;
	struct uevent_env *full = new uevent_env();
	// The five variables before the alias take used - alias bytes. Starting from here they end at
	// UEVENT_BUFFER_SIZE - 1, which leaves one byte, too little for the alias.
	full->buflen = UEVENT_BUFFER_SIZE - used + alias - 1;
	EXPECT_EQ(input_dev_type.uevent(&keys->dev, full), -ENOMEM);
	EXPECT_EQ(full->envp_idx, 5);
	EXPECT_EQ(full->buflen, UEVENT_BUFFER_SIZE - 1);
	delete full;
	delete env;
}

} // namespace
