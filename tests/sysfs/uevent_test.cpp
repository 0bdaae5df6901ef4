// Uevents: the environment an event is built with, its limits, the set's
// filter and the helper step.
#include "sysfs_fixture.h"
#include <cstring>
#include "fake_umh.h"
#include "kheaders_prep.h"
#include <orvane/slab.h>
#include <orvane/kmod.h>

namespace {

// Checks which events on a kobject take a sequence number, what environment they carry and what
// the sender gets back. The fixture puts an object "x" in a fresh set whose callbacks read the
// variables here, so a test steers an event through filter_answer or subsystem_name and sees from
// extra_calls whether an environment was built. SetUp() resets these variables, while the helper
// path is global, so tests that change it save it first and put it back at their end. The last two
// tests exercise the string buffer and the action parser without any object.
const char *subsystem_name;
int filter_answer = 1;
int extra_calls;

int test_filter(struct kset *, struct kobject *) { return filter_answer; }
const char *test_name(struct kset *, struct kobject *) { return subsystem_name; }
// Adds one variable of the set's own; the counter shows whether the build got as far as this
// callback.
int test_uevent(struct kset *, struct kobject *, struct uevent_env *env)
{
	extra_calls++;
	return add_uevent_var(env, "EXTRA=%d", 7);
}

const struct kset_uevent_callbacks test_callbacks = {test_filter, test_name, test_uevent};

// Copies the first envp_idx strings, so the result can be compared as a whole and does not depend
// on env staying allocated.
std::vector<std::string> env_strings(const struct uevent_env *env)
{
	std::vector<std::string> v;
	for (int i = 0; i < env->envp_idx; i++)
		v.emplace_back(env->envp[i]);
	return v;
}

class UeventTest : public SysfsTest {
protected:
	struct kset *set = nullptr;
	struct kobject *dev = nullptr;
	void SetUp() override
	{
		SysfsTest::SetUp();
		subsystem_name = "s";
		filter_answer = 1;
		extra_calls = 0;
		// Counts across tests, so the sets are named uev1, uev2 and so on, and no two tests share
		// a path.
		static int n;
		std::string name = "uev" + std::to_string(++n);
		set = kset_create_and_add(name.c_str(), &test_callbacks, nullptr);
		ASSERT_NE(set, nullptr);
		auto *o = (struct TestObj *)kzalloc(sizeof(struct TestObj), GFP_KERNEL);
		// The set must be in place before the add: with a null parent it is what puts the object
		// at /uevN/x and supplies the callbacks.
		o->kobj.kset = set;
		ASSERT_EQ(kobject_init_and_add(&o->kobj, &test_plain_ktype, nullptr, "x"), 0);
		dev = &o->kobj;
		prefix = "/" + name;
	}
	void TearDown() override
	{
		// The member's reference is dropped before its set is unregistered.
		kobject_put(dev);
		kset_unregister(set);
		SysfsTest::TearDown();
	}
	std::string prefix;
};

TEST_F(UeventTest, the_environment_holds_the_variables_in_order)
{
	char extra[] = "FOO=bar";
	char *ext[] = {extra, nullptr};
	struct uevent_env *env;
	const char *subsystem;
	u64 before = uevent_seqnum_read();
	ASSERT_EQ(uevent_env_prepare(dev, KOBJ_ADD, ext, &env, &subsystem), 0);
	ASSERT_NE(env, nullptr);
	EXPECT_STREQ(subsystem, "s");
	// The caller's strings come after the three fixed variables and before the callback's, and the
	// number comes last. For uev1 the strings before SEQNUM take 11 + 16 + 12 + 8 + 8 = 55 bytes
	// with their NULs.
	std::vector<std::string> want = {"ACTION=add", "DEVPATH=" + prefix + "/x", "SUBSYSTEM=s", "FOO=bar",
					 "EXTRA=7", "SEQNUM=" + std::to_string(before + 1)};
	EXPECT_EQ(env_strings(env), want);
	// The strings are packed one after the other, each terminated.
	size_t used = 0;
	for (auto &s : want)
		used += s.size() + 1;
	EXPECT_EQ((size_t)env->buflen, used);
	EXPECT_TRUE(dev->state & KOBJ_STATE_ADD_UEVENT_SENT);

	// The prepared environment belongs to the caller.
	kfree(env);
}

// The helper gets (path, subsystem) and the event's strings with HOME and
// PATH, and is waited for until it was executed; no helper, no call.
TEST_F(UeventTest, the_helper_runs_with_the_environment_when_one_is_set)
{
	char saved[UEVENT_HELPER_PATH_LEN];
	std::memcpy(saved, uevent_helper, sizeof(saved));
	fake_umh_calls.clear();
	uevent_helper[0] = '\0';
	uevent_helper_changed();
	EXPECT_EQ(kobject_uevent(dev, KOBJ_CHANGE), 0);
	EXPECT_TRUE(fake_umh_calls.empty());

	std::strcpy(uevent_helper, "/sbin/hotplug");
	uevent_helper_changed();
	fake_umh_result = -ENOENT;
	// Read only now, since the KOBJ_CHANGE event above went through the same counter.
	u64 seq = uevent_seqnum_read() + 1;
	// Here the helper call is made and recorded, and its failure is passed on to the sender;
	// fake_umh_missing, used in the next test, leaves no call behind.
	EXPECT_EQ(kobject_uevent(dev, KOBJ_ONLINE), -ENOENT) << "the helper's start result";
	fake_umh_result = 0;
	ASSERT_EQ(fake_umh_calls.size(), 1u);
	const auto &call = fake_umh_calls[0];
	EXPECT_EQ(call.path, "/sbin/hotplug");
	EXPECT_EQ(call.argv, (std::vector<std::string>{"/sbin/hotplug", "s"}));
	EXPECT_EQ(call.envp, (std::vector<std::string>{"ACTION=online", "DEVPATH=" + prefix + "/x", "SUBSYSTEM=s",
							"EXTRA=7", "SEQNUM=" + std::to_string(seq), "HOME=/",
							"PATH=/sbin:/bin:/usr/sbin:/usr/bin"}));
	EXPECT_EQ(call.wait, UMH_WAIT_EXEC);
	std::memcpy(uevent_helper, saved, sizeof(saved));
	uevent_helper_changed();
}

// No listener on an event socket and no program to run: the event takes
// its number and marks the object, nothing builds its environment, and the
// answer is the helper start's (-ENOENT for a program that is not there).
TEST_F(UeventTest, an_event_nobody_reads_takes_its_number_without_an_environment)
{
	char saved[UEVENT_HELPER_PATH_LEN];
	std::memcpy(saved, uevent_helper, sizeof(saved));
	static const struct {
		const char *helper;
		bool missing;
		int want;
	} cases[] = {{"", false, 0}, {"/sbin/hotplug", true, -ENOENT}};
	for (const auto &c : cases) {
		std::strcpy(uevent_helper, c.helper);
		uevent_helper_changed();
		fake_umh_missing = c.missing;
		fake_umh_calls.clear();
		extra_calls = 0;
		// Clears the mark left by the previous case, which would otherwise satisfy the check below
		// by itself.
		dev->state &= ~KOBJ_STATE_ADD_UEVENT_SENT;
		u64 before = uevent_seqnum_read();
		EXPECT_EQ(kobject_uevent(dev, KOBJ_ADD), c.want) << c.helper;
		EXPECT_EQ(uevent_seqnum_read(), before + 1) << c.helper;
		EXPECT_TRUE(dev->state & KOBJ_STATE_ADD_UEVENT_SENT) << c.helper;
		EXPECT_EQ(extra_calls, 0) << c.helper;
		EXPECT_TRUE(fake_umh_calls.empty()) << c.helper;

		// The filter decides before the helper matters: even with the program missing the answer
		// is 0, not -ENOENT. The counter stays at before + 1, the number of the KOBJ_ADD event
		// above.
		filter_answer = 0;
		EXPECT_EQ(kobject_uevent(dev, KOBJ_CHANGE), 0) << c.helper;
		EXPECT_EQ(uevent_seqnum_read(), before + 1) << "a filtered event takes no number";
		filter_answer = 1;
	}
	fake_umh_missing = false;
	std::memcpy(uevent_helper, saved, sizeof(saved));
	uevent_helper_changed();
}

TEST_F(UeventTest, suppressed_filtered_or_nameless_events_take_no_number)
{
	struct uevent_env *env;
	const char *subsystem;
	u64 before = uevent_seqnum_read();
	dev->state |= KOBJ_STATE_UEVENT_SUPPRESS;
	EXPECT_EQ(uevent_env_prepare(dev, KOBJ_CHANGE, nullptr, &env, &subsystem), 0);
	// A dropped event also returns 0, so a caller must look at env, not at the return value, to
	// know whether there is something to send.
	EXPECT_EQ(env, nullptr);
	dev->state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
	filter_answer = 0;
	EXPECT_EQ(kobject_uevent(dev, KOBJ_CHANGE), 0);
	// Let the filter pass again, so that the null name alone is what drops the next event.
	filter_answer = 1;
	subsystem_name = nullptr;
	EXPECT_EQ(kobject_uevent(dev, KOBJ_CHANGE), 0);
	EXPECT_EQ(uevent_seqnum_read(), before);
	EXPECT_EQ(extra_calls, 0);

	// An object with no set anywhere above it.
	struct kobject *lone = test_obj("uev_lone", nullptr);
	// Having no set is an error, unlike the deliberate drops above, which answer 0.
	EXPECT_EQ(kobject_uevent(lone, KOBJ_ADD), -EINVAL);
	kobject_put(lone);
}

// Ignores filter_answer, so this set refuses its member even while the fixture's set accepts its
// own.
int refuse_all(struct kset *, struct kobject *) { return 0; }
const struct kset_uevent_callbacks refusing_callbacks = {refuse_all, test_name, test_uevent};

// Returns an object whose reference the caller must put, or nullptr if the add failed. After a
// failed add the object is released with kobject_put() rather than kfree(), as its reference count
// is already live.
struct kobject *set_member(const char *name, struct kset *set)
{
	auto *o = (struct TestObj *)kzalloc(sizeof(struct TestObj), GFP_KERNEL);
	o->kobj.kset = set;
	if (kobject_init_and_add(&o->kobj, &test_plain_ktype, nullptr, "%s", name)) {
		kobject_put(&o->kobj);
		return nullptr;
	}
	return &o->kobj;
}

// A run's events are those of the same objects sent one by one: the
// numbers in order, each object's mark, none for a suppressed object, for
// a first object the set filters out, or for one whose own set refuses it;
// read by a helper, each event its own environment.
TEST_F(UeventTest, a_runs_events_are_those_sent_one_by_one)
{
	struct kset *other = kset_create_and_add(("oth" + prefix.substr(1)).c_str(), &refusing_callbacks, nullptr);
	ASSERT_NE(other, nullptr);
	struct kobject *objs[4] = {set_member("r0", set), set_member("r1", set), set_member("r2", set),
				   set_member("r3", other)};
	for (struct kobject *o : objs)
		ASSERT_NE(o, nullptr);
	char saved[UEVENT_HELPER_PATH_LEN];
	std::memcpy(saved, uevent_helper, sizeof(saved));
	// Bit i stands for objs[i]. With suppressed 0x2 the run r0, r1, r2 gives 0x5: r0 takes before
	// + 1 and r2 before + 2, so a skipped object leaves no gap. With n = 4 the result is still
	// 0x7, because r3's own set refuses it.
	static const struct {
		const char *helper; // "" : nobody reads the events
		size_t n;           // the run: objs[0, n)
		u32 suppressed;     // objects marked so, by bit
		int filter;         // the set's answer
		u32 want_sent;      // objects numbered and marked, by bit
	} cases[] = {
		{"", 3, 0, 1, 0x7},		{"", 3, 0x2, 1, 0x5},	  {"", 3, 0x1, 1, 0x6},
		{"", 4, 0, 1, 0x7},		{"", 3, 0, 0, 0},	  {"/sbin/hotplug", 3, 0x2, 1, 0x5},
		{"/sbin/hotplug", 4, 0, 1, 0x7},
	};
	for (const auto &c : cases) {
		std::strcpy(uevent_helper, c.helper);
		uevent_helper_changed();
		fake_umh_calls.clear();
		filter_answer = c.filter;
		for (size_t i = 0; i < 4; i++) {
			// Both bits are cleared on all four objects, including one outside the run, so that
			// marks from an earlier case cannot pass for new ones.
			objs[i]->state &= ~(KOBJ_STATE_ADD_UEVENT_SENT | KOBJ_STATE_UEVENT_SUPPRESS);
			if (c.suppressed & (1u << i))
				objs[i]->state |= KOBJ_STATE_UEVENT_SUPPRESS;
		}
		u64 before = uevent_seqnum_read();
		kobject_uevent_run(objs, c.n, KOBJ_ADD);
		std::vector<std::string> want_calls, calls;
		u64 seq = before;
		// Goes over all four objects rather than c.n, to catch a mark on an object that was not in
		// the run.
		for (size_t i = 0; i < 4; i++) {
			bool sent = c.want_sent & (1u << i);
			EXPECT_EQ(!!(objs[i]->state & KOBJ_STATE_ADD_UEVENT_SENT), sent) << c.helper << " " << i;
			if (!sent)
				continue;
			char *path = kobject_get_path(objs[i], GFP_KERNEL);
			// The expected number advances only for objects that were sent, so seq ends as the
			// counter's expected value.
			want_calls.push_back(std::string("DEVPATH=") + path + " SEQNUM=" + std::to_string(++seq));
			kfree(path);
		}
		EXPECT_EQ(uevent_seqnum_read(), seq) << c.helper << " " << c.n;
		// With no caller strings the order is ACTION, DEVPATH, SUBSYSTEM, EXTRA, SEQNUM, which
		// puts the path at index 1 and the number at index 4.
		for (const auto &call : fake_umh_calls)
			calls.push_back(call.envp[1] + " " + call.envp[4]);
		if (c.helper[0])
			EXPECT_EQ(calls, want_calls) << c.n;
		else
			EXPECT_TRUE(calls.empty());
	}
	filter_answer = 1;
	std::memcpy(uevent_helper, saved, sizeof(saved));
	uevent_helper_changed();
	for (struct kobject *o : objs)
		kobject_put(o);
	kset_unregister(other);
}

TEST(uevent_env, keys_and_buffer_limits)
{
	// Zeroed memory is a valid empty environment: both envp_idx and buflen start at 0.
	auto *env = (struct uevent_env *)calloc(1, sizeof(struct uevent_env));
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		ASSERT_EQ(add_uevent_var(env, "K%d=v", i), 0) << i;
	fake_printk_clear();
	// All UEVENT_NUM_ENVP slots are taken, so the key limit is hit although these short strings
	// were accepted up to here.
	EXPECT_EQ(add_uevent_var(env, "ONE=more"), -ENOMEM);
	EXPECT_NE(strstr(fake_printk_log, "add_uevent_var: too many keys"), nullptr);

	memset(env, 0, sizeof(*env));
	std::string big(UEVENT_BUFFER_SIZE - 2, 'v'); // with its NUL: one byte left
	ASSERT_EQ(add_uevent_var(env, "%s", big.c_str()), 0);
	fake_printk_clear();
	EXPECT_EQ(add_uevent_var(env, "A"), -ENOMEM) << "\"A\" and its NUL need two bytes";
	EXPECT_NE(strstr(fake_printk_log, "buffer size too small"), nullptr);
	EXPECT_EQ(env->envp_idx, 1) << "nothing is recorded";
	// A refused string leaves the fill level alone too, so the environment can still take a
	// shorter one. The empty string below needs just its NUL and fills the buffer exactly.
	EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE - 1);
	EXPECT_EQ(add_uevent_var(env, "%s", ""), 0) << "an empty string fits the last byte";
	free(env);
}

// The text must be a whole action name, optionally followed by one newline or a counted NUL. "ad"
// and "adds" fail as near misses, and "change\n\n" fails because a newline remains after one is
// taken off.
TEST(uevent_action, parse_table)
{
	struct {
		const char *text;
		size_t len;
		int err;
		// Ignored in the rows that expect an error.
		enum kobject_action action;
	} cases[] = {
		{"add\n", 4, 0, KOBJ_ADD},       {"add", 3, 0, KOBJ_ADD},
		{"offline", 8, 0, KOBJ_OFFLINE}, // the NUL counted
		{"move", 4, 0, KOBJ_MOVE},       {"ad", 2, -EINVAL, KOBJ_ADD},
		{"adds", 4, -EINVAL, KOBJ_ADD},  {"\n", 1, -EINVAL, KOBJ_ADD},
		{"", 0, -EINVAL, KOBJ_ADD},      {"change\n\n", 8, -EINVAL, KOBJ_ADD},
	};
	for (auto &c : cases) {
		// Starts at a value no row expects, so a parse that returns 0 without storing an action is
		// caught.
		enum kobject_action a = KOBJ_MAX;
		EXPECT_EQ(uevent_action_parse(c.text, c.len, &a), c.err) << c.text;
		if (!c.err) {
			EXPECT_EQ(a, c.action) << c.text;
		}
	}
}

} // namespace
