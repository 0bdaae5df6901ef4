// The socket calls: send with corking, receive, the ioctls, the options,
// disconnect and /proc/net/udp.
#include "udp_fixture.h"
#include <asm/host-user.h>
#include "fake_crypto_deps.h"
#include "../../net/ipv4/udp_impl.h"
#include <orvane/abi/ioctl.h>
#include <orvane/abi/termios.h>
#include <orvane/abi/fcntl.h>
#include <orvane/fs.h>
#include <orvane/poll.h>

namespace {

// The UDP datagram of a sent packet, checked as a receiver would.
struct seen {
	// Host byte order, rebuilt by parse() from the big-endian wire bytes: 0x0f 0xa0 gives port
	// 4000.
	u16 sport, dport, len, check;
	// Kept whole, checksum field included, so that sum_ok() can add up the bytes just as they were
	// sent.
	std::vector<u8> udp; // header and payload
	u8 proto;
};
// Takes the IP header to be 20 bytes without options, so 28 bytes is the smallest packet that
// holds a complete UDP header. The indices below count from the start of that header.
seen parse(const std::vector<u8> &ip)
{
	seen s{};
	EXPECT_GE(ip.size(), 28u);
	// Byte 9 of an IPv4 header is the protocol. It tells UDP from UDP-Lite here and is needed
	// again for the pseudo-header sum.
	s.proto = ip[9];
	s.udp.assign(ip.begin() + 20, ip.end());
	s.sport = (u16)(s.udp[0] << 8 | s.udp[1]);
	s.dport = (u16)(s.udp[2] << 8 | s.udp[3]);
	s.len = (u16)(s.udp[4] << 8 | s.udp[5]);
	s.check = (u16)(s.udp[6] << 8 | s.udp[7]);
	return s;
}
// Whether the checksum holds over the first `cover` bytes.
bool sum_ok(const seen &s, size_t cover)
{
	std::vector<u8> part(s.udp.begin(), s.udp.begin() + (long)cover);
	// The pseudo-header carries the length of the whole datagram even when `cover` is shorter, as
	// UDP-Lite requires. The checksum field is part of the summed bytes, so a valid sum folds to
	// 0xffff and not to 0.
	return ones_sum(part, pseudo_start(US, PEER, s.proto, (u32)s.udp.size())) == 0xffff;
}

TEST_F(udp_test, send_builds_one_datagram)
{
	sock *sk = bound(US, 4000);
	std::vector<u8> data = pattern(50);
	EXPECT_EQ(send_to(sk, data, PEER, 53), 50);
	ASSERT_EQ(udp_sent.size(), 1u);
	seen s = parse(sent_bytes(0));
	EXPECT_EQ(s.proto, IPPROTO_UDP);
	EXPECT_EQ(s.sport, 4000);
	EXPECT_EQ(s.dport, 53);
	// 8 bytes of header and 50 of payload.
	EXPECT_EQ(s.len, 58);
	EXPECT_EQ(std::vector<u8>(s.udp.begin() + 8, s.udp.end()), data);
	EXPECT_TRUE(sum_ok(s, s.udp.size()));
	EXPECT_EQ(mib(UDP_MIB_OUTDATAGRAMS), 1u);
	// A send that is not corked leaves no pending state behind. If either value stayed set, the
	// next send would be taken as a further part of this datagram.
	EXPECT_EQ(udp_info(sk)->pending, 0);
	EXPECT_EQ(udp_info(sk)->len, 0);
}

TEST_F(udp_test, send_errors)
{
	sock *sk = bound(US, 4000);
	std::vector<u8> small = pattern(4);
	// The length passed is 65536, one more than the 16-bit length field can express.
	EXPECT_EQ(send_to(sk, small, PEER, 53, 0, true, 65536), -EMSGSIZE);
	EXPECT_EQ(send_to(sk, small, PEER, 53, MSG_OOB), -EOPNOTSUPP);
	EXPECT_EQ(send_to(sk, small, PEER, 0), -EINVAL);
	// This socket has no peer, so a send without an address has nowhere to go. A named address
	// with port 0 is a different error, -EINVAL.
	EXPECT_EQ(send_to(sk, small, 0, 0, 0, false), -EDESTADDRREQ);
	// A broadcast route needs the broadcast option.
	ip_dst *bc = route(RTCF_BROADCAST, US, BCAST);
	// The route is put in the cache so that the send's own route lookup finds one flagged as
	// broadcast.
	cache(bc, BCAST, US);
	EXPECT_EQ(send_to(sk, small, BCAST, 53), -EACCES);
	sock_set_flag(sk, SOCK_BROADCAST);
	EXPECT_EQ(send_to(sk, small, BCAST, 53), 4);
	// The five refused sends above left nothing behind; the one packet is from the send that had
	// the option.
	EXPECT_EQ(udp_sent.size(), 1u);
	for (skbuff *skb : udp_sent)
		kfree_skb(skb);
	// The list must not keep pointers to the packets just freed.
	udp_sent.clear();
	uncache(bc);
	// The count is back to the test's own reference: neither the packet, the cache nor the send
	// refused with -EACCES still holds the route. Only then may it be freed by hand.
	EXPECT_EQ(atomic_read(&bc->dst.__refcnt), 1);
	free(bc);
}

TEST_F(udp_test, cork_collects_one_datagram)
{
	sock *sk = bound(US, 4000);
	ASSERT_EQ(set_int(sk, IPPROTO_UDP, UDP_CORK, 1), 0);
	int v = -1;
	EXPECT_EQ(get_int(sk, IPPROTO_UDP, UDP_CORK, &v), 0);
	EXPECT_EQ(v, 1);
	// The different second arguments make the parts distinguishable, so a swapped order would
	// show. The odd length of b starts c at payload offset 31, where partial checksums must be
	// joined across an odd boundary.
	std::vector<u8> a = pattern(10, 1), b = pattern(21, 50), c = pattern(30, 99);
	EXPECT_EQ(send_to(sk, a, PEER, 53), 10);
	EXPECT_EQ(send_to(sk, b, PEER, 77), 21) << "the address of a later part is ignored";
	// No address is needed while a datagram is pending: the destination was fixed by the first
	// part. The same call on an idle socket gives -EDESTADDRREQ, as send_errors shows.
	EXPECT_EQ(send_to(sk, c, 0, 0, 0, false), 30);
	EXPECT_TRUE(udp_sent.empty());
	// The running length includes the UDP header from the first part on: 8 + 10 + 21 + 30 = 69.
	EXPECT_EQ(udp_info(sk)->len, 8 + 61);
	// Clearing the option is itself what sends the collected parts; no further send call is
	// needed.
	ASSERT_EQ(set_int(sk, IPPROTO_UDP, UDP_CORK, 0), 0);
	ASSERT_EQ(udp_sent.size(), 1u);
	seen s = parse(sent_bytes(0));
	// The port of the first part, not the 77 named with the second.
	EXPECT_EQ(s.dport, 53);
	EXPECT_EQ(s.len, 8 + 61);
	std::vector<u8> all = a;
	all.insert(all.end(), b.begin(), b.end());
	all.insert(all.end(), c.begin(), c.end());
	EXPECT_EQ(std::vector<u8>(s.udp.begin() + 8, s.udp.end()), all);
	EXPECT_TRUE(sum_ok(s, s.udp.size()));

	// The more-data flag corks one send.
	EXPECT_EQ(send_to(sk, a, PEER, 53, MSG_MORE), 10);
	EXPECT_EQ(udp_sent.size(), 1u);
	// A send without the flag ends the datagram, and its own bytes still join it: 10 + 21 payload
	// bytes and the header give a length of 39.
	EXPECT_EQ(send_to(sk, b, PEER, 53), 21);
	ASSERT_EQ(udp_sent.size(), 2u);
	EXPECT_EQ(parse(sent_bytes(1)).len, 8 + 31);
	// Datagrams are counted, not send calls: five calls made two.
	EXPECT_EQ(mib(UDP_MIB_OUTDATAGRAMS), 2u);
}

TEST_F(udp_test, close_drops_a_corked_datagram)
{
	sock *sk = bound(US, 4000);
	EXPECT_EQ(send_to(sk, pattern(10), PEER, 53, MSG_MORE), 10);
	// A pending value other than 0 marks a datagram under construction; for IPv4 it is the address
	// family.
	EXPECT_EQ(udp_info(sk)->pending, AF_INET);
	// Destroying the socket flushes the parts on the write queue instead of sending them, and
	// resets the pending mark along with them.
	udp_destroy_sock(sk);
	EXPECT_EQ(udp_info(sk)->pending, 0);
	EXPECT_TRUE(skb_queue_empty(&sk->write_queue));
	EXPECT_TRUE(udp_sent.empty());
}

TEST_F(udp_test, udplite_send_coverage)
{
	sock *sk = bound(US, 4000, &udplite_prot);
	// The coverage counts the header, so 20 protects 8 header bytes and the first 12 bytes of
	// payload.
	ASSERT_EQ(set_int(sk, IPPROTO_UDPLITE, UDPLITE_SEND_CSCOV, 20), 0);
	std::vector<u8> data = pattern(100);
	EXPECT_EQ(send_to(sk, data, PEER, 53), 100);
	ASSERT_EQ(udp_sent.size(), 1u);
	seen s = parse(sent_bytes(0));
	EXPECT_EQ(s.proto, IPPROTO_UDPLITE);
	EXPECT_EQ(s.len, 20) << "the coverage stands in the length field";
	EXPECT_TRUE(sum_ok(s, 20));
	// The other 88 bytes lie outside the sum. If they had been added by mistake, the check over 20
	// bytes would fail and this one would hold.
	EXPECT_FALSE(sum_ok(s, s.udp.size()));
	// The second argument selects the UDP-Lite counters, which are separate from UDP's.
	EXPECT_EQ(mib(UDP_MIB_OUTDATAGRAMS, true), 1u);

	// Coverage 0 means all of it, written as 0.
	ASSERT_EQ(set_int(sk, IPPROTO_UDPLITE, UDPLITE_SEND_CSCOV, 0), 0);
	EXPECT_EQ(send_to(sk, data, PEER, 53), 100);
	s = parse(sent_bytes(1));
	EXPECT_EQ(s.len, 0);
	EXPECT_TRUE(sum_ok(s, s.udp.size()));
	// A coverage past the datagram covers it all and keeps the length.
	ASSERT_EQ(set_int(sk, IPPROTO_UDPLITE, UDPLITE_SEND_CSCOV, 500), 0);
	EXPECT_EQ(send_to(sk, data, PEER, 53), 100);
	s = parse(sent_bytes(2));
	// The field holds the real length, 8 + 100, and not the 500 that was set.
	EXPECT_EQ(s.len, 108);
	EXPECT_TRUE(sum_ok(s, s.udp.size()));
}

TEST_F(udp_test, loopback_through_receive)
{
	// What one socket sends, another receives through the real receive path.
	sock *tx = bound(US, 4000);
	sock *rxs = bound(US, 5000);
	EXPECT_EQ(send_to(tx, pattern(33), PEER, 5000), 33);
	ASSERT_EQ(udp_sent.size(), 1u);
	seen s = parse(sent_bytes(0));
	dgram d;
	d.sport = s.sport;
	d.payload.assign(s.udp.begin() + 8, s.udp.end());
	// The sender's own checksum is carried over instead of a newly computed one, so the receive
	// path judges what the send path produced.
	d.check = s.check;
	d.src = US;
	d.dst = PEER;
	// The sum was made for US -> PEER; deliver it as such.
	ip_dst *rt = route(RTCF_LOCAL, US, PEER);
	// The socket was bound to US, but the datagram is addressed to PEER; as a wildcard it matches.
	// Changing the address in place leaves it in the right slot, since udp_hashfn() takes just the
	// namespace and the port.
	inet_sk(rxs)->rcv_saddr = 0;
	// The route is given explicitly because PEER must count as a local destination here.
	receive(d, rt);
	rx r = recv_from(rxs, 100);
	EXPECT_EQ(r.ret, 33);
	EXPECT_EQ(r.data, pattern(33));
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 0u);
	free(rt);
}

TEST_F(udp_test, receive_truncation)
{
	sock *sk = bound(US, 5000);
	dgram d;
	d.payload = pattern(100);
	receive(d);
	receive(d);
	rx r = recv_from(sk, 10);
	// Without MSG_TRUNC among the request flags the return value is the number of bytes copied;
	// the cut shows only in the returned flags.
	EXPECT_EQ(r.ret, 10);
	EXPECT_TRUE(r.flags & MSG_TRUNC);
	EXPECT_EQ(r.data, std::vector<u8>(d.payload.begin(), d.payload.begin() + 10));
	r = recv_from(sk, 10, MSG_TRUNC);
	// With MSG_TRUNC requested the full datagram length comes back, although the buffer took just
	// 10 bytes.
	EXPECT_EQ(r.ret, 100);
	EXPECT_TRUE(r.flags & MSG_TRUNC);
	// A partial read of a bad datagram is refused before the copy.
	d.check = 0x7777;
	receive(d);
	// A copy of 10 out of 100 bytes cannot verify the sum on its way, so the whole datagram is
	// checked first. It is dropped, and with nothing else queued the read finds no data.
	EXPECT_EQ(recv_from(sk, 10).ret, -EAGAIN);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 1u);
	// Peeking leaves it queued and does not count it.
	d.check = -1;
	receive(d);
	EXPECT_EQ(recv_from(sk, 200, MSG_PEEK).ret, 100);
	// The two truncated reads and this peek make 3. The count rises when a datagram is first
	// handed out, even by a peek, and the bad one is not in it.
	EXPECT_EQ(mib(UDP_MIB_INDATAGRAMS), 3u);
	EXPECT_EQ(recv_from(sk, 200).ret, 100);
	EXPECT_EQ(mib(UDP_MIB_INDATAGRAMS), 3u) << "a datagram peeked before is not counted again";
}

TEST_F(udp_test, bytes_readable_skips_bad_datagrams)
{
	sock *sk = bound(US, 5000);
	// The ioctl stores its answer through a user pointer, so it needs a mapped user page as its
	// target.
	int *u = (int *)host_user_map(HOST_USER_PAGE);
	EXPECT_EQ(udp_ioctl(sk, (int)FIONREAD, (unsigned long)u), 0);
	EXPECT_EQ(*u, 0);
	dgram bad;
	bad.payload = pattern(70);
	bad.check = 0x2222;
	dgram good;
	good.payload = pattern(50);
	receive(bad);
	receive(good);
	EXPECT_EQ(udp_ioctl(sk, (int)FIONREAD, (unsigned long)u), 0);
	// The size of the first good datagram's payload: neither the 70 of the bad one nor a total
	// over the queue.
	EXPECT_EQ(*u, 50);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	// Asking for the size has a side effect: the bad datagram at the head was removed and counted
	// as an error, just as a read would do.
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 1u);
	EXPECT_EQ(udp_ioctl(sk, (int)TIOCOUTQ, (unsigned long)u), 0);
	EXPECT_EQ(*u, 0);
	EXPECT_EQ(udp_ioctl(sk, 0x1234, (unsigned long)u), -ENOIOCTLCMD);
	// Makes the four bytes of the answer inaccessible, so that the store of the result fails.
	host_user_set_fault((unsigned long)u, 4, 1);
	EXPECT_EQ(udp_ioctl(sk, (int)FIONREAD, (unsigned long)u), -EFAULT);
	host_user_unmap();
}

TEST_F(udp_test, options)
{
	sock *udp = bound(US, 5000);
	sock *lite = bound(US, 5000, &udplite_prot);
	// The coverage options are refused by the kind of socket, not by the level: further down the
	// UDP-Lite socket accepts the same option at UDP's level.
	EXPECT_EQ(set_int(udp, IPPROTO_UDP, UDPLITE_SEND_CSCOV, 20), -ENOPROTOOPT);
	EXPECT_EQ(set_int(udp, IPPROTO_UDP, UDPLITE_RECV_CSCOV, 20), -ENOPROTOOPT);
	struct cov_case {
		// The value written and the value read back, which differ where it is adjusted.
		int set, got;
	};
	// 3 is raised to 8, since the header must be covered, and 70000 is cut to 65535, the most a
	// 16-bit field holds. 0 is not raised because it stands for full coverage, and 9 is kept as it
	// is.
	for (cov_case c : {cov_case{3, 8}, cov_case{70000, 65535}, cov_case{0, 0}, cov_case{9, 9}}) {
		for (int opt : {UDPLITE_SEND_CSCOV, UDPLITE_RECV_CSCOV}) {
			ASSERT_EQ(set_int(lite, IPPROTO_UDPLITE, opt, c.set), 0) << c.set;
			int v = -1;
			EXPECT_EQ(get_int(lite, IPPROTO_UDPLITE, opt, &v), 0);
			EXPECT_EQ(v, c.got) << "set " << c.set;
		}
	}
	// Setting a coverage also raises a flag for its direction, which is how a coverage of 0 that
	// was set differs from one that was not.
	EXPECT_EQ(udp_info(lite)->pcflag, UDPLITE_BIT | UDPLITE_SEND_CC | UDPLITE_RECV_CC);
	// UDP-Lite answers at UDP's level too; getting a coverage works on UDP.
	int v = -1;
	EXPECT_EQ(get_int(udp, IPPROTO_UDP, UDPLITE_RECV_CSCOV, &v), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(set_int(lite, IPPROTO_UDP, UDPLITE_SEND_CSCOV, 12), 0);
	EXPECT_EQ(set_int(udp, IPPROTO_UDP, 77, 1), -ENOPROTOOPT);
	EXPECT_EQ(get_int(udp, IPPROTO_UDP, 77, &v), -ENOPROTOOPT);
	// The last argument is the option length; 3 bytes are too few for an int.
	EXPECT_EQ(set_int(udp, IPPROTO_UDP, UDP_CORK, 1, 3), -EINVAL);
	EXPECT_EQ(set_int(udp, IPPROTO_UDP, UDP_ENCAP, UDP_ENCAP_L2TPINUDP), 0);
	EXPECT_EQ(get_int(udp, IPPROTO_UDP, UDP_ENCAP, &v), 0);
	EXPECT_EQ(v, UDP_ENCAP_L2TPINUDP);
	EXPECT_EQ(set_int(udp, IPPROTO_UDP, UDP_ENCAP, 9), -ENOPROTOOPT);
	// A short length gets that many bytes; a negative one is refused.
	int len = 2, val = 0x7f7f7f7f;
	EXPECT_EQ(udp_getsockopt(udp, IPPROTO_UDP, UDP_ENCAP, io_buf::kernel(&val), io_buf::kernel(&len)), 0);
	// The length is written back as the smaller of the room offered and the size of an int.
	EXPECT_EQ(len, 2);
	len = -1;
	EXPECT_EQ(udp_getsockopt(udp, IPPROTO_UDP, UDP_ENCAP, io_buf::kernel(&val), io_buf::kernel(&len)), -EINVAL);
}

TEST_F(udp_test, disconnect_keeps_what_bind_locked)
{
	sock *sk = bound(US, 5000);
	ipv4_sock *inet = inet_sk(sk);
	// The connected state is set by hand; disconnect reads the socket's fields and needs no real
	// connect before it.
	sk->state = TCP_ESTABLISHED;
	inet->daddr = PEER;
	inet->dport = cpu_to_be16(53);
	// These locks record that address and port were chosen explicitly by bind. They decide what
	// disconnect may take back.
	sk->userlocks = SOCK_BINDADDR_LOCK | SOCK_BINDPORT_LOCK;
	EXPECT_EQ(udp_disconnect(sk, 0), 0);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(inet->daddr, 0u);
	EXPECT_EQ(inet->dport, 0);
	// The peer is forgotten, but the locked local address and port stay, so the socket can still
	// receive.
	EXPECT_EQ(inet->rcv_saddr, US);
	EXPECT_EQ(inet->num, 5000);
	// Without the locks both were picked automatically, so disconnect releases them and takes the
	// socket out of the table.
	sk->userlocks = 0;
	EXPECT_EQ(udp_disconnect(sk, 0), 0);
	EXPECT_EQ(inet->rcv_saddr, 0u);
	EXPECT_EQ(inet->num, 0);
	EXPECT_EQ(inet->sport, 0);
	EXPECT_TRUE(hlist_nulls_unhashed(&sk->nulls_node));
}

// A listing of table read whole, registered for the initial namespace
// under a name of the test's own; the registry stand-in keeps the file
// operations, a directory of the test's own names the namespace.
std::string read_listing(struct udp_hash_table *table)
{
	// The name stays the same between calls and just the table changes, so each call must
	// unregister before the next can register.
	static struct udp_seq_afinfo info = {"udp_test_listing", AF_INET, nullptr};
	info.table = table;
	EXPECT_EQ(udp_proc_register(&init_net, &info), 0);
	const struct file_operations *fops = nullptr;
	for (const fake_proc_entry &e : fake_proc_entries)
		if (e.name == info.name)
			fops = e.fops;
	// The file operations were picked up above, so the entry can go at once; the read below uses
	// entries built by hand.
	udp_proc_unregister(&init_net, &info);
	// A visible marker instead of an empty string makes a failed registration readable in the
	// caller's message.
	if (!fops)
		return "<not registered>";
	// The open path finds its namespace through the parent directory's data and the table through
	// the entry's own data, so both must be filled in.
	struct proc_dir_entry dir {}, entry {};
	dir.data = &init_net;
	entry.parent = &dir;
	entry.data = &info;
	// Pieces of 200 bytes hold one 128-byte line but not two, so reading has to resume in the
	// middle of the listing.
	return proc_read_whole(fops, &entry, 200);
}

TEST_F(udp_test, proc_listing)
{
	sock *a = bound(US, 5000);
	// A peer set by hand fills the remote column; the UDP-Lite socket below keeps its peer empty
	// and shows zeros there.
	inet_sk(a)->daddr = PEER;
	inet_sk(a)->dport = cpu_to_be16(53);
	bound(US, 4000, &udplite_prot);
	std::string text = read_listing(&udp_table);
	std::vector<std::string> lines;
	for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
		lines.push_back(text.substr(at, nl - at));
	ASSERT_EQ(lines.size(), 2u) << "[" << text << "]";
	// Every line is padded to 127 characters plus the newline, which keeps lines at fixed offsets
	// of 128 bytes.
	EXPECT_EQ(lines[0].size(), 127u);
	EXPECT_EQ(lines[0].rfind("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
				  "timeout inode ref pointer drops",
				  0),
		  0u);
	EXPECT_EQ(lines[1].size(), 127u);
	char want[96];
	snprintf(want, sizeof(want), "%4d: 0A000002:1388 C0A80001:0035 07 00000000:00000000 00:00000000 00000000",
		 (int)udp_hashfn(&init_net, 5000));
	EXPECT_EQ(lines[1].rfind(want, 0), 0u) << lines[1];
	std::string lite = read_listing(&udplite_table);
	EXPECT_NE(lite.find(":0FA0 00000000:0000 07"), std::string::npos) << lite;
	EXPECT_EQ(lite.find(":1388"), std::string::npos) << "UDP's sockets are not UDP-Lite's";
}

// The net.ipv4 entry of that name, from the registered tables.
struct sysctl_table *ipv4_setting(const char *name)
{
	// The outer loop visits every registered header even after a match; `found` ends just the
	// inner one. The first entry with this name that has data wins, so a directory of the same
	// name is passed over.
	struct sysctl_table *found = nullptr;
	for (struct sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h))
		for (struct sysctl_table *e = h->caller_table; !found && e && e->name; e++)
			if (!strcmp(e->name, name) && e->data != nullptr)
				found = e;
	return found;
}

// Calls the entry's handler as a write and returns its result. The buffer limits the text to 63
// characters, and the length passed leaves out the terminator.
int write_setting(struct sysctl_table *e, const char *value)
{
	char buf[64] = {};
	strcpy(buf, value);
	size_t len = strlen(buf);
	loff_t pos = 0;
	return e->handler(e, 1, io_buf::kernel(buf), &len, &pos);
}

TEST_F(udp_test, memory_settings)
{
	struct sysctl_table *mem = ipv4_setting("udp_mem");
	struct sysctl_table *rmin = ipv4_setting("udp_rmem_min");
	struct sysctl_table *wmin = ipv4_setting("udp_wmem_min");
	ASSERT_TRUE(mem && rmin && wmin);
	// The entry must point at the variable itself, so that a write takes effect without another
	// step.
	EXPECT_EQ(mem->data, (void *)sysctl_udp_mem);
	EXPECT_EQ(mem->maxlen, (int)sizeof(sysctl_udp_mem));
	EXPECT_EQ(rmin->data, (void *)&sysctl_udp_rmem_min);
	EXPECT_EQ(wmin->data, (void *)&sysctl_udp_wmem_min);
	for (struct sysctl_table *e : {mem, rmin, wmin}) {
		EXPECT_EQ(e->mode, 0644) << e->name;
		EXPECT_EQ(e->number, 0) << e->name;
	}
	// The limits are global and outlive this test. memory_settings_from_start_up checks their
	// initial ratios, so they are put back at the end.
	int saved[3] = {sysctl_udp_mem[0], sysctl_udp_mem[1], sysctl_udp_mem[2]};
	EXPECT_EQ(write_setting(mem, "10 20 30"), 0);
	EXPECT_EQ(sysctl_udp_mem[2], 30);
	EXPECT_EQ(write_setting(mem, "10 20 -1"), -EINVAL) << "no value below 0";
	// The refused value did not overwrite the 30 from the write before.
	EXPECT_EQ(sysctl_udp_mem[2], 30);
	EXPECT_EQ(write_setting(rmin, "-5"), -EINVAL);
	EXPECT_EQ(sysctl_udp_rmem_min, 4096);
	memcpy(sysctl_udp_mem, saved, sizeof(saved));
}

TEST_F(udp_test, memory_settings_from_start_up)
{
	EXPECT_EQ(sysctl_udp_rmem_min, 4096);
	EXPECT_EQ(sysctl_udp_wmem_min, 4096);
	EXPECT_GE(sysctl_udp_mem[1], 128);
	// The division comes first, so the remainder is lost: a middle value of 130 gives 32 * 3 = 96,
	// and a high value of 192.
	EXPECT_EQ(sysctl_udp_mem[0], sysctl_udp_mem[1] / 4 * 3);
	EXPECT_EQ(sysctl_udp_mem[2], 2 * sysctl_udp_mem[0]);
}

TEST_F(udp_test, proc_listing_walks_every_slot)
{
	// Sockets in many slots, read in small pieces so the listing restarts
	// from a position again and again.
	for (u16 port = 3000; port < 3300; port += 7)
		bound(0, port);
	std::string text = read_listing(&udp_table);
	size_t lines = 0;
	for (char c : text)
		lines += c == '\n';
	// 300 ports in steps of 7, rounded up, give 43 sockets, and the heading makes 44 lines. A
	// socket skipped or repeated at a restart would change the count.
	EXPECT_EQ(lines, 1u + (3300 - 3000 + 6) / 7) << text.substr(0, 300);
	EXPECT_EQ(text.size(), lines * 128);
}

TEST_F(udp_test, poll_hides_bad_datagrams_from_blocking_readers)
{
	sock *sk = bound(US, 5000);
	// udp_poll() works on a struct socket, so one is made here and tied to sk in both directions,
	// with its wait queue.
	struct socket bsd = {};
	init_waitqueue_head(&bsd.wait);
	bsd.sk = sk;
	sk->socket = &bsd;
	sk->sleep = &bsd.wait;
	struct file f = {};
	dgram bad;
	bad.payload = pattern(30);
	bad.check = 0x3333;
	receive(bad);
	// Non-blocking: the generic answer stands.
	f.f_flags = O_NONBLOCK;
	// The bad datagram still counts as readable: a non-blocking reader would just get -EAGAIN and
	// not hang.
	EXPECT_TRUE(udp_poll(&f, &bsd, nullptr) & POLLIN);
	// Blocking: the bad datagram goes and nothing is readable.
	f.f_flags = 0;
	// A blocking reader told that data is there would drop the bad datagram and then sleep. The
	// poll therefore verifies checksums first and removes what fails.
	unsigned int mask = udp_poll(&f, &bsd, nullptr);
	EXPECT_FALSE(mask & (POLLIN | POLLRDNORM));
	EXPECT_TRUE(mask & POLLOUT);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 0u);
	dgram good;
	good.payload = pattern(30);
	receive(good);
	EXPECT_TRUE(udp_poll(&f, &bsd, nullptr) & POLLIN);
	// The socket and its wait queue live on this stack frame, while sk outlives the test body, so
	// the links are cut.
	sk->socket = nullptr;
	sk->sleep = nullptr;
}

} // namespace
