// space_env.h: a mount's state over a flash in memory for the space,
// erase and write-buffer tests, with the real references and inode caches
// and stand-ins for the collector and the VFS side.
#pragma once
#include <orvane/mtd/mtd.h>
#include <orvane/socket.h>
#include "../../fs/jffs2/nodelist.h"
#include "ram_mtd.h"
#include <functional>
#include <vector>

// A flash in memory: erase sets 0xFF, programming only clears bits. Each
// failure is armed by the test.
struct fake_flash {
	struct mtd_device mtd; // first: the operations find the record from it
	std::vector<u8> data;
	std::vector<u8> oob; // oobsize bytes per page, free bytes first
	int erase_ret = 0;              // erase fails at once with this
	bool erase_state_failed = false; // the erase completes as failed
	long stray_word_at = -1;        // a word that stays 0 after erase
	long fail_write_at = -1;        // a write covering this byte fails
	int fail_write_ret = -EIO;
	bool short_write = false;       // ... or stops short there instead
	int mark_bad_calls = 0;
	bool pointable = false;         // offers point/unpoint over the array
	int points = 0;
	std::vector<std::pair<u32, size_t>> writes; // offset, length of each write
	std::vector<u32> erases;
};

// FLASH_RAM_MTD: the shared RAM flash device (bit-writeable NOR).
enum flash_kind { FLASH_NOR_BITWISE, FLASH_NOR_PAGED, FLASH_NAND, FLASH_RAM_MTD };

void flash_init(struct fake_flash *f, flash_kind kind, u32 nblocks, u32 sector, u32 page);

// A mount's state over the flash, every block erased with a clean marker
// (none on NAND) and on the free list.
struct space_fs {
	struct fake_flash flash;
	ram_mtd *ram = nullptr; // instead of flash for FLASH_RAM_MTD
	struct jffs2_super_info c{};
	std::vector<struct jffs2_eraseblock> blocks;
	struct superblock *sb = nullptr;
	struct jffs2_inode_cache *table[INOCACHE_HASHSIZE]{};
	~space_fs();
};
void space_init(struct space_fs *fs, flash_kind kind, u32 nblocks, u32 sector = 0x4000, u32 page = 512);
// The bytes of the medium, whichever device holds them.
u8 *medium(struct space_fs *fs);

// Writes a node of len bytes (a header of the given type, padded with
// 0x5A) through the write path at the next block, recording it for ic.
struct jffs2_node_ref *space_write_node(struct space_fs *fs, u32 len, struct jffs2_inode_cache *ic,
					u16 type = JFFS2_NODETYPE_INODE, int prio = ALLOC_NORMAL);
// An inode cache with no nodes, in the mount's table.
struct jffs2_inode_cache *space_inode(struct space_fs *fs, u32 ino, u32 nlink = 1);

// The collection pass stand-in: counts calls and returns this.
extern int gc_pass_ret;
extern int gc_pass_calls;
// When set, the pass runs this instead.
extern std::function<int(struct jffs2_super_info *)> gc_pass_hook;

// Fills block i with one valid node (and dirt bytes of obsolete space)
// and files it as full, as the mount would have found it.
void fill_block(struct space_fs *fs, u32 i, u32 dirt = 0);
int list_count(const struct list_head *head);
bool on_list(const struct list_head *head, const struct jffs2_eraseblock *jeb);
