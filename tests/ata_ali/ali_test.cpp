// The ALi host driver over the configuration-space model of its IDE
// function and bridges (tests/support/ali_pci_model.h): templates and
// chipset set-up by revision, timing registers, cable detection, the ATAPI
// DMA gate and the bridge's post-reset pulse. The PCI look-ups and the SFF
// layer's probe, post-reset and mode filter are the program's (wrapped).
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "ali_pci_model.h"
#include "../../drivers/ata/vezo_duz.h"
#include "fake_printk.h"
#include <orvane/errno.h>

namespace {

// Shared between the wrapped kernel calls and the tests: the *_rc fields are answers the wrappers
// return, the others record what the driver did. The ali_port constructor replaces the whole
// record, so a test sets an answer after it has built its port.
struct probe_record {
	ali_pci_model *model = nullptr;
	const struct ata_port_info *info = nullptr;
	const struct ata_port_info *second = nullptr;
	int enable_rc = 0;
	int register_rc = 0;
	unsigned simplex_clears = 0, postresets = 0, puts = 0;
	struct pci_dev *put_last = nullptr;
};
probe_record rec;

} // namespace

extern "C" {
int __wrap_pcim_enable_device(struct pci_dev *dev) { return rec.enable_rc; }
// Only bus 0, devfn 0 answers, and it needs rec.model set, so an ali_port has to exist before the
// driver looks for the north bridge.
struct pci_dev *__wrap_pci_get_bus_and_slot(unsigned int bus, unsigned int devfn)
{
	return bus == 0 && devfn == 0 ? &rec.model->north : nullptr;
}
// The search position in "from" is ignored: a caller that passed the previous hit back in would
// get the same bridge again rather than null.
struct pci_dev *__wrap_pci_get_device(u32 vendor, u32 device, struct pci_dev *from)
{
	if (vendor == 0x10B9 && device == 0x1533 && rec.model->isa_fn)
		return &rec.model->isa;
	return nullptr;
}
void __wrap_pci_dev_put(struct pci_dev *dev)
{
	rec.puts++;
	rec.put_last = dev;
}
int __wrap___pci_register_driver(struct pci_driver *drv, struct module *owner, const char *mod_name)
{
	return rec.register_rc;
}
void __wrap_pci_unregister_driver(struct pci_driver *drv) {}
int __wrap_ata_pci_bmdma_clear_simplex(struct pci_dev *pdev)
{
	rec.simplex_clears++;
	return 0;
}
// Stands in for host creation and keeps the two template pointers. Both slots are read without a
// check, so the driver's array needs at least two entries; a null second one means the first
// serves both channels.
int __wrap_ata_pci_sff_init_one(struct pci_dev *pdev, const struct ata_port_info *const *ppi,
				struct scsi_host_methods *sht, void *host_priv)
{
	rec.info = ppi[0];
	rec.second = ppi[1];
	return 0;
}
void __wrap_ata_sff_postreset(struct ata_link *link, unsigned int *classes) { rec.postresets++; }
// Hands the mask back unchanged, so any bit missing in the filter test was removed by the ALi code
// itself.
unsigned int __wrap_ata_bmdma_mode_filter(struct ata_dev *dev, unsigned int xfer_mask) { return xfer_mask; }
}

namespace {

// One port of a host on the model's IDE function.
struct ali_port {
	ali_pci_model m;
	spinlock_t lock;
	struct ata_host *host;
	struct ata_port *ap = new ata_port();

	explicit ali_port(const ali_pci_model_cfg &cfg, unsigned port_no = 0) : m(cfg)
	{
		// Drops the answers, counters and pointers left by an earlier port, whose model may be
		// gone by now.
		rec = probe_record();
		rec.model = &m;
		// Zeroed memory with room for three pointers behind the struct. It comes from calloc, so
		// the destructor pairs it with free and not delete.
		host = (struct ata_host *)calloc(1, sizeof(struct ata_host) + 3 * sizeof(void *));
		host->dev = &m.ide.dev;
		spin_lock_init(&lock);
		ap->lock = &lock;
		ap->host = host;
		ap->port_no = port_no;
		ap->log_id = 1 + port_no;
		// Without this flag a device walk stops after slot 0, and the second device would be
		// missed.
		ap->flags = ATA_PCAP_SLAVE_POSS;
		ap->msg_classes = ATA_MSGCLASS_DEFAULT;
		ap->link.ap = ap;
		for (unsigned i = 0; i < 2; i++) {
			ap->link.device[i].link = &ap->link;
			ap->link.device[i].devno = i;
			// Both slots start empty; a test gives a class to each device that should count as
			// present.
			ap->link.device[i].class_ = ATA_CLASS_NONE;
		}
		// ali_init normally fills this driver global. The tests call ali_probe and the hooks
		// directly, so it is set here from the configuration.
		ali_isa_bridge = cfg.isa_bridge ? &m.isa : nullptr;
		ali_atapi_dma = 0;
		fake_printk_clear();
	}
	~ali_port()
	{
		// The bridge lives inside this object's model, so the global must not outlive it.
		ali_isa_bridge = nullptr;
		delete ap;
		free(host);
	}
	struct ata_dev *dev(unsigned i) { return &ap->link.device[i]; }
};

struct rev_case {
	u8 rev;
	bool bridge;
	// Picks between the two templates for revisions 0x20 and 0xC1 when a bridge is fitted: 0x12
	// gives ali_info_20_udma and 0x16 gives ali_info_20. Without a bridge, 0xC1 gets ali_info_20
	// even with 0x12.
	u8 isa_5e;
	const struct ata_port_info *info;
	// The chipset writes: 0x4A, 0x4B and 0x53 as written (-1: not written).
	int r4a, r4b, r53;
	int bridge_79; // -1: not written
	// Has a default so that only the row with a foreign north bridge names it. That row expects no
	// write to the bridge, while the same revision behind the ALi north bridge turns 0x10 into
	// 0x14.
	bool ali_north = true;
};

TEST(ali_probe, templates_and_chipset_by_revision)
{
	// Register 0x4B starts at 0, 0x53 at 0, 0x4A holds the cable sense (0);
	// the bridge's 0x79 starts at 0x10.
	const rev_case cases[] = {
		{0x10, true, 0x12, &ali_info_early, -1, -1, 0x03, -1},
		{0x20, true, 0x16, &ali_info_20, -1, -1, 0x03, -1},
		{0x20, true, 0x12, &ali_info_20_udma, -1, -1, 0x03, -1},
		{0xC1, true, 0x12, &ali_info_20_udma, 0x20, 0x08, 0x01, -1},
		{0xC1, true, 0x16, &ali_info_20, 0x20, 0x08, 0x01, -1},
		{0xC1, false, 0x12, &ali_info_20, 0x20, 0x08, 0x01, -1},
		{0xC2, true, 0x12, &ali_info_c2, 0x20, 0x09, 0x01, 0x14},
		{0xC2, true, 0x12, &ali_info_c2, 0x20, 0x09, 0x01, -1, false}, // another north bridge
		{0xC3, true, 0x12, &ali_info_c2, 0x20, 0x09, 0x01, 0x12},
		{0xC4, true, 0x12, &ali_info_c4, 0x20, 0x09, 0x01, 0x12},
		{0xC4, false, 0x12, &ali_info_c4, 0x20, 0x09, 0x01, -1},
		{0xC5, true, 0x12, &ali_info_c5, 0x20, 0x09, 0x01, -1},
		{0xC7, true, 0x12, &ali_info_c5, 0x20, 0x09, 0x03, -1},
	};
	for (const auto &c : cases) {
		ali_pci_model_cfg cfg;
		cfg.revision = c.rev;
		cfg.isa_bridge = c.bridge;
		cfg.isa_5e = c.isa_5e;
		cfg.ali_north = c.ali_north;
		ali_port p(cfg);
		ASSERT_EQ(ali_probe(&p.m.ide, nullptr), 0);
		SCOPED_TRACE(testing::Message() << "rev 0x" << std::hex << (int)c.rev << " bridge " << c.bridge);
		EXPECT_EQ(rec.info, c.info);
		EXPECT_EQ(rec.second, nullptr) << "one template for both channels";
		// A negative value demands that the register was left alone. Otherwise the full list of
		// writes must be that one value, so writing a register twice fails even if the last value
		// is right.
		auto one = [&](int reg, int want) {
			auto w = p.m.ide_writes_to(reg);
			if (want < 0)
				EXPECT_TRUE(w.empty()) << "reg 0x" << reg;
			else
				EXPECT_EQ(w, std::vector<uint8_t>{(uint8_t)want}) << "reg 0x" << reg;
		};
		one(0x4a, c.r4a);
		one(0x4b, c.r4b);
		one(0x53, c.r53);
		if (c.bridge_79 < 0)
			EXPECT_TRUE(p.m.isa_writes.empty());
		else
			EXPECT_EQ(p.m.isa_writes, (std::vector<ali_pci_write>{{0x79, (uint8_t)c.bridge_79}}));
		EXPECT_EQ(rec.simplex_clears, 1u);
		// The look-up hands the caller a reference, which the probe has to give back once it has
		// identified the north bridge.
		EXPECT_EQ(rec.put_last, &p.m.north) << "north bridge reference dropped";
	}
}

TEST(ali_probe, templates_give_the_modes)
{
	struct mask_case {
		const struct ata_port_info *info;
		unsigned flags, mwdma, udma;
	};
	// The flags shared by the middle four templates. The early one has only the slave flag, and
	// the C5 one lacks the LBA48 PIO flag.
	const unsigned f = ATA_PCAP_SLAVE_POSS | ATA_PCAP_PIO_LBA48 | ATA_PCAP_IGN_SIMPLEX;
	const mask_case cases[] = {
		{&ali_info_early, ATA_PCAP_SLAVE_POSS, 0, 0},
		{&ali_info_20, f, 0x07, 0},
		{&ali_info_20_udma, f, 0x07, 0x07},
		{&ali_info_c2, f, 0x07, 0x1f},
		{&ali_info_c4, f, 0x07, 0x3f},
		{&ali_info_c5, ATA_PCAP_SLAVE_POSS | ATA_PCAP_IGN_SIMPLEX, 0x07, 0x7f},
	};
	for (const auto &c : cases) {
		// In these masks bit n stands for mode n: 0x1f is PIO0 to PIO4, 0x07 is MWDMA0 to 2, and a
		// UDMA mask of 0x3f reaches UDMA5.
		EXPECT_EQ(c.info->pio_mask, 0x1fu);
		EXPECT_EQ(c.info->flags, c.flags);
		EXPECT_EQ(c.info->mwdma_mask, c.mwdma);
		EXPECT_EQ(c.info->udma_mask, c.udma);
	}
	EXPECT_EQ(ali_info_early.port_ops->parent_ops, &ata_sff_port_ops);
	EXPECT_EQ(ali_info_early.port_ops->sff_data_move, ata_sff_data_xfer32);
	EXPECT_EQ(ali_c2_port_ops.postreset, ali_c2c3_after_reset);
	// Null here means "inherit". These checks need tables that are still unresolved, since
	// ata_port_ops_resolve fills the gaps and clears parent_ops.
	EXPECT_EQ(ali_c4_port_ops.postreset, nullptr);
	EXPECT_EQ(ali_c5_port_ops.dev_tune, ali_atapi_dma_warn);
	EXPECT_EQ(ali_c2_port_ops.parent_ops->parent_ops, &ata_bmdma32_port_ops);
}

TEST(ali_probe, enable_failure_touches_nothing)
{
	ali_pci_model_cfg cfg;
	ali_port p(cfg);
	// Set after the constructor, which would have reset it to 0.
	rec.enable_rc = -EIO;
	EXPECT_EQ(ali_probe(&p.m.ide, nullptr), -EIO);
	EXPECT_TRUE(p.m.ide_writes.empty());
	EXPECT_EQ(rec.info, nullptr);
}

// 8 setup clocks and 16 recovery clocks do not fit their fields and are
// written as 0; values below one clock become one.
TEST(ali_timing, program_clamps_and_wraps)
{
	struct tcase {
		struct ata_timing t;
		unsigned port, devno;
		u8 setup, cmd, data;
	};
	// Setup, command active and recovery, then data active and recovery are the values that
	// matter. In the last row 5 and 7 give 0x57, and 2 and 4 give 0x24: active in the high nibble,
	// recovery in the low one. In the third row 12 and 9 are cut to 8, and 20 to 16, which all end
	// as 0.
	const tcase cases[] = {
		{{0, 8, 8, 16, 0, 3, 16, 0, 0, 0}, 0, 0, 0x00, 0x00, 0x30},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 0x01, 0x11, 0x11},
		{{0, 12, 9, 20, 0, 9, 20, 0, 0, 0}, 0, 1, 0x00, 0x00, 0x00},
		{{0, 3, 5, 7, 0, 2, 4, 0, 0, 0}, 1, 0, 0x03, 0x57, 0x24},
	};
	for (const auto &c : cases) {
		ali_pci_model_cfg cfg;
		ali_port p(cfg, c.port);
		ali_timing_program(p.ap, p.dev(c.devno), &c.t, 0);
		// Each port owns four registers: setup, command, then one data register per device. Port
		// 1, device 1 is therefore read back at 0x5a + 4 + 1 = 0x5f.
		int base = 4 * c.port;
		EXPECT_EQ(p.m.ide_reg(0x58 + base), c.setup);
		EXPECT_EQ(p.m.ide_reg(0x59 + base), c.cmd);
		EXPECT_EQ(p.m.ide_reg(0x5a + base + c.devno), c.data);
	}
}

TEST(ali_timing, udma_nibbles_and_fifo)
{
	// Indexed by UDMA mode. The values do not rise or fall steadily, so they cannot be computed
	// from the mode number.
	static const u8 nibble[7] = {0xC, 0xB, 0xA, 0x9, 0x8, 0xF, 0xD};
	for (unsigned mode = 0; mode < 7; mode++) {
		for (unsigned devno = 0; devno < 2; devno++) {
			ali_pci_model_cfg cfg;
			cfg.revision = 0xC5;
			ali_port p(cfg, 1);
			struct ata_dev *d = p.dev(devno);
			d->class_ = ATA_CLASS_ATA;
			d->dma_mode = ATA_XFER_UDMA_0 + mode;
			p.m.ide_fn->set(0x57, 1, 0x77); // the other device's nibble stays
			ali_dma_mode_set(p.ap, d);
			// Device 0 uses the low nibble and device 1 the high one. With UDMA2 on device 1, 0x77
			// becomes 0xA7.
			unsigned shift = 4 * devno;
			u8 v = p.m.ide_reg(0x57);
			EXPECT_EQ((v >> shift) & 0xf, nibble[mode]) << "UDMA" << mode;
			EXPECT_EQ((v >> (4 - shift)) & 0xf, 0x7);
			EXPECT_EQ(((p.m.ide_reg(0x55) >> shift) & 0xf), 0x08) << "FIFO for DMA";
			// One bit for the chip, set from UDMA3 upwards and left clear for UDMA0 to 2.
			EXPECT_EQ(p.m.ide_reg(0x4b) & 1, mode >= 3 ? 1 : 0) << "UDMA" << mode;
			EXPECT_TRUE(p.m.ide_writes_to(0x58 + 4).empty()) << "no PIO timing for UDMA";
		}
	}
}

TEST(ali_timing, pio_mode_set_per_device_kind)
{
	for (int atapi = 0; atapi < 2; atapi++) {
		ali_pci_model_cfg cfg;
		ali_port p(cfg);
		struct ata_dev *d = p.dev(0);
		d->class_ = atapi ? ATA_CLASS_ATAPI : ATA_CLASS_ATA;
		d->pio_mode = ATA_XFER_PIO_0 + 4;
		// The high nibbles of both presets belong to device 1 and must survive. The low nibbles
		// hold old DMA settings of device 0, which the PIO set-up has to replace.
		p.m.ide_fn->set(0x54, 1, 0x58);
		p.m.ide_fn->set(0x56, 1, 0x5c);
		ali_pio_mode_set(p.ap, d);
		EXPECT_EQ(p.m.ide_reg(0x54), atapi ? 0x50 : 0x55) << "FIFO nibble";
		EXPECT_EQ(p.m.ide_reg(0x56), 0x50) << "UDMA off for the device";
		EXPECT_FALSE(p.m.ide_writes_to(0x5a).empty());
		// PIO4 at 30 ns clocks: setup 25 ns, active 70 ns, recovery 25 ns
		// round up to 1, 3 and 1 clocks.
		EXPECT_EQ(p.m.ide_reg(0x58), 1);
		// Active 3 and recovery 1 make 0x31: four clocks of 30 ns, which is PIO4's 120 ns cycle.
		EXPECT_EQ(p.m.ide_reg(0x5a), 0x31);
	}
}

// The shared command timing takes the slower device of the pair.
TEST(ali_timing, pair_shares_command_timing)
{
	ali_pci_model_cfg cfg;
	u8 alone_cmd = 0;
	{
		// One model at a time: each resets the configuration space.
		ali_port q(cfg);
		q.dev(0)->class_ = ATA_CLASS_ATA;
		q.dev(0)->pio_mode = ATA_XFER_PIO_0 + 4;
		ali_pio_mode_set(q.ap, q.dev(0));
		alone_cmd = q.m.ide_reg(0x59);
	}
	ali_port p(cfg);
	struct ata_dev *fast = p.dev(0), *slow = p.dev(1);
	fast->class_ = ATA_CLASS_ATA;
	fast->pio_mode = ATA_XFER_PIO_0 + 4;
	// The slow device needs a class that counts as enabled, otherwise it is not seen as a partner
	// and the result would equal alone_cmd.
	slow->class_ = ATA_CLASS_ATA;
	slow->pio_mode = ATA_XFER_PIO_0;
	// Only the fast device is programmed, so the slower command timing can come only from the
	// partner's pio_mode, which has to be set before this call.
	ali_pio_mode_set(p.ap, fast);
	EXPECT_NE(p.m.ide_reg(0x59), alone_cmd);
	EXPECT_EQ(p.m.ide_reg(0x5a), 0x31) << "the data timing stays the device's own";
}

TEST(ali_cable, c2_detection)
{
	struct cable_case {
		u16 subvendor, subdevice;
		bool c40[2];
		unsigned port;
		int want;
	};
	// The first two rows are boards known by their subsystem ids: they report the short cable
	// although the sense says 40 wires. The last row differs from the first by one in the
	// subdevice and falls back to the sense, read for its own port.
	const cable_case cases[] = {
		{0x10CF, 0x10AF, {true, true}, 0, ATA_CABLE_PATA40_SHORT},
		{0x1071, 0x8317, {true, true}, 1, ATA_CABLE_PATA40_SHORT},
		{0x10B9, 0x5229, {false, true}, 0, ATA_CABLE_PATA80},
		{0x10B9, 0x5229, {false, true}, 1, ATA_CABLE_PATA40},
		{0x10CF, 0x10AE, {true, false}, 0, ATA_CABLE_PATA40},
	};
	for (const auto &c : cases) {
		ali_pci_model_cfg cfg;
		cfg.subvendor = c.subvendor;
		cfg.subdevice = c.subdevice;
		cfg.cable40[0] = c.c40[0];
		cfg.cable40[1] = c.c40[1];
		ali_port p(cfg, c.port);
		EXPECT_EQ(ali_c2_cable_probe(p.ap), c.want) << std::hex << c.subvendor << ":" << c.subdevice;
	}
	// Start-up's write of 0x4A keeps the chip's sense bits.
	ali_pci_model_cfg cfg;
	cfg.cable40[1] = true;
	ali_port p(cfg, 1);
	// The cable is read after the whole probe, so a set-up that wiped the sense bits would change
	// the answer below.
	ASSERT_EQ(ali_probe(&p.m.ide, nullptr), 0);
	EXPECT_EQ(ali_c2_cable_probe(p.ap), ATA_CABLE_PATA40);
}

// ATAPI DMA: off by default; once the parameter is set, media commands use
// DMA from the next command on while the rest stays in PIO.
TEST(ali_atapi, dma_gate)
{
	struct ata_qc qc = {};
	struct gate_case {
		int param;
		u8 opcode;
		int want;
	};
	// 0 allows DMA and -EOPNOTSUPP keeps the command in PIO. With the parameter set, READ(10),
	// WRITE(10) and READ CD pass, while MODE SENSE(10) and TEST UNIT READY do not.
	const gate_case cases[] = {
		{0, 0x28, -EOPNOTSUPP}, {0, 0x5a, -EOPNOTSUPP}, {1, 0x28, 0},	  {1, 0x2a, 0},
		{1, 0xbe, 0},		{1, 0x5a, -EOPNOTSUPP}, {1, 0x00, -EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		ali_atapi_dma = c.param;
		qc.cdb[0] = c.opcode;
		EXPECT_EQ(ali_atapi_dma_check(&qc), c.want) << "param " << c.param << " opcode " << std::hex << (int)c.opcode;
	}
	ali_atapi_dma = 0;
}

TEST(ali_atapi, limit_sectors_and_warning)
{
	for (int printinfo = 0; printinfo < 2; printinfo++) {
		ali_pci_model_cfg cfg;
		ali_port p(cfg);
		struct ata_dev *d = p.dev(1);
		d->class_ = ATA_CLASS_ATAPI;
		d->max_sectors = 1024;
		// The sector limit applies on both passes, but the warning is tied to this flag, so
		// repeated quiet recoveries do not fill the log.
		if (printinfo)
			p.ap->link.eh_state.i.flags |= ATA_EHIF_PRINTINFO;
		ali_limit_sectors(d);
		EXPECT_EQ(d->max_sectors, 255u);
		bool warned = strstr(fake_printk_log, "ata1.01: WARNING: ATAPI DMA disabled for reliability issues.") &&
			      strstr(fake_printk_log, "ata1.01: WARNING: via vezo_duz.atapi_dma modparam");
		EXPECT_EQ(warned, (bool)printinfo);
		// Leaves only the output of the second call for the check below. On the pass with the flag
		// still set, silence can come only from the parameter.
		fake_printk_clear();
		ali_atapi_dma = 1;
		ali_atapi_dma_warn(d);
		EXPECT_EQ(fake_printk_log[0], 0) << "no warning once DMA is allowed";
		ali_atapi_dma = 0;
	}
}

TEST(ali_filter, rev20_modes)
{
	ali_pci_model_cfg cfg;
	cfg.revision = 0x20;
	ali_port p(cfg);
	struct ata_dev *d = p.dev(0);
	// PIO, MWDMA and UDMA bits sit side by side in one mask. The PIO part starts at bit 0, so "PIO
	// only" is exactly 0x7f.
	const unsigned all = 0x7f | (0x07 << ATA_XSHIFT_MWDMA) | (0x3f << ATA_XSHIFT_UDMA);

	d->class_ = ATA_CLASS_ATAPI;
	EXPECT_EQ(ali_rev20_mode_filter(d, all), 0x7fu) << "ATAPI: PIO only";

	d->class_ = ATA_CLASS_ATA;
	memset(d->id, 0, sizeof(d->id));
	// "WDC WD800BB" byte-swapped into the model words.
	const char model[] = "WDC WD800BB                             ";
	// The first character of each pair goes into the high byte: "WD" is stored as 0x5744. All 40
	// characters are written, padded with spaces as an ATA model string is.
	for (int i = 0; i < 20; i++)
		d->id[ATA_ID_PROD + i] = (u16)(model[2 * i] << 8 | model[2 * i + 1]);
	EXPECT_EQ(ali_rev20_mode_filter(d, all), all & ~ATA_XMASK_UDMA) << "WDC: MWDMA2 at most";

	const char other[] = "SIMDISK                                 ";
	for (int i = 0; i < 20; i++)
		d->id[ATA_ID_PROD + i] = (u16)(other[2 * i] << 8 | other[2 * i + 1]);
	// Same class and same mask as the WDC case, so the model string alone makes the difference.
	EXPECT_EQ(ali_rev20_mode_filter(d, all), all);
}

TEST(ali_reset, c2c3_bridge_pulse)
{
	for (int bridge = 0; bridge < 2; bridge++) {
		ali_pci_model_cfg cfg;
		cfg.revision = 0xC2;
		cfg.isa_bridge = bridge;
		ali_port p(cfg, 1);
		unsigned classes[2] = {};
		ali_c2c3_after_reset(&p.ap->link, classes);
		// The common post-reset step has to run with and without a bridge.
		EXPECT_EQ(rec.postresets, 1u);
		// The two values differ only in bit 3, low in 0x44 and high in 0x4c, so their order is
		// what makes the pulse. This is register 0x58 of the bridge, not the IDE function's setup
		// timing.
		if (bridge)
			EXPECT_EQ(p.m.isa_writes, (std::vector<ali_pci_write>{{0x58, 0x44}, {0x58, 0x4c}}));
	}
}

TEST(ali_init, bridge_reference)
{
	ali_pci_model_cfg cfg;
	ali_port p(cfg);
	// The constructor has already filled the pointer; clearing it proves that ali_init finds the
	// bridge itself.
	ali_isa_bridge = nullptr;
	EXPECT_EQ(ali_init(), 0);
	EXPECT_EQ(ali_isa_bridge, &p.m.isa);
	ali_exit();
	EXPECT_EQ(ali_isa_bridge, nullptr);
	EXPECT_EQ(rec.put_last, &p.m.isa);

	// ali_exit has just counted one release, so the count restarts for the failure case.
	rec.puts = 0;
	rec.register_rc = -ENOMEM;
	EXPECT_EQ(ali_init(), -ENOMEM);
	EXPECT_EQ(ali_isa_bridge, nullptr);
	EXPECT_EQ(rec.puts, 1u) << "reference dropped on failure";
}

} // namespace
