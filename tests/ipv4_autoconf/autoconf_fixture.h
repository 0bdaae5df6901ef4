// Boot-time autoconfiguration over the IPv4 stack and the device registry
// of the address tests: the configuration reset before each test, the boot
// options fed from writable copies, replies built byte by byte and handed
// to the handlers, and a clock that moves at each sleep.
#pragma once
#include "../ipv4_devinet/devinet_fixture.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include "proc_read.h"
#include <functional>
#include <string>
#include <vector>
#include <orvane/jiffies.h>
#include <orvane/seq_file.h>
#include <orvane/utsname.h>
#include <orvane/abi/route.h>
#include <asm/checksum.h>
#include "../../net/ipv4/ipconfig.h"

using bytes = std::vector<unsigned char>;

inline void put_be32(bytes &b, size_t at, __be32 v) { std::memcpy(&b[at], &v, 4); }
inline void put16(bytes &b, size_t at, unsigned v)
{
	b[at] = (unsigned char)(v >> 8);
	b[at + 1] = (unsigned char)v;
}
inline unsigned get16(const bytes &b, size_t at) { return b[at] << 8 | b[at + 1]; }

// A reply from the IPv4 header on; the options follow the cookie.
struct reply {
	unsigned char op = 2;
	__be32 xid = 0;
	__be32 yiaddr = 0, siaddr = 0, giaddr = 0;
	const unsigned char *chaddr = nullptr; // 6 bytes
	bytes opts;                            // without the cookie, with the end mark if wanted
	bool cookie = true;

	bytes build() const
	{
		size_t total = 28 + 236 + (cookie ? 4 : 0) + opts.size();
		bytes b(total, 0);
		b[0] = 0x45;
		put16(b, 2, (unsigned)total);
		b[8] = 64;
		b[9] = 17;
		put_be32(b, 12, ip("10.0.2.2"));
		put_be32(b, 16, 0xffffffffu);
		put16(b, 20, 67);
		put16(b, 22, 68);
		put16(b, 24, (unsigned)total - 20);
		b[28] = op;
		b[29] = 1;
		b[30] = 6;
		put_be32(b, 32, xid);
		put_be32(b, 44, yiaddr);
		put_be32(b, 48, siaddr);
		put_be32(b, 52, giaddr);
		if (chaddr)
			std::memcpy(&b[56], chaddr, 6);
		size_t at = 264;
		if (cookie) {
			const unsigned char c[4] = {99, 130, 83, 99};
			std::memcpy(&b[at], c, 4);
			at += 4;
		}
		std::copy(opts.begin(), opts.end(), b.begin() + (long)at);
		checksum(b);
		return b;
	}
	static void checksum(bytes &b)
	{
		b[10] = b[11] = 0;
		ip_send_check((struct iphdr *)b.data());
	}
};

// A packet as a driver hands it up: the network header at the data.
inline struct skbuff *rx_skb(const bytes &b, net_device *dev, __be16 proto = cpu_to_be16(ETH_P_IP))
{
	struct skbuff *skb = alloc_skb((unsigned)b.size() + 64, GFP_KERNEL);
	skb_reserve(skb, 32);
	std::memcpy(skb_put(skb, (unsigned)b.size()), b.data(), b.size());
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = proto;
	skb->pkt_type = PACKET_HOST;
	return skb;
}

// The options of a request frame (Ethernet header first), after the cookie.
inline bytes request_options(const bytes &frame)
{
	size_t at = ETH_HLEN + 264 + 4;
	bytes o;
	while (at < frame.size() && frame[at] != 255) {
		o.push_back(frame[at]);
		at++;
	}
	return o;
}
inline bool is_bootp_frame(const bytes &f) { return f.size() == ETH_HLEN + 576 && f[12] == 0x08 && f[13] == 0x00; }
inline bool is_rarp_frame(const bytes &f) { return f.size() >= ETH_HLEN + 28 && f[12] == 0x80 && f[13] == 0x35; }
// The DHCP message type of a request frame, 0 for none.
inline int dhcp_type(const bytes &f)
{
	size_t at = ETH_HLEN + 268;
	return f[at] == 53 ? f[at + 2] : 0;
}

struct autoconf_test : devinet_test {
	struct autoconf_device rec = {};

	void SetUp() override
	{
		devinet_test::SetUp();
		reset_state();
		fake_printk_clear();
	}
	void TearDown() override
	{
		fake_schedule_hook = nullptr;
		autoconf_devices = nullptr;
		devinet_test::TearDown();
		reset_state();
	}
	static void reset_state()
	{
		autoconf_cfg = AUTOCONF_CONFIG_INITIAL;
		autoconf_res = AUTOCONF_RESULT_INITIAL;
		autoconf_devices = nullptr;
		std::memset(init_uts_ns.name.nodename, 0, UTS_FIELD_LEN);
		std::memset(init_uts_ns.name.domainname, 0, UTS_FIELD_LEN);
	}
	// Boot options get a writable copy, as the command line is.
	static int setup(const std::string &s)
	{
		std::vector<char> v(s.begin(), s.end());
		v.push_back('\0');
		return autoconf_setup(v.data());
	}
	static std::string log() { return std::string(fake_printk_log, fake_printk_len); }
	// The log as the console shows it: without the level marks.
	static std::string console()
	{
		std::string l = log(), out;
		for (size_t i = 0; i < l.size(); i++) {
			bool line_start = i == 0 || l[i - 1] == '\n';
			if (line_start && i + 2 < l.size() && l[i] == '<' && l[i + 2] == '>') {
				i += 2;
				continue;
			}
			out += l[i];
		}
		return out;
	}

	// One opened device record for dev, asked with xid now.
	void ask(net_device *dev, __be32 xid, u16 able = AUTOCONF_BOOTP | AUTOCONF_RARP)
	{
		rec = {};
		rec.dev = dev;
		rec.xid = xid;
		rec.able = able;
		autoconf_devices = &rec;
		autoconf_cfg.xid = xid;
	}
	static void receive(const reply &r, net_device *dev) { receive(r.build(), dev); }
	static void receive(const bytes &b, net_device *dev)
	{
		autoconf_bootp_receive(rx_skb(b, dev), dev, nullptr, dev);
	}

	// Every sleep lets step ticks pass, then on_sleep runs (a server).
	static void clock(std::function<void()> on_sleep = nullptr, unsigned step = 10)
	{
		fake_schedule_hook = [on_sleep, step] {
			fake_schedules = 0;
			jiffies_64 = jiffies_64 + step;
			jiffies = (u32)jiffies_64;
			if (on_sleep)
				on_sleep();
		};
	}
	static int run()
	{
		cred_scope admin(true);
		return autoconf_run();
	}
	static std::string pnp()
	{
		static const struct file_operations fops = {
			.owner = nullptr,
			.llseek = seq_lseek,
			.read = seq_read,
			.open = autoconf_pnp_open,
			.release = single_release,
		};
		struct proc_dir_entry entry {};
		return proc_read_whole(&fops, &entry);
	}
	// Whether the default route via gw exists (it is deleted to find out).
	bool take_default_route(const char *gw)
	{
		struct route_ioctl_req *rt = (struct route_ioctl_req *)ubase;
		std::memset(rt, 0, sizeof(*rt));
		auto set = [](struct sockaddr *sa, __be32 a) {
			((struct sockaddr_in *)sa)->sin_family = AF_INET;
			((struct sockaddr_in *)sa)->sin_addr.s_addr = a;
		};
		set(&rt->rt_dst, 0);
		set(&rt->rt_genmask, 0);
		set(&rt->rt_gateway, ip(gw));
		rt->rt_flags = RTF_UP | RTF_GATEWAY;
		cred_scope admin(true);
		return fib_route_ioctl(&init_net, SIOCDELRT, io_buf::user(rt)) == 0;
	}
};
