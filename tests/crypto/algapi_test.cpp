// Templates, instances and spawns, template attributes, the request queue
// and the shared helpers.
#include "crypto_fixture.h"

namespace {

struct templates : tt_test {
	// Checks that c inverts the toy cipher, which XORs with the repeated key. For i = 0: 0x01 ^
	// 0x0f = 0x0e, inverted 0xf1. The cast is needed because ~ works on int and would give a
	// negative number.
	void expect_complemented(struct crypto_cipher *c)
	{
		u8 key[2] = {0x0f, 0xf0}, in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8];
		ASSERT_EQ(crypto_cipher_setkey(c, key, 2), 0);
		crypto_cipher_encrypt_one(c, out, in);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(out[i], (u8) ~(in[i] ^ key[i % 2])) << i;
	}
};

TEST_F(templates, a_composed_name_is_built_once_through_the_manager)
{
	// The fixture has registered this template already, so a second try is refused.
	EXPECT_EQ(crypto_register_template(&tmpl), -EEXIST);

	// No algorithm has this name yet. The lookup hands it to the manager, which takes it apart and
	// has the tt template build an instance around toy.
	struct crypto_cipher *c = crypto_alloc_cipher("tt(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(c)) << PTR_ERR(c);
	EXPECT_STREQ(crypto_tfm_alg_name(&c->base), "tt(toy)");
	EXPECT_STREQ(crypto_tfm_alg_driver_name(&c->base), "tt(toy-drv)");
	expect_complemented(c);
	EXPECT_EQ(tt_allocs, 1);
	// The probe thread that builds the instance comes before the thread that tests it.
	EXPECT_EQ(fake_kthread_names, (std::vector<std::string>{"cryptomgr_test", "cryptomgr_probe", "cryptomgr_test"}));
	EXPECT_EQ(fake_alg_test_calls.back(), "tt(toy-drv)");

	// Found as a listed algorithm now, by either name.
	struct crypto_cipher *d = crypto_alloc_cipher("tt(toy-drv)", 0, 0);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(d->base.crt_alg, c->base.crt_alg);
	EXPECT_EQ(tt_allocs, 1);
	crypto_free_cipher(d);
	crypto_free_cipher(c);

	// Both transforms are freed by now, so the instance has no user left and is released at once.
	crypto_unregister_template(&tmpl);
	EXPECT_EQ(tt_frees, 1);
	EXPECT_EQ(list_length(), 1) << "only the base is left";
}

TEST_F(templates, two_lookups_of_one_name_share_one_construction)
{
	// Starts as null, so the check below also catches a hook that did not run.
	struct crypto_alg *second = nullptr;
	int larvals_seen = 0;
	// Runs at the point where the first lookup waits for the construction. The placeholder for the
	// name is listed by then, and the inner lookup must join it instead of starting a second
	// build.
	fake_completion_wait_hook = [&] {
		// Another task asks for the name while the first one waits.
		struct crypto_alg *q;
		list_for_each_entry(q, &crypto_alg_list, alg_list_link)
			larvals_seen += crypto_is_larval(q) && !strcmp(q->alg_name, "tt(toy)");
		second = crypto_alg_mod_lookup("tt(toy)", 0, 0);
	};
	struct crypto_alg *first = crypto_alg_mod_lookup("tt(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(first));
	ASSERT_FALSE(IS_ERR_OR_NULL(second));
	EXPECT_EQ(first, second);
	EXPECT_EQ(larvals_seen, 1);
	EXPECT_EQ(tt_allocs, 1);
	int probes = 0;
	for (auto &n : fake_kthread_names)
		probes += n == "cryptomgr_probe";
	EXPECT_EQ(probes, 1);
	// Each lookup took its own reference, though both returned the same algorithm.
	crypto_mod_put(first);
	crypto_mod_put(second);
}

TEST_F(templates, unregistering_the_base_takes_the_instance_down)
{
	// A user still holding the instance keeps it alive after it is taken down.
	struct crypto_alg *inst_alg = crypto_alg_mod_lookup("tt(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(inst_alg));
	struct crypto_alg replacement;
	// Offers the same name with a lower priority, so it changes nothing now but is there to build
	// on once the base has gone.
	toy_cipher(&replacement, "toy", "toy-repl", 50);
	ASSERT_EQ(crypto_register_alg(&replacement), 0);
	EXPECT_FALSE(inst_alg->alg_flags & CRYPTO_FLAG_DEAD) << "a worse implementation supersedes nothing";

	ASSERT_EQ(crypto_unregister_alg(&base), 0);
	// Taken down means marked dead, unlisted and off the template's list; the memory stays until
	// the held reference is dropped.
	EXPECT_TRUE(inst_alg->alg_flags & CRYPTO_FLAG_DEAD);
	EXPECT_TRUE(list_empty(&inst_alg->alg_list_link)) << "unlisted";
	EXPECT_TRUE(hlist_empty(&tmpl.instances));
	EXPECT_EQ(tt_frees, 0) << "a user still holds the instance";

	// The next lookup builds the name again, on what is there now.
	struct crypto_cipher *d = crypto_alloc_cipher("tt(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(d));
	// The old instance is still held, so its address cannot have been reused and the comparison is
	// meaningful.
	EXPECT_NE(d->base.crt_alg, inst_alg);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(&d->base), "tt(toy-repl)");
	expect_complemented(d);
	EXPECT_EQ(tt_allocs, 2);

	crypto_mod_put(inst_alg);
	EXPECT_EQ(tt_frees, 1) << "released with its last reference";
	// The transform goes first, then the template with its second instance, and last the algorithm
	// that instance was built on.
	crypto_free_cipher(d);
	crypto_unregister_template(&tmpl);
	EXPECT_EQ(tt_frees, 2);
	EXPECT_EQ(crypto_unregister_alg(&replacement), 0);
}

TEST_F(templates, unregister_alg_removes_instances_built_on_it)
{
	struct crypto_alg *inst = crypto_alg_mod_lookup("tt(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(inst));
	// With no user left, unregistering the base can free the instance at once, unlike in the test
	// above.
	crypto_mod_put(inst);
	EXPECT_EQ(list_length(), 2);
	EXPECT_EQ(crypto_unregister_alg(&base), 0);
	EXPECT_EQ(tt_frees, 1);
	EXPECT_EQ(list_length(), 0);
	EXPECT_TRUE(hlist_empty(&tmpl.instances));
}

TEST_F(templates, nested_instances_go_down_with_their_base)
{
	// The inner name has to be built first, since it is the base of the outer one.
	struct crypto_cipher *c = crypto_alloc_cipher("tt(tt(toy))", 0, 0);
	ASSERT_FALSE(IS_ERR(c)) << PTR_ERR(c);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(&c->base), "tt(tt(toy-drv))");
	u8 key[1] = {0x33}, in[8] = {9, 8, 7, 6, 5, 4, 3, 2}, out[8];
	ASSERT_EQ(crypto_cipher_setkey(c, key, 1), 0);
	crypto_cipher_encrypt_one(c, out, in);
	// The two inversions cancel, leaving the plain XOR: 9 ^ 0x33 = 0x3a.
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(out[i], in[i] ^ 0x33) << "complemented twice";
	crypto_free_cipher(c);
	EXPECT_EQ(tt_allocs, 2);
	// The toy cipher, tt(toy) and tt(tt(toy)).
	EXPECT_EQ(list_length(), 3);

	// The removal must follow the users of each instance in turn: tt(toy) depends on the base and
	// the outer instance on tt(toy).
	EXPECT_EQ(crypto_unregister_alg(&base), 0);
	EXPECT_EQ(tt_frees, 2) << "both levels are taken down";
	EXPECT_EQ(list_length(), 0);
}

TEST_F(templates, a_better_base_supersedes_only_instances_whose_mask_accepts_it)
{
	struct crypto_alg *inst = crypto_alg_mod_lookup("tt(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(inst));
	// The reference is dropped but the pointer is kept. It may be read while the instance stays
	// registered, which tt_frees being 0 confirms, and not after the better base has replaced it.
	crypto_mod_put(inst);

	// Asynchronous: the spawn's mask (kind and ASYNC) refuses it.
	struct crypto_alg async_better;
	toy_cipher(&async_better, "toy", "toy-async", 200);
	async_better.alg_flags |= CRYPTO_FLAG_ASYNC;
	ASSERT_EQ(crypto_register_alg(&async_better), 0);
	EXPECT_FALSE(inst->alg_flags & CRYPTO_FLAG_DEAD);
	EXPECT_EQ(tt_frees, 0);

	struct crypto_alg better;
	toy_cipher(&better, "toy", "toy-better", 300);
	ASSERT_EQ(crypto_register_alg(&better), 0);
	EXPECT_EQ(tt_frees, 1) << "the instance on the old base is gone";
	EXPECT_TRUE(hlist_empty(&tmpl.instances));

	// The name is built anew and picks the base with priority 300.
	struct crypto_alg *again = crypto_alg_mod_lookup("tt(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(again));
	EXPECT_STREQ(again->alg_driver_name, "tt(toy-better)");
	crypto_mod_put(again);

	// Both algorithms are local variables, so they must be off the list before the test returns.
	EXPECT_EQ(crypto_unregister_alg(&better), 0);
	EXPECT_EQ(crypto_unregister_alg(&async_better), 0);
}

TEST_F(templates, instance_names_must_fit)
{
	// The driver name is what overflows: "cbc(" and ")" add 5 characters, so 60 give 65, over the
	// 63 that fit beside the terminator.
	struct crypto_alg longname;
	toy_cipher(&longname, "short", std::string(60, 'd').c_str(), 0);
	struct crypto_instance *inst = crypto_alloc_instance("cbc", &longname);
	EXPECT_EQ(PTR_ERR(inst), -ENAMETOOLONG);

	// 58 characters compose to exactly 63.
	toy_cipher(&longname, "short", std::string(58, 'd').c_str(), 0);
	// This algorithm is not registered, so its list of users must be set up by hand before a spawn
	// can be linked into it.
	INIT_LIST_HEAD(&longname.alg_users);
	inst = crypto_alloc_instance("cbc", &longname);
	ASSERT_FALSE(IS_ERR(inst));
	EXPECT_EQ(strlen(inst->alg.alg_driver_name), 63u);
	// The spawn lies inside the instance and is linked into the algorithm's user list, so it must
	// be unlinked before the memory is freed.
	crypto_drop_spawn((struct crypto_spawn *)crypto_instance_ctx(inst));
	EXPECT_TRUE(list_empty(&longname.alg_users));
	kfree(inst);
}

TEST_F(templates, spawns_refuse_dying_bases_and_wrong_kinds)
{
	// Built by hand and not registered, so the test itself drops the spawn and frees the instance.
	struct crypto_instance *inst = crypto_alloc_instance("tt", &base);
	ASSERT_FALSE(IS_ERR(inst));
	auto *spawn = (struct crypto_spawn *)crypto_instance_ctx(inst);
	// The spawn holds a cipher, so asking for a compressor must fail and give back the reference
	// taken for the check.
	EXPECT_EQ(PTR_ERR(crypto_spawn_tfm(spawn, CRYPTO_KIND_COMPRESS, CRYPTO_KIND_MASK)), -EINVAL);
	EXPECT_EQ(atomic_read(&base.alg_refcount), 1) << "the reference was dropped";

	struct crypto_tfm *tfm = crypto_spawn_tfm(spawn, CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK);
	ASSERT_FALSE(IS_ERR(tfm));
	crypto_free_tfm(tfm);
	crypto_drop_spawn(spawn);
	kfree(inst);

	// Marks the base as dying. A new spawn is then refused with -EAGAIN and stays without an
	// algorithm, so there is nothing to drop.
	crypto_shoot_alg(&base);
	struct crypto_spawn other = {};
	EXPECT_EQ(crypto_init_spawn(&other, &base, nullptr, CRYPTO_KIND_MASK), -EAGAIN);
	EXPECT_EQ(other.alg, nullptr);
	// Taken off by hand, so the base leaves the test unmarked.
	base.alg_flags &= ~CRYPTO_FLAG_DYING;
}

int tc_creates;
// Unlike alloc, which returns the instance for the caller to register, create registers it too and
// returns an error code. If registration fails, the instance is still its own to free.
int tc_create(struct crypto_template *t, struct crypto_attr **tb)
{
	tc_creates++;
	struct crypto_instance *inst = tt_alloc(tb);
	if (IS_ERR(inst))
		return (int)PTR_ERR(inst);
	int err = crypto_register_instance(t, inst);
	if (err)
		tt_free(inst);
	return err;
}

TEST_F(templates, create_is_preferred_over_alloc)
{
	struct crypto_template tc;
	tt_template(&tc, "tc");
	tc.create = tc_create;
	// With no alloc hook, the lookup can succeed only through create.
	tc.alloc = nullptr;
	ASSERT_EQ(crypto_register_template(&tc), 0);
	tc_creates = 0;
	struct crypto_alg *alg = crypto_alg_mod_lookup("tc(toy)", 0, 0);
	ASSERT_FALSE(IS_ERR(alg));
	EXPECT_EQ(tc_creates, 1);
	// The algorithm is embedded in its instance, so the instance can be reached from it;
	// registration has recorded the template there.
	EXPECT_EQ(container_of(alg, struct crypto_instance, alg)->tmpl, &tc);
	crypto_mod_put(alg);
	crypto_unregister_template(&tc);
	EXPECT_EQ(tt_frees, 1);
}

TEST(crypto_attrs, payloads_and_kinds)
{
	// Lengths count the 4-byte header: 4 + 8 = 12 here, 4 + 64 = 68 for the name and 4 + 4 = 8 for
	// the number.
	struct {
		struct crypto_attr hdr;
		struct crypto_attr_type t;
	} type = {{12, CRYPTO_ATTR_TYPE}, {CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK}};
	struct {
		struct crypto_attr hdr;
		char name[64];
	} name = {{68, CRYPTO_ATTR_ALG}, {}};
	struct {
		struct crypto_attr hdr;
		u32 num;
	} num = {{8, CRYPTO_ATTR_U32}, 64};
	// Fills the whole field and leaves no terminator, so the reader has to put one in the last
	// byte.
	memset(name.name, 'x', sizeof(name.name));

	struct crypto_attr *tb[] = {&type.hdr, &name.hdr, &num.hdr, nullptr};
	EXPECT_EQ(crypto_check_attr_type(tb, CRYPTO_KIND_CIPHER), 0);
	EXPECT_EQ(crypto_check_attr_type(tb, CRYPTO_KIND_COMPRESS), -EINVAL);
	const char *n = crypto_attr_alg_name(tb[1]);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_EQ(strlen(n), 63u) << "the 64th byte is the terminator";
	u32 v = 0;
	EXPECT_EQ(crypto_attr_u32(tb[2], &v), 0);
	EXPECT_EQ(v, 64u);

	// Missing, short and mistyped attributes.
	struct crypto_attr *none[] = {nullptr};
	EXPECT_EQ(PTR_ERR(crypto_get_attr_type(none)), -ENOENT);
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(nullptr)), -ENOENT);
	EXPECT_EQ(crypto_attr_u32(nullptr, &v), -ENOENT);
	// Each reader checks the attribute's type as well as its length: a number is not taken as a
	// name, nor a name as a number.
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(tb[2])), -EINVAL);
	EXPECT_EQ(crypto_attr_u32(tb[1], &v), -EINVAL);
	struct crypto_attr *wrong[] = {&num.hdr};
	EXPECT_EQ(PTR_ERR(crypto_get_attr_type(wrong)), -EINVAL);
	// Each length is now one byte short of header plus payload, which must be refused before the
	// payload is read.
	type.hdr.attr_len = 11;
	EXPECT_EQ(PTR_ERR(crypto_get_attr_type(tb)), -EINVAL);
	name.hdr.attr_len = 67;
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(tb[1])), -EINVAL);
	num.hdr.attr_len = 7;
	EXPECT_EQ(crypto_attr_u32(tb[2], &v), -EINVAL);
}

TEST(crypto_queue, backlog_at_the_limit)
{
	struct crypto_queue q;
	// Sized once and not resized, because the queue links these objects by address.
	std::vector<crypto_async_req> reqs(103);
	crypto_init_queue(&q, 100);
	EXPECT_EQ(crypto_get_backlog(&q), nullptr);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(crypto_enqueue_request(&q, &reqs[i]), -EINPROGRESS);

	// -EBUSY has two meanings here: without the backlog flag the request is not queued, with it
	// the request is queued over the limit. The queue length tells them apart.
	reqs[100].flags = 0;
	EXPECT_EQ(crypto_enqueue_request(&q, &reqs[100]), -EBUSY);
	EXPECT_EQ(q.qlen, 100u) << "refused without the backlog flag";
	reqs[101].flags = CRYPTO_REQ_MAY_BACKLOG;
	reqs[102].flags = CRYPTO_REQ_MAY_BACKLOG;
	EXPECT_EQ(crypto_enqueue_request(&q, &reqs[101]), -EBUSY);
	EXPECT_EQ(crypto_enqueue_request(&q, &reqs[102]), -EBUSY);
	EXPECT_EQ(q.qlen, 102u);
	// The backlog mark points to the first request taken over the limit.
	EXPECT_EQ(crypto_get_backlog(&q), &reqs[101]);

	// The addresses serve only as distinct values to compare; nothing is read through them.
	reqs[50].tfm = (struct crypto_tfm *)&q;
	EXPECT_EQ(crypto_tfm_in_queue(&q, (struct crypto_tfm *)&q), 1);
	EXPECT_EQ(crypto_tfm_in_queue(&q, (struct crypto_tfm *)&reqs), 0);

	EXPECT_EQ(crypto_dequeue_request(&q), &reqs[0]) << "oldest first";
	EXPECT_EQ(crypto_get_backlog(&q), &reqs[102]) << "the mark moves one on";
	// The offset is that of a request inside a larger structure: the result is the address of
	// request 1 less 4 bytes, the start of such a structure.
	EXPECT_EQ(__crypto_dequeue_request(&q, 4), (char *)&reqs[1] - 4);
	EXPECT_EQ(q.qlen, 100u);
	// Empties the queue; a null return means nothing is left.
	while (crypto_dequeue_request(&q))
		;
	EXPECT_EQ(q.qlen, 0u);
	EXPECT_EQ(crypto_dequeue_request(&q), nullptr);
}

TEST(crypto_helpers, xor_and_increment)
{
	// From b + 1 on there are seven 0xff bytes, so each byte is inverted: 1 becomes 0xfe. Seven is
	// no multiple of a word, so the tail is covered too.
	u8 a[7] = {1, 2, 3, 4, 5, 6, 7}, b[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	crypto_xor(a, b + 1, 7); // the source is misaligned on purpose
	const u8 want[7] = {0xfe, 0xfd, 0xfc, 0xfb, 0xfa, 0xf9, 0xf8};
	EXPECT_EQ(memcmp(a, want, 7), 0);

	// The number is big-endian, with the carry moving from the last byte to the front. All ones
	// wrap to zero, and lengths of 2, 5 and 8 check the carry in short numbers and beyond four
	// bytes.
	struct {
		std::vector<u8> in, out;
	} cases[] = {
		{{0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 0}},
		{{0x00, 0xff, 0xff, 0xff, 0xff}, {0x01, 0, 0, 0, 0}},
		{{0x12, 0x34, 0x56, 0x78, 0x9a}, {0x12, 0x34, 0x56, 0x78, 0x9b}},
		{{0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff}, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
		{{0x01, 0xff}, {0x02, 0x00}},
	};
	for (auto &c : cases) {
		// A copy, since crypto_inc() changes its buffer in place.
		std::vector<u8> v = c.in;
		crypto_inc(v.data(), (unsigned)v.size());
		EXPECT_EQ(v, c.out) << "length " << v.size();
	}
}

} // namespace
