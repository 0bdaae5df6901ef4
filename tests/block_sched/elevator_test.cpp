// The scheduler framework and the noop and deadline schedulers: sorted
// dispatch insertion, the deadline's batches, expiry and write starvation,
// merge look-ups, the tunables and switching a queue's scheduler.
#include "sched_fixture.h"
#include <orvane/errno.h>
#include "../fs_namei/fixture.h"
#include <orvane/iocontext.h>

using V = std::vector<sector_t>;

TEST_F(SchedQueue, noop_dispatch_sorts_into_one_sweep_above_the_last_end)
{
	use("noop");
	q->end_sector = 100;
	for (sector_t s : {150, 120, 50, 130, 100})
		add_sorted(s, 8);
	spin_lock_irq(q->queue_lock);
	elv_drain(q);
	spin_unlock_irq(q->queue_lock);
	// Upward from 100, then the second sweep for what lies below it.
	EXPECT_EQ(dispatched(), (V{100, 120, 130, 150, 50}));
	EXPECT_EQ(q->nr_sorted, 0u);
}

TEST_F(SchedQueue, sorted_insertion_never_passes_a_barrier_a_started_request_or_another_direction)
{
	use("noop");
	struct bcase {
		u32 flags; // of the request already on the dispatch list
		V want;
	};
	const bcase cases[] = {
		{0, V{10, 20}},
		{REQ_SOFTBARRIER, V{20, 10}},
		{REQ_STARTED, V{20, 10}},
		{REQ_WRITE, V{20, 10}},
	};
	for (const auto &c : cases) {
		q->end_sector = 0;
		struct request *first = add_sorted(20, 8);
		ASSERT_EQ(dispatch_one(), 1);
		first->cmd_flags |= c.flags;
		add_sorted(10, 8);
		ASSERT_EQ(dispatch_one(), 1);
		EXPECT_EQ(dispatched(), c.want) << std::hex << c.flags;
		take_all();
	}
}

TEST_F(SchedQueue, deadline_serves_a_batch_in_sector_order_from_the_oldest_request)
{
	use("deadline");
	for (sector_t s : {200, 100, 300})
		add_sorted(s, 8);
	while (dispatch_one())
		;
	// The first batch starts at the oldest (200) and sweeps up; 100 waits
	// for the next batch.
	EXPECT_EQ(dispatched(), (V{200, 300, 100}));
}

TEST_F(SchedQueue, deadline_starts_a_batch_with_an_expired_request)
{
	use("deadline");
	ASSERT_EQ(store("fifo_batch", "1"), 1);
	struct ecase {
		u32 wait; // ticks after queueing
		sector_t second;
	};
	for (const ecase &c : {ecase{100, 700}, ecase{501, 100}}) {
		u32 t0 = jiffies;
		for (sector_t s : {600, 100, 700})
			add_sorted(s, 8);
		ASSERT_EQ(dispatch_one(), 1); // 600, the oldest; next in order is 700
		jiffies = t0 + c.wait;
		ASSERT_EQ(dispatch_one(), 1);
		EXPECT_EQ(dispatched(), (V{600, c.second})) << c.wait;
		while (dispatch_one())
			;
		take_all();
	}
}

TEST_F(SchedQueue, deadline_gives_writes_every_third_batch)
{
	use("deadline");
	ASSERT_EQ(store("fifo_batch", "1"), 1);
	for (int i = 0; i < 6; i++) {
		add_sorted(1000 + 8 * i, 8, false);
		add_sorted(5000 + 8 * i, 8, true);
	}
	std::string dirs;
	for (int i = 0; i < 6; i++) {
		ASSERT_EQ(dispatch_one(), 1);
		struct request *last = list_entry(q->queue_head.prev, struct request, queuelist);
		dirs += rq_data_dir(last) ? 'W' : 'R';
	}
	EXPECT_EQ(dirs, "RRWRRW");
}

TEST_F(SchedQueue, deadline_sends_the_older_of_two_requests_at_one_sector_straight_out)
{
	use("deadline");
	struct request *old = add_sorted(64, 8);
	add_sorted(64, 16);
	ASSERT_EQ(dispatched(), (V{64}));
	EXPECT_EQ(list_entry(q->queue_head.next, struct request, queuelist), old);
	EXPECT_EQ(q->nr_sorted, 1u);
}

TEST_F(SchedQueue, deadline_tunables_parse_clamp_and_convert)
{
	use("deadline");
	struct tcase {
		const char *file, *written, *shown;
	};
	const tcase cases[] = {
		{"read_expire", "250", "250\n"},   {"write_expire", "-3", "0\n"},
		{"front_merges", "5", "1\n"},      {"front_merges", "-1", "0\n"},
		{"fifo_batch", "-7", "0\n"},       {"writes_starved", "-1", "-1\n"},
		{"fifo_batch", "12 extra", "12\n"},
	};
	EXPECT_EQ(show("read_expire"), "500\n");
	EXPECT_EQ(show("write_expire"), "5000\n");
	EXPECT_EQ(show("fifo_batch"), "16\n");
	for (const auto &c : cases) {
		EXPECT_EQ(store(c.file, c.written), (ssize_t)strlen(c.written)) << c.file;
		EXPECT_EQ(show(c.file), c.shown) << c.file << " " << c.written;
	}
}

TEST_F(SchedQueue, merge_lookups_use_the_hint_then_exact_end_sectors_then_the_scheduler)
{
	use("deadline");
	struct request *a = add_sorted(100, 8); // ends at 108
	struct request *b = add_sorted(200, 8); // ends at 208
	struct request *found = nullptr;
	spin_lock_irq(q->queue_lock);
	// The hint is the first request sorted in.
	ASSERT_EQ(q->last_merge, a);
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(108, {4096})), ELEVATOR_BACK_MERGE);
	EXPECT_EQ(found, a);
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(92, {4096})), ELEVATOR_FRONT_MERGE);
	EXPECT_EQ(found, a);
	// Back merges elsewhere come from the hash, and only at the exact end.
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(208, {512})), ELEVATOR_BACK_MERGE);
	EXPECT_EQ(found, b);
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(207, {512})), ELEVATOR_NO_MERGE);
	// Front merges elsewhere are the deadline's own sort-tree look-up.
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(192, {4096})), ELEVATOR_FRONT_MERGE);
	EXPECT_EQ(found, b);
	// Another direction never merges.
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(208, {512}, true)), ELEVATOR_NO_MERGE);

	// With merging off only the hint is tried.
	queue_flag_set(QUEUE_FLAG_NOMERGES, q);
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(208, {512})), ELEVATOR_NO_MERGE);
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(108, {512})), ELEVATOR_BACK_MERGE);
	queue_flag_clear(QUEUE_FLAG_NOMERGES, q);

	// A request that stopped being mergeable leaves its bucket at the next
	// look-up there.
	b->cmd_flags |= REQ_NOMERGE;
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(208, {512})), ELEVATOR_NO_MERGE);
	EXPECT_TRUE(hlist_unhashed(&b->hash));
	spin_unlock_irq(q->queue_lock);
	ASSERT_EQ(store("front_merges", "0"), 1);
	spin_lock_irq(q->queue_lock);
	b->cmd_flags &= ~REQ_NOMERGE;
	q->last_merge = nullptr;
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(192, {4096})), ELEVATOR_NO_MERGE);
	spin_unlock_irq(q->queue_lock);
}

TEST_F(SchedQueue, a_back_merge_rehashes_and_a_front_merge_resorts)
{
	use("deadline");
	add_sorted(50, 8);                      // the tree's root
	struct request *a = add_sorted(100, 8); // right of it
	struct request *found = nullptr;
	spin_lock_irq(q->queue_lock);
	q->last_merge = nullptr;
	a->__data_len += 4096; // the road grew it at the back: now ends at 116
	elv_bio_merged(q, a, ELEVATOR_BACK_MERGE);
	EXPECT_EQ(q->last_merge, a);
	q->last_merge = nullptr;
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(116, {512})), ELEVATOR_BACK_MERGE);
	EXPECT_EQ(found, a);
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(108, {512})), ELEVATOR_NO_MERGE);

	// Grown at the front to start below the root: only a re-sort lets
	// the tree find it there.
	a->__sector = 40;
	a->__data_len += 60 << 9;
	elv_bio_merged(q, a, ELEVATOR_FRONT_MERGE);
	q->last_merge = nullptr;
	EXPECT_EQ(elv_find_merge(q, &found, make_bio(32, {4096})), ELEVATOR_FRONT_MERGE);
	EXPECT_EQ(found, a);
	spin_unlock_irq(q->queue_lock);
}

TEST_F(SchedQueue, requests_merged_keep_the_earlier_expiry_and_fifo_place)
{
	use("deadline");
	u32 t0 = jiffies;
	struct request *next = add_sorted(108, 8);
	jiffies = t0 + 10;
	add_sorted(300, 8);
	jiffies = t0 + 50;
	struct request *rq = add_sorted(100, 8);
	spin_lock_irq(q->queue_lock);
	rq->__data_len += blk_rq_bytes(next);
	elv_requests_merged(q, rq, next);
	spin_unlock_irq(q->queue_lock);
	EXPECT_EQ(q->nr_sorted, 2u);
	EXPECT_TRUE(list_empty(&next->queuelist));
	EXPECT_EQ((u32)(unsigned long)rq->csd.list.next, t0 + 500);
	// rq now heads the FIFO, ahead of 300.
	ASSERT_EQ(dispatch_one(), 1);
	EXPECT_EQ(dispatched(), (V{100}));
}

TEST_F(SchedQueue, the_scheduler_file_lists_the_types_and_switches_the_queue)
{
	char page[4096];
	struct blkdev_queue bare{};
	EXPECT_EQ(elv_scheduler_show(&bare, page), 5);
	EXPECT_STREQ(page, "none\n");
	EXPECT_EQ(elv_switch_by_name(&bare, "deadline", 8), 8);

	use(nullptr); // the default
	ASSERT_STREQ(q->elevator->elevator_type->name, "cfq");
	elv_scheduler_show(q, page);
	EXPECT_STREQ(page, "noop deadline [cfq] \n");
	EXPECT_EQ(elv_switch_by_name(q, "noop", 4), 4);
	ASSERT_STREQ(q->elevator->elevator_type->name, "noop");

	// The current name, with or without a line end, changes nothing.
	struct elevator *before = q->elevator;
	EXPECT_EQ(elv_switch_by_name(q, "noop\n", 5), 5);
	EXPECT_EQ(elv_switch_by_name(q, " noop", 5), 5);
	EXPECT_EQ(q->elevator, before);
	EXPECT_EQ(elv_switch_by_name(q, "nosuch\n", 7), -EINVAL);
	EXPECT_EQ(q->elevator, before);

	// Requests waiting in the old scheduler reach the dispatch list first.
	add_sorted(300, 8);
	add_sorted(100, 8);
	EXPECT_EQ(elv_switch_by_name(q, "deadline\n", 9), 9);
	EXPECT_STREQ(q->elevator->elevator_type->name, "deadline");
	EXPECT_EQ(dispatched().size(), 2u);
	EXPECT_EQ(q->nr_sorted, 0u);
	EXPECT_FALSE(blk_queue_flag(q, QUEUE_FLAG_ELVSWITCH));
	elv_scheduler_show(q, page);
	EXPECT_STREQ(page, "noop [deadline] cfq \n");
	EXPECT_EQ(show("fifo_batch"), "16\n");
	take_all();
}

TEST_F(SchedQueue, an_explicit_unknown_scheduler_fails_queue_set_up)
{
	EXPECT_EQ(elevator_init(q, "nosuch"), -EINVAL);
	EXPECT_EQ(q->elevator, nullptr);
}

TEST_F(SchedQueue, attributes_of_a_shut_down_instance_answer_enoent)
{
	use("deadline");
	struct elevator *e = q->elevator;
	struct elv_sched_attr *a = attr("fifo_batch");
	kobject_get(&e->kobj); // an open file keeps the instance
	q->elevator = nullptr;
	elevator_exit(e);
	char page[64];
	EXPECT_EQ(elv_sysfs_show(&e->kobj, &a->attr, page), -ENOENT);
	EXPECT_EQ(elv_sysfs_store(&e->kobj, &a->attr, "3", 1), -ENOENT);
	kobject_put(&e->kobj);
}

TEST_F(SchedQueue, a_dead_queue_counts_as_empty_and_requeue_goes_to_the_head)
{
	use("noop");
	struct request *rq = add_sorted(10, 8);
	EXPECT_FALSE(elv_queue_empty(q));
	queue_flag_set(QUEUE_FLAG_DEAD, q);
	EXPECT_TRUE(elv_queue_empty(q));
	queue_flag_clear(QUEUE_FLAG_DEAD, q);

	add_sorted(20, 8);
	spin_lock_irq(q->queue_lock);
	ASSERT_EQ(blk_peek_request(q), rq);
	blk_start_request(rq);
	EXPECT_EQ(q->in_flight[1], 1u);
	ASSERT_TRUE(q->elevator->ops->dispatch(q, 0)); // 20
	elv_request_requeue(q, rq);
	EXPECT_EQ(q->in_flight[1], 0u);
	EXPECT_FALSE(rq->cmd_flags & REQ_STARTED);
	EXPECT_TRUE(rq->cmd_flags & REQ_SOFTBARRIER);
	spin_unlock_irq(q->queue_lock);
	EXPECT_EQ(dispatched(), (V{10, 20}));
	take_all();
}

TEST_F(SchedQueue, a_barrier_at_the_sort_position_goes_to_the_back_after_a_drain)
{
	use("deadline");
	add_sorted(300, 8);
	add_sorted(100, 8);
	struct request *bar = fs_rq(50, 8, true);
	bar->cmd_flags |= REQ_HARDBARRIER;
	spin_lock_irq(q->queue_lock);
	__elv_add_request(q, bar, ELEVATOR_INSERT_SORT, 0);
	spin_unlock_irq(q->queue_lock);
	EXPECT_EQ(dispatched(), (V{300, 100, 50}));
	EXPECT_TRUE(bar->cmd_flags & REQ_SOFTBARRIER);
	EXPECT_EQ(q->ordcolor, 1); // requests after the barrier take the other colour
	EXPECT_GE(request_fn_calls, 1);
	take_all();
}

TEST(elevator_boot_param, stores_the_name_cut_to_fifteen_and_as_for_anticipatory)
{
	char saved[ELV_NAME_MAX];
	memcpy(saved, elv_chosen_name, sizeof(saved));
	char as[] = "as", longer[] = "abcdefghijklmnopqrst";
	EXPECT_EQ(elevator_boot_param(as), 1);
	EXPECT_STREQ(elv_chosen_name, "anticipatory");
	EXPECT_EQ(elevator_boot_param(longer), 1);
	EXPECT_STREQ(elv_chosen_name, "abcdefghijklmno");
	memcpy(elv_chosen_name, saved, sizeof(saved));
}

namespace {
void no_release(struct kobject *) {}
struct ktype bare_queue_ktype = {.release = no_release};
} // namespace

TEST_F(SchedQueue, a_switch_moves_the_iosched_files_of_a_registered_queue)
{
	namei_vfs_boot(); // sysfs
	use("noop");
	kobject_init(&q->kobj, &bare_queue_ktype);
	ASSERT_EQ(kobject_add(&q->kobj, nullptr, "%s", "tq"), 0);
	ASSERT_EQ(elv_queue_dir_add(q), 0);
	auto has = [](struct kobject *dir, const char *name) {
		struct sysfs_node *sd = sysfs_get_dirent(dir->sd, nullptr, name);
		sysfs_put(sd);
		return sd != nullptr;
	};
	EXPECT_TRUE(has(&q->kobj, "iosched"));
	EXPECT_FALSE(has(&q->elevator->kobj, "fifo_batch")); // noop has no files

	EXPECT_EQ(elv_switch_by_name(q, "deadline\n", 9), 9);
	ASSERT_STREQ(q->elevator->elevator_type->name, "deadline");
	// A registered type's files are the instance's defaults: the new
	// directory owes all five until the first look into it.
	EXPECT_EQ(q->elevator->kobj.sd->s_pend_nd, 5);
	EXPECT_EQ(q->elevator->kobj.sd->s_children, nullptr);
	for (const char *f : {"read_expire", "write_expire", "writes_starved", "front_merges", "fifo_batch"})
		EXPECT_TRUE(has(&q->elevator->kobj, f)) << f;
	struct sysfs_node *dir = sysfs_get_dirent(q->kobj.sd, nullptr, "iosched");
	EXPECT_EQ(dir, q->elevator->kobj.sd); // the new instance's directory took the name
	// The files, made with the directory, are numbered after it in the
	// scheduler's order, as adds one after another number them.
	std::vector<std::string> order;
	u32 last = dir->s_ino;
	for (struct sysfs_node *c = dir->s_children; c; c = c->s_sibling) {
		order.push_back(c->s_name);
		EXPECT_EQ(c->s_ino, last + 1) << c->s_name;
		last = c->s_ino;
	}
	std::vector<std::string> want;
	for (struct elv_sched_attr *a = q->elevator->elevator_type->attrs; a->attr.name; a++)
		want.push_back(a->attr.name);
	EXPECT_EQ(order, want);
	sysfs_put(dir);

	EXPECT_EQ(elv_switch_by_name(q, "noop", 4), 4);
	EXPECT_FALSE(has(&q->elevator->kobj, "fifo_batch"));
	elv_queue_dir_remove(q);
	EXPECT_FALSE(has(&q->kobj, "iosched"));
	kobject_del(&q->kobj);
	kobject_put(&q->kobj);
}

namespace {
int never_dispatch(struct blkdev_queue *, int);
void never_add(struct blkdev_queue *, struct request *);
} // namespace

// A type with more files than one change takes keeps its files out of
// its instances' defaults: they are made one by one, in order, none owed.
TEST_F(SchedQueue, a_scheduler_of_many_files_makes_them_one_by_one)
{
	namei_vfs_boot(); // sysfs
	static struct elv_sched_type wide = {};
	static struct elv_sched_attr files[ELV_DIR_FILES + 2];
	static std::string names[ELV_DIR_FILES + 1];
	for (int i = 0; i <= ELV_DIR_FILES; i++) {
		names[i] = "w" + std::to_string(i);
		files[i].attr = {names[i].c_str(), nullptr, 0444};
	}
	wide.attrs = files;
	wide.ops.dispatch = never_dispatch;
	wide.ops.add_request = never_add;
	wide.ops.init_queue = [](struct blkdev_queue *) -> void * {
		static int data;
		return &data; // null would be a failed set-up
	};
	strcpy(wide.name, "wide");
	elv_register(&wide);
	EXPECT_EQ(wide.dir_type.default_attrs, nullptr);
	use("wide");
	kobject_init(&q->kobj, &bare_queue_ktype);
	ASSERT_EQ(kobject_add(&q->kobj, nullptr, "%s", "wq"), 0);
	ASSERT_EQ(elv_queue_dir_add(q), 0);
	struct sysfs_node *dir = q->elevator->kobj.sd;
	EXPECT_EQ(dir->s_pend_nd | dir->s_pend_nx, 0);
	int n = 0;
	for (struct sysfs_node *c = dir->s_children; c; c = c->s_sibling, n++) {
		EXPECT_EQ(c->s_name, names[n]);
		EXPECT_EQ(c->s_ino, dir->s_ino + 1 + (u32)n) << c->s_name;
	}
	EXPECT_EQ(n, ELV_DIR_FILES + 1);
	elv_queue_dir_remove(q);
	kobject_del(&q->kobj);
	kobject_put(&q->kobj);
	elevator_exit(q->elevator);
	q->elevator = nullptr;
	elv_unregister(&wide);
}

namespace {
std::vector<struct io_context *> trimmed;
void record_trim(struct io_context *ioc) { trimmed.push_back(ioc); }
int never_dispatch(struct blkdev_queue *, int) { return 0; }
void never_add(struct blkdev_queue *, struct request *) {}
void *no_data(struct blkdev_queue *) { return nullptr; }
} // namespace

TEST(elv_register, unregistering_trims_every_tasks_context)
{
	static struct elv_sched_type keeper = {};
	keeper.ops.dispatch = never_dispatch;
	keeper.ops.add_request = never_add;
	keeper.ops.init_queue = no_data;
	keeper.ops.trim_context = record_trim;
	strcpy(keeper.name, "keeper");
	elv_register(&keeper);
	spin_lock(&elv_type_list_lock);
	EXPECT_EQ(elv_type_find("keeper"), &keeper);
	spin_unlock(&elv_type_list_lock);

	// Two processes on the task list, one of them with a context.
	static struct task_struct with{}, without{};
	struct io_context ioc {};
	for (struct task_struct *t : {&with, &without}) {
		INIT_LIST_HEAD(&t->thread_link);
		spin_lock_init(&t->alloc_lock);
		list_add_tail(&t->all_tasks_link, &init_task.all_tasks_link);
	}
	with.io_context = &ioc;
	trimmed.clear();
	elv_unregister(&keeper);
	for (struct task_struct *t : {&with, &without})
		list_del_init(&t->all_tasks_link);
	EXPECT_EQ(trimmed, std::vector<struct io_context *>{&ioc});
	spin_lock(&elv_type_list_lock);
	EXPECT_EQ(elv_type_find("keeper"), nullptr);
	spin_unlock(&elv_type_list_lock);
	// A queue asking for it by name now fails.
	struct blkdev_queue bare{};
	EXPECT_EQ(elevator_init(&bare, "keeper"), -EINVAL);
}

namespace {
void *queue_as_data(struct blkdev_queue *q) { return q; }
} // namespace

// Queues set up without a name share one look-up; it must still follow the
// "elevator=" choice and a type coming or going.
TEST_F(SchedQueue, an_unnamed_queue_gets_the_current_choice_of_the_current_registry)
{
	char saved[ELV_NAME_MAX];
	memcpy(saved, elv_chosen_name, sizeof(saved));
	static struct elv_sched_type chosen_late = {};
	chosen_late.ops.dispatch = never_dispatch;
	chosen_late.ops.add_request = never_add;
	chosen_late.ops.init_queue = queue_as_data;
	strcpy(chosen_late.name, "late");

	auto step = [&](const char *choice, const char *want) {
		snprintf(elv_chosen_name, sizeof(elv_chosen_name), "%s", choice);
		for (int disk = 0; disk < 2; disk++) {
			ASSERT_EQ(elevator_init(q, nullptr), 0) << choice;
			EXPECT_STREQ(q->elevator->elevator_type->name, want) << "choice '" << choice << "' disk " << disk;
			// The merge hash comes empty with the instance.
			for (int i = 0; i < ELV_HASH_ENTRIES; i++)
				EXPECT_TRUE(hlist_empty(&q->elevator->hash[i]));
			elevator_exit(q->elevator);
			q->elevator = nullptr;
		}
	};
	step("", "cfq");
	step("deadline", "deadline");
	step("noop", "noop");
	step("late", "cfq"); // not registered yet
	elv_register(&chosen_late);
	step("late", "late");
	elv_unregister(&chosen_late);
	step("late", "cfq");
	step("", "cfq");
	memcpy(elv_chosen_name, saved, sizeof(saved));
}
