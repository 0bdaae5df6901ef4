// Real user memory for checks that hand buffers to system calls: while a
// user_scratch lives, the running kernel thread has an address space of its
// own with one anonymous read/write mapping at a user address. Data goes in
// and comes out through the user copies, as a program's would.
#pragma once
#include <orvane/types.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <asm/page.h>

struct mm_struct;

// The running thread's address space for a while: enter makes mm its own
// and the MMU's; leave gives back the space it had before, or none.
struct user_space_swap {
	struct mm_struct *old = nullptr, *old_active = nullptr;
	void enter(struct mm_struct *mm);
	void leave(struct mm_struct *mm);
};

class user_scratch {
public:
	// Where the mapping starts; the page below it is no mapping.
	static constexpr unsigned long base = 0x30000000ul;

	// bytes rounded up to pages.
	explicit user_scratch(unsigned long bytes);
	~user_scratch();
	user_scratch(const user_scratch &) = delete;
	user_scratch &operator=(const user_scratch &) = delete;

	// 0, or why there is no mapping (no pointer below is then valid).
	int error() const { return err; }
	unsigned long size() const { return len; }
	// The next n bytes of the mapping, 8-byte aligned and zero; nullptr when
	// it is full.
	void __user *take(unsigned long n);
	// A copy of n bytes of data at the next free place; nullptr when full.
	void __user *put(const void *data, unsigned long n);
	template <typename T> T __user *put(const T &v) { return (T __user *)put(&v, sizeof(v)); }
	const char __user *str(const char *s) { return (const char __user *)put(s, strlen(s) + 1); }
	// Copies between the mapping and kernel memory: 0 or -EFAULT.
	int get(void *dst, const void __user *src, unsigned long n);
	int set(void __user *dst, const void *src, unsigned long n);
	template <typename T> T get(const T __user *p)
	{
		T v{};
		get(&v, p, sizeof(v));
		return v;
	}

private:
	struct mm_struct *mm = nullptr;
	user_space_swap swap;
	unsigned long len = 0, used = 0;
	int err = 0;
};
