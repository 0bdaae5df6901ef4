// The /proc/sys/dev/cdrom entries: the settings pushed to every drive and
// the "info" report.
#include "cdrom_env.h"
#include <cstring>
#include <memory>
#include <orvane/blkdev.h>
#include <orvane/sysctl.h>

namespace {

// Drives the settings entries through text reads and writes, and checks their effect on the
// drives' option bits, the log and the info report. The settings and the log outlive a single
// test, so every test starts with an empty log and ends with the defaults written back. The driver
// is handed pointers into the fake drives, so a test unregisters them before they go out of scope.
struct Settings : ::testing::Test {
	void SetUp() override
	{
		cdrom_env_boot();
		fake_printk_clear();
	}
	// EXPECT rather than ASSERT: one failed write must not skip the remaining ones.
	void TearDown() override
	{
		// Back to the boot defaults for the other programs' tests.
		EXPECT_EQ(sysctl_write_text("autoclose", "1"), 0);
		EXPECT_EQ(sysctl_write_text("autoeject", "0"), 0);
		EXPECT_EQ(sysctl_write_text("lock", "1"), 0);
		EXPECT_EQ(sysctl_write_text("check_media", "0"), 0);
		EXPECT_EQ(sysctl_write_text("debug", "0"), 0);
	}
};

TEST_F(Settings, entries_and_their_modes)
{
	fake_drive d{"sr0"};
	ASSERT_EQ(register_cdrom(&d.cdi), 0);
	struct {
		const char *name;
		u32 mode;
		const char *value;
	} entries[] = {
		{"info", 0444, nullptr}, {"autoclose", 0644, "1\n"}, {"autoeject", 0644, "0\n"},
		{"debug", 0644, "0\n"},  {"lock", 0644, "1\n"},      {"check_media", 0644, "0\n"},
	};
	for (const auto &e : entries) {
		struct sysctl_table *t = cdrom_sysctl_entry(e.name);
		ASSERT_TRUE(t) << e.name;
		EXPECT_EQ(t->mode, e.mode) << e.name;
		// A null value marks "info", whose text depends on the registered drives, so only its mode
		// is checked here.
		if (e.value) {
			EXPECT_EQ(sysctl_read_text(e.name), e.value) << e.name;
		}
	}
	unregister_cdrom(&d.cdi);
}

TEST_F(Settings, writing_autoeject_reaches_the_drives_that_can_open)
{
	fake_drive a{"sr0"}, b{"sr1"};
	b.ops.move_tray = nullptr; // cannot open its tray
	ASSERT_EQ(register_cdrom(&a.cdi), 0);
	ASSERT_EQ(register_cdrom(&b.cdi), 0);
	// 5 rather than 1 shows that the number is kept as written while the drives see only on or
	// off.
	ASSERT_EQ(sysctl_write_text("autoeject", "5"), 0);
	EXPECT_EQ(sysctl_read_text("autoeject"), "5\n") << "the integer is stored";
	EXPECT_TRUE(a.cdi.options & CDO_EJECT_ON_RELEASE);
	EXPECT_FALSE(b.cdi.options & CDO_EJECT_ON_RELEASE);
	// A drive registered now takes the setting too.
	fake_drive c{"sr2"};
	ASSERT_EQ(register_cdrom(&c.cdi), 0);
	EXPECT_TRUE(c.cdi.options & CDO_EJECT_ON_RELEASE);

	ASSERT_EQ(sysctl_write_text("autoeject", "0"), 0);
	EXPECT_FALSE(a.cdi.options & CDO_EJECT_ON_RELEASE);
	EXPECT_FALSE(c.cdi.options & CDO_EJECT_ON_RELEASE);

	ASSERT_EQ(sysctl_write_text("lock", "0"), 0);
	ASSERT_EQ(sysctl_write_text("check_media", "1"), 0);
	ASSERT_EQ(sysctl_write_text("autoclose", "0"), 0);
	// b is included: lacking move_tray keeps it from the eject option, but check_media must still
	// reach it.
	for (auto *d : {&a, &b, &c}) {
		EXPECT_FALSE(d->cdi.options & CDO_DOOR_LOCK) << d->cdi.name;
		EXPECT_FALSE(d->cdi.options & CDO_CLOSE_ON_OPEN) << d->cdi.name;
		EXPECT_TRUE(d->cdi.options & CDO_CHECK_TYPE) << d->cdi.name;
	}
	ASSERT_EQ(sysctl_write_text("lock", "1"), 0);
	EXPECT_TRUE(a.cdi.options & CDO_DOOR_LOCK);
	unregister_cdrom(&c.cdi);
	unregister_cdrom(&b.cdi);
	unregister_cdrom(&a.cdi);
}

TEST_F(Settings, debug_entry_switches_the_trace)
{
	fake_drive d{"sr0"};
	ASSERT_EQ(register_cdrom(&d.cdi), 0);
	ASSERT_EQ(sysctl_write_text("debug", "1"), 0);
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ), 0);
	EXPECT_TRUE(strstr(fake_printk_log, "<6>cdrom: entering cdrom_open\n"));
	EXPECT_TRUE(strstr(fake_printk_log, "<6>cdrom: Use count for \"/dev/sr0\" now 1\n"));
	ASSERT_EQ(sysctl_write_text("debug", "0"), 0);
	// The log is emptied after tracing goes off, so one traced line from the release would make
	// the length nonzero.
	fake_printk_clear();
	cdrom_release(&d.cdi, FMODE_READ);
	EXPECT_EQ(fake_printk_len, 0u);
	unregister_cdrom(&d.cdi);
}

TEST_F(Settings, info_lists_drives_newest_first_with_disabled_capabilities_as_zero)
{
	fake_drive a{"sr0"}, b{"sr1"};
	// The mask is set before registration. It zeroes two rows in sr1's column only; sr0 keeps 1 in
	// both.
	b.cdi.disabled_caps = CDCAP_LOCK | CDCAP_DVD;
	b.cdi.max_speed = 48;
	b.cdi.slots = 3;
	ASSERT_EQ(register_cdrom(&a.cdi), 0);
	ASSERT_EQ(register_cdrom(&b.cdi), 0);
	std::string want = "CD-ROM information, Id: cdrom 3.20 2003/12/17\n";
	want += "\ndrive name:\t\tsr1\tsr0";
	want += "\ndrive speed:\t\t48\t24";
	want += "\ndrive # of slots:\t3\t1";
	// Labels shorter than 16 characters carry an extra tab, so with the tab added below every
	// value starts at column 24.
	const char *labels[] = {"Can close tray:\t", "Can open tray:\t", "Can lock tray:\t", "Can change speed:",
				"Can select disk:", "Can read multisession:", "Can read MCN:\t",
				"Reports media changed:", "Can play audio:\t", "Can write CD-R:\t", "Can write CD-RW:",
				"Can read DVD:\t", "Can write DVD-R:", "Can write DVD-RAM:", "Can read MRW:\t",
				"Can write MRW:\t", "Can write RAM:\t"};
	for (const char *l : labels) {
		bool off = !strcmp(l, "Can lock tray:\t") || !strcmp(l, "Can read DVD:\t");
		want += std::string("\n") + l + (off ? "\t0" : "\t1") + "\t1";
	}
	want += "\n\n";
	// The generic string reader ends the text with a newline of its own.
	EXPECT_EQ(sysctl_read_text("info"), want + "\n");
	EXPECT_EQ(sysctl_read_text("info", 5), "") << "a read past the start";
	EXPECT_EQ(sysctl_read_text("info", 0, 0), "");
	unregister_cdrom(&b.cdi);
	unregister_cdrom(&a.cdi);
}

TEST_F(Settings, a_full_info_buffer_cuts_the_report)
{
	// The drives are held by pointer because the vector moves its elements as it grows, while the
	// registered cdi addresses must stay put.
	std::vector<std::unique_ptr<fake_drive>> drives;
	// With 40 drives a capability row needs 80 characters after its label, so the 17 rows alone
	// take 1360, more than the 1000 allowed below.
	for (int i = 0; i < 40; i++) {
		char name[20];
		snprintf(name, sizeof name, "sr%d", i);
		drives.push_back(std::make_unique<fake_drive>(name));
		ASSERT_EQ(register_cdrom(&drives.back()->cdi), 0);
	}
	std::string text = sysctl_read_text("info");
	EXPECT_TRUE(strstr(fake_printk_log, "<6>cdrom: info buffer too small\n"));
	// rfind from position 0 returns 0 only when the text starts with this string.
	EXPECT_EQ(text.rfind("CD-ROM information, Id: cdrom 3.20 2003/12/17\n\ndrive name:\t\tsr39\tsr38", 0), 0u);
	EXPECT_LT(text.size(), 1001u);
	// Together the bounds allow 901 to 1000 characters: the report is cut near the buffer's end,
	// not dropped.
	EXPECT_GT(text.size(), 900u);
	for (auto &d : drives)
		unregister_cdrom(&d->cdi);
}

TEST_F(Settings, exit_takes_the_directory_away_and_a_new_drive_brings_it_back)
{
	cdrom_exit();
	EXPECT_TRUE(strstr(fake_printk_log, "<6>Uniform CD-ROM driver unloaded\n"));
	EXPECT_EQ(cdrom_sysctl_entry("info"), nullptr);
	fake_drive d{"sr0"};
	// Registration alone must recreate the entries. TearDown writes to them after the drive is
	// gone, so they must also outlast unregistering.
	ASSERT_EQ(register_cdrom(&d.cdi), 0);
	EXPECT_NE(cdrom_sysctl_entry("info"), nullptr);
	EXPECT_EQ(sysctl_read_text("lock"), "1\n") << "loaded from the settings again";
	unregister_cdrom(&d.cdi);
}

} // namespace
