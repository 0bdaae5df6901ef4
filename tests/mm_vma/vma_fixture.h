// A user address space for the area tests: the running task gets a fresh
// space with the bottom-up layout, unlimited resources, the credentials of
// an ordinary user (no capabilities) and a page directory whose tables the
// test fills by hand.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "kernel_time_names.h"
#include "kheaders_prep.h"
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/mman.h>
#include <orvane/memory.h>
#include <orvane/rmap.h>
#include <orvane/fork.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/slab.h>
#include <orvane/cred.h>
#include <orvane/errno.h>
#include <orvane/page-flags.h>
#include <orvane/prio_tree.h>
#include <asm/pgtable.h>

struct area_shape {
	unsigned long start, end;
	u32 prot; // the read, write and exec bits of the area's flags
};

// A file with a mapping, for file areas: mmap succeeds and counts calls.
struct test_file {
	struct file file {};
	struct dentry dentry {};
	struct inode inode {};
	struct address_space mapping {};
	struct file_operations fops {};
	test_file(u32 mode);
};

class VmaTest : public ::testing::Test {
protected:
	struct mm_struct *mm = nullptr;
	struct mm_struct *saved_mm = nullptr;
	struct signal_cache *saved_sig = nullptr;
	struct signal_cache *sig = nullptr;
	const struct cred *saved_cred = nullptr, *saved_real_cred = nullptr;
	void SetUp() override;
	void TearDown() override;

	// mmap through do_mmap_pgoff, under mmap_sem as the callers hold it.
	unsigned long map(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			  struct file *file = nullptr, unsigned long pgoff = 0);
	int unmap(unsigned long addr, unsigned long len);
	std::vector<area_shape> shapes() const;
	// The list, the tree, the back links, the count and find_vma agree.
	void check_invariants() const;
	// A page-table entry of the test's hand-made tables.
	pte_t *pte_of(struct mm_struct *m, unsigned long addr);
	// Clears every entry the test wrote by hand, so the teardown's unmap
	// walk finds none of the test's own pages and fake swap entries.
	void clear_entries(struct mm_struct *m);
	struct mm_struct *new_mm();
	void free_mm(struct mm_struct *m);
};

bool operator==(const area_shape &a, const area_shape &b);
std::ostream &operator<<(std::ostream &os, const area_shape &a);
