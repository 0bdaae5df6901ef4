// The SCSI bus over the scripted target: device and host attributes read
// and written through sysfs, deletion and rescans, upper drivers and class
// interfaces, /proc/scsi with its commands and per-host files, and the
// logging-level sysctl.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "../sysfs/sysfs_fixture.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/proc_fs.h>
#include <orvane/sysctl.h>
#include <orvane/fs.h>
#include <orvane/blkdev.h>
#include <orvane/errno.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_driver.h>
#include <asm/host-user.h>
#include "model_boot.h"
#include "../block/block_env.h"
#include "fake_workqueue.h"
#include "proc_read.h"
#include "sysctl_io.h"
#include "scsi_sim.h"
#include <orvane/slab.h>
#include "../../drivers/scsi/scsi_priv.h"

namespace {

// Drives the SCSI layer through its sysfs, procfs and sysctl files against a simulated host, then
// checks return values and the state left behind. BusTest creates the simulator, start() adds its
// host with a transport that records scan requests instead of scanning, and add_dev() places
// devices by hand; ProcScsi builds on this with commands passed through the user page. The
// callbacks are plain functions, so they reach their recorders through variables at namespace
// scope, which must be set before anything can call them. Hooks put into the shared
// scsi_sim_template are taken out again by the test that set them.
struct user_scan_call {
	unsigned channel, id, lun;
	bool operator==(const user_scan_call &o) const { return channel == o.channel && id == o.id && lun == o.lun; }
};
// start() empties this list, but user_scan_answer keeps its value from test to test, so a test
// that changes it must set it back to 0.
std::vector<user_scan_call> user_scans;
int user_scan_answer;
int record_user_scan(struct scsi_host *, unsigned channel, unsigned id, unsigned lun)
{
	user_scans.push_back({channel, id, lun});
	return user_scan_answer;
}

struct BusTest : SysfsTest {
	struct scsi_sim *sim = nullptr;
	struct scsi_host *shost = nullptr;
	// The host points at this member after start(), so the host has to be gone before the fixture
	// is; TearDown destroys the simulator first.
	struct scsi_transport transport;

	void SetUp() override
	{
		// The block layer, the device model and the SCSI layer are brought up once per process and
		// shared by the later tests.
		static bool started;
		if (!started) {
			block_boot_once();
			model_test_boot();
			ASSERT_EQ(scsi_mid_init(), 0);
			started = true;
		}
		SysfsTest::SetUp();
		sim = scsi_sim_create(4, 2);
		ASSERT_NE(sim, nullptr);
		ASSERT_NE(scsi_sim_lu_add(sim, 0, 0, 0, 512, 2048), nullptr);
	}
	void TearDown() override
	{
		// A test that destroys the simulator itself sets sim to null, which keeps it from being
		// destroyed twice.
		if (sim)
			scsi_sim_destroy(sim);
		// Work still queued, such as a deferred delete, runs while the sysfs fixture is still up.
		fake_workqueue_run();
		SysfsTest::TearDown();
	}

	// The host, with a transport whose user scan records what it is asked.
	void start(bool with_lun0 = true)
	{
		shost = scsi_sim_host_add(sim, nullptr);
		ASSERT_NE(shost, nullptr);
		// Copying the whole transport and replacing one hook leaves the original, which other
		// hosts may use, unchanged.
		transport = *shost->transport;
		transport.user_scan = record_user_scan;
		shost->transport = &transport;
		user_scans.clear();
		if (with_lun0)
			ASSERT_NE(add_dev(0, 0), nullptr);
	}
	// A device made as the scan makes one, from INQUIRY data given here
	// (36 bytes; by default the sim's disk).
	struct scsi_device *add_dev(unsigned id, unsigned lun, const u8 *inq = nullptr)
	{
		static const u8 disk[36] = {0, 0, 5, 2, 31, 0, 0, 0, 'O', 'R', 'V', 'A', 'N', 'E', ' ', ' ',
					    'S', 'I', 'M', 'D', 'I', 'S', 'K', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
					    '0', '0', '0', '1'};
		if (!inq)
			inq = disk;
		// The mutex is held from the target's allocation until the device is in sysfs, so no other
		// scan or removal under it sees a half-filled device.
		mutex_lock(&shost->scan_mutex);
		struct scsi_target *starget = scsi_alloc_target(&shost->bus_device, 0, id);
		struct scsi_device *d = starget ? scsi_alloc_sdev(starget, lun, nullptr) : nullptr;
		if (d) {
			d->inquiry_data = (u8 *)kmalloc(36, GFP_KERNEL);
			memcpy(d->inquiry_data, inq, 36);
			d->inquiry_length = 36;
			// These three point into inquiry_data and have no terminator of their own: vendor is 8
			// bytes, model 16 and rev 4. They are valid only as long as that buffer.
			d->vendor = (const char *)d->inquiry_data + 8;
			d->model = (const char *)d->inquiry_data + 16;
			d->rev = (const char *)d->inquiry_data + 32;
			// Byte 0 holds two fields: the low five bits are the type, the high three the
			// qualifier. 0x20 gives type 0 with qualifier 1, and 0x05 gives type 5 with qualifier
			// 0.
			d->type = inq[0] & 0x1f;
			d->periph_qual = (inq[0] >> 5) & 7;
			unsigned level = inq[2] & 7;
			// Levels from 2 up are stored one higher, which frees 2 for level 1 with response
			// format 1. So 5 becomes 6, 2 becomes 3, 1 with format 1 becomes 2, and a plain 1 or 0
			// stays as it is.
			if (level >= 2 || (level == 1 && (inq[3] & 0x0f) == 1))
				level++;
			d->scsi_level = (u8)level;
			if (scsi_sysfs_sdev_add(d)) {
				// scan_mutex is already held here, hence the locked form of the removal; the
				// caller then gets null.
				scsi_remove_device_locked(d);
				d = nullptr;
			}
		}
		mutex_unlock(&shost->scan_mutex);
		if (starget) {
			// Both holds on the target are given back whether or not a device was made; a device
			// that was added keeps its target usable through d->target.
			scsi_target_drop_scan_ref(starget);
			put_device(&starget->bus_device);
		}
		return d;
	}
	struct scsi_device *sdev(unsigned id = 0, unsigned lun = 0)
	{
		// The lookup's reference is returned at once, so the pointer handed out is borrowed and
		// must not be used after the device is removed. A missing or removed unit gives null,
		// which the tests use as their check for absence.
		struct scsi_device *d = scsi_device_lookup(shost, 0, id, lun);
		if (d)
			scsi_device_put(d);
		return d;
	}
	std::string dev_path(unsigned id, unsigned lun, const char *attr)
	{
		// The name is host:channel:id:lun with the channel fixed at 0; on host 2, id 1 and lun 0
		// give bus/scsi/devices/2:0:1:0/ and then the attribute.
		return "bus/scsi/devices/" + std::to_string(shost->host_number) + ":0:" + std::to_string(id) + ":" +
		       std::to_string(lun) + "/" + attr;
	}
	std::string host_path(const char *attr)
	{
		return "class/scsi_host/host" + std::to_string(shost->host_number) + "/" + attr;
	}
	ssize_t write(const std::string &path, const std::string &text)
	{
		// A failed open comes back as its negative errno, in the same form as a failed write, so
		// one table can expect either.
		struct file *f = open_file(mnt, path.c_str(), O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t r = write_text(f, text);
		fput(f);
		return r;
	}
};

TEST_F(BusTest, device_attributes_read_as_formatted)
{
	start();
	struct scsi_device *d = sdev();
	ASSERT_NE(d, nullptr);
	// Values that the simulator or the SCSI layer chooses are taken from the device, the others
	// are written out. Vendor and model keep their padding blanks, and the timeout is shown in
	// seconds, 1000 ticks each.
	struct {
		const char *attr;
		std::string want;
	} cases[] = {
		{"type", "0\n"},
		{"scsi_level", std::to_string(d->scsi_level) + "\n"},
		{"vendor", "ORVANE  \n"},
		{"model", "SIMDISK         \n"},
		{"rev", "0001\n"},
		{"state", "running\n"},
		{"device_blocked", "0\n"},
		{"iocounterbits", "32\n"},
		{"modalias", "scsi:t-0x00\n"},
		{"evt_media_change", "0\n"},
		{"queue_depth", std::to_string(d->queue_depth) + "\n"},
		{"queue_type", d->ordered_tagging ? "ordered\n" : d->simple_tagging ? "simple\n" : "none\n"},
		{"timeout", std::to_string(d->queue->rq_timeout / 1000) + "\n"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(read(dev_path(0, 0, c.attr)), c.want) << c.attr;

	// 32-bit counters are shown widened with their sign.
	atomic_set(&d->iorequest_cnt, (int)0x80000000u);
	EXPECT_EQ(read(dev_path(0, 0, "iorequest_cnt")), "0xffffffff80000000\n");
	atomic_set(&d->ioerr_cnt, 5);
	EXPECT_EQ(read(dev_path(0, 0, "ioerr_cnt")), "0x5\n");
	// A state without a name is refused rather than printed.
	d->state = (enum scsi_device_state)42;
	// The fixture's read() shows a failed read as its errno in angle brackets; -22 is -EINVAL.
	EXPECT_EQ(read(dev_path(0, 0, "state")), "<-22>");
	d->state = SDS_RUNNING;
}

TEST_F(BusTest, device_attribute_writes_check_their_values)
{
	start();
	struct scsi_device *d = sdev();
	ASSERT_NE(d, nullptr);
	// The rows run in order on one device and build on each other: "created" is tried while the
	// device is offline, and the last "running" row brings it back. An accepted write returns the
	// full length of its text, newline included.
	struct {
		const char *attr;
		const char *text;
		ssize_t want;
	} cases[] = {
		{"state", "running", -EINVAL},	   // the newline is part of the form
		{"state", "runningx\n", -EINVAL},
		{"state", "offline\n", 8},
		{"state", "created\n", -EINVAL},   // not a change the state machine allows
		{"state", "running\n", 8},
		{"evt_media_change", "2", -EINVAL},
		{"evt_media_change", "1x", -EINVAL},
		{"evt_media_change", "0x1", 3},	   // automatic base
		{"timeout", "soon", -EINVAL},
		{"timeout", "-5\n", -EINVAL},	   // would wrap to an endless timeout
		{"timeout", "3000000\n", -EINVAL}, // its ticks do not fit
		{"timeout", "45\n", 3},
		{"queue_depth", "8", -EACCES},	   // read-only: the template cannot change it
		{"queue_type", "simple", -EACCES},
	};
	for (const auto &c : cases)
		EXPECT_EQ(write(dev_path(0, 0, c.attr), c.text), c.want) << c.attr << " '" << c.text << "'";
	EXPECT_EQ(d->state, SDS_RUNNING);
	EXPECT_EQ(read(dev_path(0, 0, "evt_media_change")), "1\n");
	EXPECT_EQ(read(dev_path(0, 0, "timeout")), "45\n");
	// 45 seconds are stored as 45000 ticks; the refused timeouts before it have left no trace.
	EXPECT_EQ(d->queue->rq_timeout, 45000u);
}

int depth_calls, depth_answer, type_calls, last_tag;
int test_set_depth(struct scsi_device *d, int depth)
{
	depth_calls++;
	// A nonzero depth_answer makes the hook fail before it touches the depth.
	if (depth_answer)
		return depth_answer;
	d->queue_depth = (u16)depth;
	return depth;
}
int test_set_type(struct scsi_device *d, int tag)
{
	type_calls++;
	last_tag = tag;
	// An ordered tag sets both flags, a simple one only the first, and 0 clears both. The
	// attribute therefore has to look at ordered_tagging first to tell the two apart.
	d->simple_tagging = tag != 0;
	d->ordered_tagging = tag == 0x22;
	return 0;
}

TEST_F(BusTest, queue_depth_and_type_writable_with_template_support)
{
	// The hooks go in before start(), so they are present when the device's files are made;
	// without them the same files refuse writing with -EACCES.
	scsi_sim_template.set_queue_depth = test_set_depth;
	scsi_sim_template.set_queue_type = test_set_type;
	start();
	struct scsi_device *d = sdev();
	ASSERT_NE(d, nullptr);
	// Counting starts after the device was added, so only calls caused by the writes below are
	// seen.
	depth_calls = depth_answer = type_calls = 0;

	EXPECT_EQ(write(dev_path(0, 0, "queue_depth"), "0"), -EINVAL);
	EXPECT_EQ(write(dev_path(0, 0, "queue_depth"), "-3"), -EINVAL);
	EXPECT_EQ(write(dev_path(0, 0, "queue_depth"), "4z"), -EINVAL);
	// Cut to 16 bits, 70000 would become 4464, a plausible but wrong depth, so it is refused
	// before the hook is called.
	EXPECT_EQ(write(dev_path(0, 0, "queue_depth"), "70000"), -EINVAL); // the depth is 16 bits wide
	EXPECT_EQ(depth_calls, 0);
	EXPECT_EQ(write(dev_path(0, 0, "queue_depth"), "0x10"), 4);
	EXPECT_EQ(read(dev_path(0, 0, "queue_depth")), "16\n");
	// An error from the hook must reach the writer unchanged.
	depth_answer = -EIO;
	EXPECT_EQ(write(dev_path(0, 0, "queue_depth"), "5"), -EIO);

	// Tags only where the device supports them.
	d->tcq_supported = 0;
	EXPECT_EQ(write(dev_path(0, 0, "queue_type"), "simple"), -EINVAL);
	d->tcq_supported = 1;
	d->simple_tagging = d->ordered_tagging = 0;
	EXPECT_EQ(write(dev_path(0, 0, "queue_type"), "fancy"), -EINVAL);
	EXPECT_EQ(write(dev_path(0, 0, "queue_type"), "none\n"), 5); // already so: no call
	EXPECT_EQ(type_calls, 0);
	EXPECT_EQ(write(dev_path(0, 0, "queue_type"), "ordered\n"), 8);
	EXPECT_EQ(last_tag, 0x22);
	EXPECT_EQ(read(dev_path(0, 0, "queue_type")), "ordered\n");
	EXPECT_EQ(write(dev_path(0, 0, "queue_type"), "simple"), 6);
	EXPECT_EQ(last_tag, 0x20);
	// One call for "ordered" and one for "simple"; the refused writes and the one that changed
	// nothing made none.
	EXPECT_EQ(type_calls, 2);
	// The template is shared by the other tests, which expect the depth and type files to be
	// read-only.
	scsi_sim_template.set_queue_depth = nullptr;
	scsi_sim_template.set_queue_type = nullptr;
}

// An upper driver that records what the bus gives it.
struct rec_driver {
	struct scsi_upper_driver drv;
	std::vector<struct device *> probed, removed;
	int rescans = 0;
};
// Must point at a live recorder for as long as its driver is registered, since unregistering still
// calls rec_remove.
rec_driver *cur_driver;

int rec_probe(struct device *dev)
{
	cur_driver->probed.push_back(dev);
	return 0;
}
int rec_remove(struct device *dev)
{
	cur_driver->removed.push_back(dev);
	return 0;
}
void rec_rescan(struct device *) { cur_driver->rescans++; }

struct rec_intf {
	struct class_interface intf;
	std::vector<struct device *> added, removed;
};
rec_intf *cur_intf;
int intf_add(struct device *dev, struct class_interface *)
{
	cur_intf->added.push_back(dev);
	return 0;
}
void intf_remove(struct device *dev, struct class_interface *) { cur_intf->removed.push_back(dev); }

TEST_F(BusTest, upper_driver_binds_only_to_qualifier_zero_devices)
{
	rec_driver rd{};
	cur_driver = &rd;
	rd.drv.gendrv.name = "busrec";
	rd.drv.gendrv.probe = rec_probe;
	rd.drv.gendrv.remove = rec_remove;
	rd.drv.rescan = rec_rescan;
	// Registered before any device of this test exists, so the probes come from adding the
	// devices.
	ASSERT_EQ(scsi_register_driver(&rd.drv.gendrv), 0);
	EXPECT_EQ(rd.drv.gendrv.bus, &scsi_bus_type);

	start();
	// Unit 1 answers with peripheral qualifier 1: listed, but no driver.
	u8 inq[36];
	memcpy(inq, sdev(0)->inquiry_data, 36);
	// Only byte 0 differs from the disk's data: qualifier 1, type still 0. The type file therefore
	// reads 0 as for unit 0, and the qualifier alone keeps the driver away.
	inq[0] = 0x20;
	ASSERT_NE(add_dev(1, 0, inq), nullptr);
	struct scsi_device *d0 = sdev(0), *d1 = sdev(1);
	ASSERT_NE(d0, nullptr);
	ASSERT_NE(d1, nullptr);
	EXPECT_EQ(d1->periph_qual, 1);
	ASSERT_EQ(rd.probed.size(), 1u);
	EXPECT_EQ(rd.probed[0], &d0->bus_device);
	EXPECT_EQ(read(dev_path(1, 0, "type")), "0\n");
	// The device, its target and the host all embed a struct device; only the first may be taken
	// for a SCSI device.
	EXPECT_TRUE(scsi_is_sdev_device(&d1->bus_device));
	EXPECT_FALSE(scsi_is_sdev_device(&d1->target->bus_device));
	EXPECT_FALSE(scsi_is_sdev_device(&shost->bus_device));

	// "rescan" reaches the bound driver.
	EXPECT_EQ(write(dev_path(0, 0, "rescan"), "1"), 1);
	EXPECT_EQ(rd.rescans, 1);

	// Unregistering unbinds the one device that was probed. It has to happen before rd, a local,
	// goes out of scope.
	scsi_unregister_driver(&rd.drv.gendrv);
	ASSERT_EQ(rd.removed.size(), 1u);
	EXPECT_EQ(rd.removed[0], &d0->bus_device);
	cur_driver = nullptr;
}

TEST_F(BusTest, class_interface_sees_every_device_come_and_go)
{
	start();
	rec_intf ri{};
	cur_intf = &ri;
	ri.intf.add_dev = intf_add;
	ri.intf.remove_dev = intf_remove;
	// The device is already there, so registering calls add_dev for it at once; later devices are
	// reported as they are added.
	ASSERT_EQ(scsi_register_interface(&ri.intf), 0);
	struct scsi_device *d0 = sdev();
	ASSERT_NE(d0, nullptr);
	// Every SCSI device of earlier tests is gone: only this one shows.
	ASSERT_EQ(ri.added.size(), 1u);
	EXPECT_EQ(ri.added[0], &d0->class_device);

	ASSERT_NE(add_dev(2, 0), nullptr);
	struct scsi_device *d2 = sdev(2);
	ASSERT_NE(d2, nullptr);
	ASSERT_EQ(ri.added.size(), 2u);
	EXPECT_EQ(ri.added[1], &d2->class_device);

	scsi_remove_device(d2);
	ASSERT_EQ(ri.removed.size(), 1u);
	EXPECT_EQ(ri.removed[0], &d2->class_device);
	// Unregistering reports the device that is still present as removed, which makes the second
	// entry after d2's.
	scsi_unregister_interface(&ri.intf);
	EXPECT_EQ(ri.removed.size(), 2u);
	cur_intf = nullptr;
}

TEST_F(BusTest, delete_is_deferred_and_removes_the_device)
{
	start();
	struct scsi_device *d = sdev();
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(write(dev_path(0, 0, "delete"), "1\n"), 2);
	// The write returns before its own file goes.
	EXPECT_NE(sdev(), nullptr);
	// Running the queued work carries out the removal, after which both the device and its files
	// are gone.
	fake_workqueue_run();
	EXPECT_EQ(sdev(), nullptr);
	EXPECT_FALSE(exists(mnt, dev_path(0, 0, "type").c_str()));
	// The same unit can be added again.
	ASSERT_NE(add_dev(0, 0), nullptr);
	EXPECT_EQ(read(dev_path(0, 0, "state")), "running\n");
}

TEST_F(BusTest, remove_target_takes_every_lun_of_it)
{
	start();
	ASSERT_NE(add_dev(1, 0), nullptr);
	ASSERT_NE(add_dev(1, 1), nullptr);
	ASSERT_NE(sdev(1, 0), nullptr);
	ASSERT_NE(sdev(1, 1), nullptr);
	// Unit 0 is used only to find the target; unit 1 on the same target goes with it, while target
	// 0 stays.
	scsi_remove_target(&sdev(1, 0)->target->bus_device);
	EXPECT_EQ(sdev(1, 0), nullptr);
	EXPECT_EQ(sdev(1, 1), nullptr);
	EXPECT_NE(sdev(0, 0), nullptr);
	// Given the host's device, every target under it goes.
	scsi_remove_target(&shost->bus_device);
	EXPECT_EQ(sdev(0, 0), nullptr);
}

TEST_F(BusTest, host_attributes_and_scan_triples)
{
	// No unit is needed here, as only the host's own files are used.
	start(false);
	struct {
		const char *attr;
		std::string want;
	} reads[] = {
		{"unique_id", std::to_string(shost->unique_id) + "\n"},
		{"host_busy", "0\n"},
		{"cmd_per_lun", std::to_string(shost->cmd_per_lun) + "\n"},
		{"can_queue", std::to_string(shost->can_queue) + "\n"},
		{"sg_tablesize", std::to_string(shost->sg_tablesize) + "\n"},
		{"unchecked_isa_dma", "0\n"},
		{"proc_name", "scsi_sim\n"},
		{"state", "running\n"},
		{"supported_mode", "Initiator\n"},
		{"active_mode", shost->active_mode ? "Initiator\n" : "unknown\n"},
		{"prot_capabilities", "0\n"},
		{"prot_guard_type", "0\n"},
	};
	for (const auto &c : reads)
		EXPECT_EQ(read(host_path(c.attr)), c.want) << c.attr;

	struct {
		const char *text;
		ssize_t want;
	} scans[] = {
		{"0 3", -EINVAL},	  // two fields
		{"0 3 1 7", -EINVAL},	  // a fourth field
		{"0 x 1", -EINVAL},	  // not a number
		{"0 3z 1", -EINVAL},	  // a number that leaves part of its field
		{"0 0x3 1\n", 8},
		{"- - -", 5},
	};
	for (const auto &c : scans)
		EXPECT_EQ(write(host_path("scan"), c.text), c.want) << "'" << c.text << "'";
	// Only the two well-formed lines reach the transport: 0x3 is read as 3, and each dash becomes
	// the wild card. The four refused lines leave no entry.
	const std::vector<user_scan_call> want = {{0, 3, 1}, {SCAN_WILD_CARD, SCAN_WILD_CARD, SCAN_WILD_CARD}};
	EXPECT_EQ(user_scans, want);
	// The transport's error is what the writer gets, even though the text was valid.
	user_scan_answer = -ENODEV;
	EXPECT_EQ(write(host_path("scan"), "1 2 3"), -ENODEV);
	user_scan_answer = 0;

	EXPECT_EQ(write(host_path("state"), "deleted\n"), -EINVAL); // running cannot go there at once
	EXPECT_EQ(write(host_path("state"), "recovery"), -EINVAL);
	// The newline is part of the name, as with the device's state: the same word without it was
	// refused just above, and with it counts 9 bytes.
	EXPECT_EQ(write(host_path("state"), "recovery\n"), 9);
	EXPECT_EQ(read(host_path("state")), "recovery\n");
	EXPECT_EQ(write(host_path("state"), "running\n"), 8);
	// The mode is a set of bits, set directly here because the simulator does not offer both; two
	// bits are shown joined by a comma.
	shost->active_mode = MODE_INITIATOR | MODE_TARGET;
	EXPECT_EQ(read(host_path("active_mode")), "Initiator, Target\n");
	shost->active_mode = MODE_TARGET;
	EXPECT_EQ(read(host_path("active_mode")), "Target\n");
}

// ---- /proc/scsi ----

struct proc_dir_entry *child(struct proc_dir_entry *dir, const char *name)
{
	if (!dir)
		return nullptr;
	// Lengths are compared before bytes, so "scsi" does not match "scsi_sim" and the comparison
	// stays inside both names.
	for (struct proc_dir_entry *e = dir->first_child; e; e = e->next)
		if (e->name_len == strlen(name) && !memcmp(e->name, name, e->name_len))
			return e;
	return nullptr;
}

struct ProcScsi : BusTest {
	struct proc_dir_entry *entry = nullptr;
	void SetUp() override
	{
		BusTest::SetUp();
		entry = child(proc_scsi, "scsi");
		ASSERT_NE(entry, nullptr);
	}
	// The reader maps its own user page: the fixture's goes back after it.
	std::string listing()
	{
		std::string text = proc_read_whole(entry->file_ops, entry, 100);
		host_user_map(16 * HOST_USER_PAGE);
		return text;
	}
	ssize_t command(const std::string &text, size_t len = ~size_t(0))
	{
		// The all-ones default stands for the length of the text; a test passes its own length
		// where the size itself is under test.
		if (len == ~size_t(0))
			len = text.size();
		char *u = (char *)HOST_USER_BASE;
		memcpy(u, text.data(), text.size());
		// Each command starts with a fresh file and position 0, so none depends on the one before.
		struct file f = {};
		loff_t pos = 0;
		return entry->file_ops->write(&f, const_io_buf::user(u), len, &pos);
	}
	std::string cmd(const char *verb, unsigned long host, int channel, int id, int lun)
	{
		return std::string("scsi ") + verb + " " + std::to_string(host) + " " + std::to_string(channel) + " " +
		       std::to_string(id) + " " + std::to_string(lun);
	}
};

TEST_F(ProcScsi, listing_shows_each_device_with_blanks_for_control_bytes)
{
	start();
	u8 inq[36];
	memcpy(inq, sdev(0)->inquiry_data, 36);
	inq[0] = 0x05; // CD-ROM
	inq[2] = 0x01; // SCSI-1 CCS: level 2
	inq[3] = 0x01;
	// A tab replaces the second letter of the vendor, which the listing must show as a blank: "O
	// VANE".
	inq[9] = 0x09;
	ASSERT_NE(add_dev(1, 0, inq), nullptr);
	ASSERT_EQ(sdev(1)->scsi_level, 2);
	std::string h = std::to_string(shost->host_number);
	char level0[4];
	// The stored level is one above the one shown, so the disk's 6 is printed as 05; level 2 of
	// the other device prints as 01 with CCS after it.
	snprintf(level0, sizeof(level0), "%02x", sdev(0)->scsi_level - 1);
	std::string want = "Attached devices:\n"
			   "Host: scsi" + h + " Channel: 00 Id: 00 Lun: 00\n"
			   "  Vendor: ORVANE   Model: SIMDISK          Rev: 0001\n"
			   "  Type:   Direct-Access                    ANSI  SCSI revision: " + level0 + "\n"
			   "Host: scsi" + h + " Channel: 00 Id: 01 Lun: 00\n"
			   "  Vendor: O VANE   Model: SIMDISK          Rev: 0001\n"
			   "  Type:   CD-ROM                           ANSI  SCSI revision: 01 CCS\n";
	EXPECT_EQ(listing(), want);
}

TEST_F(ProcScsi, add_and_remove_single_device)
{
	start();
	std::string add = cmd("add-single-device", shost->host_number, 0, 1, 0);
	EXPECT_EQ(command(add), (ssize_t)add.size());
	// Only the host number's low 16 bits count.
	std::string again = cmd("add-single-device", 65536 + shost->host_number, 0, 2, 3);
	EXPECT_EQ(command(again), (ssize_t)again.size());
	const std::vector<user_scan_call> want = {{0, 1, 0}, {0, 2, 3}};
	EXPECT_EQ(user_scans, want);
	// The recorded scans created nothing, so the device to be removed is added by hand.
	ASSERT_NE(add_dev(1, 0), nullptr);

	std::string rm = cmd("remove-single-device", shost->host_number, 0, 1, 0);
	EXPECT_EQ(command(rm), (ssize_t)rm.size());
	EXPECT_EQ(sdev(1), nullptr);
	EXPECT_EQ(listing().find("Id: 01"), std::string::npos);
	// The unit is already gone, so the same command now fails.
	EXPECT_EQ(command(rm), -ENXIO);

	struct {
		std::string text;
		ssize_t want;
	} bad[] = {
		{cmd("add-single-device", 4000, 0, 0, 0), -ENXIO},
		{cmd("remove-single-device", 4000, 0, 0, 0), -ENXIO},
		{"scsi add-device 0 0 0 0", -EINVAL},
		{"", -EINVAL},
		{"echo hello", -EINVAL},
	};
	for (const auto &c : bad)
		EXPECT_EQ(command(c.text), c.want) << "'" << c.text << "'";
	// One byte more than a page is refused for its length alone.
	EXPECT_EQ(command(std::string(4097, 'a'), 4097), -EINVAL);
	// A full page must end in its terminator.
	EXPECT_EQ(command(std::string(4096, 'a'), 4096), -EINVAL);
	// The file and position are null as well, so the null buffer has to be refused before either
	// is used.
	EXPECT_EQ(entry->file_ops->write(nullptr, const_io_buf::user(nullptr), 4, nullptr), -EINVAL);
}

TEST_F(ProcScsi, command_numbers_stop_at_the_end_of_the_text)
{
	start();
	// A full page whose numbers run to its last byte: nothing past it is read.
	std::string prefix = "scsi remove-single-device " + std::to_string(shost->host_number) + " 0 0 ";
	// Zeros fill the text up to byte 4095 and the terminator is byte 4096. The last number is thus
	// a long run of zeros that still reads as lun 0.
	std::string text = prefix + std::string(4095 - prefix.size(), '0');
	text.push_back('\0');
	ASSERT_EQ(text.size(), 4096u);
	EXPECT_EQ(command(text, 4096), 4096);
	EXPECT_EQ(sdev(), nullptr);
	// Missing numbers read as 0.
	std::string bare = "scsi add-single-device " + std::to_string(shost->host_number) + " 0 5";
	EXPECT_EQ(command(bare), (ssize_t)bare.size());
	const std::vector<user_scan_call> want = {{0, 5, 0}};
	EXPECT_EQ(user_scans, want);
}

std::string host_file_written;
int host_file_reads;
// The driver's text either whole from the page's start, the proc reader
// taking the part at the position, or (as the in-tree drivers do) just the
// part at the offset, handed over through *start.
bool host_file_whole;
const char host_file_text[] = "sim host\n";
int test_proc_info(struct scsi_host *, char *buf, char **start, long offset, int length, int write)
{
	// One hook serves both directions. For a write, buf holds length bytes of the writer's data,
	// copied by length without relying on a terminator.
	if (write) {
		host_file_written.assign(buf, (size_t)length);
		return length;
	}
	host_file_reads++;
	int len = (int)sizeof(host_file_text) - 1;
	if (host_file_whole) {
		// *start is left alone in this mode, which tells the reader that the page holds the text
		// from its beginning.
		memcpy(buf, host_file_text, (size_t)len);
		return len;
	}
	// What remains after the offset: at 4 it is 9 - 4 = 5 bytes; at 50 it would be -41 and is
	// raised to 0, which means the end.
	int n = len - (int)offset;
	if (n < 0)
		n = 0;
	memcpy(buf, host_file_text + offset, (size_t)n);
	*start = buf;
	return n;
}

// A host's /proc/scsi file as the VFS opens it, read into the user page.
struct host_file : proc_open_file {
	struct proc_dir_entry *entry;
	// The base class opens the entry, so file is ready for use once the object is built.
	explicit host_file(struct proc_dir_entry *e) : proc_open_file(e), entry(e) {}
	ssize_t read(size_t n, loff_t *pos)
	{
		return entry->file_ops->read(&file, io_buf::user((char *)HOST_USER_BASE), n, pos);
	}
	// Reads of piece bytes until the end, at most limit of them.
	std::string read_in_pieces(size_t piece, int limit = 64)
	{
		std::string text;
		loff_t pos = 0;
		ssize_t n;
		// Stops at the end of the text, at an error, or after limit reads, so a reader that never
		// reports the end cannot hang the test.
		while (limit-- && (n = read(piece, &pos)) > 0)
			text.append((char *)HOST_USER_BASE, (size_t)n);
		return text;
	}
};

TEST_F(ProcScsi, per_host_files_go_to_the_template)
{
	// Set before the host is added, because the host's entry under /proc/scsi is looked up right
	// after start().
	scsi_sim_template.proc_info = test_proc_info;
	host_file_whole = false;
	start(false);
	struct proc_dir_entry *dir = child(proc_scsi, "scsi_sim");
	ASSERT_NE(dir, nullptr);
	EXPECT_EQ(scsi_sim_template.proc_dir, dir);
	struct proc_dir_entry *f = child(dir, std::to_string(shost->host_number).c_str());
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->mode & 0777, 0644u);

	host_file hf(f);
	struct file &file = hf.file;
	char *u = (char *)HOST_USER_BASE;
	// Reads go on until the driver has nothing more.
	std::string text;
	loff_t rpos = 0;
	ssize_t n;
	host_file_reads = 0;
	while ((n = f->file_ops->read(&file, io_buf::user(u), 4, &rpos)) > 0)
		text.append(u, (size_t)n);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(text, "sim host\n");
	// Nine bytes in pieces of 4 take reads of 4, 4 and 1, and a fourth that returns nothing.
	EXPECT_EQ(host_file_reads, 4);
	memset(u, 'x', 3073);
	loff_t pos = 0;
	EXPECT_EQ(f->file_ops->write(&file, const_io_buf::user(u), 3073, &pos), -EOVERFLOW);
	memcpy(u, "flush", 5);
	EXPECT_EQ(f->file_ops->write(&file, const_io_buf::user(u), 5, &pos), 5);
	EXPECT_EQ(host_file_written, "flush");
	// Address 8 lies outside the mapped user page, so copying the text in fails.
	EXPECT_EQ(f->file_ops->write(&file, const_io_buf::user((const void __user *)8), 5, &pos), -EFAULT);

	// The last host of the template takes the directory with it.
	scsi_sim_destroy(sim);
	sim = nullptr;
	EXPECT_EQ(child(proc_scsi, "scsi_sim"), nullptr);
	EXPECT_EQ(scsi_sim_template.proc_dir, nullptr);
	scsi_sim_template.proc_info = nullptr;
}

// Whichever way the driver hands its text over, a read gets the part at
// the reader's position: inside the text, past it, in small pieces, and
// nothing again after the end.
TEST_F(ProcScsi, per_host_file_reads_follow_the_position)
{
	scsi_sim_template.proc_info = test_proc_info;
	start(false);
	struct proc_dir_entry *dir = child(proc_scsi, "scsi_sim");
	ASSERT_NE(dir, nullptr);
	struct proc_dir_entry *f = child(dir, std::to_string(shost->host_number).c_str());
	ASSERT_NE(f, nullptr);
	host_file hf(f);
	// The text is 9 bytes long: position 8 is its last byte, 9 its end and 50 well past it. A read
	// at or beyond the end returns 0 and is not an error.
	struct {
		loff_t pos;
		size_t count;
		const char *want;
	} reads[] = {
		{0, 100, "sim host\n"}, {4, 4, "host"}, {8, 100, "\n"}, {9, 100, ""}, {50, 10, ""}, {3, 1, " "},
	};
	for (bool whole : {true, false}) {
		host_file_whole = whole;
		SCOPED_TRACE(whole ? "whole text" : "part at the offset");
		for (const auto &r : reads) {
			loff_t pos = r.pos;
			ssize_t n = hf.read(r.count, &pos);
			ASSERT_EQ(n, (ssize_t)strlen(r.want)) << r.pos << "+" << r.count;
			EXPECT_EQ(std::string((char *)HOST_USER_BASE, (size_t)n), r.want) << r.pos << "+" << r.count;
			EXPECT_EQ(pos, r.pos + n);
		}
		// Pieces of 4 leave a short last read of one byte; pieces of 1 check that no byte is
		// repeated or skipped.
		for (size_t piece : {1, 2, 4})
			EXPECT_EQ(hf.read_in_pieces(piece), "sim host\n") << piece;
		loff_t end = 9;
		// Reading at the end twice shows that the position stays at 9 and the text does not start
		// over.
		EXPECT_EQ(hf.read(4, &end), 0);
		EXPECT_EQ(hf.read(4, &end), 0);
		EXPECT_EQ(end, 9);
	}
	host_file_whole = false;
	scsi_sim_destroy(sim);
	sim = nullptr;
	scsi_sim_template.proc_info = nullptr;
}

// ---- the sysctl ----

struct sysctl_table *find_entry(struct sysctl_table *t, const char *const *path)
{
	// A table ends at an entry with neither number nor name. A null table ends the loop at once,
	// so an entry without children needs no check before the recursion.
	for (; t && (t->number || t->name); t++) {
		if (!t->name || strcmp(t->name, path[0]))
			continue;
		if (!path[1])
			return t;
		// A matching directory without the rest of the path does not end the search, as a later
		// entry may carry the same name and hold it.
		if (struct sysctl_table *e = find_entry(t->child, path + 1))
			return e;
	}
	return nullptr;
}

TEST_F(BusTest, logging_level_sysctl_is_one_integer)
{
	static const char *const path[] = {"dev", "scsi", "logging_level", nullptr};
	struct sysctl_table *e = nullptr;
	// The walk runs through all headers even after a match; only the first match is kept.
	for (struct sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h)) {
		if (!e)
			e = find_entry(h->caller_table ? h->caller_table : h->table, path);
	}
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->number, 1);
	EXPECT_EQ(e->mode, 0644u);
	// The entry may have no parent recorded; if it has one, its number must be 6.
	EXPECT_EQ(e->parent ? e->parent->number : 6, 6);
	// The level is global to the SCSI layer, so it is put back at the end. Only EXPECT checks
	// follow, and they do not leave the test early.
	u32 saved = scsi_logging_level;
	std::string text = "448\n";
	EXPECT_EQ(sysctl_entry_io(e, true, text), 0);
	EXPECT_EQ(scsi_logging_level, 448u);
	text.clear();
	EXPECT_EQ(sysctl_entry_io(e, false, text), 0);
	EXPECT_EQ(text, "448\n");
	// Text that is not a number is refused, and the 448 stored before stays.
	text = "many";
	EXPECT_EQ(sysctl_entry_io(e, true, text), -EINVAL);
	EXPECT_EQ(scsi_logging_level, 448u);
	scsi_logging_level = saved;
}

} // namespace
