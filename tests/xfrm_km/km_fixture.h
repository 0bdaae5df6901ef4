// Key managers that record what reaches them, SAs the start-up namespace's
// association database holds, and the IPsec configuration socket of that
// namespace, whose group-5 listeners switch the async events on.
#pragma once
#include <string>
#include <vector>
#include "../net_netlink/sock_fixture.h"
#include "fake_module.h"
#include "fake_workqueue.h"
#include <net/flow.h>
#include "kheaders_prep.h"
#include <net/xfrm.h>
#include <orvane/abi/netlink.h>
#include <orvane/module.h>
#include <orvane/timekeeping.h>
#include <orvane/timer.h>
#include <orvane/wait.h>

struct km_call {
	int km;           // which recorder
	std::string what; // "sa", "acquire", "mapping", "policy", "report"
	u32 event, data, pid;
	int dir;
};
inline std::vector<km_call> km_calls;

// Manager N; every answer of it is steerable.
template <int N> struct recorder {
	static inline int acquire_ret = -EINVAL, mapping_ret = -EINVAL, report_ret = -EINVAL;
	static int sa_notify(xfrm_state *, const xfrm_km_event *c)
	{
		km_calls.push_back({N, "sa", c->event, c->data, c->pid, 0});
		return 0;
	}
	static int acquire(xfrm_state *, xfrm_sa_template *, xfrm_policy *, int dir)
	{
		km_calls.push_back({N, "acquire", 0, 0, 0, dir});
		return acquire_ret;
	}
	static int nat_mapping(xfrm_state *, xfrm_address *, __be16)
	{
		km_calls.push_back({N, "mapping", 0, 0, 0, 0});
		return mapping_ret;
	}
	static int policy_notify(xfrm_policy *, int dir, const xfrm_km_event *c)
	{
		km_calls.push_back({N, "policy", c->event, c->data, c->pid, dir});
		return 0;
	}
	static int report(net_namespace *, u8, xfrm_traffic_selector *, xfrm_address *)
	{
		km_calls.push_back({N, "report", 0, 0, 0, 0});
		return report_ret;
	}
	// All slots, or only the one that must be there.
	static xfrm_key_manager make(bool full)
	{
		xfrm_key_manager km{};
		km.id = "recorder";
		km.acquire = acquire;
		if (full) {
			km.sa_notify = sa_notify;
			km.nat_mapping = nat_mapping;
			km.policy_notify = policy_notify;
			km.report = report;
		}
		acquire_ret = mapping_ret = report_ret = -EINVAL;
		return km;
	}
};

// The databases of the start-up namespace, set up once.
inline void km_boot_once()
{
	static bool done = [] {
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(flow_cache_init(), 0);
		EXPECT_EQ(register_pernet_subsys(&xfrm_net_ops), 0);
		return true;
	}();
	(void)done;
}

// An SA the association database allocated and holds, with the test's own
// reference besides.
struct test_sa {
	xfrm_state &x;
	explicit test_sa(u16 family = AF_INET, u8 proto = 50, u8 mode = XFRM_SAMODE_TUNNEL)
		: x(*xfrm_state_alloc(&init_net))
	{
		x.props.family = family;
		x.props.mode = mode;
		x.id.proto = proto;
		xfrm_state_hold(&x);
		xfrm_state_insert(&x);
		del_timer(&x.timer); // each test arms what it drives
	}
	~test_sa()
	{
		xfrm_state_delete(&x);
		del_timer(&x.timer);
		del_timer(&x.rtimer);
		xfrm_state_put(&x);
		fake_workqueue_run();
	}
	// Deleted: marked dead and gone from the database's list.
	bool deleted() const { return x.km.state == XFRM_SA_DEAD && list_empty(&x.km.all); }
	// The events of one kind that reached the managers.
	static std::vector<km_call> events(u32 event)
	{
		std::vector<km_call> out;
		for (auto &c : km_calls)
			if (c.what == "sa" && c.event == event)
				out.push_back(c);
		return out;
	}
};

// Wake-ups of the namespace's key-manager wait queue.
struct waitq_probe {
	wait_queue_entry e{};
	static inline int wakes;
	static int woken(wait_queue_entry *, unsigned int, int, void *)
	{
		wakes++;
		return 0;
	}
	waitq_probe()
	{
		wakes = 0;
		e.wake_fn = woken;
		add_wait_queue(&init_net.xfrm.km_waitq, &e);
	}
	~waitq_probe() { remove_wait_queue(&init_net.xfrm.km_waitq, &e); }
};

struct xfrm_km_fixture : nl_sockets {
	xfrm_key_manager kms[3];
	bool live[3] = {};
	int registered = 0;
	sock *nlsk = nullptr;

	void SetUp() override
	{
		nl_sockets::SetUp();
		km_boot_once();
		km_calls.clear();
		fake_module_reset();
		wall_time.tv_sec = 1000000;
	}
	void TearDown() override
	{
		for (int i = 0; i < registered; i++)
			if (live[i])
				xfrm_unregister_km(&kms[i]);
		init_net.xfrm.nlsk = nullptr;
		nl_sockets::TearDown();
		fake_module_reset();
	}
	void add_km(const xfrm_key_manager &km)
	{
		kms[registered] = km;
		EXPECT_EQ(xfrm_register_km(&kms[registered]), 0);
		live[registered++] = true;
	}
	void drop_km(int i)
	{
		EXPECT_EQ(xfrm_unregister_km(&kms[i]), 0);
		live[i] = false;
	}
	// The configuration socket; with listeners the async events are on.
	void config_socket(bool listeners)
	{
		netlink_set_nonroot(NETLINK_XFRM, NL_NONROOT_RECV);
		nlsk = kernel(NETLINK_XFRM, nullptr, XFRMGRP_MAX);
		ASSERT_NE(nlsk, nullptr);
		init_net.xfrm.nlsk = nlsk;
		if (listeners) {
			socket *s = user(NETLINK_XFRM);
			ASSERT_NE(s, nullptr);
			ASSERT_EQ(bind(s, 0, 1u << (XFRMGRP_AEVENTS - 1)), 0);
		}
	}
};
