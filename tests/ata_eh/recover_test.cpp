// Error recovery over a port built by hand: the link's state, the reset
// methods, internal commands, identification and the neighbours' calls are
// the program's (wrapped), the transfer-mode lowering and the error
// history are the library's own. Time is the program's: sleeps and waits
// move the tick counter.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "../../drivers/ata/libata.h"
#include "fake_printk.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>

namespace {

struct link_model {
	int online = 1; // 1 online, 0 offline, -1 unknown
	bool scr_valid = false;
	unsigned hardresets = 0;
	int speed_down_rc = -EINVAL;
	std::vector<u32> speed_down_calls;
	std::vector<unsigned> sleeps;
	unsigned waits = 0;
	// Internal commands: the test's device answers tf in place.
	std::function<unsigned(struct ata_dev *, struct ata_taskfile *)> cmd;
	std::vector<u8> cmds;
	unsigned sense_requests = 0;
	std::function<int(struct ata_dev *, unsigned *)> read_id;
	std::function<int(struct ata_dev *)> recheck;
	int set_mode_rc = 0;
	unsigned rescans = 0;
	unsigned returned = 0;
};
link_model lm;

void advance(unsigned long ms)
{
	jiffies_64 = jiffies_64 + ms;
	jiffies = (u32)jiffies_64;
}

} // namespace

extern "C" {
void __wrap_msleep(unsigned int ms)
{
	lm.sleeps.push_back(ms);
	advance(ms);
}
unsigned long __wrap_wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	lm.waits++;
	advance(timeout);
	return 0;
}
int __wrap_sata_link_speed_down(struct ata_link *link, u32 spd_cap)
{
	lm.speed_down_calls.push_back(spd_cap);
	return lm.speed_down_rc;
}
unsigned int __wrap_ata_internal_cmd(struct ata_dev *dev, struct ata_taskfile *tf, const u8 *cdb, int dma_dir,
				     void *buf, unsigned int buflen, unsigned long timeout_ms)
{
	lm.cmds.push_back(tf->command);
	return lm.cmd ? lm.cmd(dev, tf) : 0;
}
unsigned int __wrap_ata_eh_packet_request_sense(struct ata_dev *dev, u8 *sense_buf, u8 dfl_sense_key)
{
	lm.sense_requests++;
	return 0;
}
bool __wrap_ata_link_online(struct ata_link *link) { return lm.online == 1; }
bool __wrap_ata_link_offline(struct ata_link *link) { return lm.online == 0; }
bool __wrap_ata_link_phys_offline(struct ata_link *link) { return lm.online == 0; }
int __wrap_sata_scr_read(struct ata_link *link, int reg, u32 *val) { return -EOPNOTSUPP; }
bool __wrap_sata_scr_valid(struct ata_link *link) { return lm.scr_valid; }
int __wrap_sata_sff_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline)
{
	lm.hardresets++;
	classes[0] = ATA_CLASS_ATA;
	classes[1] = ATA_CLASS_NONE;
	return 0;
}
// No register is read here: the link's waits are the program's.
unsigned int __wrap_ioread32(void __iomem *addr) { return ~0u; }
int __wrap_sata_std_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline) { return -EIO; }
int __wrap_ata_scsi_dev_offline(struct ata_dev *dev) { return 0; }
int __wrap_ata_dev_read_id(struct ata_dev *dev, unsigned int *p_class, unsigned int flags, u16 *id)
{
	return lm.read_id ? lm.read_id(dev, p_class) : 0;
}
int __wrap_ata_dev_configure(struct ata_dev *dev) { return 0; }
int __wrap_ata_dev_recheck(struct ata_dev *dev, unsigned int new_class, unsigned int readid_flags)
{
	return lm.recheck ? lm.recheck(dev) : 0;
}
int __wrap_ata_do_set_mode(struct ata_link *link, struct ata_dev **r_failed_dev) { return lm.set_mode_rc; }
int __wrap_ata_dev_lpm_enable(struct ata_dev *dev, unsigned int policy) { return 0; }
void __wrap_ata_eh_analyze_port(struct ata_port *ap) {}
void __wrap_ata_eh_print_report(struct ata_port *ap) {}
void __wrap_ata_eh_return_commands(struct ata_port *ap) { lm.returned++; }
void __wrap_ata_dev_reset_record(struct ata_dev *dev)
{
	memset(&dev->n_sectors, 0, offsetof(struct ata_dev, err_ring) - offsetof(struct ata_dev, n_sectors));
}
int __wrap_queue_work(struct workqueue *wq, struct work *work)
{
	lm.rescans++;
	return 1;
}
}

namespace {

struct eh_port {
	spinlock_t lock;
	struct ata_port_ops ops = {};
	struct ata_port *ap = new ata_port();

	eh_port()
	{
		lm = link_model();
		spin_lock_init(&lock);
		ap->lock = &lock;
		ap->ops = &ops;
		ap->log_id = 1;
		ap->msg_classes = ATA_MSGCLASS_DEFAULT;
		ap->cable = ATA_CABLE_PATA80;
		ap->flags = ATA_PCAP_SLAVE_POSS; // a parallel channel: two devices
		init_completion(&ap->park_requests);
		struct ata_link *link = &ap->link;
		link->ap = ap;
		link->active_tag = ATA_POISONED_TAG;
		for (unsigned i = 0; i < 2; i++) {
			link->device[i].link = link;
			link->device[i].devno = i;
			link->device[i].class_ = ATA_CLASS_NONE;
		}
		fake_printk_clear();
		advance(1000000);
	}
	~eh_port() { delete ap; }
	struct ata_dev *dev(unsigned i) { return &ap->link.device[i]; }
	struct ata_eh_state *ehc() { return &ap->link.eh_state; }
	// A UDMA disk as configuration leaves it.
	struct ata_dev *udma_disk(unsigned i, unsigned udma)
	{
		struct ata_dev *d = dev(i);
		d->class_ = ATA_CLASS_ATA;
		d->pio_mask = 0x1f;
		d->mwdma_mask = 0x07;
		d->udma_mask = (1u << (udma + 1)) - 1;
		d->xfer_shift = ATA_XSHIFT_UDMA;
		d->xfer_mode = ATA_XFER_UDMA_0 + udma;
		d->pio_mode = ATA_XFER_PIO_0 + 4;
		return d;
	}
};

bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

unsigned timeouts(struct ata_dev *dev, int n)
{
	unsigned action = 0;
	for (int i = 0; i < n; i++) {
		advance(1000);
		action = ata_eh_slow_down(dev, ATA_EFLAG_IS_IO, ATA_EMASK_TIMEOUT);
	}
	return action;
}

// Four I/O timeouts in ten minutes step a DMA disk on a parallel cable
// down one DMA mode, four more to 40-wire modes; seven then give PIO. Each
// step forgets the errors before it.
TEST(ata_slow_down, pata_dma_disk_ladder)
{
	eh_port p;
	struct ata_dev *d = p.udma_disk(0, 5);

	EXPECT_EQ(timeouts(d, 3), 0u);
	EXPECT_EQ(d->udma_mask, 0x3fu);
	EXPECT_EQ(timeouts(d, 1), ATA_EHACT_RESET);
	EXPECT_EQ(d->slowdown_count, 1);
	EXPECT_LT(d->udma_mask, 0x3fu) << "one DMA step down";
	EXPECT_EQ(ata_err_history_newest(&d->err_ring), nullptr) << "history cleared";
	unsigned after_first = d->udma_mask;

	EXPECT_EQ(timeouts(d, 3), 0u);
	EXPECT_EQ(timeouts(d, 1), ATA_EHACT_RESET);
	EXPECT_EQ(d->slowdown_count, 2);
	EXPECT_LE(d->udma_mask, 0x07u) << "40-wire modes only";
	EXPECT_LE(d->udma_mask, after_first);
	EXPECT_NE(d->mwdma_mask | d->udma_mask, 0u);

	EXPECT_EQ(timeouts(d, 6), 0u);
	EXPECT_EQ(timeouts(d, 1), ATA_EHACT_RESET);
	EXPECT_EQ(d->mwdma_mask | d->udma_mask, 0u) << "PIO forced";
	EXPECT_EQ(d->slowdown_count, 0);
	// The SATA link was asked first every time.
	EXPECT_FALSE(lm.speed_down_calls.empty());
}

TEST(ata_slow_down, ncq_off_without_reset)
{
	eh_port p;
	struct ata_dev *d = p.udma_disk(0, 5);
	d->flags |= ATA_DEVF_NCQ;

	EXPECT_EQ(timeouts(d, 4), 0u);
	EXPECT_TRUE(d->flags & ATA_DEVF_NCQ_OFF);
	EXPECT_EQ(d->udma_mask, 0x3fu);
	EXPECT_TRUE(logged("ata1.00: NCQ disabled due to excessive errors"));
	fake_printk_clear();
	timeouts(d, 4);
	EXPECT_FALSE(logged("NCQ disabled")) << "said once";
}

TEST(ata_slow_down, categories)
{
	struct cat_case {
		unsigned eflags, err_mask;
		bool recorded;
	};
	static const cat_case cases[] = {
		{0, ATA_EMASK_DEV, false},			     // a device error outside I/O
		{ATA_EFLAG_IS_IO, ATA_EMASK_DEV | ATA_EMASK_MEDIA, false}, // a media error is the disk's
		{ATA_EFLAG_IS_IO, ATA_EMASK_DEV, true},
		{0, ATA_EMASK_ATA_BUS, true},
		{0, ATA_EMASK_TIMEOUT, true},
		{ATA_EFLAG_IS_IO, ATA_EMASK_HSM, true},
		{0, ATA_EMASK_HSM, false},
	};
	for (const auto &c : cases) {
		eh_port p;
		struct ata_dev *d = p.udma_disk(0, 5);
		ata_eh_slow_down(d, c.eflags, c.err_mask);
		EXPECT_EQ(ata_err_history_newest(&d->err_ring) != nullptr, c.recorded)
			<< std::hex << c.eflags << " " << c.err_mask;
	}
}

// Two timeouts while the mode is unproven give up on DMA at once, and keep
// the errors.
TEST(ata_slow_down, dubious_mode_falls_back)
{
	eh_port p;
	struct ata_dev *d = p.udma_disk(0, 5);
	d->slowdown_count = 2;
	advance(10);
	ata_eh_slow_down(d, ATA_EFLAG_IS_IO | ATA_EFLAG_DUBIOUS_XFER, ATA_EMASK_TIMEOUT);
	advance(10);
	EXPECT_EQ(ata_eh_slow_down(d, ATA_EFLAG_IS_IO | ATA_EFLAG_DUBIOUS_XFER, ATA_EMASK_TIMEOUT), ATA_EHACT_RESET);
	EXPECT_EQ(d->mwdma_mask | d->udma_mask, 0u);
	EXPECT_NE(ata_err_history_newest(&d->err_ring), nullptr);
}

// A soft reset that leaves an online link unclassified is retried with the
// deadlines 10, 10 and 35 s apart, the speed lowered before the last try,
// and the fourth answer accepted with a warning.
TEST(ata_link_reset, misclassified_ladder)
{
	eh_port p;
	static int resets;
	resets = 0;
	auto soft = [](struct ata_link *, unsigned int *classes, unsigned long) {
		resets++;
		return 0;
	};
	p.ehc()->i.action = ATA_EHACT_RESET;
	int rc = ata_eh_link_reset(&p.ap->link, 2, nullptr, soft, nullptr, nullptr);
	EXPECT_EQ(rc, 0);
	EXPECT_EQ(resets, 4);
	EXPECT_EQ(lm.sleeps, (std::vector<unsigned>{10000, 10000, 35000}));
	EXPECT_EQ(lm.speed_down_calls, std::vector<u32>{0});
	EXPECT_TRUE(logged("ata1: soft resetting link"));
	EXPECT_TRUE(logged("ata1: link online but 2 devices misclassified, retrying"));
	EXPECT_TRUE(logged("ata1: link online but 2 devices misclassified, device detection might fail"));
	EXPECT_EQ(p.ehc()->classes[0], (unsigned)ATA_CLASS_NONE);
	EXPECT_TRUE(p.ehc()->i.action & ATA_EHACT_REVALIDATE);
	EXPECT_FALSE(p.ap->pstate & (ATA_PSTATE_RESETTING | ATA_PSTATE_FROZEN));
}

TEST(ata_link_reset, resets_five_seconds_apart)
{
	eh_port p;
	auto soft = [](struct ata_link *, unsigned int *classes, unsigned long) {
		classes[0] = ATA_CLASS_ATA;
		classes[1] = ATA_CLASS_NONE;
		return 0;
	};
	ASSERT_EQ(ata_eh_link_reset(&p.ap->link, 0, nullptr, soft, nullptr, nullptr), 0);
	EXPECT_TRUE(lm.sleeps.empty());
	advance(1200);
	ASSERT_EQ(ata_eh_link_reset(&p.ap->link, 0, nullptr, soft, nullptr, nullptr), 0);
	EXPECT_EQ(lm.sleeps, std::vector<unsigned>{3800});
}

// A hard reset that needs a soft reset, on a driver without one, fails the
// attempt; all four fail and recovery gives up, disabling the devices.
TEST(ata_link_reset, follow_up_without_softreset_gives_up)
{
	eh_port p;
	p.udma_disk(0, 5);
	auto hard = [](struct ata_link *, unsigned int *, unsigned long) { return -EAGAIN; };
	p.ops.hardreset = hard;
	p.ehc()->i.action = ATA_EHACT_RESET;
	ata_do_eh(p.ap, nullptr, nullptr, hard, nullptr);
	EXPECT_TRUE(logged("follow-up softreset required but no softreset avaliable"));
	EXPECT_TRUE(logged("ata1: reset failed, giving up"));
	EXPECT_TRUE(logged("ata1.00: disabled"));
	EXPECT_EQ(p.dev(0)->class_, (unsigned)ATA_CLASS_ATA_UNSUP);
	EXPECT_EQ(lm.returned, 1u);
}

// The built-in SATA hard reset needs SControl: without it the soft reset
// serves.
TEST(ata_link_reset, std_handler_drops_sata_hardreset_without_scr)
{
	for (int valid = 0; valid < 2; valid++) {
		eh_port p;
		lm.scr_valid = valid;
		p.ops.hardreset = sata_sff_hardreset;
		p.ops.softreset = [](struct ata_link *, unsigned int *classes, unsigned long) {
			classes[0] = ATA_CLASS_ATA;
			classes[1] = ATA_CLASS_NONE;
			return 0;
		};
		p.udma_disk(0, 5);
		p.ehc()->i.action = ATA_EHACT_RESET;
		ata_std_error_handler(p.ap);
		EXPECT_EQ(lm.hardresets, valid ? 1u : 0u);
		EXPECT_TRUE(logged(valid ? "ata1: hard resetting link" : "ata1: soft resetting link")) << fake_printk_log;
		EXPECT_EQ(lm.returned, 1u);
	}
}

TEST(ata_link_reset, prereset_outcomes)
{
	struct pre_case {
		int rc;
		int want;
		const char *msg;
	};
	static const pre_case cases[] = {
		{-ENOENT, 0, "ata1: port disabled. ignoring."},
		{-EIO, -EIO, "ata1: prereset failed (errno=-5)"},
	};
	for (const auto &c : cases) {
		eh_port p;
		static int pre_rc;
		pre_rc = c.rc;
		auto pre = [](struct ata_link *, unsigned long) { return pre_rc; };
		auto soft = [](struct ata_link *, unsigned int *, unsigned long) { return -EIO; };
		EXPECT_EQ(ata_eh_link_reset(&p.ap->link, 0, pre, soft, nullptr, nullptr), c.want);
		EXPECT_TRUE(logged(c.msg)) << fake_printk_log;
		EXPECT_FALSE(p.ap->pstate & ATA_PSTATE_RESETTING);
	}
}

// Recovery after a reset: a new ATAPI drive is identified, its mode set,
// and its UNIT ATTENTION cleared; one that keeps it is let go after five
// rounds.
TEST(ata_recover, atapi_unit_attention)
{
	for (int persists = 0; persists < 2; persists++) {
		eh_port p;
		static bool keep;
		keep = persists;
		auto soft = [](struct ata_link *, unsigned int *classes, unsigned long) {
			classes[0] = ATA_CLASS_ATAPI;
			classes[1] = ATA_CLASS_NONE;
			return 0;
		};
		p.dev(0)->class_ = ATA_CLASS_UNKNOWN;
		p.ehc()->i.action = ATA_EHACT_RESET;
		static int turs;
		turs = 0;
		lm.cmd = [](struct ata_dev *, struct ata_taskfile *tf) -> unsigned {
			if (tf->command != ATA_CMD_PACKET)
				return 0;
			if (!keep && turs++ > 0)
				return 0;
			tf->feature = 0x60; // UNIT ATTENTION
			return ATA_EMASK_DEV;
		};
		struct ata_link *failed = nullptr;
		EXPECT_EQ(ata_eh_recover_port(p.ap, nullptr, soft, nullptr, nullptr, &failed), 0);
		EXPECT_EQ(p.dev(0)->class_, (unsigned)ATA_CLASS_ATAPI);
		EXPECT_EQ(lm.sense_requests, keep ? 5u : 1u);
		EXPECT_EQ(logged("ata1.00: UNIT ATTENTION persists after 5 tries"), keep);
		EXPECT_FALSE(p.ehc()->i.flags & ATA_EHIF_SETMODE);
	}
}

TEST(ata_recover, vanished_device_is_none)
{
	eh_port p;
	auto soft = [](struct ata_link *, unsigned int *classes, unsigned long) {
		classes[0] = ATA_CLASS_ATA;
		classes[1] = ATA_CLASS_NONE;
		return 0;
	};
	p.dev(0)->class_ = ATA_CLASS_UNKNOWN;
	p.ehc()->i.action = ATA_EHACT_RESET;
	lm.read_id = [](struct ata_dev *, unsigned *) { return -ENOENT; };
	EXPECT_EQ(ata_eh_recover_port(p.ap, nullptr, soft, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(p.dev(0)->class_, (unsigned)ATA_CLASS_NONE);
	EXPECT_FALSE(logged("giving up"));
}

// A disk that cannot be revalidated loses a try each round: at the last
// one the link and PIO mode go down, then it is disabled.
TEST(ata_recover, revalidation_failures_disable)
{
	eh_port p;
	p.udma_disk(0, 5);
	auto soft = [](struct ata_link *, unsigned int *classes, unsigned long) {
		classes[0] = ATA_CLASS_ATA;
		classes[1] = ATA_CLASS_NONE;
		return 0;
	};
	static int rechecks;
	rechecks = 0;
	lm.recheck = [](struct ata_dev *) {
		rechecks++;
		return -EIO;
	};
	p.ehc()->i.action = ATA_EHACT_REVALIDATE;
	EXPECT_EQ(ata_eh_recover_port(p.ap, nullptr, soft, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(rechecks, 3);
	EXPECT_EQ(lm.speed_down_calls, std::vector<u32>{0});
	EXPECT_EQ(p.dev(0)->class_, (unsigned)ATA_CLASS_ATA_UNSUP);
	EXPECT_TRUE(logged("ata1.00: disabled"));
}

// Heads unload once, stay unloaded until the requested time, then CHECK
// POWER MODE brings them back; a device that does not confirm the unload
// is not counted as parked.
TEST(ata_recover, park_and_unpark)
{
	for (int confirms = 0; confirms < 2; confirms++) {
		eh_port p;
		struct ata_dev *d = p.udma_disk(0, 5);
		static bool ok;
		ok = confirms;
		lm.cmd = [](struct ata_dev *, struct ata_taskfile *tf) -> unsigned {
			if (tf->command == ATA_CMD_IDLEIMMEDIATE) {
				EXPECT_EQ(tf->feature, 0x44);
				EXPECT_EQ(tf->lba_low, 0x4c);
				EXPECT_EQ(tf->lba_mid, 0x4e);
				EXPECT_EQ(tf->lba_high, 0x55);
				tf->lba_low = ok ? 0xc4 : 0;
			}
			return 0;
		};
		d->park_until = jiffies + 5000;
		p.ap->link.eh_request.dev_action[0] = ATA_EHACT_PARK;
		u32 start = jiffies;
		EXPECT_EQ(ata_eh_recover_port(p.ap, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
		if (ok) {
			EXPECT_EQ(lm.cmds, (std::vector<u8>{ATA_CMD_IDLEIMMEDIATE, ATA_CMD_CHK_POWER}));
			EXPECT_GE(jiffies - start, 5000u);
		} else {
			EXPECT_EQ(lm.cmds, std::vector<u8>{ATA_CMD_IDLEIMMEDIATE});
			EXPECT_TRUE(logged("ata1.00: head unload failed!"));
		}
		EXPECT_EQ(p.ehc()->unloaded_mask, 0u);
		EXPECT_FALSE(p.ap->link.eh_request.dev_action[0] & ATA_EHACT_PARK);
	}
}

// Probing a device that keeps failing: the third probe within a minute
// forces the lowest link speed.
TEST(ata_recover, probe_trials_lower_speed)
{
	eh_port p;
	struct ata_dev *d = p.dev(0);
	d->class_ = ATA_CLASS_UNKNOWN;
	for (int i = 0; i < 3; i++) {
		p.ehc()->i.probe_mask = 1;
		p.ehc()->did_probe_mask = 0;
		advance(1000);
		EXPECT_EQ(ata_eh_probe_schedule(d), 1);
		EXPECT_EQ(ata_eh_probe_schedule(d), 0) << "once per run";
		EXPECT_TRUE(p.ehc()->i.action & ATA_EHACT_RESET);
	}
	EXPECT_EQ(lm.speed_down_calls, std::vector<u32>{1});
}

TEST(ata_recover, modes_apply_marks_changed_mode_dubious)
{
	eh_port p;
	struct ata_dev *d = p.udma_disk(0, 5);
	d->flags |= ATA_DEVF_DUBIOUS_XFER;
	ata_err_history_add(&d->err_ring, ATA_EFLAG_DUBIOUS_XFER, ATA_EMASK_TIMEOUT);
	p.ehc()->saved_xfer_mode[0] = d->xfer_mode;
	struct ata_dev *failed = nullptr;
	EXPECT_EQ(ata_eh_modes_apply(&p.ap->link, &failed), 0);
	EXPECT_TRUE(ata_err_history_newest(&d->err_ring)->eflags & ATA_EFLAG_DUBIOUS_XFER) << "still unproven";

	d->flags &= ~ATA_DEVF_DUBIOUS_XFER;
	EXPECT_EQ(ata_eh_modes_apply(&p.ap->link, &failed), 0);
	EXPECT_FALSE(ata_err_history_newest(&d->err_ring)->eflags & ATA_EFLAG_DUBIOUS_XFER);
	EXPECT_FALSE(d->flags & ATA_DEVF_DUBIOUS_XFER);
	p.ehc()->saved_xfer_mode[0] = ATA_XFER_UDMA_0;
	EXPECT_EQ(ata_eh_modes_apply(&p.ap->link, &failed), 0);
	EXPECT_TRUE(d->flags & ATA_DEVF_DUBIOUS_XFER);
}

} // namespace
