// Hosts: allocation as a managed resource, templates, start and its undo,
// registration with port numbering and announcements, the boot probe with
// and without an error handler, activation with an interrupt, detach and
// the configuration-bit test.
#include "host_env.h"
#include <orvane/pci.h>
#include <orvane/slab.h>

// Set to a count to make a slab allocation fail, and to -1 to switch that off.
extern "C" int fake_slab_fail_after;

namespace {

using hostt::env;
using hostt::log;

// Gives the ops an error handler to name. The body can be empty because scheduling and waiting are
// wrapped and only recorded.
void eh_run_noop(struct ata_port *) {}
// The device is a member of the fixture or a local of the test, so dropping its last reference
// must free nothing.
void release_noop(struct device *) {}

// Ties one env to one device. Hosts are managed resources of dev, so a test need not free them,
// and e is still alive while the destructor body releases them and the stop callbacks record into
// it.
struct HostTest : ::testing::Test {
	env e;
	struct device dev {};
	HostTest()
	{
		device_initialize(&dev);
		dev.release = release_noop;
		// Host messages carry this name as their prefix, and the log checks below spell it out.
		dev_set_name(&dev, "0000:00:1f.1");
	}
	~HostTest() override
	{
		// Runs before the reference is dropped, as the resources hang on the device. After a test
		// that has already released them it finds nothing more to do.
		devres_release_on_detach(&dev);
		put_device(&dev);
	}
};

TEST_F(HostTest, AllocationBuildsPortsAndLinks)
{
	struct ata_host *host = ata_host_alloc(&dev, 2);
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(dev_get_drvdata(&dev), host);
	EXPECT_EQ(host->n_ports, 2u);
	// The port table has one slot past the last port, and it stays null.
	EXPECT_EQ(host->ports[2], nullptr);
	for (unsigned int i = 0; i < 2; i++) {
		struct ata_port *ap = host->ports[i];
		ASSERT_NE(ap, nullptr);
		EXPECT_EQ(ap->port_no, i);
		EXPECT_EQ(ap->pstate, ATA_PSTATE_INITIALIZING);
		EXPECT_EQ(ap->flags, ATA_PCAP_DISABLED);
		EXPECT_EQ(ap->lock, &host->lock);
		// A port has no log number until its host is registered; ~0u marks that.
		EXPECT_EQ(ap->log_id, ~0u);
		EXPECT_EQ(ap->ctl, 0x08);
		EXPECT_EQ(ap->ctl_shadow, 0xFF);
		EXPECT_EQ(ap->msg_classes, 0x89u);
		EXPECT_EQ(ap->dev, &dev);
		EXPECT_EQ(ap->cable, (unsigned int)ATA_CABLE_NONE);
		EXPECT_EQ(ap->drain_timer.data, (unsigned long)ap);
		EXPECT_EQ(ap->link.ap, ap);
		EXPECT_EQ(ap->link.active_tag, ATA_POISONED_TAG);
		// All bits set means no speed limit is known yet, and likewise no mode is ruled out in the
		// masks below.
		EXPECT_EQ(ap->link.hw_speed_limit, ~0u);
		EXPECT_EQ(ap->link.speed_limit, ~0u);
		for (unsigned int d = 0; d < 2; d++) {
			EXPECT_EQ(ap->link.device[d].devno, d);
			EXPECT_EQ(ap->link.device[d].link, &ap->link);
			EXPECT_EQ(ap->link.device[d].udma_mask, ~0u);
		}
	}
	// A host without ports is refused.
	EXPECT_EQ(ata_host_alloc(&dev, 0), nullptr);
	devres_release_on_detach(&dev);
	EXPECT_EQ(dev_get_drvdata(&dev), nullptr);
}

TEST_F(HostTest, AnAllocationFailureLeavesNothingBehind)
{
	int n;
	struct ata_host *host = nullptr;
	// Moves the failure point one allocation further on each pass until the host comes out whole.
	// The increment also follows the successful pass: success at n = 4 leaves n at 5.
	for (n = 0; n < 20 && !host; n++) {
		fake_slab_fail_after = n;
		host = ata_host_alloc(&dev, 3);
		// Switched off before the checks, so that they and the release run with a working
		// allocator.
		fake_slab_fail_after = -1;
		if (!host) {
			// A result of 0 says that no managed record was left on the device by the failed
			// attempt.
			EXPECT_EQ(devres_release_on_detach(&dev), 0) << n;
			EXPECT_EQ(dev_get_drvdata(&dev), nullptr);
		}
	}
	ASSERT_NE(host, nullptr);
	// The record and the three ports each needed an allocation.
	EXPECT_GE(n, 4);
}

TEST_F(HostTest, ResetRecordKeepsRequestBits)
{
	struct ata_host *host = ata_host_alloc(&dev, 1);
	struct ata_dev *d = &host->ports[0]->link.device[0];
	// DETACH is a request still to be served and must survive the reset; LBA48 and PIO describe
	// the old device and must go.
	d->flags = ATA_DEVF_DETACH | ATA_DEVF_LBA48 | ATA_DEVF_PIO;
	d->horkage = ATA_DEVQUIRK_NODMA;
	d->n_sectors = 1000;
	d->id[0] = 0x40;
	d->pio_mask = 0x1F;
	// Set on the link, not the device: resetting the record also brings speed_limit back to this
	// hardware limit.
	host->ports[0]->link.hw_speed_limit = 0x3;
	ata_dev_reset_record(d);
	EXPECT_EQ(d->flags, ATA_DEVF_DETACH);
	EXPECT_EQ(d->horkage, 0u);
	EXPECT_EQ(d->n_sectors, 0u);
	EXPECT_EQ(d->id[0], 0);
	// The masks return to all ones, not to zero, so the next configuration can narrow them again.
	EXPECT_EQ(d->pio_mask, ~0u);
	EXPECT_EQ(host->ports[0]->link.speed_limit, 0x3u);
}

struct ata_port_ops ops_a = [] {
	struct ata_port_ops o = hostt::sata_test_ops;
	o.eh_run = eh_run_noop;
	return o;
}();
// Same contents as ops_a at another address, so a test can tell by pointer which template a port
// was given.
struct ata_port_ops ops_b = ops_a;

TEST_F(HostTest, TemplatesRepeatTheLastOne)
{
	struct ata_port_info a = {ATA_PCAP_SATA, ATA_LINKF_NO_SRST, 0x1F, 0x07, 0x3F, &ops_a, &e};
	// The null ends the list; with two ports and one template, port 1 gets the template of port 0.
	const struct ata_port_info *pi[] = {&a, nullptr};
	struct ata_host *host = ata_host_alloc_pinfo(&dev, pi, 2);
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->ops, &ops_a);
	for (unsigned int i = 0; i < 2; i++) {
		struct ata_port *ap = host->ports[i];
		EXPECT_EQ(ap->ops, &ops_a);
		// Template flags are added to DISABLED, which stays set until registration.
		EXPECT_EQ(ap->flags, ATA_PCAP_DISABLED | ATA_PCAP_SATA);
		EXPECT_EQ(ap->link.flags, ATA_LINKF_NO_SRST);
		EXPECT_EQ(ap->pio_mask, 0x1Fu);
		EXPECT_EQ(ap->mwdma_mask, 0x07u);
		EXPECT_EQ(ap->udma_mask, 0x3Fu);
		// The template carries &e here, but the ports do not inherit it.
		EXPECT_EQ(ap->private_data, nullptr);
	}

	// The host takes the first table that is not the dummy's.
	struct ata_port_info b = {0, 0, 0x1F, 0, 0, &ops_b, nullptr};
	// Three ports from two templates come out as dummy, b, b.
	const struct ata_port_info *pi2[] = {&ata_dummy_port_info, &b, nullptr};
	devres_release_on_detach(&dev);
	host = ata_host_alloc_pinfo(&dev, pi2, 3);
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->ops, &ops_b);
	EXPECT_TRUE(ata_port_is_dummy(host->ports[0]));
	EXPECT_EQ(host->ports[2]->ops, &ops_b);

	// With no template at all there is nothing to repeat, and the allocation fails.
	const struct ata_port_info *none[] = {nullptr};
	EXPECT_EQ(ata_host_alloc_pinfo(&dev, none, 1), nullptr);
}

// Scripted results indexed by port_no, so hosts using start_ops may have at most three ports. The
// array outlives a test, so whoever changes an entry must set it back.
int start_rc[3];
int port_start_scripted(struct ata_port *ap)
{
	hostt::cur->calls.push_back("start " + std::to_string(ap->port_no));
	return start_rc[ap->port_no];
}
void port_stop_logged(struct ata_port *ap) { hostt::cur->calls.push_back("stop " + std::to_string(ap->port_no)); }
void host_stop_logged(struct ata_host *) { hostt::cur->calls.push_back("host_stop"); }

struct ata_port_ops start_ops = [] {
	struct ata_port_ops o = ops_a;
	o.port_start = port_start_scripted;
	o.port_stop = port_stop_logged;
	o.host_stop = host_stop_logged;
	return o;
}();

// Builds a host whose n ports share one template. The UDMA mask 0x7F has bits 0 to 6 set, mode 6
// being the highest, which is why the log checks expect UDMA/133.
struct ata_host *make_host(struct device *dev, unsigned int n, struct ata_port_ops *ops, unsigned int flags = 0)
{
	struct ata_port_info pinfo = {flags, 0, 0x1F, 0x07, 0x7F, ops, nullptr};
	const struct ata_port_info *pi[] = {&pinfo, nullptr};
	return ata_host_alloc_pinfo(dev, pi, n);
}

// Start fails at the middle one of three ports. -ENODEV is passed back without a message; other
// errors, here -ENOMEM, are logged with the port and the error number.
TEST_F(HostTest, StartFailuresUndoTheStartedPorts)
{
	struct row {
		int rc;
		const char *msg;
	} rows[] = {
		{-ENODEV, nullptr},
		{-ENOMEM, "<3> 0000:00:1f.1: failed to start port 1 (errno=-12)"},
	};
	for (const row &r : rows) {
		struct ata_host *host = make_host(&dev, 3, &start_ops);
		start_rc[1] = r.rc;
		e.calls.clear();
		fake_printk_clear();
		EXPECT_EQ(ata_host_start(host), r.rc);
		// Port 0 started and was frozen, so it alone is stopped. Port 1 failed and gets neither
		// freeze nor stop, port 2 is not tried, and host_stop is not called.
		std::vector<std::string> want = {"start 0", "freeze 0", "start 1", "stop 0"};
		EXPECT_EQ(e.calls, want);
		EXPECT_FALSE(host->flags & ATA_HOSTF_STARTED);
		if (r.msg)
			EXPECT_NE(log().find(r.msg), std::string::npos) << log();
		else
			EXPECT_EQ(log().find("failed to start"), std::string::npos) << log();
		// Nothing stops again when the device goes.
		e.calls.clear();
		// The failed start has already undone its work, so the release must not call port_stop or
		// host_stop a second time.
		devres_release_on_detach(&dev);
		EXPECT_TRUE(e.calls.empty());
	}
	// The next test starts port 1 as well and needs it to succeed.
	start_rc[1] = 0;
}

TEST_F(HostTest, AStartedHostStopsWithTheDevice)
{
	struct ata_host *host = make_host(&dev, 2, &start_ops);
	EXPECT_EQ(ata_host_start(host), 0);
	EXPECT_TRUE(host->flags & ATA_HOSTF_STARTED);
	// Starting a started host succeeds without calling port_start again, as the count below shows.
	EXPECT_EQ(ata_host_start(host), 0);
	EXPECT_EQ(e.count("start 0"), 1u);
	e.calls.clear();
	devres_release_on_detach(&dev);
	// Ports stop in ascending order, and host_stop comes last, when no port is using the host any
	// more.
	std::vector<std::string> want = {"stop 0", "stop 1", "host_stop"};
	EXPECT_EQ(e.calls, want);
}

TEST_F(HostTest, RegisteringAnUnstartedHostFails)
{
	struct ata_host *host = make_host(&dev, 1, &ops_a);
	EXPECT_EQ(ata_host_register(host, nullptr), -EINVAL);
	EXPECT_NE(log().find("0000:00:1f.1: BUG: trying to register unstarted host"), std::string::npos) << log();
	EXPECT_FALSE(e.called("hosts_add"));
	// The refusal comes before numbering, so no log number is used up.
	EXPECT_EQ(host->ports[0]->log_id, ~0u);
}

TEST_F(HostTest, PortsAreNumberedInRegistrationOrderAndProbed)
{
	// A second host needs its own device. It is local to the test, so its resources and reference
	// are dropped by hand at the end.
	struct device dev2 {};
	device_initialize(&dev2);
	dev2.release = release_noop;
	struct ata_host *h1 = make_host(&dev, 2, &ops_a, ATA_PCAP_SATA);
	struct ata_host *h2 = make_host(&dev2, 2, &ops_a);
	// h2 starts first but registers second, so the numbers below can only follow the order of
	// registration.
	ASSERT_EQ(ata_host_start(h2), 0);
	ASSERT_EQ(ata_host_start(h1), 0);
	ata_port_desc(h1->ports[0], "irq %d", 9);
	EXPECT_EQ(ata_host_register(h1, nullptr), 0);
	EXPECT_EQ(ata_host_register(h2, nullptr), 0);
	// Taken from the port rather than assumed, because numbering carries on from hosts registered
	// by earlier tests in the same process.
	unsigned int first = h1->ports[0]->log_id;
	EXPECT_EQ(h1->ports[1]->log_id, first + 1);
	EXPECT_EQ(h2->ports[0]->log_id, first + 2);
	EXPECT_EQ(h2->ports[1]->log_id, first + 3);

	std::string l = log();
	std::string p1 = "ata" + std::to_string(first) + ": SATA max UDMA/133 irq 9";
	std::string p3 = "ata" + std::to_string(first + 2) + ": PATA max UDMA/133";
	EXPECT_NE(l.find(p1), std::string::npos) << l;
	EXPECT_NE(l.find(p3), std::string::npos) << l;
	// The text given to ata_port_desc is used up by the announcement; left in place it would turn
	// up in a later error report.
	EXPECT_STREQ(h1->ports[0]->link.eh_request.desc, "");
	EXPECT_EQ(h1->ports[0]->cable, (unsigned int)ATA_CABLE_SATA);
	EXPECT_EQ(h2->ports[0]->cable, (unsigned int)ATA_CABLE_NONE);
	// The SCR limits were read at registration.
	EXPECT_EQ(h1->ports[0]->link.scontrol_saved, 0x300u);

	// Each port was handed to error handling for its probe, then scanned.
	struct ata_port *ap = h1->ports[1];
	// Bits 0 and 1: both device positions are probed, although the port lacks ATA_PCAP_SLAVE_POSS.
	EXPECT_EQ(ap->link.eh_request.probe_mask, 0x3u);
	EXPECT_EQ(ap->link.eh_request.action, ATA_EHACT_RESET | ATA_EHACT_LPM);
	EXPECT_EQ(ap->link.eh_request.flags, ATA_EHIF_NO_AUTOPSY | ATA_EHIF_QUIET);
	EXPECT_FALSE(ap->pstate & ATA_PSTATE_INITIALIZING);
	EXPECT_FALSE(ap->flags & ATA_PCAP_DISABLED);
	std::vector<std::string> scans;
	// Other calls lie between the scans, so these are picked out by prefix before their order is
	// compared.
	for (const std::string &c : e.calls)
		if (c.rfind("scan ", 0) == 0)
			scans.push_back(c);
	std::vector<std::string> want;
	for (unsigned int i = 0; i < 4; i++)
		want.push_back("scan " + std::to_string(first + i));
	EXPECT_EQ(scans, want);
	EXPECT_EQ(e.count("eh_wait"), 4u);
	devres_release_on_detach(&dev2);
	put_device(&dev2);
}

TEST_F(HostTest, LoweringNPortsFreesTheRestAtRegistration)
{
	struct ata_host *host = make_host(&dev, 2, &ops_a);
	// A driver may find fewer ports than it allocated; the count has to drop before the host is
	// started.
	host->n_ports = 1;
	ASSERT_EQ(ata_host_start(host), 0);
	ASSERT_EQ(ata_host_register(host, nullptr), 0);
	EXPECT_EQ(host->ports[1], nullptr);
	unsigned int id = host->ports[0]->log_id;
	struct ata_host *next = make_host(&dev, 1, &ops_a);
	ASSERT_EQ(ata_host_start(next), 0);
	ASSERT_EQ(ata_host_register(next, nullptr), 0);
	// The next host continues at id + 1, so the freed port took no number.
	EXPECT_EQ(next->ports[0]->log_id, id + 1);
	EXPECT_EQ(e.count("scan " + std::to_string(id)), 1u);
}

TEST_F(HostTest, AFailedScsiHostAddIsReturned)
{
	struct ata_host *host = make_host(&dev, 1, &ops_a);
	ASSERT_EQ(ata_host_start(host), 0);
	e.hosts_add_rc = -ENOMEM;
	EXPECT_EQ(ata_host_register(host, nullptr), -ENOMEM);
	// Without SCSI hosts there is nothing to attach devices to, so the probe is not begun.
	EXPECT_FALSE(e.called("eh_wait"));
}

irqreturn_t handler(int, void *) { return IRQ_HANDLED; }

TEST_F(HostTest, ActivationRequestsTheInterruptAndUndoesItOnFailure)
{
	struct ata_host *host = make_host(&dev, 2, &ops_a);
	EXPECT_EQ(ata_host_activate(host, 5, handler, 0, nullptr), 0);
	EXPECT_TRUE(e.called("request_irq 5"));
	EXPECT_NE(log().find(": PATA max UDMA/133 irq 5"), std::string::npos) << log();
	// Frees the first host before another one is allocated on the same device.
	devres_release_on_detach(&dev);

	e.calls.clear();
	host = make_host(&dev, 1, &ops_a);
	e.hosts_add_rc = -EIO;
	EXPECT_EQ(ata_host_activate(host, 6, handler, 0, nullptr), -EIO);
	// Starting freezes the port before the interrupt is requested, so the handler cannot meet an
	// unprepared port. When registration then fails, the interrupt is given back.
	std::vector<std::string> want = {"freeze 0", "request_irq 6", "hosts_add", "free_irq 6"};
	EXPECT_EQ(e.calls, want);
	devres_release_on_detach(&dev);

	e.calls.clear();
	e.hosts_add_rc = 0;
	e.irq_rc = -EBUSY;
	host = make_host(&dev, 1, &ops_a);
	EXPECT_EQ(ata_host_activate(host, 7, handler, 0, nullptr), -EBUSY);
	// A refused interrupt ends activation before anything is registered.
	EXPECT_FALSE(e.called("hosts_add"));
	devres_release_on_detach(&dev);

	// Polling: no interrupt at all.
	e.calls.clear();
	e.irq_rc = 0;
	host = make_host(&dev, 1, &ops_a);
	// Interrupt 0 with a null handler selects polling: the host is registered without an interrupt
	// request.
	EXPECT_EQ(ata_host_activate(host, 0, nullptr, 0, nullptr), 0);
	EXPECT_FALSE(e.called("request_irq 0"));
	EXPECT_TRUE(e.called("hosts_add"));
}

TEST_F(HostTest, DetachUnloadsThroughErrorHandling)
{
	struct ata_host *host = make_host(&dev, 1, &ops_a);
	ASSERT_EQ(ata_host_start(host), 0);
	ASSERT_EQ(ata_host_register(host, nullptr), 0);
	// Any non-null pointer will do: the wrapped scsi_remove_host and scsi_host_put do not look at
	// their argument.
	struct scsi_host *fake_shost = (struct scsi_host *)&e;
	host->ports[0]->scsi_host = fake_shost;
	e.calls.clear();
	ata_host_detach(host);
	// The SCSI host is removed only after error handling has finished, since that is what shuts
	// the devices down.
	std::vector<std::string> want = {"schedule_eh", "eh_wait", "scsi_remove_host"};
	EXPECT_EQ(e.calls, want);
	// The eh_wait wrapper sets this only for a port marked UNLOADING, so detach must have set that
	// mark before waiting.
	EXPECT_TRUE(host->ports[0]->pstate & ATA_PSTATE_UNLOADED);
	e.calls.clear();
	devres_release_on_detach(&dev);
	// Detach removes the SCSI host but keeps the reference, which goes with the managed host
	// record.
	EXPECT_EQ(e.calls, std::vector<std::string>{"scsi_host_put"});
}

// Reports a disk on device 0 at each reset, even after it was disabled, so the probe's own count
// of tries has to keep it out.
void phy_reset_finds_disk(struct ata_port *ap)
{
	hostt::cur->calls.push_back("phy_reset");
	ap->link.device[0].class_ = ATA_CLASS_ATA;
	ap->link.device[1].class_ = ATA_CLASS_NONE;
}
int cable_80(struct ata_port *) { return ATA_CABLE_PATA80; }

// These ops have no eh_run; the tests below call ata_port_probe_legacy on the port directly.
struct ata_port_ops legacy_ops = [] {
	struct ata_port_ops o = hostt::sata_test_ops;
	o.phy_reset = phy_reset_finds_disk;
	o.cable_probe = cable_80;
	return o;
}();

TEST_F(HostTest, LegacyProbeConfiguresTheDevicesFound)
{
	struct ata_host *host = make_host(&dev, 1, &legacy_ops, ATA_PCAP_SATA | ATA_PCAP_SLAVE_POSS);
	struct ata_port *ap = host->ports[0];
	EXPECT_EQ(ata_port_probe_legacy(ap), 0);
	// Device 1 has class NONE and is not identified. PRINTINFO is set while device 0 is configured
	// and cleared again afterwards, as the last check shows.
	std::vector<std::string> want = {"phy_reset", "read_id 0", "configure 0 printinfo", "modes"};
	EXPECT_EQ(e.calls, want);
	EXPECT_EQ(ap->link.device[0].class_, (unsigned int)ATA_CLASS_ATA);
	EXPECT_EQ(ap->link.device[1].class_, (unsigned int)ATA_CLASS_NONE);
	EXPECT_EQ(ap->cable, (unsigned int)ATA_CABLE_PATA80);
	EXPECT_FALSE(ap->link.eh_state.i.flags & ATA_EHIF_PRINTINFO);
}

TEST_F(HostTest, LegacyProbeGivesUpOnADeviceAfterThreeFailures)
{
	struct ata_host *host = make_host(&dev, 1, &legacy_ops, ATA_PCAP_SATA | ATA_PCAP_SLAVE_POSS);
	struct ata_port *ap = host->ports[0];
	ap->link.speed_limit = 0x3;
	// A fourth read would succeed, the script having run out, so the exact call list also shows
	// that none is made.
	e.read_id_rc = {-EIO, -EIO, -EIO};
	EXPECT_EQ(ata_port_probe_legacy(ap), -ENODEV);
	std::vector<std::string> want = {
		"phy_reset", "read_id 0", "phy_reset", "read_id 0",
		// One try left: slower link and PIO.
		"xfermask_lower 0", "phy_reset", "read_id 0",
		// No tries left: disabled, then not probed again.
		"disable 0", "phy_reset", "modes"};
	EXPECT_EQ(e.calls, want);
	// Lowering removed the higher of the two allowed speeds: 0x3 became 0x1.
	EXPECT_EQ(ap->link.speed_limit, 0x1u);
	// With its only device disabled the port is disabled as well, and the probe reports -ENODEV.
	EXPECT_TRUE(ap->flags & ATA_PCAP_DISABLED);
	EXPECT_FALSE(ata_dev_enabled(&ap->link.device[0]));
}

TEST_F(HostTest, LegacyProbeErrorsSetTheTries)
{
	struct row {
		int rc;
		size_t read_ids;
		bool lowered;
	} rows[] = {
		{-EINVAL, 1, false}, // no retry
		{-ENODEV, 2, true},  // one more try, after lowering
		{-ENOMEM, 3, false}, // three tries, nothing lowered
	};
	for (const row &r : rows) {
		e.calls.clear();
		// The script is indexed by this counter. Left at 1 after the first row, it would skip an
		// answer in the second.
		e.read_id_calls = 0;
		e.read_id_rc = {r.rc, r.rc, r.rc};
		struct ata_host *host = make_host(&dev, 1, &legacy_ops);
		EXPECT_EQ(ata_port_probe_legacy(host->ports[0]), -ENODEV);
		EXPECT_EQ(e.count("read_id 0"), r.read_ids) << r.rc;
		EXPECT_EQ(e.called("xfermask_lower 0"), r.lowered) << r.rc;
		devres_release_on_detach(&dev);
	}
}

TEST_F(HostTest, LegacyProbeModeFailureWithoutADeviceStops)
{
	struct ata_host *host = make_host(&dev, 1, &legacy_ops);
	// Mode setting keeps blaming device 0, even once it is disabled.
	e.modes_rc = -EIO;
	EXPECT_EQ(ata_port_probe_legacy(host->ports[0]), -EIO);
	// Three failures use up the tries of device 0 and disable it; a fourth comes when no device is
	// enabled, and the probe returns that error instead of trying again.
	EXPECT_EQ(e.count("modes"), 4u);
	EXPECT_TRUE(host->ports[0]->flags & ATA_PCAP_DISABLED);
}

TEST_F(HostTest, SlaveLinkOnce)
{
	struct ata_host *host = make_host(&dev, 1, &ops_a);
	struct ata_port *ap = host->ports[0];
	ASSERT_EQ(ata_slave_link_init(ap), 0);
	ASSERT_NE(ap->second_link, nullptr);
	EXPECT_EQ(ap->second_link->pmp, 1);
	EXPECT_EQ(ap->second_link->ap, ap);
	EXPECT_EQ(ap->second_link->device[0].link, ap->second_link);
	struct ata_link *first = ap->second_link;
	// A second call is refused and must leave the existing link in place, since its devices point
	// back to it.
	EXPECT_EQ(ata_slave_link_init(ap), -EINVAL);
	EXPECT_EQ(ap->second_link, first);
}

TEST_F(HostTest, PortStartAllocatesThePrdTable)
{
	struct ata_host *host = make_host(&dev, 1, &ops_a);
	struct ata_port *ap = host->ports[0];
	EXPECT_EQ(ata_port_start(ap), 0);
	EXPECT_NE(ap->prd, nullptr);
	EXPECT_EQ(ap->prd_dma, 0x1000u);
	EXPECT_TRUE(e.called("dmam_alloc 2048"));
	// The failure is set after a successful start, so both results are seen on the same port.
	e.dma_fail = true;
	EXPECT_EQ(ata_port_start(ap), -ENOMEM);
}

TEST_F(HostTest, ConfigBitsByWidth)
{
	// An empty device is enough, because the config read wrappers ignore the bus and devfn they
	// are given.
	struct pci_dev pdev {};
	struct row {
		u32 config, reg, width, mask, val;
		int rc;
	} rows[] = {
		{0x12345678, 0x41, 1, 0xFF, 0x56, 1},
		{0x12345678, 0x40, 1, 0x0F, 0x08, 1},
		{0x12345678, 0x40, 1, 0xFF, 0x79, 0},
		{0x12345678, 0x42, 2, 0xFFFF, 0x1234, 1},
		{0x12345678, 0x40, 4, 0xFF00FF00, 0x12005600, 1},
		{0x12345678, 0x40, 4, 0xFFFFFFFF, 0x12345679, 0},
		{0x12345678, 0x40, 3, 0xFF, 0x78, -EINVAL},
		{0x12345678, 0x40, 0, 0xFF, 0x78, -EINVAL},
	};
	// The register is masked and compared with val: 0x78 & 0x0F is 0x08, a match and 1, while 0x78
	// against 0x79 gives 0. The rows of width 3 and 0 hold a value that would match as a byte, so
	// only the width can cause their -EINVAL.
	for (const row &r : rows) {
		e.pci_config = r.config;
		struct pci_bits bits = {r.reg, r.width, r.mask, r.val};
		EXPECT_EQ(pci_test_config_bits(&pdev, &bits), r.rc) << r.width << " " << std::hex << r.mask;
	}
}

} // namespace
