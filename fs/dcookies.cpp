// Directory cookies: a cookie is the address of a dentry whose path the
// cookie pins, so it stays valid until the last client goes. Everything is
// guarded by one sleeping lock; the table exists only while a client does.
#include <orvane/dcookies.h>
#include <orvane/dcache.h>
#include <orvane/namei.h>
#include <orvane/mount.h>
#include <orvane/path.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// One pinned path in the hash table. DENTRY_COOKIE in the dentry's flags is set for as long as
// this record exists, so a dentry has one record at most.
struct dcookie {
	struct path path;
	struct list_head hash_link;
};

struct dcookie_client {
	struct list_head link;
};

#define DCOOKIE_TABLE_BYTES 4096

static DEFINE_MUTEX(dcookie_lock);
static LIST_HEAD(dcookie_users);
static struct list_head *dcookie_table GUARDED_BY(dcookie_lock);
static struct kmem_cache *dcookie_cache GUARDED_BY(dcookie_lock);

// The largest power of two of list heads that fits the block: 512.
static unsigned long bucket_count(void)
{
	unsigned long n = 1;
	// With 8-byte list heads, n = 256 still doubles, since 512 * 8 = 4096 fits; at 512 the next
	// step would need 8192 bytes and the loop ends.
	while (n * 2 * sizeof(struct list_head) <= DCOOKIE_TABLE_BYTES)
		n *= 2;
	return n;
}

// A cookie is 32 bits on every build: the user's value carries no more.
static u32 cookie_of(struct dentry *d)
{
	return (u32)(unsigned long)d;
}

static struct list_head *bucket_of(u32 value) REQUIRES(dcookie_lock)
{
	// Dentry addresses are aligned, so their low bits barely differ and are shifted out:
	// 0xC0001240 >> 5 is 0x6000092, which modulo 512 gives bucket 146.
	return &dcookie_table[(value >> 5) % bucket_count()];
}

static struct dcookie *cookie_find(u32 value) REQUIRES(dcookie_lock)
{
	struct dcookie *dc;
	list_for_each_entry(dc, bucket_of(value), hash_link) {
		if (cookie_of(dc->path.dentry) == value)
			return dc;
	}
	return nullptr;
}

static void cookie_free(struct dcookie *dc) REQUIRES(dcookie_lock)
{
	// Flag first, path_put later: the put may drop the last reference, after which d must not be
	// touched.
	struct dentry *d = dc->path.dentry;
	spin_lock(&d->d_lock);
	d->d_flags &= ~DENTRY_COOKIE;
	spin_unlock(&d->d_lock);
	list_del(&dc->hash_link);
	path_put(&dc->path);
	kmem_cache_free(dcookie_cache, dc);
}

struct dcookie_client *dcookie_register(void)
{
	mutex_lock(&dcookie_lock);
	auto *client = (struct dcookie_client *)kmalloc(sizeof(struct dcookie_client), GFP_KERNEL);
	if (!client)
		goto out;
	// The first client builds the cache and table. It joins the list only once both exist, so
	// under the lock a non-empty list means both pointers are usable.
	if (list_empty(&dcookie_users)) {
		dcookie_cache = kmem_cache_create("dcookie_cache", sizeof(struct dcookie), 0, 0, nullptr);
		dcookie_table = (struct list_head *)kmalloc(DCOOKIE_TABLE_BYTES, GFP_KERNEL);
		if (!dcookie_cache || !dcookie_table) {
			if (dcookie_cache)
				kmem_cache_destroy(dcookie_cache);
			kfree(dcookie_table);
			dcookie_cache = nullptr;
			dcookie_table = nullptr;
			kfree(client);
			client = nullptr;
			goto out;
		}
		for (unsigned long i = 0; i < bucket_count(); i++)
			INIT_LIST_HEAD(&dcookie_table[i]);
	}
	list_add(&client->link, &dcookie_users);
out:
	mutex_unlock(&dcookie_lock);
	return client;
}
EXPORT_SYMBOL_GPL(dcookie_register);

void dcookie_unregister(struct dcookie_client *client)
{
	mutex_lock(&dcookie_lock);
	list_del(&client->link);
	kfree(client);
	// The client is already unlinked, so an empty list means it was the last. Cookies go first,
	// because freeing them needs both the table's lists and the cache.
	if (list_empty(&dcookie_users)) {
		for (unsigned long i = 0; i < bucket_count(); i++)
			while (!list_empty(&dcookie_table[i]))
				cookie_free(list_first_entry(&dcookie_table[i], struct dcookie, hash_link));
		kfree(dcookie_table);
		dcookie_table = nullptr;
		kmem_cache_destroy(dcookie_cache);
		dcookie_cache = nullptr;
	}
	mutex_unlock(&dcookie_lock);
}
EXPORT_SYMBOL_GPL(dcookie_unregister);

int get_dcookie(struct path *path, unsigned long *cookie)
{
	int err = 0;
	struct dentry *d = path->dentry;
	mutex_lock(&dcookie_lock);
	if (list_empty(&dcookie_users)) {
		err = -EINVAL;
		goto out;
	}
	// A flagged dentry already has its record, so a repeat call returns the same value with no new
	// allocation or reference; the path stored first is kept, even if this one names another
	// mount.
	if (!(d->d_flags & DENTRY_COOKIE)) {
		auto *dc = (struct dcookie *)kmem_cache_alloc(dcookie_cache, GFP_KERNEL);
		if (!dc) {
			err = -ENOMEM;
			goto out;
		}
		dc->path = *path;
		path_get(&dc->path);
		// d_flags carries other bits too, so the read-modify-write needs d_lock; dcookie_lock
		// covers only the cookie bit.
		spin_lock(&d->d_lock);
		d->d_flags |= DENTRY_COOKIE;
		spin_unlock(&d->d_lock);
		list_add(&dc->hash_link, bucket_of(cookie_of(d)));
	}
	*cookie = (unsigned long)d;
out:
	mutex_unlock(&dcookie_lock);
	return err;
}
EXPORT_SYMBOL_GPL(get_dcookie);

long sys_lookup_dcookie(u32, u32 cookie_low, char __user *buf, size_t len)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	mutex_lock(&dcookie_lock);
	// Without clients the table is null, so the list is tested before any bucket is read.
	struct dcookie *dc = list_empty(&dcookie_users) ? nullptr : cookie_find(cookie_low);
	if (!dc) {
		mutex_unlock(&dcookie_lock);
		return -EINVAL;
	}
	char *kbuf = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!kbuf) {
		mutex_unlock(&dcookie_lock);
		return -ENOMEM;
	}
	char *text = d_path(&dc->path, kbuf, PAGE_SIZE);
	// Held until here because the last unregister could free dc; from now on only the private text
	// in kbuf is used.
	mutex_unlock(&dcookie_lock);
	long r;
	if (IS_ERR(text)) {
		r = PTR_ERR(text);
	} else {
		// The text ends at the buffer's end: "/bin/ls" gives n = 8, so a len of 7 yields -ERANGE
		// and nothing is copied.
		size_t n = (size_t)(kbuf + PAGE_SIZE - text); // the NUL counted
		if (n > len)
			r = -ERANGE;
		else
			r = copy_to_user(buf, text, n) ? -EFAULT : (long)n;
	}
	kfree(kbuf);
	return r;
}
}
