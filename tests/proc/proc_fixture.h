// /proc mounted in a fresh ramfs tree per test, the kernel's fixed /proc
// tree built once, and the system calls over simulated user memory.
#pragma once
#include "../fs_namei/fixture.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/proc_fs.h>
#include <orvane/stat.h>
#include <orvane/dirent.h>
#include <orvane/fdtable.h>
#include <asm/host-user.h>

class ProcTest : public VfsTree {
protected:
	char *user = nullptr;
	unsigned long used = 0;
	struct vfsmount *proc = nullptr;

	static constexpr unsigned long USER_PAGES = 64;
	void SetUp() override;
	void TearDown() override;

	// A string or buffer placed in user memory.
	const char __user *U(const std::string &s);
	char __user *room(size_t n);
	// A path under the mounted /proc ("" is its root).
	const char __user *P(const std::string &rel) { return U("proc" + (rel.empty() ? "" : "/" + rel)); }

	int open_(const std::string &rel, int flags = 0);
	// The whole file in reads of chunk bytes, or "E<errno>".
	std::string read_all(int fd, size_t chunk = 4096);
	std::string read_file(const std::string &rel, size_t chunk = 4096);
	long write_(int fd, const std::string &text);
	long write_file(const std::string &rel, const std::string &text);
	int stat_(const std::string &rel, struct file_stat *st);
	// The names of a directory in listing order, "." and ".." left out,
	// read with a small buffer so that the listing resumes several times.
	std::vector<std::string> list(const std::string &rel, unsigned int bufsize = 64);
	void close_(int fd) { EXPECT_EQ(sys_close((unsigned int)fd), 0); }
};
