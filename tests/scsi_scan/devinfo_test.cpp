// The device-info list: built-in rows and their prefix matching, entries
// added by text (boot list and /proc writes), keyed tables and the
// /proc/scsi/device_info listing.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kheaders_prep.h"
#include "fake_printk.h"
#include "scan_fixture.h"
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/scsi/scsi_devinfo.h>
#include <orvane/scsi/scsi_device.h>
#include <asm/host-user.h>

namespace {

// INQUIRY-style strings: blank-padded to 8 and 16 bytes.
struct inq_strings {
	unsigned char vendor[8];
	unsigned char model[16];
	inq_strings(const char *v, const char *m)
	{
		memset(vendor, ' ', sizeof(vendor));
		memset(model, ' ', sizeof(model));
		memcpy(vendor, v, strnlen(v, 8));
		memcpy(model, m, strnlen(m, 16));
	}
};

int flags_of(const char *v, const char *m, struct scsi_device *sdev = nullptr, int key = 0)
{
	inq_strings s(v, m);
	return scsi_get_device_flags_keyed(sdev, s.vendor, s.model, key);
}

ssize_t proc_write(const char *text, size_t len) { return scsi_scan_env::device_info_write(text, len); }

std::string listing() { return scsi_scan_env::device_info(); }

struct lookup_case {
	const char *vendor, *model;
	int flags;
};

const lookup_case builtin_cases[] = {
	{"CHINON", "CD-ROM CDS-431XYZ", 0x1},     // a longer model still matches the row's prefix
	{"TEXEL", "CD-ROM", 0x1},                 // of two equal rows the earlier answers
	{"HP", "OPEN-3", 0x20000},                // 'OPEN-' covers every such model
	{"ACME", "Scanner 9000", 0x1},            // the empty vendor matches any vendor
	{"Promise", "Anything", 0x40},            // the empty model matches any model
	{"  IOMEGA", "ZIP 100", 0x21},            // the device's leading blanks are skipped
	{"COMPAQ", "ARRAY CONTROLLER", 0x820240},
	{"EMC", "SYMMETRIX", 0x242},
	{"WDC WD25", "00JB-00FUA0", 0x40000},     // an 8-byte vendor without terminator
	{"Zzyzx", "RocketStor 2000", 0x40},       // the last row
	{"NOBODY", "NOTHING", 0},                 // no row: the default flags
	{"CHINO", "CD-ROM CDS-431", 0},           // a shorter device vendor is no prefix match
};

} // namespace

TEST(scsi_devinfo, builtin_rows_match_by_prefix)
{
	scsi_scan_env::up();
	for (const auto &c : builtin_cases)
		EXPECT_EQ(flags_of(c.vendor, c.model), c.flags) << c.vendor << " / " << c.model;
}

TEST(scsi_devinfo, unmatched_device_gets_its_own_then_default_flags)
{
	scsi_scan_env::up();
	struct scsi_device sdev = {};
	EXPECT_EQ(flags_of("NOBODY", "NOTHING", &sdev), 0);
	sdev.device_info_flags = BLIST_NO_REPORT_LUNS;
	EXPECT_EQ(flags_of("NOBODY", "NOTHING", &sdev), (int)BLIST_NO_REPORT_LUNS);
	sdev.device_info_flags = 0;
	scsi_default_dev_flags = 0x1000;
	EXPECT_EQ(flags_of("NOBODY", "NOTHING", &sdev), 0x1000);
	// A matching row wins over both.
	EXPECT_EQ(flags_of("HP", "OPEN-9", &sdev), 0x20000);
	scsi_default_dev_flags = 0;
}

TEST(scsi_devinfo, listing_holds_every_builtin_row_in_order)
{
	scsi_scan_env::up();
	std::string text = listing();
	size_t first = text.find("'Aashima' 'IMAGERY 2400SP' 0x1\n");
	size_t scanner = text.find("'' 'Scanner' 0x1\n");
	size_t last = text.find("'Zzyzx' 'RocketStor 2000' 0x40\n");
	ASSERT_NE(first, std::string::npos) << text.substr(0, 400);
	ASSERT_NE(scanner, std::string::npos);
	ASSERT_NE(last, std::string::npos);
	EXPECT_LT(first, scanner);
	EXPECT_LT(scanner, last);
	EXPECT_NE(text.find("'DELL' 'PV660F   PSEUDO' 0x40\n"), std::string::npos); // inner blanks kept
	size_t rows = 1;
	for (size_t at = first; at < last; at++)
		rows += text[at] == '\n';
	EXPECT_EQ(rows, 173u);
	EXPECT_EQ(text.find('['), std::string::npos); // the global table has no heading
}

TEST(scsi_devinfo, proc_write_adds_an_exact_entry_at_the_front)
{
	scsi_scan_env::up();
	const char line[] = "ACME:Widget:0x240\n";
	EXPECT_EQ(proc_write(line, strlen(line)), (ssize_t)strlen(line));
	std::string text = listing();
	EXPECT_EQ(text.rfind("'ACME    ' 'Widget          ' 0x240\n", 0), 0u) << text.substr(0, 200);
	EXPECT_EQ(flags_of("ACME", "Widget"), 0x240);
	// Exact entries compare all 24 bytes: a longer model is another device.
	EXPECT_EQ(flags_of("ACME", "Widget2"), 0);
	// Written flags win over a built-in row for the same device.
	const char over[] = "EMC:SYMMETRIX:0x1";
	EXPECT_EQ(proc_write(over, strlen(over)), (ssize_t)strlen(over));
	EXPECT_EQ(flags_of("EMC", "SYMMETRIX"), 0x1);
}

TEST(scsi_devinfo, text_entries_parse_bases_quotes_and_errors)
{
	scsi_scan_env::up();
	char quoted[] = "\"QA:QB:1,QC:QD:2\"";
	EXPECT_EQ(scsi_dev_info_list_add_str(quoted), 0);
	EXPECT_EQ(flags_of("QA", "QB"), 1);
	EXPECT_EQ(flags_of("QC", "QD"), 2);
	std::string text = listing();
	EXPECT_LT(text.find("'QC      '"), text.find("'QA      '")); // one string ends up reversed

	char bases[] = "B1:M:010,B2:M:0x10,B3:M:10";
	EXPECT_EQ(scsi_dev_info_list_add_str(bases), 0);
	EXPECT_EQ(flags_of("B1", "M"), 8);
	EXPECT_EQ(flags_of("B2", "M"), 16);
	EXPECT_EQ(flags_of("B3", "M"), 10);

	// A faulty entry stops the parse; the ones before it stay.
	fake_printk_clear();
	char bad[] = "G1:M:0x4,G2:nomodelflags";
	EXPECT_EQ(scsi_dev_info_list_add_str(bad), -EINVAL);
	EXPECT_EQ(flags_of("G1", "M"), 4);
	EXPECT_NE(strstr(fake_printk_log, "scsi_dev_info_list_add_str: bad dev info string 'G2' 'nomodelflags' '<NULL>'"),
		  nullptr) << fake_printk_log;

	// A too-long vendor keeps its first 8 bytes, with a warning.
	fake_printk_clear();
	char longv[] = "LONGVENDORX:Thing:0x2";
	EXPECT_EQ(scsi_dev_info_list_add_str(longv), 0);
	EXPECT_NE(strstr(fake_printk_log, "scsi_strcpy_devinfo: vendor string 'LONGVENDORX' is too long"), nullptr)
		<< fake_printk_log;
	EXPECT_EQ(flags_of("LONGVEND", "Thing"), 2);

	char empty[] = "";
	EXPECT_EQ(scsi_dev_info_list_add_str(empty), 0);
}

TEST(scsi_devinfo, proc_write_rejects_bad_buffers)
{
	scsi_scan_env::up();
	EXPECT_EQ(proc_write(nullptr, 4), -EINVAL);
	static char big[4097];
	memset(big, 'x', sizeof(big));
	EXPECT_EQ(proc_write(big, 4097), -EINVAL);
	EXPECT_EQ(proc_write(big, 4096), -EINVAL); // a full page without its NUL
	big[4095] = '\0';
	memcpy(big, "PAGE:Full:0x3", 13);
	big[13] = '\0';
	EXPECT_EQ(proc_write(big, 4096), 4096);
	EXPECT_EQ(flags_of("PAGE", "Full"), 3);

	// A copy fault from user memory.
	char *ubuf = (char *)host_user_map(4096);
	memcpy(ubuf, "FLT:Dev:1", 10);
	host_user_set_fault((unsigned long)ubuf, 4096, 1);
	EXPECT_EQ(scsi_scan_env::device_info_write_user(ubuf, 10), -EFAULT);
	host_user_set_fault((unsigned long)ubuf, 4096, 0);
	host_user_unmap();
	EXPECT_EQ(flags_of("FLT", "Dev"), 0);

	// A parse error is only a message: the write still counts.
	const char junk[] = "only-a-vendor";
	EXPECT_EQ(proc_write(junk, strlen(junk)), (ssize_t)strlen(junk));
}

TEST(scsi_devinfo, keyed_tables)
{
	scsi_scan_env::up();
	EXPECT_EQ(scsi_dev_info_add_list(7, "spi"), 0);
	EXPECT_EQ(scsi_dev_info_add_list(7, "again"), -EEXIST);
	EXPECT_EQ(scsi_dev_info_list_add_keyed(1, "KEYV", "KEYM", nullptr, 0x80, 7), 0);
	EXPECT_EQ(scsi_dev_info_list_add_keyed(0, "KEYV", "EXACT", "0x100", 0, 7), 0);
	EXPECT_EQ(scsi_dev_info_list_add_keyed(1, "X", "Y", nullptr, 1, 99), -EINVAL);
	EXPECT_EQ(flags_of("KEYV", "KEYM plus", nullptr, 7), 0x80);
	EXPECT_EQ(flags_of("KEYV", "EXACT", nullptr, 7), 0x100);
	// No match in another table is 0, never the global defaults.
	scsi_default_dev_flags = 0x1000;
	EXPECT_EQ(flags_of("NOBODY", "NOTHING", nullptr, 7), 0);
	scsi_default_dev_flags = 0;
	EXPECT_EQ(flags_of("KEYV", "KEYM", nullptr, 99), -EINVAL);
	EXPECT_EQ(flags_of("KEYV", "KEYM"), 0); // not in the global table

	std::string text = listing();
	size_t head = text.find("[spi]:\n");
	ASSERT_NE(head, std::string::npos);
	const std::string first = "[spi]:\n'KEYV    ' 'EXACT           ' 0x100\n";
	EXPECT_EQ(text.compare(head, first.size(), first), 0) << text.substr(head);
	EXPECT_NE(text.find("'KEYV' 'KEYM' 0x80\n", head), std::string::npos);
	EXPECT_EQ(text.find("[spi]:", head + 1), std::string::npos); // the heading once

	EXPECT_EQ(scsi_dev_info_remove_list(7), 0);
	EXPECT_EQ(scsi_dev_info_remove_list(7), -EINVAL);
	EXPECT_EQ(listing().find("[spi]"), std::string::npos);
	// An empty named table lists nothing, not even its heading.
	EXPECT_EQ(scsi_dev_info_add_list(8, "empty"), 0);
	EXPECT_EQ(listing().find("[empty]"), std::string::npos);
	EXPECT_EQ(scsi_dev_info_remove_list(8), 0);
}

TEST(scsi_devinfo, boot_list_entries_are_in_the_global_table)
{
	scsi_scan_env::up();
	EXPECT_EQ(flags_of("BOOTV", "BOOTM"), 0x10);
	EXPECT_EQ(flags_of("BOOTW", "BOOTN"), 0x20);
}

TEST(scsi_devinfo, small_reads_resume_at_the_right_entry)
{
	scsi_scan_env::up();
	EXPECT_EQ(scsi_scan_env::device_info(7), listing());
}

// The built-in rows belong to the global table however often it is
// taken down and made again: once each, behind the boot list, with the
// compatible entries added later behind them, and never freed as if
// allocated (the sanitizer sees that).
TEST(scsi_devinfo, start_up_again_links_the_builtin_rows_once)
{
	scsi_scan_env::up();
	EXPECT_EQ(scsi_dev_info_list_add_keyed(1, "LATE", "ROW", nullptr, 0x8, 0), 0);
	std::string text = listing();
	size_t last = text.find("'Zzyzx' 'RocketStor 2000' 0x40\n");
	ASSERT_NE(last, std::string::npos);
	EXPECT_EQ(text.find("'LATE' 'ROW' 0x8\n"), last + strlen("'Zzyzx' 'RocketStor 2000' 0x40\n"));
	std::string again[2];
	for (auto &t : again) {
		scsi_devinfo_exit();
		ASSERT_EQ(scsi_devinfo_init(), 0);
		t = listing();
	}
	EXPECT_EQ(again[0], again[1]);
	EXPECT_EQ(again[0].find("LATE"), std::string::npos);
	EXPECT_LT(again[0].find("'BOOTV"), again[0].find("'Aashima'"));
	size_t first = again[0].find("'Aashima' 'IMAGERY 2400SP' 0x1\n");
	EXPECT_EQ(again[0].find("'Aashima'", first + 1), std::string::npos);
	EXPECT_EQ(again[0].size() - first, text.size() - text.find("'Aashima'") - strlen("'LATE' 'ROW' 0x8\n"));
	for (const auto &c : builtin_cases)
		EXPECT_EQ(flags_of(c.vendor, c.model), c.flags) << c.vendor << " / " << c.model;
	EXPECT_EQ(flags_of("BOOTV", "BOOTM"), 0x10);
}
