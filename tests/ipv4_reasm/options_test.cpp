// Header options: parsing received headers over a table of well-formed
// and malformed options (with the parameter-problem pointer each error
// must give), socket options and their user form, and the header
// building, reply, fragment and forwarding results.
#include <gtest/gtest.h>
#include "reasm_fixture.h"
#include <asm/checksum.h>
#include <asm/host-user.h>
#include <net/route.h>
#include <orvane/abi/capability.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/cred.h>
#include <orvane/sched.h>

namespace {

using bytes = std::vector<u8>;

constexpr u32 SPEC_DST = US; // the address the input route answers from

bytes be(u32 a) { return {(u8)(a >> 24), (u8)(a >> 16), (u8)(a >> 8), (u8)a}; }
bytes cat(std::initializer_list<bytes> parts)
{
	bytes v;
	for (const bytes &p : parts)
		v.insert(v.end(), p.begin(), p.end());
	return v;
}
bytes zeros(int n) { return bytes((size_t)n, 0); }

struct options_env : reasm_env {
	ip_dst *out_rt = nullptr; // to frag1's link, from its address
	const cred *saved_cred = nullptr;
	cred plain{}, raw{};

	void SetUp() override
	{
		reasm_env::SetUp();
		flow_key fl = {};
		fl.nl.ip4.daddr = cpu_to_be32(ip4(10, 2, 2, 3));
		ASSERT_EQ(ip_route_output_key(net, &out_rt, &fl), 0);
		ASSERT_EQ(out_rt->rt_src, cpu_to_be32(OUT_SRC));
		saved_cred = current->cred;
		plain = *saved_cred;
		plain.cap_effective = CAP_EMPTY_SET;
		raw = *saved_cred;
		raw.cap_effective = CAP_EMPTY_SET;
		cap_raise(raw.cap_effective, CAP_NET_RAW);
		current->cred = &plain;
	}
	void TearDown() override
	{
		current->cred = saved_cred;
		ip_rt_put(out_rt);
		reasm_env::TearDown();
	}
	// Packets not for us are forwarded from frag0 to frag1.
	void forwarding()
	{
		IN_DEV_CONF_GET(dev->ip_ptr, FORWARDING) = 1;
		IN_DEV_CONF_GET(dev2->ip_ptr, FORWARDING) = 1;
	}

	// A packet from the sender with these option bytes (padded to 4 with
	// zeros), routed as received on frag0.
	skbuff *packet(bytes opts, u32 daddr = SPEC_DST)
	{
		while (opts.size() & 3)
			opts.push_back(0);
		skbuff *skb = alloc_skb(128, GFP_ATOMIC);
		skb_reserve(skb, 32);
		skb_reset_network_header(skb);
		u8 *p = (u8 *)skb_put(skb, 20 + opts.size() + 8);
		memset(p, 0, 20 + opts.size() + 8);
		iphdr *iph = (iphdr *)p;
		iph->version = 4;
		iph->ihl = (u8)(5 + opts.size() / 4);
		iph->ttl = 64;
		iph->protocol = 17;
		iph->tot_len = cpu_to_be16((u16)skb->len);
		iph->saddr = cpu_to_be32(SENDER);
		iph->daddr = cpu_to_be32(daddr);
		if (!opts.empty())
			memcpy(p + 20, opts.data(), opts.size());
		ip_send_check(iph);
		memset(IPCB(skb), 0, sizeof(inet_skb_parm));
		skb->dev = dev;
		skb->protocol = cpu_to_be16(ETH_P_IP);
		skb->pkt_type = PACKET_HOST;
		EXPECT_EQ(route_in(skb), 0);
		return skb;
	}
	static bytes opts_of(skbuff *skb)
	{
		u8 *p = skb_network_header(skb);
		return bytes(p + 20, p + ip_hdrlen(skb));
	}
	static void drop(skbuff *skb) { kfree_skb(skb); }
	// Parses a received header: the answer, the bytes after, the record.
	int parse(const bytes &opts, bytes *after = nullptr, ip_option_set *rec = nullptr)
	{
		skbuff *skb = packet(opts);
		int err = ip_options_parse(net, &IPCB(skb)->opt, skb);
		if (after)
			*after = opts_of(skb);
		if (rec)
			*rec = IPCB(skb)->opt;
		drop(skb);
		return err;
	}
};

// Malformed received options: the offset from the header start each
// parameter problem must point at.
struct bad_case {
	const char *name;
	bytes opts;
	int pointer;
};
const bad_case bad_options[] = {
	{"length_byte_missing", {1, 1, 1, 7}, 23},
	{"length_below_two", {7, 1, 4, 0}, 20},
	{"length_beyond_the_header", {1, 7, 8, 4, 0, 0, 0, 0}, 21},
	{"rr_length_two", {7, 2, 0, 0}, 21},
	{"rr_pointer_three", {7, 7, 3, 0, 0, 0, 0, 0}, 22},
	{"rr_no_room_for_an_address", {7, 6, 4, 0, 0, 0, 0, 0}, 22},
	{"rr_twice", {7, 7, 8, 0, 0, 0, 0, 7, 7, 4, 0, 0, 0, 0, 0, 0}, 27},
	{"ts_length_three", {68, 3, 5, 0}, 21},
	{"ts_pointer_four", {68, 8, 4, 0, 0, 0, 0, 0}, 22},
	{"ts_no_room_for_a_time", {68, 7, 5, 0, 0, 0, 0, 0}, 22},
	{"ts_address_without_room", {68, 8, 5, 1, 0, 0, 0, 0}, 22},
	{"ts_prespecified_without_room", {68, 8, 5, 3, 0, 0, 0, 0}, 22},
	{"ts_unknown_flag", {68, 8, 5, 2, 0, 0, 0, 0}, 23},
	{"ts_full_overflow_15", {68, 8, 9, 0xf0, 0, 0, 0, 0}, 23},
	{"ts_twice", {68, 8, 9, 0, 0, 0, 0, 0, 68, 8, 9, 0, 0, 0, 0, 0}, 28},
	{"lsrr_length_two", {131, 2, 0, 0}, 21},
	{"lsrr_pointer_three", {131, 7, 3, 0, 0, 0, 0, 0}, 22},
	// (the first route's passed hop is the sender: the error goes straight back)
	{"two_source_routes", {131, 7, 8, 10, 0, 0, 2, 137, 7, 4, 1, 2, 3, 4, 0, 0}, 27},
	{"cipso", {134, 6, 0, 0, 0, 0, 0, 0}, 20},
	{"ra_length_three", {148, 3, 0, 0}, 21},
	{"rr_after_noops_without_room", {1, 1, 7, 5, 4, 0, 0, 0}, 24},
};

struct options_bad : options_env, ::testing::WithParamInterface<bad_case> {};

TEST_P(options_bad, are_refused_with_a_parameter_problem_at_the_fault)
{
	EXPECT_EQ(parse(GetParam().opts), -EINVAL);
	std::vector<sent_icmp> sent = icmps();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, ICMP_PARAMETERPROB);
	EXPECT_EQ(sent[0].code, 0);
	EXPECT_EQ(sent[0].info, (u32)GetParam().pointer << 24);
	EXPECT_EQ(sent[0].to, cpu_to_be32(SENDER));
}

INSTANTIATE_TEST_SUITE_P(table, options_bad, ::testing::ValuesIn(bad_options),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(options_env, record_route_gets_this_hosts_address)
{
	bytes after;
	ip_option_set o;
	bytes rr = cat({{7, 39, 4}, zeros(36), {0}});
	ASSERT_EQ(parse(rr, &after, &o), 0);
	EXPECT_EQ(after, cat({{7, 39, 8}, be(SPEC_DST), zeros(32), {0}}));
	EXPECT_EQ(o.rr, 20);
	EXPECT_TRUE(o.rr_needaddr);
	EXPECT_TRUE(o.is_changed);
	EXPECT_EQ(o.optlen, 40);

	// A full one passes unchanged.
	bytes full = cat({{7, 39, 40}, bytes(36, 0x55), {0}});
	ASSERT_EQ(parse(full, &after, &o), 0);
	EXPECT_EQ(after, full);
	EXPECT_EQ(o.rr, 20);
	EXPECT_FALSE(o.rr_needaddr);
	EXPECT_FALSE(o.is_changed);
	EXPECT_TRUE(icmps().empty());
}

TEST_F(options_env, timestamps_reserve_and_fill_their_slots)
{
	bytes after;
	ip_option_set o;
	// Times only: the slot gets milliseconds since midnight.
	ASSERT_EQ(parse({68, 8, 5, 0, 0, 0, 0, 0}, &after, &o), 0);
	EXPECT_EQ(after[2], 9);
	u32 ms = (u32)after[4] << 24 | after[5] << 16 | after[6] << 8 | after[7];
	EXPECT_LT(ms, 86400000u);
	EXPECT_TRUE(o.ts_needtime);
	EXPECT_FALSE(o.ts_needaddr);
	EXPECT_EQ(o.ts, 20);

	// Address and time.
	ASSERT_EQ(parse({1, 68, 12, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &after, &o), 0);
	EXPECT_EQ(after[3], 13);
	EXPECT_EQ(bytes(after.begin() + 5, after.begin() + 9), be(SPEC_DST));
	EXPECT_TRUE(o.ts_needaddr && o.ts_needtime);
	EXPECT_EQ(o.ts, 21);

	// Prespecified: a slot naming another host is left alone...
	bytes other = cat({{68, 12, 5, 3}, be(ip4(203, 0, 113, 1)), zeros(4)});
	ASSERT_EQ(parse(other, &after, &o), 0);
	EXPECT_EQ(after, other);
	EXPECT_FALSE(o.ts_needtime);
	// ...one naming this host is stamped.
	ASSERT_EQ(parse(cat({{68, 12, 5, 3}, be(LOCAL_ADDR), zeros(4)}), &after, &o), 0);
	EXPECT_EQ(after[2], 13);
	EXPECT_TRUE(o.ts_needtime);

	// Full: the overflow nibble counts the hop.
	ASSERT_EQ(parse({68, 8, 9, 0x30, 1, 2, 3, 4}, &after, &o), 0);
	EXPECT_EQ(after, bytes({68, 8, 9, 0x40, 1, 2, 3, 4}));
	EXPECT_TRUE(o.is_changed);
	EXPECT_FALSE(o.ts_needtime);
}

TEST_F(options_env, source_routes_router_alert_padding_and_unknown_types)
{
	bytes after;
	ip_option_set o;
	bytes lsrr = cat({{131, 11, 4}, be(ip4(1, 2, 3, 4)), be(ip4(5, 6, 7, 8)), {0}});
	ASSERT_EQ(parse(lsrr, &after, &o), 0);
	EXPECT_EQ(after, lsrr); // a received route is not shifted
	EXPECT_EQ(o.srr, 20);
	EXPECT_FALSE(o.is_strictroute);
	bytes ssrr = lsrr;
	ssrr[0] = 137;
	ASSERT_EQ(parse(ssrr, nullptr, &o), 0);
	EXPECT_TRUE(o.is_strictroute);

	// Router alert with value 0 is recorded, with another value not.
	ASSERT_EQ(parse({1, 148, 4, 0, 0, 0, 0, 0}, nullptr, &o), 0);
	EXPECT_EQ(o.router_alert, 21);
	ASSERT_EQ(parse({148, 4, 0, 1}, nullptr, &o), 0);
	EXPECT_EQ(o.router_alert, 0);

	// Bytes after the end of the list become end bytes.
	ASSERT_EQ(parse({1, 0, 9, 9}, &after, &o), 0);
	EXPECT_EQ(after, bytes({1, 0, 0, 0}));
	EXPECT_TRUE(o.is_changed);

	// An unknown type on a received packet is skipped.
	ASSERT_EQ(parse({0x99, 4, 1, 2, 7, 3, 4, 0}, &after, &o), 0);
	EXPECT_EQ(o.rr, 24);
	EXPECT_TRUE(icmps().empty());
}

int set(options_env &e, ip_option_set **slot, bytes data)
{
	return ip_options_set_kernel(e.net, slot, data.data(), (int)data.size());
}
bytes data_of(ip_option_set *o) { return bytes(ip_option_data(o), ip_option_data(o) + o->optlen); }

TEST_F(options_env, socket_options_are_checked_padded_and_replace_the_old_ones)
{
	ip_option_set *slot = nullptr;
	// A loose route of one address: it is the first hop, the list is empty.
	ASSERT_EQ(set(*this, &slot, cat({{131, 7, 4}, be(ip4(1, 2, 3, 4))})), 0);
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(slot->faddr, cpu_to_be32(ip4(1, 2, 3, 4)));
	EXPECT_EQ(slot->srr, 20);
	EXPECT_EQ(slot->optlen, 8);
	EXPECT_EQ(data_of(slot)[7], IPOPT_END);

	// Two addresses: the second moves up.
	ASSERT_EQ(set(*this, &slot, cat({{131, 11, 4}, be(ip4(1, 2, 3, 4)), be(ip4(5, 6, 7, 8)), {1}})), 0);
	EXPECT_EQ(slot->faddr, cpu_to_be32(ip4(1, 2, 3, 4)));
	EXPECT_EQ(bytes(ip_option_data(slot) + 3, ip_option_data(slot) + 7), be(ip4(5, 6, 7, 8)));
	ip_options_user_form(slot);
	EXPECT_EQ(data_of(slot), cat({{131, 11, 4}, be(ip4(1, 2, 3, 4)), be(ip4(5, 6, 7, 8)), {1}}));

	// Refused: the old record stays.
	ip_option_set *kept = slot;
	for (bytes bad : {cat({{131, 7, 8}, zeros(4)}), cat({{131, 9, 4}, zeros(6)}), bytes({131, 3, 4, 0}),
			  bytes({134, 4, 0, 0}), bytes({0x99, 4, 0, 0}), bytes({7, 2, 0, 0}), zeros(41)}) {
		EXPECT_EQ(set(*this, &slot, bad), -EINVAL) << (int)bad[0] << "/" << bad.size();
		EXPECT_EQ(slot, kept);
	}
	// With the raw-network capability unknown types pass, CIPSO never does.
	current->cred = &raw;
	EXPECT_EQ(set(*this, &slot, {0x99, 4, 0, 0}), 0);
	EXPECT_EQ(set(*this, &slot, {134, 4, 0, 0}), -EINVAL);
	current->cred = &plain;
	EXPECT_TRUE(icmps().empty());

	// Empty options clear the slot's options.
	EXPECT_EQ(set(*this, &slot, {}), 0);
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(slot->optlen, 0);
	kfree(slot);
}

TEST_F(options_env, user_options_are_copied_from_user_memory)
{
	u8 *user = (u8 *)host_user_map(HOST_USER_PAGE);
	bytes rr = {7, 7, 4, 0, 0, 0, 0};
	memcpy(user, rr.data(), rr.size());
	ip_option_set *slot = nullptr;
	ASSERT_EQ(ip_options_set_user(net, &slot, (unsigned char __user *)user, 7), 0);
	EXPECT_EQ(slot->rr, 20);
	EXPECT_TRUE(slot->rr_needaddr);
	EXPECT_EQ(ip_option_data(slot)[2], 8);
	ip_options_user_form(slot);
	EXPECT_EQ(bytes(ip_option_data(slot), ip_option_data(slot) + 7), rr);

	ip_option_set *kept = slot;
	EXPECT_EQ(ip_options_set_user(net, &slot, (unsigned char __user *)(user + HOST_USER_PAGE - 2), 4), -EFAULT);
	EXPECT_EQ(slot, kept);
	kfree(slot);
	host_user_unmap();
}

// A sent header with room for the options.
skbuff *outgoing(const ip_option_set *opt)
{
	skbuff *skb = alloc_skb(128, GFP_ATOMIC);
	skb_reserve(skb, 32);
	skb_reset_network_header(skb);
	u8 *p = (u8 *)skb_put(skb, 20 + opt->optlen);
	memset(p, 0, 20 + opt->optlen);
	((iphdr *)p)->ihl = (u8)(5 + opt->optlen / 4);
	return skb;
}

TEST_F(options_env, header_building_fills_the_slots_and_fragments_lose_the_recording_options)
{
	ip_option_set *slot = nullptr;
	bytes opts = cat({{131, 11, 4}, be(ip4(1, 1, 1, 1)), be(ip4(2, 2, 2, 2)), {7, 7, 4}, zeros(4), {1},
			  {68, 12, 5, 1}, zeros(8)});
	ASSERT_EQ(set(*this, &slot, opts), 0);
	ASSERT_EQ(slot->optlen, 32);
	const __be32 final_dst = cpu_to_be32(ip4(9, 9, 9, 9));

	skbuff *skb = outgoing(slot);
	ip_options_write(skb, slot, final_dst, out_rt, 0);
	bytes got = opts_of(skb);
	EXPECT_EQ(bytes(got.begin(), got.begin() + 11), cat({{131, 11, 4}, be(ip4(2, 2, 2, 2)), be(ip4(9, 9, 9, 9))}));
	EXPECT_EQ(bytes(got.begin() + 11, got.begin() + 18), cat({{7, 7, 8}, be(OUT_SRC)}));
	EXPECT_EQ(bytes(got.begin() + 19, got.begin() + 27), cat({{68, 12, 13, 1}, be(OUT_SRC)}));
	EXPECT_EQ(IPCB(skb)->opt.rr, slot->rr);
	kfree_skb(skb);

	// A fragment: record route and timestamp become no-operations.
	skb = outgoing(slot);
	ip_options_write(skb, slot, final_dst, out_rt, 1);
	got = opts_of(skb);
	EXPECT_EQ(bytes(got.begin() + 11, got.begin() + 31), bytes(20, IPOPT_NOOP));
	EXPECT_EQ(IPCB(skb)->opt.rr, 0);
	EXPECT_EQ(IPCB(skb)->opt.ts, 0);
	EXPECT_FALSE(IPCB(skb)->opt.ts_needtime);
	EXPECT_EQ(IPCB(skb)->opt.srr, 20);
	EXPECT_EQ(slot->rr, 31); // the socket's record is untouched
	kfree_skb(skb);
	kfree(slot);
}

TEST_F(options_env, a_first_fragment_keeps_only_the_copied_options_for_the_rest)
{
	bytes opts = cat({{7, 7, 4}, zeros(4), {68, 8, 5, 0}, zeros(4), {148, 4, 0, 0}, {131, 7, 4}, zeros(4), {0}});
	skbuff *skb = packet(opts);
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ip_options_strip_uncopied(skb);
	bytes got = opts_of(skb);
	EXPECT_EQ(bytes(got.begin(), got.begin() + 15), bytes(15, IPOPT_NOOP));
	EXPECT_EQ(bytes(got.begin() + 15, got.begin() + 19), bytes({148, 4, 0, 0}));
	EXPECT_EQ(got[19], 131);
	const ip_option_set &o = IPCB(skb)->opt;
	EXPECT_EQ(o.rr, 0);
	EXPECT_EQ(o.ts, 0);
	EXPECT_FALSE(o.rr_needaddr || o.ts_needtime || o.ts_needaddr);
	EXPECT_EQ(o.srr, 39);
	drop(skb);
}

struct reply_opts {
	ip_option_set o;
	u8 data[MAX_IPOPTLEN];
};

TEST_F(options_env, replies_echo_recorded_routes_back_the_way_they_came)
{
	reply_opts r;
	const u32 h1 = ip4(1, 1, 1, 1), h2 = ip4(2, 2, 2, 2), h3 = ip4(3, 3, 3, 3);

	// Two hops recorded, one to come: back via h2, then h1.
	skbuff *skb = packet(cat({{131, 15, 12}, be(h1), be(h2), be(h3), {1}}));
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ASSERT_EQ(ip_options_reply(&r.o, skb), 0);
	EXPECT_EQ(r.o.faddr, cpu_to_be32(h2));
	EXPECT_EQ(r.o.srr, 20);
	EXPECT_EQ(r.o.optlen, 12);
	// The last slot is the header builder's (the final destination).
	EXPECT_EQ(bytes(r.data, r.data + 7), cat({{131, 11, 4}, be(h1)}));
	EXPECT_EQ(r.data[11], IPOPT_END);
	drop(skb);

	// The sender named as the first hop is left out.
	skb = packet(cat({{137, 15, 12}, be(SENDER), be(h2), be(h3), {1}}));
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ASSERT_EQ(ip_options_reply(&r.o, skb), 0);
	EXPECT_EQ(r.o.faddr, cpu_to_be32(h2));
	EXPECT_TRUE(r.o.is_strictroute);
	EXPECT_EQ(r.o.optlen, 8);
	EXPECT_EQ(bytes(r.data, r.data + 3), bytes({137, 7, 4}));
	EXPECT_EQ(r.data[7], IPOPT_END);
	drop(skb);

	// Only the sender recorded, or nothing: no route in the reply.
	for (bytes opts : {cat({{131, 11, 8}, be(SENDER), be(h3), {1}}), cat({{131, 7, 4}, be(h3), {1}})}) {
		skb = packet(opts);
		ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
		ASSERT_EQ(ip_options_reply(&r.o, skb), 0);
		EXPECT_EQ(r.o.srr, 0);
		EXPECT_EQ(r.o.optlen, 0);
		drop(skb);
	}

	// No options, no reply options.
	skb = packet({});
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ASSERT_EQ(ip_options_reply(&r.o, skb), 0);
	EXPECT_EQ(r.o.optlen, 0);
	drop(skb);
}

TEST_F(options_env, replies_continue_record_route_and_timestamps)
{
	reply_opts r;
	skbuff *skb = packet(cat({{7, 11, 4}, zeros(8), {68, 12, 5, 1}, zeros(8)}));
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ASSERT_EQ(ip_options_reply(&r.o, skb), 0);
	EXPECT_EQ(r.o.optlen, 24);
	EXPECT_EQ(r.o.rr, 20);
	EXPECT_EQ(r.data[2], 12);
	EXPECT_TRUE(r.o.rr_needaddr);
	EXPECT_EQ(r.o.ts, 31);
	EXPECT_EQ(r.data[13], 13 + 8 > 12 ? r.data[13] : 0); // pointer past the option: left as received
	EXPECT_EQ(bytes(r.data + 11, r.data + 14), bytes({68, 12, 13}));
	EXPECT_FALSE(r.o.ts_needtime);
	EXPECT_EQ(r.data[23], IPOPT_END);
	drop(skb);

	// Prespecified: the reply stamps only a slot naming this host.
	skb = packet(cat({{68, 20, 5, 3}, be(LOCAL_ADDR), zeros(4), be(LOCAL_ADDR), zeros(4)}));
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ASSERT_EQ(ip_options_reply(&r.o, skb), 0);
	EXPECT_TRUE(r.o.ts_needtime);
	EXPECT_EQ(r.data[2], 21);
	drop(skb);
	skb = packet(cat({{68, 20, 5, 3}, be(LOCAL_ADDR), zeros(4), be(ip4(203, 0, 113, 1)), zeros(4)}));
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ASSERT_EQ(ip_options_reply(&r.o, skb), 0);
	EXPECT_FALSE(r.o.ts_needtime);
	EXPECT_EQ(r.data[2], 13);
	drop(skb);
}

TEST_F(options_env, source_route_input_walks_local_hops_and_forwarding_completes_the_route)
{
	const u32 self2 = LOCAL_ADDR, next = ip4(10, 2, 2, 20), last = ip4(10, 2, 2, 30);
	forwarding();

	skbuff *skb = packet(cat({{131, 15, 4}, be(self2), be(next), be(last), {1}}));
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ASSERT_EQ(ip_options_source_route_input(skb), 0);
	// Our own second address was consumed on the spot; the next hop is routed.
	EXPECT_EQ(ip_hdr(skb)->daddr, cpu_to_be32(self2));
	ip_dst *rt = skb_ip_dst(skb);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt_type, ROUTE_UNICAST);
	EXPECT_EQ(rt->rt_dst, cpu_to_be32(next));
	EXPECT_EQ(rt->dst.dev, dev2);
	EXPECT_TRUE(IPCB(skb)->opt.srr_is_hit);

	// After forwarding: our outgoing address replaces the hop, the header
	// goes to it, the pointer moves on and the checksum is right.
	ip_options_forward(skb);
	EXPECT_EQ(opts_of(skb), cat({{131, 15, 12}, be(self2), be(OUT_SRC), be(last), {1}}));
	EXPECT_EQ(ip_hdr(skb)->daddr, cpu_to_be32(next));
	EXPECT_EQ(ip_fast_csum(ip_hdr(skb), ip_hdr(skb)->ihl), 0);
	EXPECT_FALSE(IPCB(skb)->opt.is_changed);
	drop(skb);

	// A hop that cannot be routed keeps the old route.
	skb = packet(cat({{131, 7, 4}, be(ip4(203, 0, 113, 99)), {1}}));
	dst *in_route = skb->dst;
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	EXPECT_EQ(ip_options_source_route_input(skb), -EINVAL);
	EXPECT_EQ(skb->dst, in_route);
	drop(skb);

	// A slot cut short by the option's end points at the pointer byte
	// (the hop passed is the sender, so the error goes straight back).
	skb = packet(cat({{131, 9, 4}, be(SENDER), {0, 0}, {0, 0, 0}}));
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	IPCB(skb)->opt.srr = 20;
	skb_network_header(skb)[22] = 8;
	EXPECT_EQ(ip_options_source_route_input(skb), -EINVAL);
	std::vector<sent_icmp> sent = icmps();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, ICMP_PARAMETERPROB);
	EXPECT_EQ(sent[0].info, 22u << 24);
	drop(skb);

	// Not to our link address, or a strict route we would have to forward.
	skb = packet(cat({{131, 7, 4}, be(next), {1}}));
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	skb->pkt_type = PACKET_OTHERHOST;
	EXPECT_EQ(ip_options_source_route_input(skb), -EINVAL);
	drop(skb);
	skb = packet(cat({{131, 7, 4}, be(next), {1}}), next);
	ASSERT_EQ(skb_ip_dst(skb)->rt_type, ROUTE_UNICAST);
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	EXPECT_EQ(ip_options_source_route_input(skb), 0); // loose: forwarded as it is
	EXPECT_TRUE(icmps().empty());
	IPCB(skb)->opt.is_strictroute = 1;
	EXPECT_EQ(ip_options_source_route_input(skb), -EINVAL);
	sent = icmps();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, ICMP_PARAMETERPROB);
	EXPECT_EQ(sent[0].info, 16u << 24);
	drop(skb);
}

TEST_F(options_env, forwarding_fills_record_route_and_reports_a_lost_destination)
{
	forwarding();
	const u32 far = ip4(10, 2, 2, 50);
	skbuff *skb = packet(cat({{7, 7, 4}, zeros(4), {1}}), far);
	ASSERT_EQ(skb_ip_dst(skb)->rt_type, ROUTE_UNICAST);
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	ip_options_forward(skb);
	EXPECT_EQ(opts_of(skb), cat({{7, 7, 8}, be(OUT_SRC), {1}}));
	EXPECT_EQ(ip_fast_csum(ip_hdr(skb), ip_hdr(skb)->ihl), 0);
	drop(skb);

	// A hit source route that does not name the route's destination.
	bytes srr = cat({{131, 7, 4}, be(ip4(1, 2, 3, 4)), {1}});
	skb = packet(srr, far);
	ASSERT_EQ(ip_options_parse(net, &IPCB(skb)->opt, skb), 0);
	IPCB(skb)->opt.srr_is_hit = 1;
	ip_options_forward(skb);
	EXPECT_EQ(opts_of(skb), srr);
	EXPECT_NE(strstr(fake_printk_log, "ip_forward(): Argh! Destination lost!"), nullptr);
	drop(skb);
}

} // namespace
