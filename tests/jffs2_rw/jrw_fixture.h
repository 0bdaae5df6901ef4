// The node writers, reads, scan and inode rebuild over a flash held in
// memory (NOR semantics: programming only clears bits), over the real
// references, inode caches and fragment tree, with small stand-ins for
// the space, flash-access and compression code of the neighbouring files.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include "../../fs/jffs2/nodelist.h"

// What the stand-ins work on: one medium at a time.
struct jrw_flash {
	std::vector<uint8_t> bytes;
	// Writes still to succeed before the next one fails; -1: never fail.
	int writes_before_failure = -1;
	// Bytes a failing write still programs (retlen reported).
	size_t failing_write_programs = 0;
	int failing_write_error = -EIO;
	// Writes in a row that fail once failing starts.
	unsigned fail_count = 1;
	unsigned writes = 0;
	unsigned reads = 0;
	// Offsets of the writes that failed.
	std::vector<uint32_t> failed_at;
	// A read covering this byte fails with -EIO.
	uint32_t fail_read_at = UINT32_MAX;
	// Use zlib for written data when it makes the chunk smaller.
	bool compress = false;
};
extern jrw_flash *jrw_cur;

class JffsMedium : public ::testing::Test {
public:
	jrw_flash flash;
	struct mtd_device mtd = {};
	struct jffs2_super_info c = {};
	struct jffs2_inode_cache *table[INOCACHE_HASHSIZE] = {};
	struct superblock *sb = nullptr;

	void SetUp() override;
	void TearDown() override;
	// An erased medium of nblocks blocks of sector bytes.
	void erased(uint32_t sector, uint32_t nblocks, bool cleanmarkers = true);
	// An image from mkfs.jffs2 -l over the tree at dir; false when the
	// tool is missing.
	bool mkfs(const std::string &dir, uint32_t sector, uint32_t size, const std::string &opts);
	void set_readonly_mount(bool ro);
	int build() { return jffs2_mount_build(&c); }
	// Drops everything in memory, for a new build over the same flash.
	void remount();
	// Puts a node (header CRCs filled in by the helpers below) at ofs.
	void put(uint32_t ofs, const void *p, size_t n);
	// Node builders, in host order, CRCs right unless damaged later.
	std::vector<uint8_t> inode_node(uint32_t ino, uint32_t version, uint32_t mode, uint32_t offset,
					const std::string &data, uint32_t isize, uint8_t compr = JFFS2_COMPR_NONE,
					uint32_t dsize_override = 0);
	std::vector<uint8_t> dirent_node(uint32_t pino, uint32_t version, uint32_t ino, uint8_t type,
					 const std::string &name);
	std::vector<uint8_t> cleanmarker(uint32_t totlen = 12);
	std::vector<uint8_t> unknown_node(uint16_t type, uint32_t totlen);
	// Fixes the header CRC after a change of the first 8 bytes.
	static void fix_hdr_crc(std::vector<uint8_t> &n);
	static void fix_node_crc(std::vector<uint8_t> &n);
	// Reads ino into f (f->sem held around the call, as callers do).
	int read_inode(struct jffs2_i *f, uint32_t ino, struct jffs2_raw_inode *latest);
	struct jffs2_i *new_jffs2_i();
	void free_jffs2_i(struct jffs2_i *f);
	std::string read_file(struct jffs2_i *f, uint32_t len);
	// The names of a directory's live entries.
	static std::vector<std::string> names(struct jffs2_dir_entry *fd);
	bool log_has(const char *s) const { return strstr(fake_printk_log, s) != nullptr; }
	// Counts of a block list.
	static unsigned list_len(struct list_head *l);
	std::vector<struct jffs2_i *> owned;
};

bool mkfs_jffs2_present();
// Node references of a block, in order (test view).
std::vector<struct jffs2_node_ref *> block_refs(struct jffs2_eraseblock *jeb);
