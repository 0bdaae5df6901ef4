// Volumes made by the host's mke2fs with a journal, attached as a disk of
// the real block layer and opened by a bare test file system type that
// fills the mount record as a mount without options would, less the
// journal; inodes come from the driver's own ext3_load_inode, handles from
// the volume's own journal (opened by the driver, committed by the test,
// no commit thread).
#pragma once
#include "../ext2/ext2_fixture.h"
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/jbd.h>

class Ext3Volume : public Ext2Volume {
protected:
	struct superblock *sb = nullptr;
	struct vfsmount *mnt = nullptr;
	struct journal *journal = nullptr;

	void TearDown() override;
	// mke2fs with options (a journal is added), attach, open. False: failed.
	bool make(const std::string &options, unsigned size_kb, const std::string &src = "");
	// Attaches the image as it stands and opens it.
	bool open();
	// Opens the volume's journal as the mount would leave it.
	void open_journal();
	// Unmounts (which commits, checkpoints and closes the journal), detaches.
	void close();
	// The inode record bytes of inode ino in the image.
	size_t inode_offset(u32 ino);
	u32 block_size() const { return sb->s_blocksize; }
};
