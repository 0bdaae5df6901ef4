// memdup_user of the kernel's memory helpers, apart from fake_services so
// that programs with the real entropy pools keep it: the copy comes from the
// slab stand-in (its failure injection applies) through the host's
// user-memory mapping.
#include <cstddef>

extern "C" {
void *kmalloc(size_t size, unsigned flags);
void kfree(const void *p);
unsigned long __copy_tofrom_user(void *to, const void *from, unsigned long n);

void *memdup_user(const void *src, size_t len)
{
	void *p = kmalloc(len, 0);
	if (!p)
		return (void *)-12L; // -ENOMEM
	if (__copy_tofrom_user(p, src, len)) {
		kfree(p);
		return (void *)-14L; // -EFAULT
	}
	return p;
}
}
