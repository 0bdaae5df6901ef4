// Bus scanning over the scripted target: sequential and REPORT LUNS walks,
// sparse LUNs, quirk flags from the device-info list, asynchronous host
// scans, and devices that answer badly.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include "fake_printk.h"
#include "fake_workqueue.h"
#include "scan_fixture.h"
#include "scsi_sim.h"
#include "scan_threads.h"
#include "fake_sched.h"
#include <orvane/blkdev.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_devinfo.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include "../../drivers/scsi/scsi_priv.h"
#include "../../drivers/scsi/scsi_scan_internal.h"

namespace {

constexpr u8 OP_INQUIRY = 0x12;
constexpr u8 OP_REPORT_LUNS = 0xa0;

struct ScanTest : ::testing::Test {
	struct scsi_sim *sim = nullptr;
	struct scsi_host *shost = nullptr;

	void SetUp() override
	{
		scsi_scan_env::up();
		fake_printk_clear();
		// A sleeper waits for what another context would do meanwhile: the
		// block completion softirq, queued work, a queued scan thread.
		fake_schedule_hook = [] {
			blk_completion_softirq(nullptr);
			if (!fake_workqueue_run())
				scan_threads_run_one();
		};
	}
	void TearDown() override
	{
		if (sim)
			scsi_sim_destroy(sim);
		fake_workqueue_run();
		memcpy(scsi_scan_type, "sync", 5);
		scsi_logging_level = 0;
		fake_schedule_hook = nullptr;
	}
	struct scsi_sim_lu *lu(unsigned id, unsigned lun)
	{
		struct scsi_sim_lu *u = scsi_sim_lu_add(sim, 0, id, lun, 512, 64);
		EXPECT_NE(u, nullptr);
		return u;
	}
	void start()
	{
		shost = scsi_sim_host_add(sim, nullptr);
		ASSERT_NE(shost, nullptr);
	}
	struct scsi_device *dev(unsigned id, unsigned lun)
	{
		struct scsi_device *d = scsi_device_lookup(shost, 0, id, lun);
		if (d)
			scsi_device_put(d);
		return d;
	}
	std::vector<unsigned> luns(unsigned id)
	{
		std::vector<unsigned> v;
		for (unsigned l = 0; l < 16; l++)
			if (dev(id, l))
				v.push_back(l);
		return v;
	}
	bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
};

void set_names(struct scsi_sim_lu *u, const char *vendor, const char *model)
{
	memset(u->inquiry + 8, ' ', 24);
	memcpy(u->inquiry + 8, vendor, strlen(vendor));
	memcpy(u->inquiry + 16, model, strlen(model));
}

// An older device: SCSI-2 (version 2), so no REPORT LUNS by default.
void make_scsi2(struct scsi_sim_lu *u) { u->inquiry[2] = 2; }

using luns_t = std::vector<unsigned>;

} // namespace

TEST_F(ScanTest, sequential_scan_stops_at_the_first_absent_lun)
{
	sim = scsi_sim_create(1, 8);
	for (unsigned l : {0u, 1u, 2u, 4u})
		make_scsi2(lu(0, l));
	start();
	scsi_scan_host(shost);
	EXPECT_EQ(luns(0), (luns_t{0, 1, 2}));
	EXPECT_EQ(scsi_sim_count(sim, OP_REPORT_LUNS), 0u);
	EXPECT_EQ(scsi_sim_count(sim, OP_INQUIRY), 4u); // LUNs 0-3, one pass each
	struct scsi_device *d = dev(0, 0);
	EXPECT_EQ(d->scsi_level, 3);
	EXPECT_EQ(d->state, SDS_RUNNING);
	EXPECT_TRUE(d->visible);
	EXPECT_EQ(std::string(d->vendor, 8), "ORVANE  ");
}

TEST_F(ScanTest, sparse_luns_from_a_run_time_entry_scan_past_holes)
{
	const char entry[] = "SPARSEV:SPARSEMODEL:0x40";
	ASSERT_EQ(scsi_scan_env::device_info_write(entry, strlen(entry)), (ssize_t)strlen(entry));
	sim = scsi_sim_create(1, 8);
	for (unsigned l : {0u, 1u, 4u, 7u}) {
		struct scsi_sim_lu *u = lu(0, l);
		make_scsi2(u);
		set_names(u, "SPARSEV", "SPARSEMODEL");
	}
	start();
	scsi_scan_host(shost);
	EXPECT_EQ(luns(0), (luns_t{0, 1, 4, 7}));
	EXPECT_EQ(scsi_sim_count(sim, OP_INQUIRY), 8u); // every LUN below the host's limit
}

TEST_F(ScanTest, report_luns_scan_probes_only_listed_luns)
{
	sim = scsi_sim_create(2, 8);
	for (unsigned l : {0u, 3u, 5u})
		lu(0, l);
	start();
	scsi_scan_host(shost);
	EXPECT_EQ(luns(0), (luns_t{0, 3, 5}));
	EXPECT_EQ(luns(1), luns_t{});
	// Target 1 has no unit and does not answer: one INQUIRY, nothing more.
	EXPECT_EQ(scsi_sim_count(sim, OP_REPORT_LUNS), 1u);
	EXPECT_EQ(scsi_sim_count(sim, OP_INQUIRY), 4u);
}

TEST_F(ScanTest, lun0_with_qualifier_3_still_reports_its_luns)
{
	sim = scsi_sim_create(1, 8);
	lu(0, 0)->inquiry[0] = 0x60; // LUN 0 answers, but with qualifier 3
	lu(0, 2);
	start();
	scsi_logging_level = 3u << SCSI_LOG_SCAN_SHIFT;
	scsi_scan_host(shost);
	EXPECT_EQ(luns(0), (luns_t{2}));
	EXPECT_EQ(dev(0, 0), nullptr); // the LUN 0 made for the command is gone again
	EXPECT_TRUE(logged("scsi scan: peripheral qualifier of 3, device not added")) << fake_printk_log;
	EXPECT_TRUE(logged("scsi scan: consider passing scsi_mod.dev_flags=ORVANE:SIMDISK:0x240 or 0x1000240")) << fake_printk_log;
}

TEST_F(ScanTest, bad_report_luns_lists_skip_entries_with_a_message)
{
	sim = scsi_sim_create(1, 8);
	struct scsi_sim_lu *u0 = lu(0, 0);
	lu(0, 3);
	// LUN 3 twice, a LUN beyond the host, and a header that claims far more
	// than was sent (and than the buffer holds).
	const u64 list[] = {0, 3, 3, 9};
	scsi_sim_lu_set_report(u0, list, 4, 0x10000);
	start();
	scsi_scan_host(shost);
	EXPECT_EQ(luns(0), (luns_t{0, 3}));
	EXPECT_EQ(scsi_sim_count(sim, OP_INQUIRY), 2u); // LUN 3 once
	EXPECT_TRUE(logged("scsi: On host")) << fake_printk_log;
	EXPECT_TRUE(logged("only 511 (max_scsi_report_luns) of 8192 luns reported")) << fake_printk_log;
	EXPECT_TRUE(logged("REPORT LUNS sent 4 of 511 entries")) << fake_printk_log;
	EXPECT_TRUE(logged("lun3 reported twice, skipped")) << fake_printk_log;
	EXPECT_TRUE(logged("lun9 has a LUN larger than allowed by the host adapter")) << fake_printk_log;
}

TEST_F(ScanTest, empty_report_luns_list_probes_nothing_more)
{
	sim = scsi_sim_create(1, 8);
	struct scsi_sim_lu *u0 = lu(0, 0);
	lu(0, 1);
	scsi_sim_lu_set_report(u0, nullptr, 0, 0);
	start();
	scsi_scan_host(shost);
	EXPECT_EQ(scsi_sim_count(sim, OP_INQUIRY), 1u);
	EXPECT_EQ(luns(0), (luns_t{0})); // LUN 0 answered INQUIRY itself
}

TEST_F(ScanTest, short_and_empty_inquiry_answers)
{
	sim = scsi_sim_create(3, 1);
	struct scsi_sim_lu *five = lu(0, 0);
	struct scsi_sim_lu *none = lu(1, 0);
	struct scsi_sim_lu *huge = lu(2, 0);
	u8 data[96];
	memcpy(data, five->inquiry, sizeof(data));
	scsi_sim_lu_set_inquiry(five, data, 5);
	scsi_sim_lu_set_inquiry(none, data, 0);
	huge->inquiry[4] = 255; // additional length past what one byte of length can ask for
	start();
	scsi_scan_host(shost);

	struct scsi_device *d = dev(0, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->inquiry_length, 36);
	EXPECT_EQ(std::string(d->vendor, 8), "        "); // what was never sent is blank
	EXPECT_TRUE(logged("scsi scan: INQUIRY result too short (5), using 36")) << fake_printk_log;

	d = dev(1, 0);
	ASSERT_NE(d, nullptr); // nothing three times is still an answer
	EXPECT_EQ(std::string(d->model, 16), "                ");
	EXPECT_EQ(d->inquiry_length, 36);

	d = dev(2, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->inquiry_length, 36);
	EXPECT_EQ(std::string(d->vendor, 8), "ORVANE  ");
}

TEST_F(ScanTest, bad_qualifiers_and_residues_add_no_device)
{
	const char pq3[] = "PQ3KEEP:ADDME:0x1000000";
	ASSERT_EQ(scsi_scan_env::device_info_write(pq3, strlen(pq3)), (ssize_t)strlen(pq3));
	sim = scsi_sim_create(4, 1);
	lu(0, 0)->inquiry[0] = 0x3f; // qualifier 1, no device type
	lu(1, 0)->inquiry[0] = 0x60; // qualifier 3 from a present unit
	struct scsi_sim_lu *kept = lu(2, 0);
	kept->inquiry[0] = 0x60;
	set_names(kept, "PQ3KEEP", "ADDME");
	struct scsi_sim_lu *liar = lu(3, 0);
	struct scsi_sim_fault f = {};
	f.opcode = OP_INQUIRY;
	f.kind = SCSI_SIM_RESIDUE;
	f.residual = 1000; // more than the transfer
	ASSERT_EQ(scsi_sim_inject(liar, &f), 0);
	start();
	scsi_scan_host(shost);
	EXPECT_EQ(dev(0, 0), nullptr);
	EXPECT_EQ(dev(1, 0), nullptr);
	ASSERT_NE(dev(2, 0), nullptr);
	EXPECT_EQ(dev(2, 0)->periph_qual, 3);
	EXPECT_EQ(dev(3, 0), nullptr); // the residue larger than the transfer fails the probe
}

TEST_F(ScanTest, quirk_flags_shape_the_device)
{
	const char entries[] = "QUIRKV:CDLIKE:0x80100,QUIRKV:NOTAGS:0x801030,QUIRKV:LONGINQ:0x800";
	ASSERT_EQ(scsi_scan_env::device_info_write(entries, strlen(entries)), (ssize_t)strlen(entries));
	sim = scsi_sim_create(5, 2);
	struct scsi_sim_lu *zip = lu(0, 0); // built-in: LUN 0 only, no tags
	set_names(zip, "IOMEGA", "ZIP 100");
	set_names(lu(0, 1), "IOMEGA", "ZIP 100");
	set_names(lu(1, 0), "QUIRKV", "CDLIKE");
	set_names(lu(2, 0), "QUIRKV", "NOTAGS");
	set_names(lu(3, 0), "QUIRKV", "LONGINQ");
	lu(4, 0); // no entry
	start();
	scsi_scan_host(shost);

	EXPECT_EQ(luns(0), (luns_t{0}));
	EXPECT_FALSE(dev(0, 0)->tcq_supported);

	struct scsi_device *cd = dev(1, 0);
	ASSERT_NE(cd, nullptr);
	EXPECT_EQ(cd->type, TYPE_ROM);
	EXPECT_TRUE(cd->removable);
	EXPECT_FALSE(cd->lockable);
	EXPECT_FALSE(cd->writable);

	struct scsi_device *nt = dev(2, 0);
	ASSERT_NE(nt, nullptr);
	EXPECT_FALSE(nt->tcq_supported);
	EXPECT_TRUE(nt->target->one_lun_at_a_time);
	EXPECT_TRUE(nt->no_spinup_on_add);
	EXPECT_EQ(queue_max_sectors(nt->queue), 512u);

	struct scsi_device *plain = dev(4, 0);
	ASSERT_NE(plain, nullptr);
	EXPECT_TRUE(plain->tcq_supported);
	EXPECT_TRUE(plain->writable);
	EXPECT_TRUE(plain->rw10);
	EXPECT_FALSE(plain->bad_handshake);
	EXPECT_EQ(plain->scsi_level, 6);

	// The long INQUIRY entry asks again with 58 bytes.
	struct scsi_device *li = dev(3, 0);
	ASSERT_NE(li, nullptr);
	EXPECT_EQ(li->inquiry_length, 36); // the unit sends only 36
}

TEST_F(ScanTest, selected_scan_checks_its_bounds)
{
	sim = scsi_sim_create(2, 4);
	lu(0, 0);
	lu(1, 2);
	start();
	struct {
		unsigned channel, id, lun;
		int err;
	} cases[] = {
		{1, 0, 0, -EINVAL},               // beyond channel_limit 0
		{0, 2, 0, -EINVAL},               // id not below target_id_limit
		{0, 0, 5, -EINVAL},               // beyond lun_limit
		{0, 1, 2, 0},
		{SCAN_WILD_CARD, 0, SCAN_WILD_CARD, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(scsi_scan_host_selected(shost, c.channel, c.id, c.lun, 0), c.err)
			<< c.channel << ":" << c.id << ":" << c.lun;
	EXPECT_NE(dev(0, 0), nullptr);
	EXPECT_NE(dev(1, 2), nullptr);
	// One LUN by hand, and one that is not there.
	EXPECT_EQ(scsi_add_device(shost, 0, 1, 2), 0);
	EXPECT_EQ(scsi_add_device(shost, 0, 1, 3), -ENODEV);
}

TEST_F(ScanTest, reverse_order_scans_the_highest_id_first)
{
	sim = scsi_sim_create(3, 1);
	for (unsigned id : {0u, 1u, 2u})
		lu(id, 0);
	start();
	shost->reverse_scan_order = 1;
	scsi_scan_host(shost);
	std::string log = fake_printk_log;
	std::string h = std::to_string(shost->host_number);
	size_t first = log.find(h + ":0:2:0: Direct-Access");
	size_t last = log.find(h + ":0:0:0: Direct-Access");
	ASSERT_NE(first, std::string::npos) << log;
	ASSERT_NE(last, std::string::npos) << log;
	EXPECT_LT(first, last);
}

TEST_F(ScanTest, mode_none_scans_nothing)
{
	sim = scsi_sim_create(1, 1);
	lu(0, 0);
	start();
	memcpy(scsi_scan_type, "none", 5);
	scsi_scan_host(shost);
	EXPECT_EQ(scsi_sim_count(sim, OP_INQUIRY), 0u);
	struct scsi_device *d = __scsi_add_device(shost, 0, 0, 0, nullptr);
	EXPECT_EQ(PTR_ERR(d), -ENODEV);
	EXPECT_EQ(dev(0, 0), nullptr);
}

TEST_F(ScanTest, host_device_sits_at_the_host_id)
{
	sim = scsi_sim_create(1, 1);
	start();
	struct scsi_device *hd = scsi_get_host_dev(shost);
	ASSERT_NE(hd, nullptr);
	EXPECT_EQ(hd->id, (unsigned)shost->own_id);
	EXPECT_EQ(hd->lun, 0u);
	EXPECT_FALSE(hd->bad_handshake);
	scsi_free_host_dev(hd);
}

namespace {

struct async_order {
	std::vector<std::string> names;
};

int note_device(struct device *d, void *data)
{
	if (scsi_is_sdev_device(d))
		((async_order *)data)->names.push_back(dev_name(d));
	return 0;
}

} // namespace

TEST_F(ScanTest, async_hosts_register_in_the_order_their_scans_began)
{
	struct scsi_sim *other = scsi_sim_create(1, 1);
	sim = scsi_sim_create(1, 1);
	lu(0, 0);
	ASSERT_NE(scsi_sim_lu_add(other, 0, 0, 0, 512, 64), nullptr);
	start();
	struct scsi_host *second = scsi_sim_host_add(other, nullptr);
	ASSERT_NE(second, nullptr);

	memcpy(scsi_scan_type, "async", 6);
	scan_thread_names.clear();
	scsi_scan_host(shost);
	scsi_scan_host(second);
	std::vector<std::string> want = {"scsi_scan_" + std::to_string(shost->host_number),
					 "scsi_scan_" + std::to_string(second->host_number)};
	ASSERT_EQ(scan_thread_names, want);
	ASSERT_EQ(scan_threads_queued.size(), 2u);
	EXPECT_TRUE(shost->async_scan_running);
	EXPECT_TRUE(second->async_scan_running);
	EXPECT_EQ(dev(0, 0), nullptr);

	// The second host's thread runs first; the first host's runs only
	// when the second sleeps.
	scan_thread later = scan_threads_queued.back();
	scan_threads_queued.pop_back();
	later.fn(later.data);
	EXPECT_TRUE(scan_threads_queued.empty());

	async_order seen;
	bus_for_each_dev(&scsi_bus_type, nullptr, &seen, note_device);
	std::string d1 = std::to_string(shost->host_number) + ":0:0:0";
	std::string d2 = std::to_string(second->host_number) + ":0:0:0";
	size_t i1 = std::find(seen.names.begin(), seen.names.end(), d1) - seen.names.begin();
	size_t i2 = std::find(seen.names.begin(), seen.names.end(), d2) - seen.names.begin();
	ASSERT_LT(i1, seen.names.size());
	ASSERT_LT(i2, seen.names.size());
	EXPECT_LT(i1, i2);
	EXPECT_FALSE(shost->async_scan_running);
	EXPECT_FALSE(second->async_scan_running);
	scsi_sim_destroy(other);
}

TEST_F(ScanTest, late_wait_and_a_scan_without_its_thread)
{
	sim = scsi_sim_create(1, 1);
	lu(0, 0);
	start();
	memcpy(scsi_scan_type, "async", 6);
	scsi_scan_host(shost);
	EXPECT_EQ(dev(0, 0), nullptr); // not probed yet
	EXPECT_EQ(scsi_complete_async_scans(), 0);
	EXPECT_TRUE(logged("scsi: waiting for bus probes to complete ...")) << fake_printk_log;
	ASSERT_NE(dev(0, 0), nullptr);
	EXPECT_TRUE(dev(0, 0)->visible);
	// Nothing pending: the wait returns at once, silently.
	fake_printk_clear();
	EXPECT_EQ(scsi_complete_async_scans(), 0);
	EXPECT_FALSE(logged("waiting for bus probes"));

	// No thread: the caller runs the scan and its finish.
	scsi_remove_device(dev(0, 0));
	fake_workqueue_run();
	ASSERT_EQ(dev(0, 0), nullptr);
	scan_thread_fail = 1;
	scsi_scan_host(shost);
	EXPECT_TRUE(scan_threads_queued.empty());
	ASSERT_NE(dev(0, 0), nullptr);
	EXPECT_TRUE(dev(0, 0)->visible);
	EXPECT_FALSE(shost->async_scan_running);
}

TEST_F(ScanTest, second_async_preparation_is_refused_and_scans_now)
{
	sim = scsi_sim_create(1, 1);
	lu(0, 0);
	start();
	memcpy(scsi_scan_type, "async", 6);
	shost->async_scan_running = 1; // a scan of this host is already under way
	unsigned dumps = fake_dump_stack_count;
	scsi_scan_host(shost);
	std::string want = "scsi_prep_async_scan called twice for host " + std::to_string(shost->host_number);
	EXPECT_TRUE(logged(want.c_str())) << fake_printk_log;
	EXPECT_EQ(fake_dump_stack_count, dumps + 1);
	// Probed, but left for the running scan's finish to register.
	ASSERT_NE(dev(0, 0), nullptr);
	EXPECT_FALSE(dev(0, 0)->visible);
	shost->async_scan_running = 0;
}

namespace {

// A host driver over the sim's that notes every command by address and can
// answer REPORT LUNS with raw bytes of the test's choosing.
struct seen_cmd {
	unsigned id, lun;
	u8 op, len4;
};
std::vector<seen_cmd> seen_cmds;
std::vector<u8> raw_report;
int (*sim_queue)(struct scsi_cmd *, void (*)(struct scsi_cmd *));

int wrapped_queue(struct scsi_cmd *cmd, void (*done)(struct scsi_cmd *))
{
	seen_cmds.push_back({cmd->device->id, cmd->device->lun, cmd->cdb[0], cmd->cdb[4]});
	if (cmd->cdb[0] == OP_REPORT_LUNS && !raw_report.empty()) {
		size_t n = sg_copy_from_buffer(cmd->data.sg_table.sgl, cmd->data.sg_table.nents, raw_report.data(),
					       raw_report.size());
		scsi_set_resid(cmd, (int)(scsi_bufflen(cmd) - n));
		cmd->result = 0;
		done(cmd);
		return 0;
	}
	return sim_queue(cmd, done);
}

// The sim finds itself by its template, so the template's entry is swapped
// for the test's span.
struct wrap_guard {
	wrap_guard()
	{
		sim_queue = scsi_sim_template.queuecommand;
		scsi_sim_template.queuecommand = wrapped_queue;
		seen_cmds.clear();
		raw_report.clear();
	}
	~wrap_guard() { scsi_sim_template.queuecommand = sim_queue; }
};

} // namespace

TEST_F(ScanTest, report_luns_entry_beyond_four_bytes_is_skipped)
{
	sim = scsi_sim_create(1, 8);
	lu(0, 0);
	lu(0, 2);
	start();
	wrap_guard wrapped;
	// Header of three entries: LUN 0, one with bytes 4-7 set, LUN 2.
	raw_report = {0, 0, 0, 24, 0, 0, 0, 0,  // header
		      0, 0, 0, 0, 0, 0, 0, 0,   // LUN 0
		      0, 1, 0, 0, 0, 0, 0, 1,   // bytes 4-7 in use
		      0, 2, 0, 0, 0, 0, 0, 0};  // LUN 2
	scsi_scan_host(shost);
	EXPECT_EQ(luns(0), (luns_t{0, 2}));
	EXPECT_TRUE(logged("lun 0x0001000000000001 has a LUN larger than currently supported.")) << fake_printk_log;
	unsigned inquiries = 0;
	for (const auto &c : seen_cmds)
		inquiries += c.op == OP_INQUIRY;
	EXPECT_EQ(inquiries, 2u);
}

TEST_F(ScanTest, inquiry_58_flag_asks_a_second_pass)
{
	const char entry[] = "LONGV:LONGM:0x800";
	ASSERT_EQ(scsi_scan_env::device_info_write(entry, strlen(entry)), (ssize_t)strlen(entry));
	sim = scsi_sim_create(2, 1);
	set_names(lu(0, 0), "LONGV", "LONGM");
	lu(1, 0);
	start();
	wrap_guard wrapped;
	scsi_scan_host(shost);
	std::vector<unsigned> lens[2];
	for (const auto &c : seen_cmds)
		if (c.op == OP_INQUIRY)
			lens[c.id].push_back(c.len4);
	EXPECT_EQ(lens[0], (std::vector<unsigned>{36, 58}));
	EXPECT_EQ(lens[1], (std::vector<unsigned>{36}));
	ASSERT_NE(dev(0, 0), nullptr);
	EXPECT_EQ(dev(0, 0)->inquiry_length, 36); // the unit still sends only 36
}
