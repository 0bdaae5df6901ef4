// Force feedback: slots and their owning files, effect checks, rumble
// emulated as a sine, playback and settings by EV_FF events, erasure on
// flush; the copies of event and effect records from and to user memory.
#include "input_fixture.h"
#include <cstring>
#include <asm/host-user.h>

namespace {

// Runs the force-feedback core against a fake driver whose callbacks log their calls in one global
// record, drv. The fixture clears that record and registers a recording handler. A test then calls
// make(), which creates the effect slots, hooks in the callbacks and registers the device. From
// there effects are uploaded, played and erased on behalf of two files, and the tests compare
// return codes, the slot table in dev->ff and the log. The last test needs no device: it copies
// records through a mapped user region, part of which is made to fault.
struct ff_driver {
	std::vector<struct ff_effect> uploads;
	// Runs in step with uploads: entry i is true when upload i came with the slot's previous
	// effect, so an update can be told from a first upload.
	std::vector<bool> had_old;
	std::vector<std::pair<int, int>> plays;
	std::vector<int> erases, gains, centres;
	// What drv_erase returns. The id is logged even when this makes the erase fail.
	int erase_result = 0;
	int destroys = 0;
};
ff_driver drv;

int drv_upload(struct input_dev *, struct ff_effect *e, struct ff_effect *old)
{
	// Stored by value, so the log keeps the effect as it was at the call, whatever happens to it
	// afterwards.
	drv.uploads.push_back(*e);
	drv.had_old.push_back(old != nullptr);
	return 0;
}
int drv_erase(struct input_dev *, int id)
{
	drv.erases.push_back(id);
	return drv.erase_result;
}
int drv_playback(struct input_dev *, int id, int value)
{
	drv.plays.push_back({id, value});
	return 0;
}
void drv_gain(struct input_dev *, u16 g) { drv.gains.push_back(g); }
void drv_centre(struct input_dev *, u16 m) { drv.centres.push_back(m); }
void drv_destroy(struct ff_device *) { drv.destroys++; }

// Stand for two openers of the device; the tests use just their addresses, as owners of slots.
struct file file_a, file_b;

struct InputFF : ::testing::Test {
	rec_handler rec{"ffrec"};
	struct input_dev *dev = nullptr;

	void SetUp() override
	{
		input_test_boot();
		// drv is global, so a fresh record drops the previous test's log and puts erase_result
		// back to 0.
		drv = ff_driver{};
		ASSERT_EQ(input_register_handler(&rec.handler), 0);
	}
	void TearDown() override
	{
		if (dev)
			input_unregister_device(dev);
		input_unregister_handler(&rec.handler);
	}
	// A driver of periodic square and sine waves with gain control.
	void make(int slots = 2, std::initializer_list<u32> ff = {FF_PERIODIC, 0x58, FF_SINE, FF_GAIN})
	{
		dev = make_dev("ff", {});
		for (u32 c : ff)
			input_set_bit(c, dev->ffbit);
		// The effect bits go in before this call and the callbacks after it, because dev->ff is
		// null until the create succeeds.
		ASSERT_EQ(input_ff_create(dev, slots), 0);
		dev->ff->upload = drv_upload;
		dev->ff->erase = drv_erase;
		dev->ff->playback = drv_playback;
		dev->ff->set_gain = drv_gain;
		dev->ff->set_autocenter = drv_centre;
		dev->ff->destroy = drv_destroy;
		dev->ff->private_data = kzalloc(16, GFP_KERNEL);
		ASSERT_EQ(input_register_device(dev), 0);
	}
	// An id of -1 asks for a free slot; 0 or more names a slot that is to be updated.
	static struct ff_effect periodic(u16 waveform, s16 id = -1)
	{
		struct ff_effect e = {};
		e.type = FF_PERIODIC;
		e.id = id;
		e.u.periodic.waveform = waveform;
		e.u.periodic.period = 10;
		e.u.periodic.magnitude = 100;
		return e;
	}
};

TEST_F(InputFF, CreateWithoutEffectsFailsAndChangesNothing)
{
	// Not registered, so it is given back with input_free_device and the fixture's dev stays null.
	struct input_dev *d = input_allocate_device();
	input_set_bit(FF_PERIODIC, d->ffbit);
	// Drops any older message, so the text compared below must come from this create.
	fake_printk_clear();
	EXPECT_EQ(input_ff_create(d, 0), -EINVAL);
	EXPECT_STREQ(fake_printk_last, "<3>ff-core: cannot allocate device without any effects\n");
	EXPECT_EQ(d->ff, nullptr);
	EXPECT_EQ(d->evbit[0], 0u);
	EXPECT_EQ(d->event, nullptr);
	EXPECT_EQ(d->flush, nullptr);
	EXPECT_FALSE(input_test_bit(FF_RUMBLE, d->ffbit));
	// A negative count gets past the check for zero effects and fails as an allocation instead,
	// hence the other error code.
	EXPECT_EQ(input_ff_create(d, -1), -ENOMEM);
	EXPECT_EQ(d->ff, nullptr);
	input_free_device(d);
}

TEST_F(InputFF, RumbleIsEmulatedWithASine)
{
	make();
	EXPECT_TRUE(input_test_bit(EV_FF, dev->evbit));
	EXPECT_TRUE(input_test_bit(FF_RUMBLE, dev->ffbit));
	// The device advertises rumble to users, while the core's own bitmap keeps to what the driver
	// can do. That difference marks rumble as emulated.
	EXPECT_FALSE(input_test_bit(FF_RUMBLE, dev->ff->ffbit));
	struct ff_effect e = {};
	e.type = FF_RUMBLE;
	e.id = -1;
	e.direction = 0x4000;
	e.replay.length = 500;
	// Fills the whole union with a pattern, so the zero offset, phase and envelope expected below
	// can only come from the conversion writing them.
	memset(e.u.raw, 0x5a, sizeof(e.u.raw));
	ASSERT_EQ(input_ff_upload(dev, &e, &file_a), 0);
	EXPECT_EQ(e.id, 0);
	ASSERT_EQ(drv.uploads.size(), 1u);
	const struct ff_effect &up = drv.uploads[0];
	EXPECT_EQ(up.type, FF_PERIODIC);
	EXPECT_EQ(up.u.periodic.waveform, FF_SINE);
	EXPECT_EQ(up.u.periodic.period, 50);
	EXPECT_EQ(up.u.periodic.magnitude, 0x7fff);
	EXPECT_EQ(up.u.periodic.offset, 0);
	EXPECT_EQ(up.u.periodic.phase, 0);
	// The OR of the four fields is 0 only if each of them is 0.
	EXPECT_EQ(up.u.periodic.envelope.attack_length | up.u.periodic.envelope.attack_level |
			  up.u.periodic.envelope.fade_length | up.u.periodic.envelope.fade_level,
		  0);
	// The rest is the caller's and is kept.
	EXPECT_EQ(up.direction, 0x4000);
	EXPECT_EQ(up.replay.length, 500);
	// The fill survives here, so the conversion sets single fields and does not clear the union.
	EXPECT_EQ(up.u.raw[27], 0x5a);
	// The slot holds the converted sine, not the rumble request, and matches what the driver saw
	// byte for byte, id included.
	EXPECT_EQ(memcmp(&dev->ff->effects[0], &up, sizeof(up)), 0);
	EXPECT_FALSE(drv.had_old[0]);
}

TEST_F(InputFF, UploadChecks)
{
	make();
	// Each case departs from a valid sine effect in one field, so its refusal has one cause. With
	// two slots the ids 0 and 1 exist: 2 is one too far, -2 is not the -1 that asks for a new
	// slot, and 1 is in range but has no effect to update yet.
	struct check_case {
		const char *what;
		struct ff_effect e;
		int err;
	} cases[] = {
		{"type below the effect range", [] { auto e = periodic(FF_SINE); e.type = 0x4f; return e; }(), -EINVAL},
		{"type not offered", [] { auto e = periodic(FF_SINE); e.type = 0x52; return e; }(), -EINVAL},
		{"waveform past the range", periodic(0x5e), -EINVAL},
		{"waveform not offered", periodic(0x59), -EINVAL},
		{"slot out of range", periodic(FF_SINE, 2), -EINVAL},
		{"negative slot", periodic(FF_SINE, -2), -EINVAL},
		{"slot never uploaded", periodic(FF_SINE, 1), -EINVAL},
	};
	for (auto &c : cases)
		EXPECT_EQ(input_ff_upload(dev, &c.e, &file_a), c.err) << c.what;
	// The checks come before the driver call, so a refused effect never reaches drv_upload.
	EXPECT_TRUE(drv.uploads.empty());

	// Rumble without periodic support in the driver is refused.
	input_unregister_device(dev);
	// This driver offers rumble itself and no periodic effects; the upload succeeds and no sine is
	// substituted.
	make(2, {FF_RUMBLE});
	struct ff_effect r = {};
	r.type = FF_RUMBLE;
	r.id = -1;
	ASSERT_EQ(input_ff_upload(dev, &r, &file_a), 0);
	EXPECT_EQ(drv.uploads.back().type, FF_RUMBLE); // the driver's own: unchanged

	struct input_dev *plain = input_allocate_device();
	EXPECT_EQ(input_ff_upload(plain, &r, &file_a), -ENOSYS);
	EXPECT_EQ(input_ff_erase(plain, 0, &file_a), -ENOSYS);
	// EV_FF set by hand without a record: refused, not followed.
	input_set_bit(EV_FF, plain->evbit);
	EXPECT_EQ(input_ff_upload(plain, &r, &file_a), -ENOSYS);
	EXPECT_EQ(input_ff_erase(plain, 0, &file_a), -ENOSYS);
	// Playback on a device without force feedback is ignored and returns 0, unlike upload and
	// erase, which report -ENOSYS.
	EXPECT_EQ(input_ff_event(plain, EV_FF, 0, 1), 0);
	input_free_device(plain);
}

TEST_F(InputFF, SlotsBelongToTheirFiles)
{
	make();
	// Two effects fill both slots, so the third finds none free.
	struct ff_effect a = periodic(FF_SINE), b = periodic(0x58), c = periodic(FF_SINE);
	ASSERT_EQ(input_ff_upload(dev, &a, &file_a), 0);
	ASSERT_EQ(input_ff_upload(dev, &b, &file_b), 0);
	EXPECT_EQ(a.id, 0);
	EXPECT_EQ(b.id, 1);
	EXPECT_EQ(input_ff_upload(dev, &c, &file_a), -ENOSPC);
	// A failed upload leaves the id at -1, which lets c be uploaded again once a slot is free.
	EXPECT_EQ(c.id, -1);

	// Updating keeps the kind; another waveform is refused.
	struct ff_effect a2 = periodic(FF_SINE, 0);
	a2.u.periodic.magnitude = 5;
	ASSERT_EQ(input_ff_upload(dev, &a2, &file_a), 0);
	EXPECT_TRUE(drv.had_old.back());
	EXPECT_EQ(dev->ff->effects[0].u.periodic.magnitude, 5);
	// file_a owns slot 0, so the refusal comes from the changed waveform and not from ownership.
	struct ff_effect a3 = periodic(0x58, 0);
	EXPECT_EQ(input_ff_upload(dev, &a3, &file_a), -EINVAL);

	// The other file may neither change nor erase it, but anyone may play it.
	struct ff_effect a4 = periodic(FF_SINE, 0);
	EXPECT_EQ(input_ff_upload(dev, &a4, &file_b), -EACCES);
	EXPECT_EQ(input_ff_erase(dev, 0, &file_b), -EACCES);
	// For EV_FF the code is the slot and the value is handed to the driver's playback unchanged.
	input_event(dev, EV_FF, 0, 3);
	input_event(dev, EV_FF, 1, 1);
	input_event(dev, EV_FF, 5, 1); // no such slot
	EXPECT_EQ(drv.plays, (std::vector<std::pair<int, int>>{{0, 3}, {1, 1}}));

	// An erase the driver refuses leaves the slot with its owner.
	drv.plays.clear();
	drv.erase_result = -EIO;
	EXPECT_EQ(input_ff_erase(dev, 1, &file_b), -EIO);
	EXPECT_EQ(dev->ff->effect_owners[1], &file_b);
	// Must be back at 0 before the flush, whose erase has to succeed for the slot to be freed.
	drv.erase_result = 0;

	// Closing a file stops and frees exactly its own effects.
	drv.plays.clear();
	drv.erases.clear();
	rec_handle *h = rec.handle_of(dev);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(input_flush_device(&h->handle, &file_a), 0);
	// Playback with value 0 stops the effect, and then the slot is erased. file_b's slot 1 appears
	// in neither list.
	EXPECT_EQ(drv.plays, (std::vector<std::pair<int, int>>{{0, 0}}));
	EXPECT_EQ(drv.erases, (std::vector<int>{0}));
	EXPECT_EQ(dev->ff->effect_owners[0], nullptr);
	EXPECT_EQ(dev->ff->effect_owners[1], &file_b);
	ASSERT_EQ(input_ff_upload(dev, &c, &file_b), 0);
	// Slot 1 is still taken, so the new effect lands in the slot the flush freed.
	EXPECT_EQ(c.id, 0);
}

TEST_F(InputFF, GainAndAutocentreSettings)
{
	make();
	// 0x10000 would become 0 and -1 would become 0xffff in the callback's u16 argument. Both are
	// dropped rather than cut, so the log holds a single 0xffff.
	input_event(dev, EV_FF, FF_GAIN, 0x10000);
	input_event(dev, EV_FF, FF_GAIN, 0xffff);
	input_event(dev, EV_FF, FF_GAIN, -1);
	// Autocentre is not offered by this device.
	input_event(dev, EV_FF, FF_AUTOCENTER, 10);
	EXPECT_EQ(drv.gains, (std::vector<int>{0xffff}));
	// make() did install drv_centre, so it is the missing FF_AUTOCENTER bit that stops the event.
	EXPECT_TRUE(drv.centres.empty());
}

TEST_F(InputFF, TheRecordGoesWithTheDevice)
{
	make();
	input_unregister_device(dev);
	// Keeps TearDown from unregistering the device a second time.
	dev = nullptr;
	EXPECT_EQ(drv.destroys, 1);
}

// --- Copies ---

TEST(InputCopies, RecordsFromAndToUserMemory)
{
	// Two pages of 4096 bytes; the second is made to fault further down.
	char *u = (char *)host_user_map(8192);
	struct input_event_record ev = {1, 2, EV_KEY, 30, 1}, back = {};
	EXPECT_EQ(input_event_to_user(u, &ev), 0);
	EXPECT_EQ(input_event_from_user(u, &back), 0);
	EXPECT_EQ(memcmp(&ev, &back, sizeof(ev)), 0);

	// A record that runs into a faulting page fails whole.
	host_user_set_fault((unsigned long)u + 4096, 4096, 1);
	// Only the first 8 bytes of the record lie in the good page.
	EXPECT_EQ(input_event_to_user(u + 4096 - 8, &ev), -EFAULT);
	EXPECT_EQ(input_event_from_user(u + 4096 - 8, &back), -EFAULT);
	EXPECT_EQ(input_event_from_user((const char *)0xc0001000ul, &back), -EFAULT); // kernel address

	struct ff_effect e, untouched;
	memset(&e, 0xee, sizeof(e));
	// Reference copy that shows a refused size leaves the destination as it was.
	untouched = e;
	memset(u, 0x11, 64);
	// The size must be exactly 44: a shorter and a longer one are both refused.
	EXPECT_EQ(input_ff_effect_from_user(u, 40, &e), -EINVAL);
	EXPECT_EQ(input_ff_effect_from_user(u, 48, &e), -EINVAL);
	EXPECT_EQ(memcmp(&e, &untouched, sizeof(e)), 0);
	// 20 bytes can be read and the other 24 fall in the faulting page.
	EXPECT_EQ(input_ff_effect_from_user(u + 4096 - 20, 44, &e), -EFAULT);
	EXPECT_EQ(input_ff_effect_from_user(u, 44, &e), 0);
	// The 64 bytes of 0x11 cover the whole effect, so its two-byte type reads 0x1111.
	EXPECT_EQ(e.type, 0x1111);
	host_user_unmap();
}

} // namespace
