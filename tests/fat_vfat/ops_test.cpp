// Long names written through the VFS on volumes from mkfs.fat, checked by
// fsck.fat -n and read back with mtools.
#include "fat_volume.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/namei.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/dcache.h>

namespace {

// Drives the VFS on vfat volumes with long names, then compares the guest's view with the host's.
// Each test formats a volume, mounts it and changes names through kernel calls or write_file. It
// then calls check_clean and compares mtools_paths, mtype or mdir output with what the guest was
// asked to do. After check_clean a test mounts again before it touches /mnt, so what the guest
// then reads has to come from the volume.
class VfatOps : public FatVolume {};

// The parameter is the FAT width in bits, so the one test body runs for 12, 16 and 32.
class VfatWidths : public VfatOps, public ::testing::WithParamInterface<int> {};

TEST_P(VfatWidths, long_name_operations_read_back_with_mtools)
{
	int bits = GetParam();
	// The FAT width is tied to how many clusters a volume has, so each width gets its own size:
	// 1440 for 12, 16384 for 16 and 34000 for 32.
	ASSERT_TRUE(mkfs(bits, bits == 32 ? 34000 : bits == 16 ? 16384 : 1440));
	ASSERT_EQ(mount(), 0) << log();

	const std::string d = "/mnt/Long Directory Name";
	ASSERT_EQ(kernel_mkdir(d.c_str(), 0755), 0);
	ASSERT_EQ(kernel_mkdir((d + "/sub dir").c_str(), 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/gone dir", 0755), 0);
	// The three contents differ in length as well as in pattern, so a rename that attached the
	// wrong data shows up. UPPER.TXT, for one, must go from 5000 bytes (a) to 9000 (c).
	std::string a = volume_pattern(5000, 1), b = volume_pattern(100, 2), c = volume_pattern(9000, 3);
	ASSERT_EQ(write_file(d + "/a file with a long name.txt", a), 0);
	ASSERT_EQ(write_file(d + "/sub dir/inner", b), 0);
	ASSERT_EQ(write_file("/mnt/readme.txt", b), 0);
	ASSERT_EQ(write_file("/mnt/Makefile", c), 0);
	ASSERT_EQ(write_file("/mnt/UPPER.TXT", a), 0);
	// The byte e9 is an accented e in iso8859-1. It is stored as Unicode, so mtools later prints
	// it as the UTF-8 pair c3 a9. The space after it also ends the C++ hex escape, which would
	// otherwise take in a following hex digit.
	ASSERT_EQ(write_file("/mnt/caf\xe9 au lait.txt", b), 0); // iso8859-1
	ASSERT_EQ(write_file("/mnt/doomed file", a), 0);

	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/readme.txt", AT_FDCWD, (d + "/renamed file.text").c_str()), 0);
	// A directory to another parent: its ".." must follow (fsck checks).
	ASSERT_EQ(kernel_renameat(AT_FDCWD, (d + "/sub dir").c_str(), AT_FDCWD, "/mnt/moved sub dir"), 0);
	// Over an existing target.
	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/Makefile", AT_FDCWD, "/mnt/UPPER.TXT"), 0);
	EXPECT_EQ(kernel_unlink("/mnt/doomed file"), 0);
	// The moved directory still holds "inner", so the refusal also shows that the contents came
	// along with the rename.
	EXPECT_EQ(kernel_rmdir("/mnt/moved sub dir"), -ENOTEMPTY);
	EXPECT_EQ(kernel_rmdir("/mnt/gone dir"), 0);
	EXPECT_EQ(read_file("/mnt/moved sub dir/inner"), b);
	EXPECT_EQ(read_file("/mnt/UPPER.TXT"), c);
	EXPECT_EQ(inode_of("/mnt/Makefile"), nullptr);

	check_clean();
	// The whole set is compared, so a leftover such as "/Makefile", "/gone dir/" or "/doomed file"
	// fails the test just as a missing name does. Directories are written with a trailing slash.
	std::set<std::string> want = {
		"/Long Directory Name/",
		"/Long Directory Name/a file with a long name.txt",
		"/Long Directory Name/renamed file.text",
		"/moved sub dir/",
		"/moved sub dir/inner",
		"/UPPER.TXT",
		"/caf\xc3\xa9 au lait.txt",
	};
	EXPECT_EQ(mtools_paths(), want);
	EXPECT_EQ(mtype("/Long Directory Name/a file with a long name.txt"), a);
	EXPECT_EQ(mtype("/Long Directory Name/renamed file.text"), b);
	EXPECT_EQ(mtype("/moved sub dir/inner"), b);
	EXPECT_EQ(mtype("/UPPER.TXT"), c);

	// And the guest reads back what it wrote after a fresh mount.
	ASSERT_EQ(mount(), 0) << log();
	// The keys must be the long names, not their short aliases.
	std::map<std::string, unsigned> names = list_dir("/mnt");
	EXPECT_TRUE(names.count("Long Directory Name"));
	EXPECT_TRUE(names.count("moved sub dir"));
	EXPECT_EQ(read_file("/mnt/Long Directory Name/renamed file.text"), b);
	EXPECT_EQ(read_file("/mnt/caf\xe9 au lait.txt"), b);
}

INSTANTIATE_TEST_SUITE_P(Fat, VfatWidths, ::testing::Values(12, 16, 32));

// Host-made long names, renamed and removed by the guest.
TEST_F(VfatOps, names_made_by_mtools_rename_and_unlink)
{
	ASSERT_TRUE(mkfs(16, 16384));
	mmd("/Host Made Directory");
	mcopy_in("one", "/Host Made Directory/first long name.txt");
	mcopy_in("two", "/second long name.txt");
	ASSERT_EQ(mount(), 0) << log();
	// Both path components are given in another case than the host stored, so directory and file
	// lookup each have to ignore case.
	EXPECT_EQ(read_file("/mnt/host made directory/FIRST LONG NAME.TXT"), "one");
	// A comma is allowed in a long name but not in a short one, so the new entry needs an alias
	// that differs from its long name.
	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/second long name.txt", AT_FDCWD,
				  "/mnt/Host Made Directory/second, renamed"),
		  0);
	ASSERT_EQ(kernel_unlink("/mnt/Host Made Directory/first long name.txt"), 0);
	check_clean();
	std::set<std::string> want = {"/Host Made Directory/", "/Host Made Directory/second, renamed"};
	EXPECT_EQ(mtools_paths(), want);
	EXPECT_EQ(mtype("/Host Made Directory/second, renamed"), "two");
}

// Directories moved between parents over existing targets, with every
// directory change written at once.
TEST_F(VfatOps, directory_renames_over_targets_on_a_dirsync_mount)
{
	ASSERT_TRUE(mkfs(32, 34000));
	ASSERT_EQ(mount(nullptr, MS_DIRSYNC), 0) << log();
	ASSERT_EQ(kernel_mkdir("/mnt/Source Parent", 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/Source Parent/Moving Directory", 0755), 0);
	ASSERT_EQ(write_file("/mnt/Source Parent/Moving Directory/inner file", "payload"), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/Empty Target", 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/Full Target", 0755), 0);
	ASSERT_EQ(write_file("/mnt/Full Target/keep", "kept"), 0);
	// A directory counts two links plus one for each subdirectory: the root has three of them,
	// giving 5, and "Source Parent" has one, giving 3.
	EXPECT_EQ(inode_of("/mnt")->i_nlink, 5u);
	EXPECT_EQ(inode_of("/mnt/Source Parent")->i_nlink, 3u);

	// A directory may replace only an empty one. The failed call must leave source and target as
	// they were, because the next rename uses the same source and "keep" is moved afterwards.
	EXPECT_EQ(kernel_renameat(AT_FDCWD, "/mnt/Source Parent/Moving Directory", AT_FDCWD, "/mnt/Full Target"),
		  -ENOTEMPTY);
	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/Source Parent/Moving Directory", AT_FDCWD, "/mnt/Empty Target"), 0);
	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/Full Target/keep", AT_FDCWD, "/mnt/Empty Target/kept file"), 0);
	// The root lost the old "Empty Target" and gained the moved directory, 5 - 1 + 1 = 5. "Source
	// Parent" lost its only subdirectory and falls from 3 to 2.
	EXPECT_EQ(inode_of("/mnt")->i_nlink, 5u);
	EXPECT_EQ(inode_of("/mnt/Source Parent")->i_nlink, 2u);
	EXPECT_EQ(read_file("/mnt/Empty Target/inner file"), "payload");
	EXPECT_EQ(read_file("/mnt/Empty Target/kept file"), "kept");
	int err = 0;
	// The error is checked beside the null result so that a plain miss is told apart from a lookup
	// that failed for another reason.
	EXPECT_EQ(inode_of("/mnt/Source Parent/Moving Directory", &err), nullptr);
	EXPECT_EQ(err, -ENOENT);

	check_clean();
	std::set<std::string> want = {"/Source Parent/", "/Empty Target/", "/Empty Target/inner file",
				      "/Empty Target/kept file", "/Full Target/"};
	EXPECT_EQ(mtools_paths(), want);
	EXPECT_EQ(mtype("/Empty Target/inner file"), "payload");
}

// All ten names shorten to the same base: spaces dropped, upper case, cut to LONGFI to leave room
// for a tail. Creation order hands out ~1 to ~9, and the tenth name has to switch to the form with
// hex digits.
TEST_F(VfatOps, numeric_tails_and_hex_tail_on_disk)
{
	ASSERT_TRUE(mkfs(16, 16384));
	ASSERT_EQ(mount(), 0) << log();
	for (int i = 1; i <= 10; i++)
		ASSERT_EQ(write_file("/mnt/long file name " + std::to_string(i) + ".txt", "x"), 0) << i;
	check_clean();
	std::string listing = mdir("/");
	for (int i = 1; i <= 9; i++) {
		// mdir shows the alias in columns, eight for the base and three for the extension.
		// "LONGFI~1" fills all eight, so one space comes before TXT.
		std::string line = "LONGFI~" + std::to_string(i) + " TXT";
		size_t at = listing.find(line);
		ASSERT_NE(at, std::string::npos) << listing;
		// Cutting the listing at the end of the line ties the alias to its own long name. A search
		// of the whole listing would also accept swapped tails.
		std::string rest = listing.substr(at, listing.find('\n', at) - at);
		EXPECT_NE(rest.find("long file name " + std::to_string(i) + ".txt"), std::string::npos) << rest;
	}
	// The tenth: two bytes of base, four hex digits, '~' and a digit.
	size_t at = listing.find("long file name 10.txt");
	ASSERT_NE(at, std::string::npos) << listing;
	// The alias stands at the start of the line, and 12 characters cover base, space and
	// extension. If no newline comes before the name, npos + 1 wraps to 0, the start of the
	// listing.
	std::string line = listing.substr(listing.rfind('\n', at) + 1, 12);
	EXPECT_EQ(line.substr(0, 2), "LO") << line;
	// Only the form of the hex digits is tested, not their value. Lower case is refused because
	// the alias is stored in upper case.
	for (int k = 2; k < 6; k++)
		EXPECT_TRUE(isxdigit((unsigned char)line[k]) && !islower((unsigned char)line[k])) << line;
	EXPECT_EQ(line[6], '~') << line;
	EXPECT_TRUE(line[7] >= '1' && line[7] <= '8') << line;
	EXPECT_EQ(line.substr(8, 4), " TXT") << line;
}

TEST_F(VfatOps, shortname_policies_and_nonumtail)
{
	struct policy_case {
		const char *options;
		const char *alias_line; // mdir's short-name columns
		// Whether the alias's line also shows "readme.txt", that is, whether a separate long name
		// was stored. Under winnt the short entry alone keeps the lower case, so there is none.
		bool has_long;
	} cases[] = {
		{"shortname=mixed", "README   TXT", true},
		{"shortname=win95", "README   TXT", true},
		{"shortname=lower", "README   TXT", true},
		{"shortname=winnt", "readme   txt", false},
	};
	for (const auto &c : cases) {
		ASSERT_TRUE(mkfs(12, 1440));
		ASSERT_EQ(mount(c.options), 0) << c.options << log();
		ASSERT_EQ(write_file("/mnt/readme.txt", "r"), 0);
		check_clean();
		std::string listing = mdir("/");
		size_t at = listing.find(c.alias_line);
		ASSERT_NE(at, std::string::npos) << c.options << "\n" << listing;
		std::string line = listing.substr(at, listing.find('\n', at) - at);
		// The padded alias "readme   txt" has no dot, so it cannot itself match "readme.txt"; a
		// match has to come from the long-name column.
		EXPECT_EQ(line.find("readme.txt") != std::string::npos, c.has_long) << c.options << ": " << line;
		EXPECT_EQ(mtype("/readme.txt"), "r") << c.options;
	}

	ASSERT_TRUE(mkfs(12, 1440));
	ASSERT_EQ(mount("nonumtail"), 0) << log();
	// With nonumtail the first name takes the plain eight letters, LONGFILE. The second would
	// collide with it and so falls back to LONGFI~1.
	ASSERT_EQ(write_file("/mnt/long file name 1.txt", "1"), 0);
	ASSERT_EQ(write_file("/mnt/long file name 2.txt", "2"), 0);
	check_clean();
	std::string listing = mdir("/");
	EXPECT_NE(listing.find("LONGFILE TXT"), std::string::npos) << listing;
	EXPECT_NE(listing.find("LONGFI~1 TXT"), std::string::npos) << listing;
	EXPECT_EQ(mtype("/long file name 2.txt"), "2");
}

// Looking a file up by its alias must reuse the dentry that its long name already has and rename
// it, rather than add a second dentry for the same file.
TEST_F(VfatOps, lookup_by_alias_moves_the_long_name_dentry)
{
	ASSERT_TRUE(mkfs(16, 16384));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(write_file("/mnt/long file name 1.txt", "x"), 0);
	struct path longp, shortp;
	ASSERT_EQ(kern_path("/mnt/long file name 1.txt", 0, &longp), 0);
	path_put(&longp);
	// A cold lookup by the long name; the dentry then answers to the alias.
	ASSERT_EQ(umount(), 0);
	ASSERT_EQ(mount(), 0) << log();
	// longp keeps its reference during the second lookup, so the dentry stays alive and comparing
	// the two pointers means something. Both paths then need their own path_put, though they share
	// one dentry.
	ASSERT_EQ(kern_path("/mnt/long file name 1.txt", 0, &longp), 0);
	ASSERT_EQ(kern_path("/mnt/longfi~1.txt", 0, &shortp), 0);
	EXPECT_EQ(shortp.dentry, longp.dentry);
	EXPECT_EQ(std::string((const char *)longp.dentry->d_name.name, longp.dentry->d_name.len), "longfi~1.txt");
	path_put(&shortp);
	path_put(&longp);
	EXPECT_EQ(read_file("/mnt/long file name 1.txt"), "x");
}

TEST_F(VfatOps, case_insensitive_names_and_creation_case)
{
	ASSERT_TRUE(mkfs(16, 16384));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(write_file("/mnt/Hello World.txt", "h"), 0);
	EXPECT_EQ(read_file("/mnt/HELLO WORLD.TXT"), "h");
	EXPECT_EQ(inode_of("/mnt/hello world.txt"), inode_of("/mnt/Hello World.txt"));
	// O_EXCL makes an existing match an error, so a name that differs only in case must count as
	// already there.
	struct file *f = filp_open("/mnt/HELLO world.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
	EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0, -EEXIST);
	if (!IS_ERR(f))
		filp_close(f, nullptr);
	// A miss leaves a negative entry; creating in another case must
	// store the case given now.
	int err = 0;
	EXPECT_EQ(inode_of("/mnt/Second Name", &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
	ASSERT_EQ(write_file("/mnt/SECOND name", "s"), 0);
	check_clean();
	std::set<std::string> want = {"/Hello World.txt", "/SECOND name"};
	EXPECT_EQ(mtools_paths(), want);
}

TEST_F(VfatOps, strict_check_is_case_sensitive)
{
	ASSERT_TRUE(mkfs(16, 16384));
	ASSERT_EQ(mount("check=s"), 0) << log();
	ASSERT_EQ(write_file("/mnt/Mixed Case Name", "m"), 0);
	int err = 0;
	EXPECT_EQ(inode_of("/mnt/mixed case name", &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
	EXPECT_NE(inode_of("/mnt/Mixed Case Name"), nullptr);
	// Both names shorten to the same upper-case base, so the second file needs a different alias
	// even though the long names count as distinct.
	ASSERT_EQ(write_file("/mnt/mixed case name", "n"), 0);
	check_clean();
	std::set<std::string> want = {"/Mixed Case Name", "/mixed case name"};
	EXPECT_EQ(mtools_paths(), want);
	EXPECT_EQ(mtype("/Mixed Case Name"), "m");
}

TEST_F(VfatOps, trailing_dots_and_rejected_names)
{
	ASSERT_TRUE(mkfs(12, 1440));
	ASSERT_EQ(mount(), 0) << log();
	// Trailing dots are dropped on creation and on lookup alike: the file is stored as "dotted",
	// and "dotted." finds it.
	ASSERT_EQ(write_file("/mnt/dotted...", "d"), 0);
	EXPECT_EQ(read_file("/mnt/dotted"), "d");
	EXPECT_EQ(read_file("/mnt/dotted."), "d");
	int err = 0;
	// Nothing is left of a name made only of dots, so lookup and creation both give -ENOENT rather
	// than the -EINVAL of a forbidden character.
	EXPECT_EQ(inode_of("/mnt/...", &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
	EXPECT_EQ(write_file("/mnt/...", "x"), -ENOENT);
	EXPECT_EQ(write_file("/mnt/a:b", "x"), -EINVAL);
	EXPECT_EQ(write_file("/mnt/a*b", "x"), -EINVAL);
	EXPECT_EQ(write_file("/mnt/trailing ", "x"), -EINVAL);
	EXPECT_EQ(kernel_mkdir("/mnt/bad|dir", 0755), -EINVAL);
	// 256 characters fit an 8-bit character set's 20 slots.
	std::string n256(256, 'n');
	// A slot holds 13 characters, so 256 need 20 slots (19 hold only 247). The next name, with
	// 257, would still fit in 260 but is refused.
	EXPECT_EQ(write_file("/mnt/" + n256, "l"), 0);
	EXPECT_EQ(write_file("/mnt/" + n256 + "x", "l"), -ENAMETOOLONG);
	check_clean();
	// mtools shows at most 255 characters of a name.
	std::set<std::string> want = {"/dotted", "/" + n256.substr(0, 255)};
	EXPECT_EQ(mtools_paths(), want);
	ASSERT_EQ(mount(), 0) << log();
	EXPECT_EQ(read_file("/mnt/" + n256), "l");
	std::map<std::string, unsigned> names = list_dir("/mnt");
	EXPECT_TRUE(names.count(n256));
}

TEST_F(VfatOps, uni_xlate_and_utf8_names)
{
	ASSERT_TRUE(mkfs(16, 16384));
	ASSERT_EQ(mount("uni_xlate"), 0) << log();
	// A colon and four hex digits stand for one Unicode character: ":0041" becomes A and ":00e9"
	// the accented e, so the stored name has four characters. Too few digits, or letters outside
	// hex, give -EINVAL.
	ASSERT_EQ(write_file("/mnt/x:0041y:00e9", "u"), 0);
	EXPECT_EQ(write_file("/mnt/bad:12", "u"), -EINVAL);
	EXPECT_EQ(write_file("/mnt/bad:12zz", "u"), -EINVAL);
	check_clean();
	EXPECT_EQ(mtools_paths(), std::set<std::string>({"/xAy\xc3\xa9"}));

	// The volume is not formatted again, so the name made under uni_xlate is still there and
	// belongs in the final set.
	ASSERT_EQ(mount("utf8"), 0) << log();
	const std::string jp = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe5\x90\x8d\xe5\x89\x8d.txt";
	ASSERT_EQ(write_file("/mnt/" + jp, "j"), 0);
	EXPECT_EQ(read_file("/mnt/" + jp), "j");
	// The byte c3 opens a two-byte UTF-8 sequence that never ends, so the name cannot be
	// converted.
	EXPECT_EQ(write_file("/mnt/bad\xc3", "x"), -EINVAL);
	// Under utf8 the limit is 255 characters, one less than the default mount accepted in the test
	// before; 256 and 255 test both sides of it.
	EXPECT_EQ(write_file("/mnt/" + std::string(256, 'u'), "x"), -ENAMETOOLONG);
	ASSERT_EQ(write_file("/mnt/" + std::string(255, 'u'), "x"), 0);
	ASSERT_EQ(kernel_renameat(AT_FDCWD, ("/mnt/" + jp).c_str(), AT_FDCWD, "/mnt/\xc3\xa9t\xc3\xa9 renamed"), 0);
	check_clean();
	std::set<std::string> want = {"/xAy\xc3\xa9", "/\xc3\xa9t\xc3\xa9 renamed", "/" + std::string(255, 'u')};
	EXPECT_EQ(mtools_paths(), want);
	EXPECT_EQ(mtype("/\xc3\xa9t\xc3\xa9 renamed"), "j");
}

} // namespace
