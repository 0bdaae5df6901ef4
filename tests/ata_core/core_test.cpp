// Port operations inheritance, link and device walks, pairs and the
// command deferral rule, over ports built by hand.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "ata_fixture.h"
#include <orvane/err.h>
#include <orvane/errno.h>

// The base tables' operations, wrapped onto these (cmake/ata_tests.cmake).
extern "C" {
// Linker wrapping sends references to these names here, from the base tables and from this test
// alike, so the address comparisons below still match.
int __wrap_ata_std_prereset(struct ata_link *, unsigned long) { return 0; }
void __wrap_ata_std_postreset(struct ata_link *, unsigned int *) {}
int __wrap_sata_std_hardreset(struct ata_link *, unsigned int *, unsigned long) { return -EOPNOTSUPP; }
void __wrap_ata_std_error_handler(struct ata_port *) {}
}

namespace {

// The send functions return different values and so stay apart even if a linker merges identical
// bodies. The inheritance test tells them apart by address.
unsigned int send_a(struct ata_qc *) { return 1; }
unsigned int send_b(struct ata_qc *) { return 2; }
void freeze_a(struct ata_port *) {}
void thaw_b(struct ata_port *) {}
int port_start_b(struct ata_port *) { return 0; }

TEST(AtaOps, NearestAncestorWinsAndMarkersBlock)
{
	struct ata_port_ops grand = {};
	grand.qc_send = send_b;
	grand.freeze = freeze_a;
	grand.port_start = port_start_b;
	struct ata_port_ops parent = {};
	parent.qc_send = send_a;
	parent.thaw = thaw_b;
	parent.parent_ops = &grand;
	struct ata_port_ops child = {};
	// Block port_start although the grandparent fills it.
	void *marker = ERR_PTR(-ENOENT);
	// The marker is an object pointer and the slot a function pointer, so the bits are copied
	// instead of cast.
	std::memcpy(&child.port_start, &marker, sizeof(marker));
	child.parent_ops = &parent;

	ata_port_ops_resolve(&child);
	// Both ancestors fill this slot, and the nearer one wins over the grandparent's send_b.
	EXPECT_EQ(child.qc_send, send_a);
	EXPECT_EQ(child.freeze, freeze_a);
	EXPECT_EQ(child.thaw, thaw_b);
	// The marker blocks inheritance and is then turned into null, so callers can test the slot as
	// usual and do not jump to an error value.
	EXPECT_EQ(child.port_start, nullptr);
	// A cleared parent link is what marks a table as resolved.
	EXPECT_EQ(child.parent_ops, nullptr);
	// Ancestors are read, never written.
	EXPECT_EQ(parent.parent_ops, &grand);
	EXPECT_EQ(parent.freeze, nullptr);

	// A second call finds the table final and changes nothing.
	struct ata_port_ops before = child;
	// A table that was still inheriting could pick up this change; the byte comparison below shows
	// that it does not.
	parent.qc_send = send_b;
	ata_port_ops_resolve(&child);
	EXPECT_EQ(std::memcmp(&before, &child, sizeof(child)), 0);
	ata_port_ops_resolve(nullptr);
}

TEST(AtaOps, BaseTables)
{
	struct ata_port_ops ops = {};
	// Starts from an otherwise empty table, so each operation found below came through the parent
	// chain.
	ops.parent_ops = &sata_port_ops;
	ata_port_ops_resolve(&ops);
	EXPECT_EQ(ops.qc_may_defer, ata_std_qc_defer);
	EXPECT_EQ(ops.hardreset, sata_std_hardreset);
	EXPECT_EQ(ops.prereset, ata_std_prereset);
	EXPECT_EQ(ops.postreset, ata_std_postreset);
	EXPECT_EQ(ops.eh_run, ata_std_error_handler);
	EXPECT_EQ(ops.softreset, nullptr);

	// The dummy table fails every command with a system error.
	ASSERT_NE(ata_dummy_port_ops.qc_send, nullptr);
	// The null command is fine here because the dummy operation fails without looking at it.
	EXPECT_EQ(ata_dummy_port_ops.qc_send(nullptr), ATA_EMASK_SYSTEM);
	EXPECT_EQ(ata_dummy_port_ops.qc_prepare, ata_noop_qc_prep);
	EXPECT_NE(ata_dummy_port_ops.eh_run, nullptr);
	EXPECT_EQ(ata_dummy_port_info.port_ops, &ata_dummy_port_ops);
	EXPECT_EQ(ata_dummy_port_info.flags, 0u);
}

TEST(AtaWalk, Links)
{
	ata_fixture f;
	struct ata_port *ap = f.ap;
	EXPECT_EQ(ata_link_next(nullptr, ap, ATA_LINKWALK_EDGE), &ap->link);
	// With no second link, the host link is also the last one.
	EXPECT_EQ(ata_link_next(&ap->link, ap, ATA_LINKWALK_HOST_FIRST), nullptr);

	f.add_slave_link();
	struct ata_link *seen[4];
	int n = 0;
	struct ata_link *l;
	// The edge walk leaves the second link out, while the host-first walk below returns it after
	// the host link.
	ata_for_each_link(l, ap, EDGE)
		seen[n++] = l;
	ASSERT_EQ(n, 1);
	EXPECT_EQ(seen[0], &ap->link);
	n = 0;
	ata_for_each_link(l, ap, HOST_FIRST)
		seen[n++] = l;
	ASSERT_EQ(n, 2);
	EXPECT_EQ(seen[1], ap->second_link);
	EXPECT_EQ(ata_link_next(ap->second_link, ap, ATA_LINKWALK_PMP_FIRST), nullptr);
	// 3 lies outside the walk modes and must stop the program. The death test runs in a child
	// process, so this one carries on.
	EXPECT_DEATH(ata_link_next(nullptr, ap, 3), "");
}

TEST(AtaWalk, Devices)
{
	struct row {
		unsigned int port_flags;
		unsigned int class0, class1;
		int mode;
		int expect[3]; // devnos, -1 ends
	};
	// Without the slave flag only slot 0 is visited, even if slot 1 has a class. In the enabled
	// modes ATA_UNSUP, UNKNOWN and NONE are skipped, while SEMB and PMP count as enabled.
	const row rows[] = {
		{0, ATA_CLASS_ATA, ATA_CLASS_ATA, ATA_DEVWALK_ALL, {0, -1}},
		{0, ATA_CLASS_ATA, ATA_CLASS_ATA, ATA_DEVWALK_ALL_REVERSE, {0, -1}},
		{ATA_PCAP_SLAVE_POSS, ATA_CLASS_NONE, ATA_CLASS_NONE, ATA_DEVWALK_ENABLED, {-1}},
		{ATA_PCAP_SLAVE_POSS, ATA_CLASS_NONE, ATA_CLASS_NONE, ATA_DEVWALK_ALL, {0, 1, -1}},
		{ATA_PCAP_SLAVE_POSS, ATA_CLASS_ATA, ATA_CLASS_ATAPI, ATA_DEVWALK_ALL_REVERSE, {1, 0, -1}},
		{ATA_PCAP_SLAVE_POSS, ATA_CLASS_ATA_UNSUP, ATA_CLASS_ATAPI, ATA_DEVWALK_ENABLED, {1, -1}},
		{ATA_PCAP_SLAVE_POSS, ATA_CLASS_ATA, ATA_CLASS_UNKNOWN, ATA_DEVWALK_ENABLED_REVERSE, {0, -1}},
		{ATA_PCAP_SLAVE_POSS, ATA_CLASS_SEMB, ATA_CLASS_PMP, ATA_DEVWALK_ENABLED_REVERSE, {1, 0, -1}},
	};
	for (const row &r : rows) {
		ata_fixture f;
		f.ap->flags = r.port_flags;
		f.ap->link.device[0].class_ = r.class0;
		f.ap->link.device[1].class_ = r.class1;
		int i = 0;
		for (struct ata_dev *d = ata_dev_next(nullptr, &f.ap->link, r.mode); d;
		     d = ata_dev_next(d, &f.ap->link, r.mode)) {
			// Ends a walk that fails to stop, and keeps the index inside the three expected
			// entries.
			ASSERT_LT(i, 2);
			EXPECT_EQ((int)d->devno, r.expect[i]) << "mode " << r.mode << " flags " << r.port_flags;
			i++;
		}
		// Catches a walk that ended too early: for {1, 0, -1} two devices must have been seen
		// before i points at the -1.
		EXPECT_EQ(r.expect[i], -1) << "mode " << r.mode << " flags " << r.port_flags;
	}
	ata_fixture f;
	EXPECT_DEATH(ata_dev_next(nullptr, &f.ap->link, 4), "");
}

TEST(AtaDev, PairPhysLinkAndDisable)
{
	ata_fixture f;
	struct ata_link *link = &f.ap->link;
	link->device[0].class_ = ATA_CLASS_ATA;
	link->device[1].class_ = ATA_CLASS_ATA_UNSUP;
	// A device that is present but unsupported does not count as a partner.
	EXPECT_EQ(ata_dev_pair(&link->device[0]), nullptr);
	link->device[1].class_ = ATA_CLASS_ATAPI;
	EXPECT_EQ(ata_dev_pair(&link->device[0]), &link->device[1]);
	EXPECT_EQ(ata_dev_pair(&link->device[1]), &link->device[0]);

	EXPECT_EQ(ata_dev_phys_link(&link->device[1]), link);
	f.add_slave_link();
	EXPECT_EQ(ata_dev_phys_link(&link->device[0]), link);
	// Slot 1 still belongs to the host link's array, but with a second link its physical
	// connection is that one. Slot 0 stays on the host link.
	EXPECT_EQ(ata_dev_phys_link(&link->device[1]), f.ap->second_link);

	f.ap->flags = ATA_PCAP_SATA;
	ata_port_disable(f.ap);
	EXPECT_EQ(link->device[0].class_, (unsigned)ATA_CLASS_NONE);
	// Slot 1 is cleared as well, although the port lacks the slave flag, so disabling is not bound
	// by the limit of the device walk.
	EXPECT_EQ(link->device[1].class_, (unsigned)ATA_CLASS_NONE);
	EXPECT_EQ(f.ap->flags, ATA_PCAP_SATA | ATA_PCAP_DISABLED);
	ata_port_probe(f.ap);
	// Probing takes away only the disabled bit and leaves the other flags as they were.
	EXPECT_EQ(f.ap->flags, ATA_PCAP_SATA);
}

TEST(AtaQc, StdDefer)
{
	struct row {
		unsigned int active_tag;
		u32 sactive;
		int protocol;
		int verdict;
	};
	// An idle link takes any command. NCQ commands may join others in flight (0x5 means tags 0 and
	// 2), but a non-NCQ command waits for them to drain. While a non-NCQ command holds active_tag,
	// the internal one included, everything else waits.
	const row rows[] = {
		{ATA_POISONED_TAG, 0, ATA_PROTO_DMA, 0},
		{ATA_POISONED_TAG, 0, ATA_PROTO_NCQ, 0},
		{ATA_POISONED_TAG, 0x5, ATA_PROTO_NCQ, 0},
		{ATA_POISONED_TAG, 0x5, ATA_PROTO_PIO, ATA_QDEFER_LINK},
		{3, 0, ATA_PROTO_NCQ, ATA_QDEFER_LINK},
		{3, 0, ATAPI_PROTO_DMA, ATA_QDEFER_LINK},
		{ATA_INTERNAL_TAG, 0, ATA_PROTO_NODATA, ATA_QDEFER_LINK},
	};
	for (const row &r : rows) {
		ata_fixture f;
		struct ata_qc *qc = &f.ap->qc_slots[0];
		qc->ap = f.ap;
		// The rule finds the link through the command's device, so the tags set below must be
		// those of this device's link.
		qc->dev = &f.ap->link.device[0];
		qc->tf.protocol = (u8)r.protocol;
		f.ap->link.active_tag = r.active_tag;
		f.ap->link.sactive = r.sactive;
		EXPECT_EQ(ata_std_qc_defer(qc), r.verdict) << r.active_tag << " " << r.sactive << " " << r.protocol;
	}
}

TEST(AtaMsg, Prefixes)
{
	ata_fixture f;
	f.ap->log_id = 3;
	fake_printk_clear();
	ata_port_printk(f.ap, "<4>", "port %d\n", 1);
	ata_link_printk(&f.ap->link, "<5>", "link\n");
	ata_dev_printk(&f.ap->link.device[1], "<3>", "dev\n");
	f.add_slave_link();
	ata_link_printk(f.ap->second_link, "<6>", "slave\n");
	// The number is the link's pmp plus the slot: 1 + 0 here and 0 + 1 for slot 1 of the host
	// link. Both print as "ata3.01", the name of the same physical device.
	ata_dev_printk(&f.ap->second_link->device[0], "<6>", "sdev\n");
	const char *log = fake_printk_log;
	EXPECT_NE(std::strstr(log, "ata3: port 1\n"), nullptr) << log;
	EXPECT_NE(std::strstr(log, "ata3: link\n"), nullptr) << log;
	EXPECT_NE(std::strstr(log, "ata3.01: dev\n"), nullptr) << log;
	EXPECT_NE(std::strstr(log, "ata3.01: slave\n"), nullptr) << log;
	EXPECT_NE(std::strstr(log, "ata3.01: sdev\n"), nullptr) << log;
}

} // namespace
