#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/ipc.h>
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/rcupdate.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "fake_ksvc.h"

namespace {

struct obj {
	struct sysv_ipc_perm perm;
};

// The caller's ids and capabilities for one test, restored afterwards.
struct Ipc : ::testing::Test {
	struct cred c{};
	const struct cred *saved_cred = nullptr, *saved_real = nullptr;
	struct sysv_ipc_ids ids;

	static void SetUpTestSuite()
	{
		static bool booted;
		if (!booted)
			idr_cache_boot_init();
		booted = true;
	}
	void SetUp() override
	{
		saved_cred = current->cred;
		saved_real = current->real_cred;
		c.group_info = &boot_group_list;
		become(1000, 100, CAP_EMPTY_SET);
		current->cred = current->real_cred = &c;
		sysv_ipc_ids_init(&ids);
	}
	void TearDown() override
	{
		current->cred = saved_cred;
		current->real_cred = saved_real;
		fake_euid = 0;
		idr_destroy(&ids.ipcs_idr);
		rcu_barrier();
	}
	void become(u32 euid, u32 egid, kernel_cap_t caps, u32 uid = ~0u)
	{
		c.uid = uid == ~0u ? euid : uid;
		c.euid = c.suid = c.fsuid = euid;
		c.gid = c.egid = c.sgid = c.fsgid = egid;
		c.cap_effective = c.cap_permitted = caps;
		fake_euid = euid; // the effective uid as the cred services report it
	}
	// Adds o as rw_mutex holders do: the index, or an error.
	int add(struct obj *o, int limit = SYSV_IPC_MNI) NO_THREAD_SAFETY_ANALYSIS
	{
		EXPECT_TRUE(idr_pre_get(&ids.ipcs_idr, GFP_KERNEL));
		anon_down_write(&ids.rw_mutex);
		int index = sysv_ipc_add_id(&ids, &o->perm, limit);
		if (index >= 0)
			sysv_ipc_unlock(&o->perm);
		anon_up_write(&ids.rw_mutex);
		return index;
	}
	// Takes the entry lock the way the callers do, by the entry; remove releases it.
	void remove(struct obj *o) NO_THREAD_SAFETY_ANALYSIS
	{
		anon_down_write(&ids.rw_mutex);
		sysv_ipc_lock_object(&o->perm);
		sysv_ipc_remove_id(&ids, &o->perm);
		sysv_ipc_unlock(&o->perm);
		anon_up_write(&ids.rw_mutex);
	}
	// 0 when id locks, else the error.
	long lock_result(int id) NO_THREAD_SAFETY_ANALYSIS
	{
		struct sysv_ipc_perm *p = sysv_ipc_lock_id(&ids, id);
		if (IS_ERR(p))
			return PTR_ERR(p);
		sysv_ipc_unlock(p);
		return 0;
	}
};

kernel_cap_t caps_with(int cap)
{
	kernel_cap_t k = CAP_EMPTY_SET;
	cap_raise(k, cap);
	return k;
}

TEST_F(Ipc, RemovedSlotGetsANewIdAndTheOldOneIsStale)
{
	struct obj a{}, b{}, d{};
	int ia = add(&a);
	ASSERT_EQ(ia, 0);
	EXPECT_EQ(a.perm.id, 0);
	EXPECT_EQ(a.perm.cuid, 1000u);
	EXPECT_EQ(a.perm.cgid, 100u);
	ASSERT_EQ(add(&b), 1);
	EXPECT_EQ(b.perm.id, 1 * 32768 + 1);
	EXPECT_EQ(sysv_ipc_max_index(&ids), 1);

	int old = a.perm.id;
	remove(&a);
	EXPECT_EQ(lock_result(old), -EINVAL); // its index is free
	EXPECT_EQ(sysv_ipc_max_index(&ids), 1);

	// The slot comes back with the next sequence, so the old id is not an alias.
	ASSERT_EQ(add(&d), 0);
	EXPECT_EQ(d.perm.id, 2 * 32768);
	EXPECT_EQ(lock_result(old), -EIDRM);
	EXPECT_EQ(lock_result(d.perm.id), 0);
	EXPECT_EQ(lock_result(-1), -EINVAL);
	remove(&b);
	remove(&d);
	EXPECT_EQ(sysv_ipc_max_index(&ids), -1);
}

TEST_F(Ipc, SequenceWrapsAfterItsMaximumAndLimitIsKept)
{
	struct obj a{}, b{}, c2{};
	ids.seq = 65535;
	ASSERT_EQ(add(&a), 0);
	EXPECT_EQ(a.perm.id, 65535 * 32768);
	EXPECT_EQ(ids.seq, 0);
	remove(&a);
	ASSERT_EQ(add(&b), 0);
	EXPECT_EQ(b.perm.id, 0); // an earlier object at index 0 with sequence 0 had this id
	EXPECT_EQ(add(&c2, 1), -ENOSPC);
	remove(&b);
}

struct perm_case {
	const char *name;
	u32 mode, uid, gid, cuid, cgid; // the object
	u32 euid, egid, real_uid;       // the caller
	int cap;                        // -1: none
	int flag;
	int expect;
};

TEST_F(Ipc, PermissionCheckUsesTheCallersOwnIds)
{
	static const perm_case cases[] = {
		{"owner-read", 0600, 1000, 5, 7, 7, 1000, 100, 1000, -1, 0444, 0},
		{"owner-write-of-0400", 0400, 1000, 5, 7, 7, 1000, 100, 1000, -1, 0222, -1},
		{"owner-write-of-0400-cap", 0400, 1000, 5, 7, 7, 1000, 100, 1000, CAP_IPC_OWNER, 0222, 0},
		{"creator-counts-as-owner", 0600, 7, 5, 1000, 7, 1000, 100, 1000, -1, 0666, 0},
		{"owner-bits-not-others", 0006, 1000, 5, 7, 7, 1000, 100, 1000, -1, 0444, -1},
		{"group-by-owner-gid", 0060, 7, 100, 7, 8, 1000, 100, 1000, -1, 0666, 0},
		{"group-by-creator-gid", 0060, 7, 8, 7, 100, 1000, 100, 1000, -1, 0444, 0},
		{"group-bits-only", 0600, 7, 100, 7, 100, 1000, 100, 1000, -1, 0444, -1},
		{"other", 0004, 7, 8, 7, 8, 1000, 100, 1000, -1, 0444, 0},
		{"other-write-refused", 0004, 7, 8, 7, 8, 1000, 100, 1000, -1, 0222, -1},
		// Only the effective uid names the caller: a matching real uid does not.
		{"real-uid-is-not-owner", 0600, 1000, 5, 1000, 5, 2000, 100, 1000, -1, 0444, -1},
		{"wrong-capability", 0000, 7, 8, 7, 8, 1000, 100, 1000, CAP_SYS_ADMIN, 0444, -1},
		{"any-bit-of-flag-counts", 0200, 1000, 5, 7, 7, 1000, 100, 1000, -1, 0002, 0},
	};
	for (const auto &t : cases) {
		struct sysv_ipc_perm p{};
		p.mode = t.mode;
		p.uid = t.uid;
		p.gid = t.gid;
		p.cuid = t.cuid;
		p.cgid = t.cgid;
		become(t.euid, t.egid, t.cap < 0 ? CAP_EMPTY_SET : caps_with(t.cap), t.real_uid);
		EXPECT_EQ(sysv_ipc_perm_check(&p, t.flag), t.expect) << t.name;
	}
}

// The entry lock comes back from sysv_ipc_ctl_lock_owner, which the analysis cannot name.
TEST_F(Ipc, OwnerControlNeedsOwnerCreatorOrAdmin) NO_THREAD_SAFETY_ANALYSIS
{
	struct obj a{};
	ASSERT_EQ(add(&a), 0);
	a.perm.uid = 3000; // given away: the creator (1000) keeps control
	static const struct {
		u32 euid;
		int cap;
		long expect;
	} cases[] = {{1000, -1, 0}, {3000, -1, 0}, {2000, -1, -EPERM}, {2000, CAP_SYS_ADMIN, 0}, {2000, CAP_IPC_OWNER, -EPERM}};
	for (const auto &t : cases) {
		become(t.euid, 100, t.cap < 0 ? CAP_EMPTY_SET : caps_with(t.cap));
		struct sysv_ipc_perm *p = sysv_ipc_ctl_lock_owner(&ids, a.perm.id);
		if (IS_ERR(p)) {
			EXPECT_EQ(PTR_ERR(p), t.expect) << t.euid;
			continue;
		}
		EXPECT_EQ(t.expect, 0) << t.euid;
		sysv_ipc_unlock(p);
		anon_up_write(&ids.rw_mutex);
	}
	become(1000, 100, CAP_EMPTY_SET);
	remove(&a);
}

// A kind that makes plain objects: enough to drive the lookups by key.
struct obj pool[4];
int pool_used;
struct sysv_ipc_ids *pool_ids;

// Returns with the new entry locked, as the kernel's getnew callbacks do.
int make_obj(struct sysv_ipc_namespace *, struct sysv_ipc_params *params) NO_THREAD_SAFETY_ANALYSIS
{
	struct obj *o = &pool[pool_used++];
	*o = obj{};
	o->perm.key = params->key;
	o->perm.mode = (u32)params->flg & 0777;
	int index = sysv_ipc_add_id(pool_ids, &o->perm, SYSV_IPC_MNI);
	if (index < 0)
		return index;
	sysv_ipc_unlock(&o->perm);
	return o->perm.id;
}
int no_assoc(struct sysv_ipc_perm *, int) { return 0; }
int small_only(struct sysv_ipc_perm *perm, struct sysv_ipc_params *params)
{
	return params->u.size > 10 ? -EINVAL : 0;
}
const struct sysv_ipc_get_ops pool_ops = {make_obj, no_assoc, small_only};

TEST_F(Ipc, GetByKeyCreatesFindsAndRefuses)
{
	pool_used = 0;
	pool_ids = &ids;
	auto get = [&](s32 key, int flg, size_t size = 0) {
		struct sysv_ipc_params p{};
		p.key = key;
		p.flg = flg;
		p.u.size = size;
		return sysv_ipc_get_by_key(&init_sysv_ipc_namespace, &ids, &pool_ops, &p);
	};
	int a = get(IPC_PRIVATE, 0600);
	int b = get(IPC_PRIVATE, 0600);
	EXPECT_GE(a, 0);
	EXPECT_NE(a, b); // key 0 always makes a new one
	EXPECT_EQ(get(42, 0), -ENOENT);
	int k = get(42, IPC_CREAT | 0400);
	EXPECT_GE(k, 0);
	EXPECT_EQ(get(42, IPC_CREAT), k);
	EXPECT_EQ(get(42, 0444), k);
	EXPECT_EQ(get(42, IPC_CREAT | IPC_EXCL), -EEXIST);
	EXPECT_EQ(get(42, 0222), -EACCES);
	EXPECT_EQ(get(42, 0, 11), -EINVAL); // the kind's own check comes first
	become(1000, 100, caps_with(CAP_IPC_OWNER));
	EXPECT_EQ(get(42, 0222), k);
	EXPECT_EQ(pool_used, 3);
	for (int i = 0; i < pool_used; i++)
		remove(&pool[i]);
}

} // namespace
