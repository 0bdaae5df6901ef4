// Supplementary group lists: blocks of 4 KB (1024 ids), or the inline
// block for up to 32 ids; sorted once when installed, so membership is a
// binary search.
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>

extern "C" {

struct group_list *groups_alloc(int count)
{
	int nblocks = (count + NGROUPS_PER_BLOCK - 1) / NGROUPS_PER_BLOCK;
	if (!nblocks)
		nblocks = 1;
	auto *l = (struct group_list *)kmalloc(sizeof(struct group_list) + nblocks * sizeof(u32 *), GFP_USER);
	if (!l)
		return nullptr;
	atomic_set(&l->usage, 1);
	l->ngroups = count;
	l->nblocks = nblocks;
	if (count <= NGROUPS_SMALL) {
		l->blocks[0] = l->small_block;
		return l;
	}
	for (int i = 0; i < nblocks; i++) {
		auto *b = (u32 *)kmalloc(NGROUPS_PER_BLOCK * sizeof(u32), GFP_USER);
		if (!b) {
			while (--i >= 0)
				kfree(l->blocks[i]);
			kfree(l);
			return nullptr;
		}
		l->blocks[i] = b;
	}
	return l;
}

void groups_free(struct group_list *l)
{
	if (l->blocks[0] != l->small_block)
		for (int i = 0; i < l->nblocks; i++)
			kfree(l->blocks[i]);
	kfree(l);
}

void put_group_list(struct group_list *l)
{
	if (atomic_dec_and_test(&l->usage))
		groups_free(l);
}

// Shell sort over the gaps 1, 4, 13, 40, ...: the list lives in blocks,
// so sort in place through the block index.
static void groups_sort(struct group_list *l)
{
	int n = l->ngroups, gap = 1;
	while (gap < n)
		gap = 3 * gap + 1;
	for (gap /= 3; gap > 0; gap /= 3) {
		for (int base = 0; base < n - gap; base++) {
			int right = base + gap;
			u32 tmp = group_at(l, right);
			int left = base;
			while (left >= 0 && group_at(l, left) > tmp) {
				l->blocks[right / NGROUPS_PER_BLOCK][right % NGROUPS_PER_BLOCK] = group_at(l, left);
				right = left;
				left -= gap;
			}
			l->blocks[right / NGROUPS_PER_BLOCK][right % NGROUPS_PER_BLOCK] = tmp;
		}
	}
}

int group_list_search(const struct group_list *l, u32 gid)
{
	if (!l)
		return 0;
	unsigned int low = 0, high = (unsigned int)l->ngroups;
	while (low < high) {
		unsigned int mid = (low + high) / 2;
		u32 g = group_at(l, (int)mid);
		if (gid > g)
			low = mid + 1;
		else if (gid < g)
			high = mid;
		else
			return 1;
	}
	return 0;
}

int set_groups(struct cred *c, struct group_list *l)
{
	if (c->group_info)
		put_group_list(c->group_info);
	groups_sort(l);
	atomic_inc(&l->usage);
	c->group_info = l;
	return 0;
}

int set_current_groups(struct group_list *l)
{
	struct cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	set_groups(n, l);
	return commit_creds(n);
}

// Before the boot set is installed the boot task has no credentials: it
// is in group 0 only.
int in_group_p(u32 gid)
{
	const struct cred *c = current->cred;
	if (!c)
		return gid == 0;
	return gid == c->fsgid || group_list_search(c->group_info, gid);
}

// Block by block between a list and user memory: 0 or -EFAULT.
static int groups_to_user(u32 __user *dst, const struct group_list *l)
{
	int left = l->ngroups;
	for (int i = 0; left > 0; i++) {
		int n = left < NGROUPS_PER_BLOCK ? left : NGROUPS_PER_BLOCK;
		if (copy_to_user(dst, l->blocks[i], n * sizeof(u32)))
			return -EFAULT;
		dst += n;
		left -= n;
	}
	return 0;
}

static int groups_from_user(struct group_list *l, const u32 __user *src)
{
	int left = l->ngroups;
	for (int i = 0; left > 0; i++) {
		int n = left < NGROUPS_PER_BLOCK ? left : NGROUPS_PER_BLOCK;
		if (copy_from_user(l->blocks[i], src, n * sizeof(u32)))
			return -EFAULT;
		src += n;
		left -= n;
	}
	return 0;
}

long sys_getgroups(int size, u32 __user *list)
{
	if (size < 0)
		return -EINVAL;
	// A set made zero-filled has no list: no groups.
	const struct group_list *l = current->cred->group_info;
	int n = l ? l->ngroups : 0;
	if (size == 0 || !n)
		return n;
	if (n > size)
		return -EINVAL;
	if (groups_to_user(list, l))
		return -EFAULT;
	return n;
}

long sys_setgroups(int size, const u32 __user *list)
{
	if (!capable(CAP_SETGID))
		return -EPERM;
	if ((unsigned int)size > NGROUPS_MAX)
		return -EINVAL;
	struct group_list *l = groups_alloc(size);
	if (!l)
		return -ENOMEM;
	if (groups_from_user(l, list)) {
		put_group_list(l);
		return -EFAULT;
	}
	int r = set_current_groups(l);
	put_group_list(l);
	return r;
}

}
