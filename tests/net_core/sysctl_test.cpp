// Network sysctl registration: per-namespace tables seen only from their
// namespace, shared tables read-only outside the initial one, and the
// network administrator's access to per-namespace entries.
#include <gtest/gtest.h>
#include "net_fixture.h"
#include <orvane/sysctl.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/sched.h>

// What the caller's namespace set is (the kernel-services fake).
extern "C" struct nsproxy *fake_nsproxy;

namespace {

// Adds to the registry fixture a namespace set that differs from the boot one only in its network
// namespace, and two credentials that differ in their effective capabilities.
struct net_sysctl : net_registry {
	struct nsproxy in_vrf2 {};
	struct cred admin {}, plain {};
	const struct cred *saved_cred = nullptr;
	int value = 7;
	// One entry of mode 0644, then an empty one that ends the table.
	sysctl_table table[2] = {{0, "probe", &value, sizeof(int), 0644, nullptr, nullptr, proc_dointvec}, {}};
	static constexpr sysctl_path_entry path[] = {{"net", 0}, {"probe_dir", 0}, {}};

	void SetUp() override
	{
		net_registry::SetUp();
		// Static, so the set-up is done once in the process while each test still checks its
		// result.
		static int init_result = net_sysctl_init();
		ASSERT_EQ(init_result, 0);
		in_vrf2 = boot_nsproxy;
		in_vrf2.net_ns = vrf(2);
		admin.cap_effective = CAP_FULL_SET;
		plain.cap_effective = CAP_EMPTY_SET;
		saved_cred = current->cred;
	}
	void TearDown() override
	{
		// Both pointers may lead into this fixture object, so they are put back before it is
		// destroyed and before the base class unregisters devices.
		current->cred = saved_cred;
		fake_nsproxy = nullptr;
		net_registry::TearDown();
	}
};

TEST_F(net_sysctl, PerNamespaceTableIsSeenOnlyFromItsNamespace)
{
	sysctl_table_header *h = register_net_sysctl_table(vrf(2), path, table);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->set, &vrf(2)->sysctls);
	fake_nsproxy = &boot_nsproxy;
	EXPECT_FALSE(sysctl_header_visible(h)) << "not from the initial namespace";
	fake_nsproxy = &in_vrf2;
	EXPECT_TRUE(sysctl_header_visible(h));
	unregister_net_sysctl_table(h);
	EXPECT_TRUE(list_empty(&vrf(2)->sysctls.list));
}

TEST_F(net_sysctl, AdministratorGetsTheOwnerBitsForEveryone)
{
	current->cred = &admin;
	// The owner bits of 0644 are 6; copied to group and others they make 0666. Without the
	// capability the mode stays as the table has it.
	EXPECT_EQ(netns_sysctl_root.permissions(&netns_sysctl_root, &in_vrf2, &table[0]), 0666);
	current->cred = &plain;
	EXPECT_EQ(netns_sysctl_root.permissions(&netns_sysctl_root, &in_vrf2, &table[0]), 0644);
}

TEST_F(net_sysctl, SharedTableIsReadOnlyOutsideTheInitialNamespace)
{
	sysctl_table_header *h = register_net_sysctl_rotable(path, table);
	ASSERT_NE(h, nullptr);
	// A shared table hangs on the root's default set, not on the set of one namespace.
	EXPECT_EQ(h->set, &netns_sysctl_shared_root.default_set);
	auto perm = netns_sysctl_shared_root.permissions;
	current->cred = &admin;
	// The write bits are taken from 0644, which leaves 0444, and the administrator's capability
	// does not bring them back.
	EXPECT_EQ(perm(&netns_sysctl_shared_root, &in_vrf2, &table[0]), 0444);
	EXPECT_EQ(perm(&netns_sysctl_shared_root, &boot_nsproxy, &table[0]), 0644);
	fake_nsproxy = &in_vrf2;
	EXPECT_TRUE(sysctl_header_visible(h)) << "shared tables show everywhere";
	// Every namespace's set hangs under the shared one.
	EXPECT_EQ(vrf(16)->sysctls.parent, &netns_sysctl_shared_root.default_set);
	unregister_net_sysctl_table(h);
}

} // namespace
