// The profiler over the booted VFS: the control filesystem mounted, a
// sample source of the test's own (it counts calls, can fail, and walks a
// scripted call chain), and helpers that drive the control files as the
// daemon does.
#pragma once
#include "../fs_namei/fixture.h"
#include "cred_scope.h"
#include "kheaders_prep.h"
#include <string>
#include <vector>
#include <orvane/profiler.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/mount.h>
#include <orvane/mm_types.h>
#include <asm/host-user.h>
#include <asm/ptrace.h>
#include "../../drivers/profiler/profiler_internal.h"

struct test_source {
	int setups, shutdowns, starts, stops, files;
	int setup_err, start_err;
	std::vector<unsigned long> chain; // what backtrace adds
};
extern test_source src;
extern struct profiler_ops test_source_ops;

class Profiler : public VfsTree {
protected:
	struct vfsmount *mnt = nullptr;
	struct file *buffer = nullptr;
	char *u = nullptr;

	void SetUp() override;
	void TearDown() override;

	struct file *open_file(const char *name, int flags);
	// Writes text at pos through a fresh open file: the write's result.
	ssize_t write_file(const char *name, const char *text, loff_t pos = 0, size_t len = (size_t)-1);
	std::string read_file(const char *name);
	// Opens "buffer" with every capability; its error, 0 on success.
	int open_buffer();
	void close_buffer();
	// The event buffer's words since the last look.
	std::vector<unsigned long> words();
};

constexpr unsigned long E = 0xffffffffUL;

// A register frame at pc, in user mode or not.
struct trap_frame frame_at(unsigned long pc, bool user);

// An address space of file and anonymous mappings; nothing is freed by it.
struct fake_space {
	struct mm_struct mm {};
	struct vm_area_struct vmas[8] {};
	int n = 0;
	fake_space();
	void map(unsigned long start, unsigned long end, struct file *file, unsigned long pgoff, u32 flags);
};
