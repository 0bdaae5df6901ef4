// jffs2 volumes on a RAM flash with NOR rules (erase sets 0xFF, a write
// only clears bits), made by the host's mkfs.jffs2 or left erased, mounted
// through the real VFS on /mnt of a ramfs tree, on the real scheduler (the
// collector thread runs). Every step that may sleep runs in a task through
// drive(). After the unmount the image goes back to a file for the host's
// jffs2dump and jffs2reader.
#pragma once
#include "../fs_namei/fixture.h"
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/mtd/mtd.h>
#include "ram_mtd.h"

// The shared RAM flash (tests/support/ram_mtd.h), with a copy of the
// medium taken in the middle of the n-th write (only its first half
// applied), as a power cut would leave it.
struct ram_flash {
	ram_mtd *r = nullptr;
	unsigned writes = 0;
	unsigned cut_at = 0; // 0: never
	std::vector<uint8_t> cut_copy;
	bool registered = false;
	int (*chip_write)(struct mtd_device *, u64, size_t, size_t *, const u8 *) = nullptr;

	// An erased device of size bytes, replacing any earlier one.
	void init(uint32_t size, uint32_t erasesize);
	void load(const std::vector<uint8_t> &bytes);
	std::vector<uint8_t> bytes() const;
	unsigned erases() const { return r ? r->nr_erases : 0; }
	void release();
};

bool jffs2_tools_present();
std::string jpattern(size_t n, unsigned seed);

class Jffs2Volume : public VfsTree {
protected:
	static constexpr uint32_t ERASE = 0x10000;
	ram_flash flash;
	std::string dir;   // a fresh host directory for this test's files
	std::string image; // where the flash goes while host tools run
	struct cred admin {};
	const struct cred *saved_cred = nullptr, *saved_real = nullptr;
	bool mounted = false;
	bool set_up = false;

	void SetUp() override;
	void TearDown() override;
	// Unregisters the device (when it is) and frees it.
	void drop_flash();
	// Runs body in a task with the test's files, root and credentials.
	void drive(std::function<void()> body);

	// A host command's exit status; its output goes to out.
	int run(const std::string &cmd, std::string *out = nullptr);
	// mkfs.jffs2 -l over the host directory src with the options, padded
	// to a flash of size bytes, loaded as the flash. False on failure.
	bool mkfs(const std::string &src, const std::string &options, uint32_t size);
	// An erased flash of size bytes (jffs2 takes it as empty).
	void blank(uint32_t size);
	void save_image(const std::vector<uint8_t> &bytes);
	// jffs2dump -c of the flash: the output; *bad counts suspicious lines.
	std::string dump(int *bad);
	// jffs2reader's text for the file at path of the flash (-f) or the
	// listing of a directory (-d).
	std::string host_read(const std::string &path, bool listing = false);

	long mount(unsigned long flags = 0);
	long umount();
	long remount(unsigned long flags);

	// Through the VFS, each in a task. The sync variant fsyncs before closing.
	long write_file(const std::string &path, const std::string &data, loff_t at = 0, bool sync = false);
	std::string read_file(const std::string &path, long *err = nullptr);
	std::map<std::string, unsigned> list_dir(const std::string &path, int *err = nullptr);
	long call(std::function<long()> f);
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};
