// The manager: parsing a requested name into template attributes, the
// probe's outcomes as the waiting lookup sees them, and the self-test
// hand-off of registrations.
#include "crypto_fixture.h"
#include "kfmt.h"

namespace {

// Template "rec": records the attributes it is given and builds nothing.
struct rec_attr {
	// Kind 0 marks an argument that read neither as a name nor as a number. It matches no expected
	// entry, so the comparison fails visibly.
	int kind;
	std::string name;
	u32 num;
};
std::vector<rec_attr> rec_seen;
u32 rec_type, rec_mask;
int rec_calls;

// The type attribute is fetched by its own helper, so the arguments start at tb[1] and run up to a
// null entry. Each is tried as a name first and as a number second. Names are copied into
// std::string, so the record does not depend on the attributes' lifetime.
struct crypto_instance *rec_alloc(struct crypto_attr **tb)
{
	rec_calls++;
	rec_seen.clear();
	struct crypto_attr_type *t = crypto_get_attr_type(tb);
	if (!IS_ERR(t)) {
		rec_type = t->type;
		rec_mask = t->mask;
	}
	for (int i = 1; tb[i]; i++) {
		u32 v = 0;
		const char *n = crypto_attr_alg_name(tb[i]);
		if (!IS_ERR(n))
			rec_seen.push_back({CRYPTO_ATTR_ALG, n, 0});
		else if (!crypto_attr_u32(tb[i], &v))
			rec_seen.push_back({CRYPTO_ATTR_U32, "", v});
		else
			rec_seen.push_back({0, "", 0});
	}
	// The error ends the probe without an instance, so each lookup of a "rec(...)" name finds
	// nothing registered by the one before and has to probe again.
	return (struct crypto_instance *)ERR_PTR(-ENOENT);
}
void rec_free(struct crypto_instance *) {}

struct manager : crypto_test {
	struct crypto_template rec;
	void SetUp() override
	{
		crypto_test::SetUp();
		memset(&rec, 0, sizeof(rec));
		strcpy(rec.name, "rec");
		rec.alloc = rec_alloc;
		rec.free = rec_free;
		rec_calls = 0;
		ASSERT_EQ(crypto_register_template(&rec), 0);
	}
	void TearDown() override
	{
		// The template goes before the base fixture is torn down, the reverse of the order in
		// SetUp.
		crypto_unregister_template(&rec);
		crypto_test::TearDown();
	}
};

struct parse_case {
	const char *name;
	bool probed; // the template was called
	std::vector<rec_attr> args;
};
// A number with a leading zero is read as octal, so 010 gives 8, but 0x10 is not all digits and
// stays a name. Commas split only outside nested parentheses, and text after the closing one is
// dropped. Unbalanced parentheses, an empty argument, a space or a missing template name stop the
// request before a probe thread starts.
static const parse_case parse_cases[] = {
	{"rec(a,b)", true, {{CRYPTO_ATTR_ALG, "a", 0}, {CRYPTO_ATTR_ALG, "b", 0}}},
	{"rec(64)", true, {{CRYPTO_ATTR_U32, "", 64}}},
	{"rec(010)", true, {{CRYPTO_ATTR_U32, "", 8}}},
	{"rec(0x10)", true, {{CRYPTO_ATTR_ALG, "0x10", 0}}},
	{"rec(x(y(z)),w)", true, {{CRYPTO_ATTR_ALG, "x(y(z))", 0}, {CRYPTO_ATTR_ALG, "w", 0}}},
	{"rec(cbc(des))tail", true, {{CRYPTO_ATTR_ALG, "cbc(des)", 0}}},
	{"rec(a-b_c)", true, {{CRYPTO_ATTR_ALG, "a-b_c", 0}}},
	{"rec(x(y)", false, {}},
	{"rec()", false, {}},
	{"rec(a,)", false, {}},
	{"rec(a b)", false, {}},
	{"rec(a", false, {}},
	{"(a)", false, {}},
	{"foo", false, {}},
};

TEST_F(manager, names_parse_into_attributes)
{
	for (const auto &c : parse_cases) {
		rec_calls = 0;
		fake_kthread_names.clear();
		struct crypto_alg *got = crypto_alg_mod_lookup(c.name, 0, 0);
		// Both outcomes end in -ENOENT, because rec builds nothing even when it is called. The
		// call count and the thread names are what separate a rejected name from a probed one.
		EXPECT_EQ(PTR_ERR(got), -ENOENT) << c.name;
		EXPECT_EQ(rec_calls, c.probed ? 1 : 0) << c.name;
		EXPECT_EQ(!fake_kthread_names.empty(), c.probed) << c.name << ": a probe thread";
		// If the template was not called, rec_seen still holds the arguments of an earlier case,
		// so comparing it would mean nothing.
		if (!c.probed || rec_calls != 1)
			continue;
		ASSERT_EQ(rec_seen.size(), c.args.size()) << c.name;
		for (size_t i = 0; i < c.args.size(); i++) {
			EXPECT_EQ(rec_seen[i].kind, c.args[i].kind) << c.name << " argument " << i;
			EXPECT_EQ(rec_seen[i].name, c.args[i].name) << c.name << " argument " << i;
			EXPECT_EQ(rec_seen[i].num, c.args[i].num) << c.name << " argument " << i;
		}
	}
}

TEST_F(manager, the_type_attribute_carries_the_lookup_without_the_tested_bit)
{
	crypto_alg_mod_lookup("rec(a)", CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK);
	// The comparison is for equality, so it shows both that the larval bit was added to the
	// requested type and that CRYPTO_FLAG_TESTED did not get through. The mask arrives as the
	// caller gave it.
	EXPECT_EQ(rec_type, (u32)(CRYPTO_KIND_CIPHER | CRYPTO_FLAG_LARVAL));
	EXPECT_EQ(rec_mask, (u32)CRYPTO_KIND_MASK);
}

TEST_F(manager, a_probe_that_cannot_start_fails_the_lookup_at_once)
{
	fake_kthread_fail = 1;
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("rec(a)", 0, 0)), -ENOENT);
	EXPECT_EQ(rec_calls, 0);
	EXPECT_EQ(fake_completion_waits, 0) << "nothing to wait for";
}

TEST_F(manager, a_missing_template_is_asked_of_the_loader_and_fails)
{
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("xyz(md5)", 0, 0)), -ENOENT);
	// The order matters here: first the full name, then the same name with "-all", and only then
	// the bare template name taken from in front of the parenthesis.
	ASSERT_EQ(fake_module_request_count, 3);
	EXPECT_STREQ(fake_module_requests[0], "xyz(md5)");
	EXPECT_STREQ(fake_module_requests[1], "xyz(md5)-all");
	EXPECT_STREQ(fake_module_requests[2], "xyz");
}

struct probing : tt_test {};

TEST_F(probing, outcomes_the_waiting_lookup_sees)
{
	struct {
		const char *what;
		int alloc_err, times;
		bool signal_in_probe;
		int want;
	} cases[] = {
		{"build fails", -EINVAL, 1, false, -ENOENT},
		{"-EAGAIN with a signal pending gives up", -EAGAIN, 5, true, -ENOENT},
		{"-EAGAIN is retried", -EAGAIN, 2, false, 0}, // last: it leaves the instance
	};
	for (auto &c : cases) {
		// The template fails with alloc_err for the given number of builds. With -EAGAIN twice,
		// the third attempt succeeds and the counter has run down to 0. With a signal pending, the
		// lookup ends in -ENOENT instead of retrying through all five.
		tt_alloc_err = c.alloc_err;
		tt_alloc_err_times = c.times;
		fake_signal_pending = c.signal_in_probe;
		struct crypto_alg *got = crypto_alg_mod_lookup("tt(toy)", 0, 0);
		fake_signal_pending = false;
		if (c.want) {
			EXPECT_EQ(PTR_ERR(got), c.want) << c.what;
			EXPECT_EQ(tt_allocs, 0) << c.what;
			continue;
		}
		ASSERT_FALSE(IS_ERR(got)) << c.what;
		EXPECT_EQ(tt_alloc_err_times, 0) << c.what;
		crypto_mod_put(got);
	}
}

TEST_F(probing, a_slow_build_times_out_and_a_signal_interrupts)
{
	// Holding the threads keeps the probe from running, so the wait can end only through the faked
	// timeout or signal.
	fake_kthreads_hold = true;
	fake_completion_timeout = true;
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("tt(toy)", 0, 0)), -ETIMEDOUT);
	EXPECT_EQ(list_length(), 1) << "the larval was killed by its creator";

	// The timeout is still switched on here, so this also shows that the signal decides the result
	// when both are set.
	fake_completion_signal = true;
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("tt(toy)", 0, 0)), -EINTR);
	// crypto_alloc_base must pass the interruption on unchanged, so that its caller can tell it
	// from a missing algorithm.
	EXPECT_EQ(crypto_alloc_base("tt(toy)", 0, 0), ERR_PTR(-EINTR));
	fake_completion_signal = false;
	fake_completion_timeout = false;
}

TEST_F(probing, an_instance_is_found_only_after_its_test_passes)
{
	bool larval_in_front = false;
	fake_alg_test_hook = [&](const char *driver) {
		// Tests of other drivers also come through this hook and are ignored.
		if (strcmp(driver, "tt(toy-drv)"))
			return;
		// While the test runs, the lookup finds the test larval, not the
		// untested instance.
		struct crypto_alg *q = crypto_alg_lookup("tt(toy)", CRYPTO_FLAG_TESTED, CRYPTO_FLAG_TESTED);
		// The driver name is compared too, since being a larval alone would not show that this
		// entry stands for the instance under test.
		larval_in_front = q && crypto_is_larval(q) && !strcmp(q->alg_driver_name, "tt(toy-drv)");
		if (q)
			crypto_mod_put(q);
	};
	struct crypto_alg *got = crypto_alg_mod_lookup("tt(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(got));
	EXPECT_TRUE(larval_in_front);
	EXPECT_TRUE(got->alg_flags & CRYPTO_FLAG_TESTED);
	crypto_mod_put(got);
}

TEST_F(probing, a_failing_test_keeps_the_instance_from_being_handed_out)
{
	fake_alg_test_results = {{"tt(toy-drv)", -EINVAL}};
	fake_completion_timeout = true; // nothing completes the lookup
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("tt(toy)", 0, 0)), -ETIMEDOUT);
	// With the tested bit in both type and mask, the lookup accepts only entries that have it set.
	// With type 0 and the same mask, as below, it accepts only entries that have it clear, which
	// is how the untested instance is reached.
	struct crypto_alg *q = crypto_alg_lookup("tt(toy)", CRYPTO_FLAG_TESTED, CRYPTO_FLAG_TESTED);
	EXPECT_EQ(q, nullptr) << "no tested entry of the name";
	q = crypto_alg_lookup("tt(toy)", 0, CRYPTO_FLAG_TESTED);
	ASSERT_NE(q, nullptr) << "the untested instance stays registered";
	EXPECT_FALSE(crypto_is_larval(q));
	crypto_mod_put(q);
	fake_completion_timeout = false;
}

struct crypto_alg ivcipher(u32 kind, u32 ivsize, u32 flags)
{
	struct crypto_alg alg;
	toy_cipher(&alg, "iv", "iv-drv", 0);
	alg.alg_flags = kind | flags;
	// The IV size sits in a different member of alg_u for each kind. The givcipher cases go
	// through the ablkcipher member, like the ablkcipher one.
	if (kind == CRYPTO_KIND_BLKCIPHER)
		alg.alg_u.blkcipher.ivsize = ivsize;
	else
		alg.alg_u.ablkcipher.ivsize = ivsize;
	return alg;
}

TEST_F(manager, raw_ciphers_with_an_iv_are_not_tested_themselves)
{
	// A cipher with an IV is marked as tested without alg_test being run on it, so the flag must
	// be set in all five cases while the call count differs. Without an IV, or with the default
	// generator flag, the test does run.
	struct {
		const char *what;
		u32 kind, ivsize, flags;
		bool tested_by_alg_test;
	} cases[] = {
		{"blkcipher with IV", CRYPTO_KIND_BLKCIPHER, 8, 0, false},
		{"ablkcipher with IV", CRYPTO_KIND_ABLKCIPHER, 16, CRYPTO_FLAG_ASYNC, false},
		{"givcipher with IV", CRYPTO_KIND_GIVCIPHER, 8, 0, false},
		{"blkcipher without IV", CRYPTO_KIND_BLKCIPHER, 0, 0, true},
		{"default IV generator", CRYPTO_KIND_GIVCIPHER, 8, CRYPTO_FLAG_DEFAULT_GENIV, true},
	};
	for (auto &c : cases) {
		struct crypto_alg alg = ivcipher(c.kind, c.ivsize, c.flags);
		fake_alg_test_calls.clear();
		ASSERT_EQ(crypto_register_alg(&alg), 0) << c.what;
		EXPECT_TRUE(alg.alg_flags & CRYPTO_FLAG_TESTED) << c.what;
		EXPECT_EQ(fake_alg_test_calls.size(), c.tested_by_alg_test ? 1u : 0u) << c.what;
		// The algorithm is local to this round and the next one registers the same names, so it
		// has to be off the list before the round ends.
		EXPECT_EQ(crypto_unregister_alg(&alg), 0) << c.what;
	}
}

TEST_F(manager, a_test_thread_that_cannot_start_leaves_the_algorithm_untested)
{
	struct crypto_alg alg;
	toy_cipher(&alg, "nothread", "nothread-drv", 0);
	fake_kthread_fail = 1;
	unsigned warns = host_warn_count;
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	// Registration itself still succeeds. The failed thread start shows up only as one warning and
	// as the missing tested bit.
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_FALSE(alg.alg_flags & CRYPTO_FLAG_TESTED);
	EXPECT_EQ(list_length(), 1) << "the test larval is gone";
	EXPECT_EQ(crypto_unregister_alg(&alg), 0);
}

} // namespace
