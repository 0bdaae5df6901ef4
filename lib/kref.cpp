// Reference counts with a release callback.
#include <orvane/kref.h>
#include <orvane/bug.h>
#include <orvane/slab.h>
#include <orvane/export.h>

extern "C" {

void kref_init(struct kref *kref)
{
	atomic_set(&kref->refcount, 1);
	smp_mb();
}
EXPORT_SYMBOL(kref_init);

void kref_set(struct kref *kref, int num)
{
	atomic_set(&kref->refcount, num);
	smp_mb();
}
EXPORT_SYMBOL(kref_set);

void kref_get(struct kref *kref)
{
	kref_get_inline(kref);
	smp_mb();
}
EXPORT_SYMBOL(kref_get);

int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	WARN_ON(release == nullptr);
	// kfree would free the kref, not the object around it.
	WARN_ON((void *)release == (void *)kfree);
	if (atomic_dec_and_test(&kref->refcount)) {
		// A missing release was already reported; calling through null would only crash.
		if (release)
			release(kref);
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(kref_put);

}
