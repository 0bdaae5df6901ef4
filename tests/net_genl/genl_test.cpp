// Generic netlink: the family registry (ids, name and command clashes,
// groups and their ids), the dispatcher's refusals and the controller
// "nlctrl" answering lookups, dumping the families and announcing changes.
#include "genl_fixture.h"
#include <memory>
#include <set>
#include "fake_printk.h"

namespace {

// Registers families, commands and groups through owning wrappers, sends requests over a netlink
// socket and checks the replies that the controller or the dispatcher queued on it. Replies are
// read without blocking straight after the send, so an empty read means that nothing was answered.
// The registry works on the records themselves, so they must live as long as they are registered.
// Ids come from a registry shared by the whole program, so a test has to leave nothing registered
// for the next one. This counter serves the one check that depends on being first.
int allocations; // families registered with id 0 so far in this program

// Owns a family record with its commands and groups, and unregisters it on destruction. The
// destructor's body runs before the members are destroyed, so the records still exist at that
// point.
struct family {
	genl_family_record rec{};
	// Held by pointer so that a record keeps its address when the vector grows; registration is
	// given that address.
	std::vector<std::unique_ptr<genl_command>> cmds;
	std::vector<std::unique_ptr<genl_mcast_group>> groups;
	bool registered = false;
	family(const std::string &name, u32 id = 0, bool netnsok = true, u32 maxattr = 0)
	{
		// Copies at most one byte less than the field, and rec starts zeroed, so the name stays
		// terminated even when it is cut short.
		strncpy(rec.name, name.c_str(), GENL_NAMSIZ - 1);
		rec.id = id;
		rec.netnsok = netnsok;
		rec.maxattr = maxattr;
		rec.version = 1;
	}
	~family()
	{
		if (registered)
			EXPECT_EQ(genl_unregister_family(&rec), 0) << rec.name;
	}
	int reg()
	{
		// Read before the call, because registration writes the chosen id into the record.
		bool generated = rec.id == 0;
		int err = genl_register_family(&rec);
		registered = err == 0;
		if (registered && generated)
			allocations++;
		return err;
	}
	// Only builds the record; the caller registers it. With neither handler asked for, it yields a
	// command that registration must refuse.
	genl_command *cmd(u8 n, bool doit, bool dumpit, u32 flags = 0)
	{
		cmds.push_back(std::make_unique<genl_command>());
		genl_command *c = cmds.back().get();
		c->cmd = n;
		c->flags = flags;
		if (doit)
			c->doit = [](skbuff *, genl_request_info *) { return 0; };
		if (dumpit)
			c->dumpit = [](skbuff *skb, netlink_dump_state *) { return (int)skb->len; };
		return c;
	}
	genl_mcast_group *group(const char *name)
	{
		groups.push_back(std::make_unique<genl_mcast_group>());
		genl_mcast_group *g = groups.back().get();
		strncpy(g->name, name, GENL_NAMSIZ - 1);
		return g;
	}
};

struct genl : net_registry {
	void SetUp() override
	{
		net_registry::SetUp();
		genl_boot();
	}
	// The controller's answer to one request.
	static std::vector<genl_reply> ask(nl_sock &s, const genl_request &r)
	{
		EXPECT_EQ(s.send(r.b), (int)r.b.size());
		return parse(s.recv());
	}
	// Returns 1 unless exactly one error message came back. No expected value is positive, so 1
	// cannot pass for an acknowledgement (0) or a negative error.
	static int error_of(nl_sock &s, const genl_request &r)
	{
		auto rep = ask(s, r);
		if (rep.size() != 1 || rep[0].hdr.nlmsg_type != NLMSG_ERROR)
			return 1;
		return rep[0].error;
	}
};

TEST_F(genl, family_ids_are_allocated_checked_and_wrap_once)
{
	family a("t_a");
	ASSERT_EQ(a.reg(), 0);
	// The exact id is known only when this is the program's first allocation, as tests that ran
	// earlier may have moved the search on.
	if (allocations == 1)
		EXPECT_EQ(a.rec.id, 17u) << "the first allocated id";
	family b("t_b");
	ASSERT_EQ(b.reg(), 0);
	EXPECT_GT(b.rec.id, GENL_ID_CTRL);

	// Ids from 16 to 1023 can be asked for, so 5, 1 and 1024 are invalid, while 16 is in range but
	// taken by the controller. The rows with id 0 fail on the name alone.
	struct {
		const char *name;
		u32 id;
		int err;
	} cases[] = {
		{"t_low", 5, -EINVAL},  {"t_one", 1, -EINVAL},   {"t_high", 1024, -EINVAL},
		{"t_ctrl", 16, -EEXIST}, {"nlctrl", 0, -EEXIST}, {"t_a", 0, -EEXIST},
	};
	for (const auto &c : cases) {
		family f(c.name, c.id);
		EXPECT_EQ(f.reg(), c.err) << c.name;
	}
	family same_id("t_same", a.rec.id);
	EXPECT_EQ(same_id.reg(), -EEXIST);
	family top("t_top", 1023);
	EXPECT_EQ(top.reg(), 0) << "the highest id may be asked for";

	// Every id taken: the search passes 1023 twice and gives up. Freeing
	// one makes it the next handed out, found after the wrap.
	std::vector<std::unique_ptr<family>> fill;
	int err = 0;
	while (!err) {
		fill.push_back(std::make_unique<family>("t_f" + std::to_string(fill.size())));
		err = fill.back()->reg();
	}
	EXPECT_EQ(err, -ENOMEM);
	// There are 1008 ids from 16 to 1023. The controller, a, b and top hold four, which leaves at
	// most 1004 successes, and the failed attempt is counted in fill too.
	EXPECT_GT(fill.size(), 1000u);
	// Drops the attempt that failed, so that every family left in fill holds an id.
	fill.pop_back();
	// Saved first, because the erase destroys the family and its destructor unregisters it.
	u32 freed = fill[fill.size() / 2]->rec.id;
	fill.erase(fill.begin() + (long)fill.size() / 2);
	family again("t_again");
	ASSERT_EQ(again.reg(), 0);
	EXPECT_EQ(again.rec.id, freed);
}

TEST_F(genl, commands_are_checked_and_flagged)
{
	family f("t_ops");
	ASSERT_EQ(f.reg(), 0);
	EXPECT_EQ(genl_register_ops(&f.rec, f.cmd(1, false, false)), -EINVAL) << "no handler";
	genl_command *both = f.cmd(1, true, true, GENL_ADMIN_PERM);
	static const nla_policy policy[2] = {{}, {NLA_U32, 0}};
	both->policy = policy;
	ASSERT_EQ(genl_register_ops(&f.rec, both), 0);
	// Registration adds the capability bits to the caller's flags, one for each handler present
	// and one for the policy.
	EXPECT_EQ(both->flags, (u32)(GENL_ADMIN_PERM | GENL_CMD_CAP_DO | GENL_CMD_CAP_DUMP | GENL_CMD_CAP_HASPOL));
	genl_command *dump = f.cmd(2, false, true);
	ASSERT_EQ(genl_register_ops(&f.rec, dump), 0);
	EXPECT_EQ(dump->flags, (u32)GENL_CMD_CAP_DUMP);
	EXPECT_EQ(genl_register_ops(&f.rec, f.cmd(2, true, false)), -EEXIST) << "number taken";
	EXPECT_EQ(genl_unregister_ops(&f.rec, f.cmd(3, true, false)), -ENOENT);
	EXPECT_EQ(genl_unregister_ops(&f.rec, dump), 0);
	EXPECT_EQ(genl_unregister_ops(&f.rec, dump), -ENOENT);

	// A clash among the commands given with the family takes it out again.
	family g("t_withops");
	genl_command ops[2] = {};
	// Two commands with the same number: the first registers and the second clashes, which must
	// undo the family as well.
	ops[0].cmd = ops[1].cmd = 4;
	ops[0].doit = ops[1].doit = [](skbuff *, genl_request_info *) { return 0; };
	EXPECT_EQ(genl_register_family_with_ops(&g.rec, ops, 2), -EEXIST);
	EXPECT_EQ(genl_unregister_family(&g.rec), -ENOENT) << "already gone";
	EXPECT_EQ(genl_register_family_with_ops(&g.rec, ops, 1), 0) << "the name is free again";
	// Set by hand because reg() was not used; without it the destructor would leave the family
	// registered.
	g.registered = true;
}

TEST_F(genl, group_ids_skip_the_controllers_and_the_bitmap_grows)
{
	family f("t_groups");
	ASSERT_EQ(f.reg(), 0);
	EXPECT_EQ(genl_register_mc_group(&f.rec, f.group("")), -EINVAL) << "a group needs a name";
	std::vector<u32> ids;
	for (int i = 0; i < 31; i++) {
		genl_mcast_group *g = f.group(("g" + std::to_string(i)).c_str());
		ASSERT_EQ(genl_register_mc_group(&f.rec, g), 0) << i;
		EXPECT_EQ(g->family, &f.rec);
		ids.push_back(g->id);
	}
	std::vector<u32> want;
	// Builds the 31 expected ids: 1 to 32 without 16, which belongs to the controller's "notify"
	// group.
	for (u32 id = 1; id <= 32; id++)
		if (id != 16)
			want.push_back(id);
	EXPECT_EQ(ids, want) << "1..15, 17..31, then 32 in a second word";
	// A freed id is the next handed out.
	genl_mcast_group *g5 = f.groups[5 + 1].get(); // groups[0] is the refused one
	// Ids started at 1, so the group named g5 holds 6.
	ASSERT_EQ(g5->id, 6u);
	genl_unregister_mc_group(&f.rec, g5);
	EXPECT_EQ(g5->id, 0u);
	EXPECT_EQ(g5->family, nullptr);
	genl_mcast_group *next = f.group("again");
	ASSERT_EQ(genl_register_mc_group(&f.rec, next), 0);
	EXPECT_EQ(next->id, 6u);
	// Unregistering the family frees all its groups.
	ASSERT_EQ(genl_unregister_family(&f.rec), 0);
	// The destructor would otherwise unregister a second time and fail its own check.
	f.registered = false;
	family h("t_groups2");
	ASSERT_EQ(h.reg(), 0);
	genl_mcast_group *first = h.group("first");
	ASSERT_EQ(genl_register_mc_group(&h.rec, first), 0);
	EXPECT_EQ(first->id, 1u);
}

// The controller's record as a get-family reply shows it.
TEST_F(genl, get_family_answers_by_name_or_id)
{
	nl_sock s(NETLINK_GENERIC);
	family other("t_other");
	ASSERT_EQ(other.reg(), 0);
	u16 ctrl = GENL_ID_CTRL;
	u16 oid = (u16)other.rec.id;
	struct {
		const char *what;
		genl_request req;
		const char *name;
	} cases[] = {
		{"name", genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY).str(CTRL_ATTR_FAMILY_NAME, "nlctrl"), "nlctrl"},
		{"id", genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY).u16_(CTRL_ATTR_FAMILY_ID, ctrl), "nlctrl"},
		{"both: the name wins",
		 genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY).u16_(CTRL_ATTR_FAMILY_ID, oid).str(CTRL_ATTR_FAMILY_NAME,
												     "nlctrl"),
		 "nlctrl"},
		{"other", genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY).u16_(CTRL_ATTR_FAMILY_ID, oid), "t_other"},
	};
	for (auto &c : cases) {
		auto rep = ask(s, c.req);
		ASSERT_EQ(rep.size(), 1u) << c.what;
		const genl_reply &r = rep[0];
		EXPECT_EQ(r.hdr.nlmsg_type, GENL_ID_CTRL) << c.what;
		EXPECT_EQ(r.hdr.nlmsg_seq, 1u) << c.what;
		EXPECT_EQ(r.cmd, CTRL_CMD_NEWFAMILY) << c.what;
		EXPECT_EQ(r.name(), c.name) << c.what;
	}

	// Asks the first question again to look at the rest of the record, which the loop checks only
	// by name.
	auto rep = ask(s, cases[0].req);
	ASSERT_EQ(rep.size(), 1u);
	const genl_reply &r = rep[0];
	EXPECT_EQ(r.id(), GENL_ID_CTRL);
	EXPECT_EQ(nla_get_u32(r.find(CTRL_ATTR_VERSION)), 2u);
	EXPECT_EQ(nla_get_u32(r.find(CTRL_ATTR_HDRSIZE)), 0u);
	EXPECT_EQ(nla_get_u32(r.find(CTRL_ATTR_MAXATTR)), (u32)CTRL_ATTR_MAX);
	// One command, 3, with request, dump and policy.
	const nla *ops = r.find(CTRL_ATTR_OPS);
	ASSERT_NE(ops, nullptr);
	// The parser indexes its table by attribute type and so needs one slot more than the highest
	// type. List entries are numbered from 1, which leaves slot 0 unused.
	nla *op[2] = {};
	ASSERT_EQ(nla_parse_nested(op, 1, ops, nullptr), 0);
	ASSERT_NE(op[1], nullptr);
	nla *opa[3] = {};
	ASSERT_EQ(nla_parse_nested(opa, 2, op[1], nullptr), 0);
	EXPECT_EQ(nla_get_u32(opa[CTRL_ATTR_OP_ID]), (u32)CTRL_CMD_GETFAMILY);
	EXPECT_EQ(nla_get_u32(opa[CTRL_ATTR_OP_FLAGS]), (u32)(GENL_CMD_CAP_DO | GENL_CMD_CAP_DUMP | GENL_CMD_CAP_HASPOL));
	// One group, "notify", id 16.
	const nla *grps = r.find(CTRL_ATTR_MCAST_GROUPS);
	ASSERT_NE(grps, nullptr);
	// Laid out like the command list: entry 1 is the only group, and its id and name are nested
	// one level further down.
	nla *grp[2] = {};
	ASSERT_EQ(nla_parse_nested(grp, 1, grps, nullptr), 0);
	ASSERT_NE(grp[1], nullptr);
	nla *ga[3] = {};
	ASSERT_EQ(nla_parse_nested(ga, 2, grp[1], nullptr), 0);
	EXPECT_EQ(nla_get_u32(ga[CTRL_ATTR_MCAST_GRP_ID]), 16u);
	EXPECT_STREQ((char *)nla_data(ga[CTRL_ATTR_MCAST_GRP_NAME]), "notify");
	EXPECT_EQ(r.find(CTRL_ATTR_OPS + 10), nullptr);
	EXPECT_EQ(other.rec.maxattr, 0u);
}

// Requests the dispatcher or the controller refuse, each with an error
// acknowledgement carrying its error.
TEST_F(genl, refused_requests_are_acknowledged_with_their_error)
{
	nl_sock s(NETLINK_GENERIC);
	family f("t_refuse");
	ASSERT_EQ(f.reg(), 0);
	ASSERT_EQ(genl_register_ops(&f.rec, f.cmd(1, false, true)), 0);
	ASSERT_EQ(genl_register_ops(&f.rec, f.cmd(2, true, false, GENL_ADMIN_PERM)), 0);
	ASSERT_EQ(genl_register_ops(&f.rec, f.cmd(3, true, false)), 0);
	u16 fid = (u16)f.rec.id;
	genl_request short_msg(GENL_ID_CTRL, CTRL_CMD_GETFAMILY);
	// Leaves two bytes after the netlink header. The length field must then be set again, or the
	// message would claim more bytes than are sent and not reach the check for the generic header.
	short_msg.b.resize(NLMSG_HDRLEN + 2);
	short_msg.fix();
	// The long name has 16 characters, 17 bytes with its terminator. None of these requests asks
	// for an acknowledgement, since an error is reported without one.
	struct {
		const char *what;
		genl_request req;
		int err;
	} cases[] = {
		{"neither attribute", genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY), -EINVAL},
		{"unknown name", genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY).str(CTRL_ATTR_FAMILY_NAME, "t_none"),
		 -ENOENT},
		{"name too long",
		 genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY).str(CTRL_ATTR_FAMILY_NAME, "a_name_of_16_chr"), -EINVAL},
		{"no such family", genl_request(1000, 1), -ENOENT},
		{"shorter than the generic header", short_msg, -EINVAL},
		{"no such command", genl_request(GENL_ID_CTRL, 9), -EOPNOTSUPP},
		{"dump handler only, no dump bit", genl_request(fid, 1), -EOPNOTSUPP},
		{"request handler only, dump bit", genl_request(fid, 3, NLM_F_REQUEST | NLM_F_DUMP), -EOPNOTSUPP},
	};
	for (auto &c : cases)
		EXPECT_EQ(error_of(s, c.req), c.err) << c.what;

	// The administrator's command from a sender without the right.
	{
		// The block covers just the send, which is where the sender's right is judged; the reply
		// is read after it.
		TestCred plain(1000, 1000);
		EXPECT_EQ(s.send(genl_request(fid, 2).b), (int)genl_request(fid, 2).b.size());
	}
	auto rep = parse(s.recv());
	ASSERT_EQ(rep.size(), 1u);
	EXPECT_EQ(rep[0].error, -EPERM);
	// A request that succeeds is otherwise silent, so the flag is needed to get an explicit error
	// of 0.
	genl_request ack(fid, 2, NLM_F_REQUEST | NLM_F_ACK);
	{
		TestCred admin(0, 0, {CAP_NET_ADMIN});
		EXPECT_EQ(s.send(ack.b), (int)ack.b.size());
	}
	rep = parse(s.recv());
	ASSERT_EQ(rep.size(), 1u);
	EXPECT_EQ(rep[0].error, 0) << "allowed with the right";
}

// Collects every family a dump of the controller lists, over as many
// rounds as it takes; *rounds counts the datagrams.
std::vector<genl_reply> dump_families(nl_sock &s, int *rounds)
{
	// Uses sequence 7 instead of the default 1, so the check below shows that each message belongs
	// to this dump.
	genl_request req(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_REQUEST | NLM_F_DUMP, 7);
	EXPECT_EQ(s.send(req.b), (int)req.b.size());
	std::vector<genl_reply> all;
	*rounds = 0;
	// Bounded so that a dump that never ends fails the test instead of hanging it.
	for (int i = 0; i < 1000; i++) {
		auto d = s.recv();
		if (d.empty())
			break;
		// Counted before parsing, so the datagram that carries the end marker is included.
		++*rounds;
		for (auto &r : parse(d)) {
			if (r.hdr.nlmsg_type == NLMSG_DONE)
				return all;
			EXPECT_EQ(r.hdr.nlmsg_flags & NLM_F_MULTI, NLM_F_MULTI);
			EXPECT_EQ(r.hdr.nlmsg_seq, 7u);
			all.push_back(r);
		}
	}
	ADD_FAILURE() << "no end of the dump";
	return all;
}

TEST_F(genl, dump_lists_each_family_once_across_rounds)
{
	nl_sock s(NETLINK_GENERIC);
	std::vector<std::unique_ptr<family>> fams;
	std::set<int> want = {GENL_ID_CTRL};
	for (int i = 0; i < 80; i++) {
		// Families with an even index are namespace-aware and those with an odd one are not; the
		// second half of the test relies on this.
		fams.push_back(std::make_unique<family>("t_d" + std::to_string(i), 0, i % 2 == 0));
		ASSERT_EQ(fams.back()->reg(), 0);
		// Gives each family a command 1, so that the last request of the test has something to
		// run.
		ASSERT_EQ(genl_register_ops(&fams.back()->rec, fams.back()->cmd(1, true, false)), 0);
		want.insert((int)fams.back()->rec.id);
	}
	int rounds;
	auto all = dump_families(s, &rounds);
	// A multiset keeps repeats: the set comparison finds missing or foreign ids, and the size
	// comparison finds an id listed twice.
	std::multiset<int> got;
	for (auto &r : all)
		got.insert(r.id());
	EXPECT_EQ(std::set<int>(got.begin(), got.end()), want);
	EXPECT_EQ(got.size(), want.size()) << "none twice";
	EXPECT_GT(rounds, 1) << "the families do not fit one buffer";

	// From an isolated namespace only the namespace-aware ones, and a
	// lookup of another is refused.
	net_namespace *iso = clone_isolated();
	nl_sock t(NETLINK_GENERIC, 0, iso);
	all = dump_families(t, &rounds);
	std::set<int> aware = {GENL_ID_CTRL};
	// Steps by two to pick the even indexes, the ones created as namespace-aware.
	for (size_t i = 0; i < fams.size(); i += 2)
		aware.insert((int)fams[i]->rec.id);
	std::set<int> seen;
	for (auto &r : all)
		seen.insert(r.id());
	EXPECT_EQ(seen, aware);
	genl_request get(GENL_ID_CTRL, CTRL_CMD_GETFAMILY);
	get.str(CTRL_ATTR_FAMILY_NAME, fams[1]->rec.name);
	EXPECT_EQ(error_of(t, get), -ENOENT);
	// Answered like an unknown id, so the isolated namespace cannot tell that the family exists.
	EXPECT_EQ(error_of(t, genl_request((u16)fams[1]->rec.id, 1)), -ENOENT) << "its requests too";
	// The same request from the initial namespace runs the handler and is acknowledged with 0.
	EXPECT_EQ(error_of(s, genl_request((u16)fams[1]->rec.id, 1, NLM_F_REQUEST | NLM_F_ACK)), 0);
}

// Listeners of "notify" hear families and groups come and go; a new
// command is announced to nobody.
TEST_F(genl, controller_announces_families_and_groups)
{
	// Groups are given as a bit mask in which group n is bit n - 1, so "notify", id 16, is bit 15
	// or 0x8000.
	nl_sock listener(NETLINK_GENERIC, 1u << (16 - 1));
	// Reads one datagram at a time, so each announcement has to be taken before the next change is
	// made or the later checks would see the wrong one.
	auto heard = [&] { return parse(listener.recv()); };
	family f("t_notify");
	ASSERT_EQ(f.reg(), 0);
	auto m = heard();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].cmd, CTRL_CMD_NEWFAMILY);
	EXPECT_EQ(m[0].name(), "t_notify");
	// Port and sequence are both 0, as the message comes from the kernel and answers no request.
	EXPECT_EQ(m[0].hdr.nlmsg_pid, 0u);
	EXPECT_EQ(m[0].hdr.nlmsg_seq, 0u);

	ASSERT_EQ(genl_register_ops(&f.rec, f.cmd(1, true, false)), 0);
	EXPECT_TRUE(heard().empty()) << "no message for a command";

	genl_mcast_group *g = f.group("t_grp");
	ASSERT_EQ(genl_register_mc_group(&f.rec, g), 0);
	m = heard();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].cmd, CTRL_CMD_NEWMCAST_GRP);
	EXPECT_EQ(m[0].name(), "t_notify");
	ASSERT_NE(m[0].find(CTRL_ATTR_MCAST_GROUPS), nullptr);
	EXPECT_EQ(m[0].find(CTRL_ATTR_OPS), nullptr) << "a group message names only the family and the group";

	genl_unregister_mc_group(&f.rec, g);
	m = heard();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].cmd, CTRL_CMD_DELMCAST_GRP);

	// Done by hand instead of in the destructor, so that the announcement can be read while the
	// listener is still being checked.
	ASSERT_EQ(genl_unregister_family(&f.rec), 0);
	f.registered = false;
	m = heard();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].cmd, CTRL_CMD_DELFAMILY);
	EXPECT_EQ(m[0].name(), "t_notify");
}

} // namespace
