// File handles: their layout, the refusals, and the way back to the
// inode and to a directory's parent through the ".." record.
#include <cstring>
#include "iso_fixture.h"
#include "kheaders_prep.h"
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>

namespace {

class Export : public IsoVolume {
protected:
	void SetUp() override
	{
		IsoVolume::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		blank(64);
		// Directory at 30 whose parent is at 25; a file in it at (30, 68).
		put(25, 0, iso_record({0}, ISOFS_FLAG_DIR, 25, 2048));
		bytes dot = iso_record({0}, ISOFS_FLAG_DIR, 30, 2048);
		bytes dotdot = iso_record({1}, ISOFS_FLAG_DIR, 25, 2048);
		put(30, 0, dot + dotdot + iso_record(str_bytes("F.;1"), 0, 40, 10));
		file_offset = (unsigned)(dot.size() + dotdot.size());
		// A directory without a ".." record.
		put(31, 0, iso_record({0}, ISOFS_FLAG_DIR, 31, 2048) + iso_record(str_bytes("X"), 0, 40, 10));
		sbi->s_rock = ISOFS_ROCK_OFF;
		mount_iso();
	}

	unsigned file_offset = 0;

	// A dentry named name under the mount's root for the inode at key.
	struct dentry *child(const char *name, unsigned block, unsigned offset)
	{
		struct inode *inode = isofs_iget(sb, block, offset);
		EXPECT_FALSE(IS_ERR(inode));
		struct hashed_name qn = {0, (u32)strlen(name), (const unsigned char *)name};
		struct dentry *d = d_alloc(sb->s_root, &qn);
		d_instantiate(d, inode);
		return d;
	}
};

TEST_F(Export, HandleLayouts)
{
	struct isofs_inode *root = ISOFS_I(sb->s_root->d_inode);
	root->i_iget5_block = 30;
	root->i_iget5_offset = 0;
	sb->s_root->d_inode->i_generation = 9;
	struct dentry *file = child("f", 30, file_offset);
	struct dentry *dir = child("d", 25, 0);
	file->d_inode->i_generation = 77;

	u32 fh[6];
	memset(fh, 0xee, sizeof(fh));
	int len = 6;
	ASSERT_EQ(isofs_export_ops.encode_fh(file, fh, &len, 1), 2);
	EXPECT_EQ(len, 5);
	const u8 *b = (const u8 *)fh;
	u32 w;
	memcpy(&w, b, 4);
	EXPECT_EQ(w, 30u);
	u16 h;
	memcpy(&h, b + 4, 2);
	EXPECT_EQ(h, file_offset);
	memcpy(&h, b + 6, 2);
	EXPECT_EQ(h, 0); // the parent's record offset
	memcpy(&w, b + 8, 4);
	EXPECT_EQ(w, 77u);
	memcpy(&w, b + 12, 4);
	EXPECT_EQ(w, 30u);
	memcpy(&w, b + 16, 4);
	EXPECT_EQ(w, 9u);
	EXPECT_EQ(fh[5], 0xeeeeeeeeu);

	// A directory's handle is 3 words even when connectable.
	len = 5;
	memset(fh, 0xee, sizeof(fh));
	ASSERT_EQ(isofs_export_ops.encode_fh(dir, fh, &len, 1), 1);
	EXPECT_EQ(len, 3);
	EXPECT_EQ(fh[0], 25u);
	EXPECT_EQ(fh[3], 0xeeeeeeeeu);

	const struct { int len, connectable, ret; } room[] = {{2, 0, 255}, {3, 0, 1}, {4, 1, 255}, {5, 0, 1}};
	for (const auto &c : room) {
		len = c.len;
		EXPECT_EQ(isofs_export_ops.encode_fh(file, fh, &len, c.connectable), c.ret) << c.len;
	}
	dput(file);
	dput(dir);
}

TEST_F(Export, HandleToDentry)
{
	ISOFS_I(sb->s_root->d_inode)->i_iget5_block = 25;
	struct dentry *file = child("f", 30, file_offset);
	file->d_inode->i_generation = 5;
	u32 fh[5] = {};
	int len = 5;
	int type = isofs_export_ops.encode_fh(file, fh, &len, 1);
	struct dentry *back = isofs_export_ops.fh_to_dentry(sb, fh, len, type);
	ASSERT_FALSE(IS_ERR_OR_NULL(back));
	EXPECT_EQ(back->d_inode, file->d_inode);
	dput(back);

	EXPECT_EQ(isofs_export_ops.fh_to_dentry(sb, fh, 2, type), nullptr);
	EXPECT_EQ(isofs_export_ops.fh_to_dentry(sb, fh, len, 3), nullptr);
	EXPECT_EQ(isofs_export_ops.fh_to_parent(sb, fh, len, 1), nullptr);
	// A handle of an inode since given another generation is stale.
	u32 stale[5];
	memcpy(stale, fh, sizeof(fh));
	stale[2] = 6;
	EXPECT_EQ(PTR_ERR(isofs_export_ops.fh_to_dentry(sb, stale, len, type)), -ESTALE);
	stale[0] = 0;
	EXPECT_EQ(PTR_ERR(isofs_export_ops.fh_to_dentry(sb, stale, len, type)), -ESTALE);
	// The parent named in the handle; without its block word, none.
	struct dentry *parent = isofs_export_ops.fh_to_parent(sb, fh, len, type);
	ASSERT_FALSE(IS_ERR_OR_NULL(parent));
	EXPECT_EQ(ISOFS_I(parent->d_inode)->i_iget5_block, 25u);
	EXPECT_TRUE(S_ISDIR(parent->d_inode->i_mode));
	dput(parent);
	EXPECT_EQ(PTR_ERR(isofs_export_ops.fh_to_parent(sb, fh, 3, type)), -ESTALE);
	dput(file);
}

TEST_F(Export, ParentOfADirectory)
{
	struct dentry *dir = child("d", 30, 0);
	struct dentry *parent = isofs_export_ops.get_parent(dir);
	ASSERT_FALSE(IS_ERR_OR_NULL(parent));
	EXPECT_EQ(ISOFS_I(parent->d_inode)->i_iget5_block, 25u);
	EXPECT_EQ(ISOFS_I(parent->d_inode)->i_iget5_offset, 0u);
	EXPECT_TRUE(S_ISDIR(parent->d_inode->i_mode));
	dput(parent);

	struct dentry *file = child("f", 30, file_offset);
	struct dentry *orphan = child("o", 31, 0);
	// A directory keyed by its entry in the parent, not by its "." record.
	struct dentry *unnormal = child("u", 31, (unsigned)iso_record({0}, ISOFS_FLAG_DIR, 31, 2048).size());
	unnormal->d_inode->i_mode = S_IFDIR | 0555;
	const struct {
		struct dentry *d;
		const char *message;
	} cases[] = {
		{file, "isofs: isofs_export_get_parent(): child is not a directory!"},
		{unnormal, "isofs: isofs_export_get_parent(): child directory not normalized!"},
		{orphan, "isofs: Unable to find the \"..\" directory for NFS."},
	};
	for (const auto &c : cases) {
		fake_printk_clear();
		EXPECT_EQ(PTR_ERR(isofs_export_ops.get_parent(c.d)), -EACCES) << c.message;
		EXPECT_NE(log().find(c.message), std::string::npos) << c.message;
	}
	EXPECT_EQ(isofs_export_ops.get_name, nullptr);
	dput(dir);
	dput(orphan);
	dput(unnormal);
	dput(file);
}

} // namespace
