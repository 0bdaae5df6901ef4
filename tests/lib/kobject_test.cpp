/*
 * Drives the object layer against fakes of sysfs, of event delivery and of the allocator, and
 * checks what an object's life leaves in each. A typical case embeds a kobject in a thing on the
 * stack, adds it under a parent or a kset, provokes a change or an error, then compares reference
 * counts, fake directories and recorded events. The fakes and the releases counter are global, so
 * the fixture resets them before each case. An object that was initialised still needs its
 * kobject_put after a failed add.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kheaders_prep.h"
#include "fake_sysfs.h"
#include <orvane/kobject.h>
#include <orvane/slab.h>

extern "C" int fake_slab_fail_after;
extern "C" unsigned host_warn_count;

namespace {

// Release counts instead of freeing, since things live on the stack; a second release would show
// as 2.
struct thing {
	kobject kobj;
	int released;
};

int releases;
void thing_release(kobject *k)
{
	container_of(k, thing, kobj)->released++;
	releases++;
}
ktype thing_type = {.release = thing_release};

struct kobject_test : ::testing::Test {
	void SetUp() override
	{
		fake_sysfs_reset();
		fake_uevent_reset();
		fake_slab_fail_after = -1;
		releases = 0;
	}
	// A failing ASSERT leaves the case at once, perhaps with an allocation failure armed; this
	// disarms it for whatever runs next.
	void TearDown() override { fake_slab_fail_after = -1; }
};

int refs(const kobject *k) { return atomic_read(&k->kref.refcount); }

TEST_F(kobject_test, release_runs_once_at_last_put_and_parent_ref_is_dropped)
{
	thing parent{}, child{};
	ASSERT_EQ(kobject_init_and_add(&parent.kobj, &thing_type, nullptr, "a"), 0);
	ASSERT_EQ(kobject_init_and_add(&child.kobj, &thing_type, &parent.kobj, "b"), 0);
	EXPECT_EQ(refs(&parent.kobj), 2) << "the child holds its parent";
	EXPECT_EQ(fake_sysfs_find(&child.kobj)->parent, &parent.kobj);

	// This pair takes the count from 1 to 2 and back, so nothing is released; the put after it
	// reaches 0.
	kobject_get(&child.kobj);
	kobject_put(&child.kobj);
	EXPECT_EQ(child.released, 0);
	kobject_put(&child.kobj);
	EXPECT_EQ(child.released, 1);
	EXPECT_EQ(fake_sysfs_find(&child.kobj), nullptr) << "release deletes what is still in sysfs";
	// Releasing the child gave back its hold on the parent, 2 to 1, without an explicit
	// kobject_del.
	EXPECT_EQ(refs(&parent.kobj), 1);
	kobject_put(&parent.kobj);
	EXPECT_EQ(parent.released, 1);
	EXPECT_EQ(releases, 2);
	kobject_put(nullptr);
	EXPECT_EQ(kobject_get(nullptr), nullptr);
}

TEST_F(kobject_test, names_are_formatted_and_slashes_replaced)
{
	thing t{};
	// Formats to "eth/0". A '/' would read as a directory separator in a path, so it is stored as
	// '!'.
	ASSERT_EQ(kobject_init_and_add(&t.kobj, &thing_type, nullptr, "eth/%d", 0), 0);
	EXPECT_STREQ(kobject_name(&t.kobj), "eth!0");
	EXPECT_EQ(kobject_set_name(&t.kobj, nullptr), 0) << "no format keeps the name";
	EXPECT_STREQ(kobject_name(&t.kobj), "eth!0");
	// 0 makes the very next allocation fail.
	fake_slab_fail_after = 0;
	EXPECT_EQ(kobject_set_name(&t.kobj, "x%d", 1), -ENOMEM);
	fake_slab_fail_after = -1;
	EXPECT_STREQ(kobject_name(&t.kobj), "eth!0") << "a failed rename keeps the old name";
	// A name handed on whole ("%s") is copied with the same replacement.
	// The copy goes four characters a word: a '/' in each place of a word,
	// and lengths around a word's end.
	const char *handed[][2] = {{"a/b//c/", "a!b!!c!"}, {"plain", "plain"}, {"/", "!"},
				   {"abc", "abc"}, {"abcd", "abcd"}, {"abcdefg", "abcdefg"}, {"/bcdefgh", "!bcdefgh"},
				   {"abc/efgh", "abc!efgh"}, {"abcdefg/", "abcdefg!"}, {"abcd/fghij/", "abcd!fghij!"},
				   {"abcde", "abcde"}, {"abcde/", "abcde!"}, {"abcd/", "abcd!"}, {"", ""}};
	for (auto &h : handed) {
		ASSERT_EQ(kobject_set_name(&t.kobj, "%s", h[0]), 0) << h[0];
		EXPECT_STREQ(kobject_name(&t.kobj), h[1]);
	}
	fake_slab_fail_after = 0;
	EXPECT_EQ(kobject_set_name(&t.kobj, "%s", "x"), -ENOMEM);
	fake_slab_fail_after = -1;
	EXPECT_STREQ(kobject_name(&t.kobj), "") << "a failed copy keeps the old name";
	kobject_put(&t.kobj);
}

TEST_F(kobject_test, get_path_joins_ancestors)
{
	thing a{}, b{};
	ASSERT_EQ(kobject_init_and_add(&a.kobj, &thing_type, nullptr, "a"), 0);
	ASSERT_EQ(kobject_init_and_add(&b.kobj, &thing_type, &a.kobj, "b"), 0);
	char *p = kobject_get_path(&b.kobj, GFP_KERNEL);
	EXPECT_STREQ(p, "/a/b");
	// The path comes in memory of its own, which the caller frees.
	kfree(p);
	fake_slab_fail_after = 0;
	EXPECT_EQ(kobject_get_path(&b.kobj, GFP_KERNEL), nullptr);
	fake_slab_fail_after = -1;
	kobject_put(&b.kobj);
	kobject_put(&a.kobj);
}

TEST_F(kobject_test, add_errors)
{
	thing t{};
	EXPECT_EQ(kobject_add(nullptr, nullptr, "x"), -EINVAL);
	// t is zeroed but was not initialised, so its state lacks KOBJ_STATE_INITIALIZED and the add
	// is refused before the name matters.
	EXPECT_EQ(kobject_add(&t.kobj, nullptr, "x"), -EINVAL) << "not initialised";
	EXPECT_NE(std::string(fake_printk_last).find("tried to add an uninitialized object"), std::string::npos);

	kobject_init(&t.kobj, &thing_type);
	unsigned warns = host_warn_count;
	EXPECT_EQ(kobject_add(&t.kobj, nullptr, "%s", ""), -EINVAL);
	EXPECT_EQ(host_warn_count, warns + 1) << "an empty name is a warning";
	EXPECT_EQ(kobject_add(&t.kobj, nullptr, nullptr), -EINVAL) << "no name and no format";
	EXPECT_EQ(host_warn_count, warns + 2);
	EXPECT_EQ(fake_sysfs_dirs.size(), 0u);
	// Neither add succeeded, but kobject_init gave the object one reference, and dropping it still
	// runs release.
	kobject_put(&t.kobj);
	EXPECT_EQ(t.released, 1);
}

TEST_F(kobject_test, misuse_is_reported_and_goes_on)
{
	kobject_init(nullptr, &thing_type);
	EXPECT_NE(strstr(fake_printk_last, "): invalid kobject pointer!\n"), nullptr);
	thing t{};
	kobject_init(&t.kobj, nullptr);
	EXPECT_NE(strstr(fake_printk_last, "must have a ktype to be initialized properly!\n"), nullptr);
	// A refused init leaves the state untouched, without the initialised bit.
	EXPECT_EQ(t.kobj.state, 0u);

	// kobject_init must add its own bit and keep this one, so a caller can silence events before
	// initialising.
	t.kobj.state = KOBJ_STATE_UEVENT_SUPPRESS;
	kobject_init(&t.kobj, &thing_type);
	EXPECT_EQ(t.kobj.state, KOBJ_STATE_INITIALIZED | KOBJ_STATE_UEVENT_SUPPRESS) << "suppression survives init";
	unsigned dumps = fake_dump_stack_count;
	// After the report the count is still 1, so the single put below releases.
	kobject_init(&t.kobj, &thing_type);
	EXPECT_NE(strstr(fake_printk_last, "tried to init an initialized object"), nullptr);
	EXPECT_EQ(fake_dump_stack_count, dumps + 1);
	kobject_put(&t.kobj);
	EXPECT_EQ(t.released, 1);

	thing u{};
	// Built by hand: the count is 1 and the type is set, but the initialised bit is missing, which
	// is what the put warns about.
	kref_init(&u.kobj.kref);
	u.kobj.ktype = &thing_type;
	unsigned warns = host_warn_count;
	kobject_put(&u.kobj);
	EXPECT_EQ(host_warn_count, warns + 1) << "put of an uninitialised object warns";
	EXPECT_EQ(u.released, 1) << "and still releases";
}

TEST_F(kobject_test, duplicate_sibling_leaves_set_and_parent_untouched)
{
	kset *set = kset_create_and_add("devs", nullptr, nullptr);
	ASSERT_NE(set, nullptr);
	thing a{}, b{};
	// The set is named before the add, which then links the object into it and, with no parent
	// given, places it under the set's object.
	a.kobj.kset = set;
	b.kobj.kset = set;
	ASSERT_EQ(kobject_init_and_add(&a.kobj, &thing_type, nullptr, "same"), 0);
	EXPECT_EQ(a.kobj.parent, &set->kobj) << "the set's object is the default parent";
	// Taken once a is in, so it includes what a holds; the failed add of b has to bring the count
	// back to this value.
	int set_refs = refs(&set->kobj);
	unsigned dumps = fake_dump_stack_count;
	EXPECT_EQ(kobject_init_and_add(&b.kobj, &thing_type, nullptr, "same"), -EEXIST);
	EXPECT_STREQ(fake_printk_last, "<3>kobject_add_internal failed for same with -EEXIST, don't try to register "
				       "things with the same name in the same directory.\n");
	EXPECT_EQ(fake_dump_stack_count, dumps + 1);
	EXPECT_EQ(refs(&set->kobj), set_refs);
	EXPECT_EQ(b.kobj.parent, nullptr);
	EXPECT_TRUE(list_empty(&b.kobj.entry));

	kobject *found = kset_lookup_by_name(set, "same");
	EXPECT_EQ(found, &a.kobj);
	// The lookup returned a reference of its own; without this put, a would not be released below.
	kobject_put(found);
	EXPECT_EQ(kset_lookup_by_name(set, "other"), nullptr);

	// b never got into the set, but its initial reference remains to be dropped.
	kobject_put(&b.kobj);
	kobject_put(&a.kobj);
	EXPECT_TRUE(list_empty(&set->list));
	// The one left is the creator's, which kset_unregister drops.
	EXPECT_EQ(refs(&set->kobj), 1);
	kset_unregister(set);
	EXPECT_TRUE(fake_sysfs_dirs.empty());
}

TEST_F(kobject_test, failed_default_attribute_removes_directory)
{
	attribute one = {"one", nullptr, 0444}, two = {"two", nullptr, 0444};
	// The null entry ends the list; the files are created in its order.
	attribute *attrs[] = {&one, &two, nullptr};
	ktype t2 = {.release = thing_release, .default_attrs = attrs};
	thing t{};
	ASSERT_EQ(kobject_init_and_add(&t.kobj, &t2, nullptr, "x"), 0);
	EXPECT_EQ(fake_sysfs_find(&t.kobj)->files, (std::vector<std::string>{"one", "two"}));
	kobject_put(&t.kobj);

	thing u{};
	// Makes the creation of a file fail once the directory exists, so the add has to take the
	// directory away again.
	fake_sysfs_create_file_error = -ENOSPC;
	EXPECT_EQ(kobject_init_and_add(&u.kobj, &t2, nullptr, "y"), -ENOSPC);
	EXPECT_TRUE(fake_sysfs_dirs.empty());
	kobject_put(&u.kobj);
	EXPECT_EQ(u.released, 1);
}

int filter_calls;
// Nonzero lets an event through, so strcmp's 0 for "quiet" drops it.
int drop_quiet(kset *, kobject *k) { filter_calls++; return strcmp(kobject_name(k), "quiet") != 0; }
const kset_uevent_callbacks drop_quiet_ops = {.filter = drop_quiet};

TEST_F(kobject_test, set_filters_uevents_and_remove_is_sent_at_release)
{
	kset *set = kset_create_and_add("bus", &drop_quiet_ops, nullptr);
	ASSERT_NE(set, nullptr);
	EXPECT_TRUE(fake_uevents.empty()) << "a set in no set has nobody to announce it";
	kset *sub = kset_create_and_add("sub", nullptr, &set->kobj);
	ASSERT_NE(sub, nullptr);
	// Naming the set by hand gives sub somewhere to report. Its creation sent nothing, so the call
	// below makes the first event. The field is cleared again before sub is unregistered.
	sub->kobj.kset = set;
	kobject_uevent(&sub->kobj, KOBJ_ADD);
	ASSERT_EQ(fake_uevents.size(), 1u);
	EXPECT_EQ(fake_uevents[0].path, "/bus/sub");
	fake_uevent_reset();

	thing loud{}, quiet{};
	loud.kobj.kset = quiet.kobj.kset = set;
	ASSERT_EQ(kobject_init_and_add(&loud.kobj, &thing_type, nullptr, "loud"), 0);
	ASSERT_EQ(kobject_init_and_add(&quiet.kobj, &thing_type, nullptr, "quiet"), 0);
	// Adding an object sends no event by itself; the caller announces it with this call.
	kobject_uevent(&loud.kobj, KOBJ_ADD);
	kobject_uevent(&quiet.kobj, KOBJ_ADD);
	ASSERT_EQ(fake_uevents.size(), 1u);
	EXPECT_EQ(fake_uevents[0].path, "/bus/loud");

	kobject_put(&quiet.kobj);
	kobject_put(&loud.kobj);
	// Entry 0 is loud's add and entry 1 its remove; quiet was put first and left none.
	ASSERT_EQ(fake_uevents.size(), 2u) << "only an announced object gets its remove event";
	EXPECT_EQ(fake_uevents[1].action, KOBJ_REMOVE);
	EXPECT_EQ(fake_uevents[1].kobj, &loud.kobj);
	sub->kobj.kset = nullptr;
	kset_unregister(sub);
	kset_unregister(set);
}

TEST_F(kobject_test, rename_and_reparent_send_move_with_old_path)
{
	kset *set = kset_create_and_add("root", nullptr, nullptr);
	thing p2{}, t{};
	p2.kobj.kset = set;
	t.kobj.kset = set;
	ASSERT_EQ(kobject_init_and_add(&p2.kobj, &thing_type, nullptr, "p2"), 0);
	ASSERT_EQ(kobject_init_and_add(&t.kobj, &thing_type, nullptr, "old"), 0);
	fake_uevent_reset();

	ASSERT_EQ(kobject_rename(&t.kobj, "new"), 0);
	EXPECT_STREQ(kobject_name(&t.kobj), "new");
	ASSERT_EQ(fake_uevents.size(), 1u);
	EXPECT_EQ(fake_uevents[0].action, KOBJ_MOVE);
	// The event carries the path from before the change, so a listener can match it to the object
	// it knew. That path has to be built before the name is replaced.
	EXPECT_EQ(fake_uevents[0].env, (std::vector<std::string>{"DEVPATH_OLD=/root/old"}));

	fake_sysfs_rename_error = -EEXIST;
	EXPECT_EQ(kobject_rename(&t.kobj, "other"), -EEXIST);
	EXPECT_STREQ(kobject_name(&t.kobj), "new");
	// Still 1: a failed rename must not keep a reference.
	EXPECT_EQ(refs(&t.kobj), 1);

	// Includes t's hold on its parent, so moving t under p2 takes one off here and raises p2 from
	// 1 to 2.
	int set_refs = refs(&set->kobj);
	ASSERT_EQ(kobject_reparent(&t.kobj, &p2.kobj), 0);
	EXPECT_EQ(t.kobj.parent, &p2.kobj);
	EXPECT_EQ(refs(&p2.kobj), 2);
	EXPECT_EQ(refs(&set->kobj), set_refs - 1) << "the old parent is dropped";
	EXPECT_EQ(fake_uevents.back().env, (std::vector<std::string>{"DEVPATH_OLD=/root/new"}));

	// The injected error lasts for one call: the same move succeeds below without clearing it.
	fake_sysfs_move_error = -ENOMEM;
	EXPECT_EQ(kobject_reparent(&t.kobj, nullptr), -ENOMEM);
	EXPECT_EQ(t.kobj.parent, &p2.kobj);
	EXPECT_EQ(refs(&p2.kobj), 2);
	ASSERT_EQ(kobject_reparent(&t.kobj, nullptr), 0) << "null moves back under the set";
	EXPECT_EQ(t.kobj.parent, &set->kobj);
	EXPECT_EQ(refs(&p2.kobj), 1);
	EXPECT_EQ(refs(&set->kobj), set_refs);

	thing orphan{};
	ASSERT_EQ(kobject_init_and_add(&orphan.kobj, &thing_type, nullptr, "orphan"), 0);
	// The orphan was added with neither set nor parent; its rename is refused and its count stays
	// at 1.
	EXPECT_EQ(kobject_rename(&orphan.kobj, "x"), -EINVAL);
	EXPECT_EQ(refs(&orphan.kobj), 1);
	kobject_put(&orphan.kobj);
	kobject_put(&t.kobj);
	kobject_put(&p2.kobj);
	kset_unregister(set);
	EXPECT_TRUE(fake_sysfs_dirs.empty());
}

TEST_F(kobject_test, create_and_add_frees_on_error)
{
	kobject *a = kobject_create_and_add("dup", nullptr);
	ASSERT_NE(a, nullptr);
	// The first object still holds the name, so this add fails with -EEXIST, the -17 in the
	// message. The function disposes of the object it made and returns null, leaving the caller
	// nothing to put.
	EXPECT_EQ(kobject_create_and_add("dup", nullptr), nullptr);
	EXPECT_STREQ(fake_printk_last, "<4>kobject_create_and_add: kobject_add error: -17\n");
	kobject_put(a);
	fake_slab_fail_after = 0;
	EXPECT_EQ(kset_create_and_add("k", nullptr, nullptr), nullptr);
	// One allocation succeeds, the set itself, and the next one fails.
	fake_slab_fail_after = 1;
	EXPECT_EQ(kset_create_and_add("k", nullptr, nullptr), nullptr) << "name allocation fails";
	fake_slab_fail_after = -1;
}

ssize_t show_ok(kobject *, kobject_attribute *, char *buf) { buf[0] = 'y'; return 1; }

TEST_F(kobject_test, attribute_ops_without_handlers_give_eio)
{
	// The ops receive the embedded attr and find the handlers in the kobject_attribute around it.
	// The object may be null here because show_ok ignores it.
	kobject_attribute with = {{"w", nullptr, 0644}, show_ok, nullptr};
	char buf[4];
	EXPECT_EQ(kobj_sysfs_ops.show(nullptr, &with.attr, buf), 1);
	EXPECT_EQ(kobj_sysfs_ops.store(nullptr, &with.attr, "1", 1), -EIO);
	kobject_attribute none = {{"n", nullptr, 0644}, nullptr, nullptr};
	EXPECT_EQ(kobj_sysfs_ops.show(nullptr, &none.attr, buf), -EIO);
}

// Its address alone matters: it serves as the tag of the current namespace.
int tag_val;
const void *cur_ns() { return &tag_val; }

TEST_F(kobject_test, namespace_registry)
{
	// Type 2 is refused, and the attempt makes no type known.
	kobject_namespace_type_ops bad = {2, cur_ns, nullptr, nullptr};
	EXPECT_EQ(kobject_namespace_type_add(&bad), -EINVAL);
	EXPECT_FALSE(kobject_namespace_type_known(KOBJ_NS_TYPE_NET));
	EXPECT_EQ(kobject_namespace_current(KOBJ_NS_TYPE_NET), nullptr);
	kobject_namespace_type_ops net = {KOBJ_NS_TYPE_NET, cur_ns, nullptr, nullptr};
	EXPECT_EQ(kobject_namespace_type_add(&net), 0);
	// A type takes one registration; a second is refused even with the same ops.
	EXPECT_EQ(kobject_namespace_type_add(&net), -EBUSY);
	EXPECT_TRUE(kobject_namespace_type_known(KOBJ_NS_TYPE_NET));
	EXPECT_FALSE(kobject_namespace_type_known(0));
	EXPECT_EQ(kobject_namespace_current(KOBJ_NS_TYPE_NET), &tag_val);
	// net supplies no handler for this, and the call answers null.
	EXPECT_EQ(kobject_namespace_initial(KOBJ_NS_TYPE_NET), nullptr);
	kobject_namespace_exit(KOBJ_NS_TYPE_NET, &tag_val);
	EXPECT_EQ(fake_sysfs_forgotten_type, KOBJ_NS_TYPE_NET);
}

} // namespace
