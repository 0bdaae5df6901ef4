// Socket monitoring: the check of a dump's filter program, the program run
// over candidate sockets, and the requests refused before any lookup.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/byteorder.h>
#include <net/inet_diag.h>
#include <net/netlink.h>
#include <net/sock.h>

namespace {

// A program built word by word: operations and their operands.
struct program {
	std::vector<u8> bytes;
	program &op(u8 code, u8 yes, u16 no)
	{
		struct inet_diag_bc_op o = {code, yes, no};
		append(&o, sizeof(o));
		return *this;
	}
	// A port operand: the "no" field of the word after the operation.
	program &port(u16 value) { return op(0, 0, value); }
	program &host(u8 family, u8 prefix, s32 port, const u32 *addr, int words)
	{
		struct inet_diag_hostcond c = {family, prefix, 0, port};
		append(&c, sizeof(c));
		append(addr, (size_t)words * 4);
		return *this;
	}
	void append(const void *p, size_t n)
	{
		const u8 *b = static_cast<const u8 *>(p);
		bytes.insert(bytes.end(), b, b + n);
	}
	int audit() const { return inet_diag_bc_audit(bytes.data(), (int)bytes.size()); }
	int match(const struct inet_diag_match_entry &e) const
	{
		return inet_diag_bc_match(bytes.data(), (int)bytes.size(), &e);
	}
};

struct audit_case {
	const char *name;
	program prog;
	int want;
};

TEST(inet_diag_bc, audit_accepts_only_programs_that_end_exactly)
{
	const audit_case cases[] = {
		{"nop-4", program().op(INET_DIAG_BC_NOP, 4, 0), 0},
		{"nop-8-alone", program().op(INET_DIAG_BC_NOP, 8, 0), -EINVAL},
		{"jmp-no-6", program().op(INET_DIAG_BC_JMP, 4, 6), -EINVAL},
		{"jmp-no-over-end", program().op(INET_DIAG_BC_JMP, 4, 12), -EINVAL},
		{"jmp-to-end", program().op(INET_DIAG_BC_JMP, 4, 8), 0},
		{"unknown-code", program().op(9, 4, 8), -EINVAL},
		{"yes-below-4", program().op(INET_DIAG_BC_NOP, 0, 0), -EINVAL},
		// Source port >= 1000 with its operand: yes skips the operand.
		{"s-ge", program().op(INET_DIAG_BC_S_GE, 8, 12).port(1000), 0},
		// "no" landing inside an operand is refused.
		{"no-into-operand", program().op(INET_DIAG_BC_S_GE, 8, 4).port(1000).op(INET_DIAG_BC_NOP, 4, 0), -EINVAL},
		// "no" landing on the second operation is accepted.
		{"no-onto-op", program().op(INET_DIAG_BC_S_GE, 8, 8).port(1000).op(INET_DIAG_BC_NOP, 4, 0), 0},
		{"two-ops", program().op(INET_DIAG_BC_D_GE, 8, 12).port(80).op(INET_DIAG_BC_NOP, 4, 0), 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.prog.audit(), c.want) << c.name;
}

inet_diag_match_entry entry_v4(const u32 *saddr, const u32 *daddr, u16 sport, u16 dport, u16 locks)
{
	inet_diag_match_entry e;
	e.saddr = saddr;
	e.daddr = daddr;
	e.sport = sport;
	e.dport = dport;
	e.family = 2;
	e.userlocks = locks;
	return e;
}

TEST(inet_diag_bc, port_conditions)
{
	const u32 a = cpu_to_be32(0x0a010001), b = cpu_to_be32(0x0a010002);
	struct row {
		const char *name;
		u8 code;
		u16 value;
		u16 sport, dport;
		int want;
	} rows[] = {
		{"s-ge-hit", INET_DIAG_BC_S_GE, 1000, 1000, 5, 1},
		{"s-ge-miss", INET_DIAG_BC_S_GE, 1000, 999, 5000, 0},
		// The source-port test looks at the source port.
		{"s-le-hit", INET_DIAG_BC_S_LE, 80, 80, 9000, 1},
		{"s-le-miss", INET_DIAG_BC_S_LE, 80, 81, 20, 0},
		{"d-ge-hit", INET_DIAG_BC_D_GE, 80, 1, 80, 1},
		{"d-ge-miss", INET_DIAG_BC_D_GE, 80, 9000, 79, 0},
		{"d-le-hit", INET_DIAG_BC_D_LE, 80, 9000, 80, 1},
		{"d-le-miss", INET_DIAG_BC_D_LE, 80, 1, 81, 0},
	};
	for (const auto &r : rows) {
		program p;
		p.op(r.code, 8, 12).port(r.value);
		ASSERT_EQ(p.audit(), 0) << r.name;
		EXPECT_EQ(p.match(entry_v4(&a, &b, r.sport, r.dport, 0)), r.want) << r.name;
	}
	// "Destination port 80 or above: reject, else accept": the holding
	// condition reaches a jump past the end, the failing one the end.
	program reject_else_accept;
	reject_else_accept.op(INET_DIAG_BC_D_GE, 8, 12).port(80).op(INET_DIAG_BC_JMP, 4, 8);
	EXPECT_EQ(reject_else_accept.audit(), 0);
	EXPECT_EQ(reject_else_accept.match(entry_v4(&a, &b, 1, 20, 0)), 1);
	EXPECT_EQ(reject_else_accept.match(entry_v4(&a, &b, 1, 90, 0)), 0);
}

TEST(inet_diag_bc, automatic_port_and_host_conditions)
{
	const u32 a = cpu_to_be32(0x0a010001), b = cpu_to_be32(0xc0a80105);
	program autop;
	autop.op(INET_DIAG_BC_AUTO, 4, 8);
	ASSERT_EQ(autop.audit(), 0);
	EXPECT_EQ(autop.match(entry_v4(&a, &b, 1, 2, 0)), 1);
	EXPECT_EQ(autop.match(entry_v4(&a, &b, 1, 2, SOCK_BINDPORT_LOCK)), 0);

	const u32 net16 = cpu_to_be32(0xc0a80000), net24_other = cpu_to_be32(0xc0a80200);
	struct row {
		const char *name;
		u8 code, prefix;
		s32 port;
		const u32 *addr;
		int want;
	} rows[] = {
		{"dst-in-16", INET_DIAG_BC_D_COND, 16, -1, &net16, 1},
		{"dst-not-in-24", INET_DIAG_BC_D_COND, 24, -1, &net24_other, 0},
		{"dst-prefix-0-any", INET_DIAG_BC_D_COND, 0, -1, &net24_other, 1},
		{"dst-port-must-match", INET_DIAG_BC_D_COND, 16, 443, &net16, 0},
		{"dst-port-matches", INET_DIAG_BC_D_COND, 16, 2, &net16, 1},
		{"src-exact", INET_DIAG_BC_S_COND, 32, 1, &a, 1},
		{"src-not-dst", INET_DIAG_BC_S_COND, 16, -1, &net16, 0},
	};
	for (const auto &r : rows) {
		program p;
		p.op(r.code, 16, 20).host(2, r.prefix, r.port, r.addr, 1);
		ASSERT_EQ(p.audit(), 0) << r.name;
		EXPECT_EQ(p.match(entry_v4(&a, &b, 1, 2, 0)), r.want) << r.name;
	}

	// An IPv4 condition matches an IPv4-mapped IPv6 address, nothing else.
	const u32 mapped[4] = {0, 0, cpu_to_be32(0xffff), cpu_to_be32(0xc0a80105)};
	const u32 plain6[4] = {cpu_to_be32(0x20010db8), 0, 0, cpu_to_be32(0xc0a80105)};
	program p4;
	p4.op(INET_DIAG_BC_D_COND, 16, 20).host(2, 24, -1, &b, 1);
	inet_diag_match_entry e6 = entry_v4(mapped, mapped, 1, 2, 0);
	e6.family = 10;
	EXPECT_EQ(p4.match(e6), 1);
	e6.daddr = plain6;
	EXPECT_EQ(p4.match(e6), 0);
	// An IPv6 prefix over whole words and a partial one.
	const u32 cond6[4] = {cpu_to_be32(0x20010db8), cpu_to_be32(0x8000ffff), 0, 0};
	const u32 addr6[4] = {cpu_to_be32(0x20010db8), cpu_to_be32(0x80ff0000), 0, 1};
	for (auto [prefix, want] : {std::pair<u8, int>{32, 1}, {33, 1}, {40, 1}, {41, 0}, {128, 0}}) {
		program p6;
		p6.op(INET_DIAG_BC_D_COND, 28, 32).host(10, prefix, -1, cond6, 4);
		e6.daddr = addr6;
		EXPECT_EQ(p6.match(e6), want) << "prefix " << (int)prefix;
	}
}

// Requests refused on their face, before any handler or lookup.
TEST(inet_diag_msg, malformed_requests_are_invalid)
{
	alignas(4) u8 buf[256];
	auto *nlh = reinterpret_cast<struct netlink_msg_header *>(buf);
	memset(buf, 0, sizeof(buf));
	nlh->nlmsg_len = NLMSG_LENGTH(sizeof(struct inet_diag_req));
	nlh->nlmsg_type = INET_DIAG_GETSOCK_MAX;
	EXPECT_EQ(inet_diag_handle_msg(nullptr, nlh), -EINVAL);
	nlh->nlmsg_type = TCPDIAG_GETSOCK;
	nlh->nlmsg_len = NLMSG_LENGTH(sizeof(struct inet_diag_req) - 1);
	EXPECT_EQ(inet_diag_handle_msg(nullptr, nlh), -EINVAL);
	// A dump whose bytecode attribute holds 3 bytes.
	nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	auto *a = reinterpret_cast<struct nla *>(buf + NLMSG_LENGTH(sizeof(struct inet_diag_req)));
	a->nla_len = NLA_HDRLEN + 3;
	a->nla_type = INET_DIAG_REQ_BYTECODE;
	nlh->nlmsg_len = NLMSG_LENGTH(sizeof(struct inet_diag_req)) + NLA_ALIGN(a->nla_len);
	EXPECT_EQ(inet_diag_handle_msg(nullptr, nlh), -EINVAL);
	// Attributes without the bytecode one.
	a->nla_type = 7;
	a->nla_len = NLA_HDRLEN + 4;
	nlh->nlmsg_len = NLMSG_LENGTH(sizeof(struct inet_diag_req)) + NLA_ALIGN(a->nla_len);
	EXPECT_EQ(inet_diag_handle_msg(nullptr, nlh), -EINVAL);
	// A bytecode attribute whose program fails the check.
	a->nla_type = INET_DIAG_REQ_BYTECODE;
	struct inet_diag_bc_op bad = {INET_DIAG_BC_NOP, 8, 0};
	memcpy(a + 1, &bad, sizeof(bad));
	EXPECT_EQ(inet_diag_handle_msg(nullptr, nlh), -EINVAL);
}

} // namespace
