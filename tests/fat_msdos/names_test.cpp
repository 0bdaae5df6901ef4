// The 11-byte form of user names under each name-check level, and the
// dotsOK and nocase options.
#include <gtest/gtest.h>
#include <string>
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include "../../fs/fat/fat.h"

namespace {

struct Case {
	const char *name;
	char check;
	bool dots;
	const char *want; // 11 bytes, or nullptr for -EINVAL
};

const Case cases[] = {
	{"readme.txt", 'n', false, "README  TXT"},
	{"readme.txt", 's', false, "README  TXT"},
	{"README.TXT", 's', false, nullptr}, // strict takes lower case only
	{"README.TXT", 'n', false, "README  TXT"},
	{"verylongname.text", 'n', false, "VERYLONGTEX"},
	{"verylongname.text", 's', false, nullptr},
	{"verylong.text", 's', false, nullptr}, // extension too long
	{"verylong.txt", 's', false, "VERYLONGTXT"},
	{"a+b", 'n', false, "A+B        "},
	{"a+b", 's', false, nullptr},
	{"a b", 's', false, nullptr},
	{"a;b", 's', false, nullptr},
	{"a*b", 'n', false, nullptr},
	{"a*b", 's', false, nullptr},
	{"a*b", 'r', false, "A*B        "},
	{"a?b", 'r', false, "A?B        "},
	{"a\"b", 'n', false, nullptr},
	{"a:b", 'r', false, nullptr}, // refused at every level
	{"a\\b", 'r', false, nullptr},
	{"a\tb", 'r', false, nullptr},
	{"a.b.c", 'n', false, "A       B  "}, // a second dot ends the extension
	{"a.b.c", 's', false, nullptr},
	{"abc.", 'n', false, "ABC        "},
	{"abc .txt", 'n', false, nullptr}, // base ends in a space
	{"abc.tx ", 'n', false, nullptr},  // extension ends in a space
	{"a b.txt", 'n', false, "A B     TXT"},
	{"", 'n', false, nullptr},
	{".", 'n', true, nullptr},
	{"..", 'n', true, nullptr},
	{".profile", 'n', false, nullptr},
	{".profile", 'n', true, "PROFILE    "},
	{".bashrc.old", 'n', true, "BASHRC  OLD"},
	{"\xe5x", 'n', false, "\x05X         "}, // the deleted marker is stored as 0x05
	{"x\xe5", 'n', false, "X\xe5         "},
	{"123456789", 'n', false, "12345678   "},
	{"123456789", 's', false, nullptr},
	{"x.tar.gz", 'r', false, "X       TAR"},
};

TEST(MsdosNames, format_by_name_check_level)
{
	for (const Case &c : cases) {
		struct fat_mount_opts opts = {};
		opts.name_check = c.check;
		opts.dotsOK = c.dots;
		unsigned char out[MSDOS_NAME];
		int r = msdos_format_short_name((const unsigned char *)c.name, (int)strlen(c.name), out, &opts);
		if (!c.want) {
			EXPECT_EQ(r, -EINVAL) << c.name << " check=" << c.check;
			continue;
		}
		ASSERT_EQ(r, 0) << c.name << " check=" << c.check;
		EXPECT_EQ(std::string((char *)out, MSDOS_NAME), std::string(c.want, MSDOS_NAME))
			<< c.name << " check=" << c.check;
	}
}

TEST(MsdosNames, nocase_keeps_lower_case_bytes)
{
	struct fat_mount_opts opts = {};
	opts.name_check = 'n';
	opts.nocase = 1;
	unsigned char out[MSDOS_NAME];
	ASSERT_EQ(msdos_format_short_name((const unsigned char *)"ReadMe.Txt", 10, out, &opts), 0);
	EXPECT_EQ(std::string((char *)out, MSDOS_NAME), "ReadMe  Txt");
}

} // namespace
