// A parallel-ATA channel at register level (see ata_sff_model.h).
#include "ata_sff_model.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>
#include <orvane/vmalloc.h>
#ifdef ORVANE_TARGET
// On the host the C library's own copies serve (the test prelude has them).
#include <orvane/string.h>
#endif

namespace {

// Simulates a two-device ATA channel, its bus-master engine and an optional SATA link, driven by
// register accesses. A command write reaches exec, which hands the outcome to step; status reads
// count BSY down, and apply then opens the next phase and raises the interrupt where that phase
// has one. Data moves through data_move for PIO, or through dma_run once both engine and device
// are ready. No timer runs: link state is worked out from jiffies when asked. d->left and d->lba
// count sectors for disk commands but bytes in xfer for packets.
enum : u8 {
	ST_BSY = 0x80, ST_DRDY = 0x40, ST_DF = 0x20, ST_DSC = 0x10, ST_DRQ = 0x08, ST_ERR = 0x01,
	ER_ABRT = 0x04, ER_IDNF = 0x10,
	CTL_NIEN = 0x02, CTL_SRST = 0x04, CTL_HOB = 0x80,
	BM_START = 0x01, BM_TO_MEM = 0x08,
	BM_ACTIVE = 0x01, BM_ERROR = 0x02, BM_INTR = 0x04,
};

// What a device does when BSY drops.
enum {
	P_NONE, P_PIO_IN, P_PIO_OUT_FIRST, P_PIO_OUT_NEXT, P_DONE, P_DONE_NODATA, P_ERROR,
	P_CDB, P_CHUNK, P_PKT_DONE, P_PKT_ERROR, P_DMA_WAIT, P_DMA_DONE, P_RESET,
};

// Limit on models alive at once; ata_sff_model_create returns null when the table is full.
constexpr unsigned MAX_MODELS = 8;

// The SATA link's block at the end of the file: a link that is not up
// cuts the devices off.
bool sata_floats(ata_sff_model *m);
// Registry that lets ata_sff_model_find get from a bare address to its model; a null slot is free.
ata_sff_model *models[MAX_MODELS];

// Turns a bus address into memory, asking the model's own hook first and the registered regions
// second. Null means that nothing covers the whole range, which dma_run reports as an engine
// error.
u8 *dma_ptr(ata_sff_model *m, u32 bus, u32 len)
{
	if (m->dma_ptr) {
		u8 *p = m->dma_ptr(m, bus, len);
		if (p)
			return p;
	}
	for (const ata_sff_model_region &r : m->regions) {
		// The test subtracts rather than adds, so a range near the top of the 32-bit space cannot
		// wrap into a match.
		if (r.mem && bus >= r.bus && len <= r.len && bus - r.bus <= r.len - len)
			return r.mem + (bus - r.bus);
	}
	return nullptr;
}

// These commands use both halves of the register pairs: a 48-bit address and a 16-bit count. A
// code missing here is decoded and logged as a 28-bit command.
bool lba48_cmd(u8 c)
{
	switch (c) {
	case 0x24: case 0x25: case 0x27: case 0x29: case 0x34: case 0x35: case 0x39: case 0x3d:
	case 0x42: case 0xce:
		return true;
	}
	return false;
}

// These move d->multi sectors per DRQ block instead of one, and exec aborts them while multi is
// still zero.
bool multi_cmd(u8 c) { return c == 0x29 || c == 0x39 || c == 0xc4 || c == 0xc5 || c == 0xce; }

void put_be32(u8 *p, u32 v) { p[0] = v >> 24; p[1] = v >> 16; p[2] = v >> 8; p[3] = v; }
u32 get_le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

// The medium past the store reads zeroes and drops writes.
void media_read(const ata_sff_model_dev *d, u64 off, u8 *buf, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		buf[i] = d->media && off + i < d->store_bytes ? d->media[off + i] : 0;
}

void media_write(ata_sff_model_dev *d, u64 off, const u8 *buf, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		if (d->media && off + i < d->store_bytes)
			d->media[off + i] = buf[i];
}

// Sets the device's interrupt request and reports a new interrupt only if that makes the channel
// line rise. A request from the unselected device, or one masked by nIEN, stays latched in intrq
// without counting in irqs or calling on_irq.
void raise(ata_sff_model *m, ata_sff_model_dev *d)
{
	if (d->fault & ATA_SFF_MODEL_F_NO_IRQ)
		return;
	bool was = ata_sff_model_irq(m);
	d->intrq = true;
	if (!was && ata_sff_model_irq(m)) {
		m->irqs++;
		// The engine's interrupt bit follows the line's rising edge, data
		// moved or not (a packet failed before its DMA still interrupts).
		m->bm_status |= BM_INTR;
		if (m->on_irq)
			m->on_irq(m);
	}
}

unsigned devno(const ata_sff_model *m, const ata_sff_model_dev *d) { return d == &m->dev[1]; }

// Spreads an address over the registers. Without ext, bits 24 to 27 go into the low nibble of the
// device register, whose high nibble is kept: 0x1234567 gives lbal 0x67, lbam 0x45, lbah 0x23 and
// device nibble 1.
void set_lba_regs(ata_sff_model_dev *d, u64 v, bool ext)
{
	d->tf.lbal = v; d->tf.lbam = v >> 8; d->tf.lbah = v >> 16;
	if (ext) {
		d->tf.hob_lbal = v >> 24; d->tf.hob_lbam = v >> 32; d->tf.hob_lbah = v >> 40;
	} else {
		d->tf.device = (d->tf.device & 0xf0) | ((v >> 24) & 0xf);
	}
}

// The values a device leaves in its registers after a reset, by which a host tells the types
// apart: 0x14/0xeb in lbam/lbah for a packet device, zeroes for a disk.
void set_signature(ata_sff_model_dev *d)
{
	d->tf.nsect = 1;
	d->tf.lbal = 1;
	d->tf.lbam = d->atapi ? 0x14 : 0;
	d->tf.lbah = d->atapi ? 0xeb : 0;
	d->tf.device = 0;
}

void apply(ata_sff_model *m, ata_sff_model_dev *d, int p);

// BSY for bsy_reads status reads, then step p.
void step(ata_sff_model *m, ata_sff_model_dev *d, int p)
{
	// A hung device drops the step altogether, so it stays busy until reset_release clears the
	// flag.
	if (d->hung) {
		d->status = ST_BSY;
		return;
	}
	// With bsy_reads zero the step is applied inside the register access that caused it, so
	// callers must have finished changing d before they call.
	if (!m->bsy_reads) {
		apply(m, d, p);
		return;
	}
	d->status = ST_BSY;
	d->busy_left = m->bsy_reads;
	d->pending = p;
}

// The error value is stored now but ERR shows only when P_ERROR is applied, so the host sees BSY
// first as with any other outcome.
void fail(ata_sff_model *m, ata_sff_model_dev *d, u8 error)
{
	d->error = error;
	d->phase = ATA_SFF_MODEL_IDLE;
	step(m, d, P_ERROR);
}

// Size in bytes of the next DRQ block. The last one may be short: with multi 16 and 20 sectors
// left, the blocks are 8192 and then 2048 bytes.
unsigned pio_block(ata_sff_model_dev *d)
{
	unsigned n = multi_cmd(d->cmd) ? d->multi : 1;
	if (n > d->left)
		n = d->left;
	return n * 512;
}

// Fills xfer before DRQ is shown, since data_move copies from there. IDENTIFY data comes from
// d->id, other reads from the medium at d->lba.
void load_pio_block(ata_sff_model_dev *d)
{
	d->block = pio_block(d);
	d->pos = 0;
	if (d->cmd == 0xec || d->cmd == 0xa1) {
		for (unsigned i = 0; i < 256; i++) { // words go low byte first on the bus
			d->xfer[2 * i] = d->id[i];
			d->xfer[2 * i + 1] = d->id[i] >> 8;
		}
		return;
	}
	media_read(d, d->lba * 512, d->xfer, d->block);
}

void pkt_chunk(ata_sff_model_dev *d);
void dma_run(ata_sff_model *m);

void apply(ata_sff_model *m, ata_sff_model_dev *d, int p)
{
	// Cleared before the switch because some cases start a new step (P_DMA_WAIT through dma_run),
	// whose pending state must survive.
	d->pending = P_NONE;
	d->busy_left = 0;
	u8 err_drq = (d->fault & ATA_SFF_MODEL_F_ERR_DRQ) ? ST_ERR : 0;
	switch (p) {
	case P_NONE:
		break;
	case P_PIO_IN:
		load_pio_block(d);
		d->status = ST_DRDY | ST_DSC | ST_DRQ | err_drq;
		raise(m, d);
		break;
	case P_PIO_OUT_FIRST:
	case P_PIO_OUT_NEXT:
		d->block = pio_block(d);
		d->pos = 0;
		d->status = ST_DRDY | ST_DSC | ST_DRQ | err_drq;
		// The first block of a PIO write is requested by DRQ alone; the later ones interrupt,
		// which also tells the host that the previous block was taken.
		if (p == P_PIO_OUT_NEXT)
			raise(m, d);
		break;
	case P_DONE:
	case P_DONE_NODATA:
		d->phase = ATA_SFF_MODEL_IDLE;
		d->status = ST_DRDY | ST_DSC;
		if (p == P_DONE_NODATA && (d->fault & ATA_SFF_MODEL_F_DRQ_NODATA))
			d->status |= ST_DRQ;
		raise(m, d);
		break;
	case P_ERROR:
		d->phase = ATA_SFF_MODEL_IDLE;
		// d->error was set by fail; fail_status adds further status bits to ERR.
		d->status = ST_DRDY | ST_ERR | d->fail_status;
		raise(m, d);
		break;
	case P_CDB:
		d->phase = ATA_SFF_MODEL_CDB;
		// The low two bits of IDENTIFY word 0 give the packet size: 1 means 16 bytes, and other
		// values are taken as 12. data_move runs the packet once exactly this many bytes have
		// arrived.
		d->block = (d->id[0] & 3) == 1 ? 16 : 12;
		d->pos = 0;
		d->tf.nsect = 0x01; // command/data, to the device
		d->status = ST_DRDY | ST_DRQ | err_drq;
		// Only devices of the kind that interrupts for the packet raise the line here; for the
		// others the host has to poll for DRQ.
		if (d->cdb_intr)
			raise(m, d);
		break;
	case P_CHUNK:
		pkt_chunk(d);
		raise(m, d);
		break;
	case P_PKT_DONE:
	case P_PKT_ERROR:
		d->phase = ATA_SFF_MODEL_IDLE;
		d->tf.nsect = 0x03;
		d->status = ST_DRDY | ST_DSC;
		if (p == P_PKT_ERROR) {
			d->status |= ST_ERR;
			// The sense key sits in the high nibble of the error register, so key 5 reads as 0x54
			// with ABRT.
			d->error = d->sense_key << 4 | ER_ABRT;
		}
		raise(m, d);
		break;
	case P_DMA_WAIT:
		// The DMA phase begins only here, so dma_run returns early for an engine started before
		// this point. The device check is needed because dma_run works on the selected device.
		d->phase = ATA_SFF_MODEL_DMA;
		d->status = ST_DRDY | ST_DSC | ST_DRQ;
		// An engine started while the device was still busy runs now.
		if ((m->bm_cmd & BM_START) && d == &m->dev[m->sel])
			dma_run(m);
		break;
	case P_DMA_DONE:
		d->phase = ATA_SFF_MODEL_IDLE;
		d->status = ST_DRDY | ST_DSC;
		if (d->atapi)
			d->tf.nsect = 0x03;
		// The engine's interrupt bit is set directly, so it shows even where raise delivers
		// nothing, as under the NO_IRQ fault or with nIEN set.
		m->bm_status = (m->bm_status & ~BM_ACTIVE) | BM_INTR;
		raise(m, d);
		break;
	case P_RESET:
		d->phase = ATA_SFF_MODEL_IDLE;
		// A packet device shows no DRDY after a reset, a disk does. No interrupt is raised, so the
		// host has to poll for the end of a reset.
		d->status = d->atapi ? 0 : ST_DRDY | ST_DSC;
		d->error = d->diag;
		set_signature(d);
		break;
	}
}

// Completes the IDENTIFY words just before they are sent, so changes made to d->id or cdb_intr
// since attach are covered by the checksum.
void identify(ata_sff_model_dev *d)
{
	u16 *id = d->id;
	u8 sum = 0;
	if (d->atapi)
		id[0] = (id[0] & ~0x60) | (d->cdb_intr ? 0x20 : 0);
	id[255] = (id[255] & 0xff00) | 0xa5;
	for (unsigned i = 0; i < 255; i++)
		sum += (id[i] & 0xff) + (id[i] >> 8);
	sum += 0xa5;
	// Makes all 512 bytes add up to zero modulo 256: if the others, signature 0xa5 included, sum
	// to 0x30, the checksum is 0xd0.
	u8 csum = -sum;
	if (d->fault & ATA_SFF_MODEL_F_BAD_CSUM)
		csum ^= 0x5a;
	id[255] = csum << 8 | 0xa5;
}

// Decodes the transfer of a read/write command; false when it is out of range.
bool decode_rw(ata_sff_model_dev *d)
{
	const ata_sff_model_tf &t = d->tf;
	unsigned count;
	u64 lba;
	if (lba48_cmd(d->cmd)) {
		lba = (u64)t.hob_lbah << 40 | (u64)t.hob_lbam << 32 | (u64)t.hob_lbal << 24 | t.lbah << 16 |
		      t.lbam << 8 | t.lbal;
		count = t.hob_nsect << 8 | t.nsect;
		// A zero count stands for the largest transfer, 65536 sectors here and 256 in the 28-bit
		// form.
		if (!count)
			count = 65536;
	} else {
		lba = (u64)(t.device & 0xf) << 24 | t.lbah << 16 | t.lbam << 8 | t.lbal;
		count = t.nsect ? t.nsect : 256;
	}
	d->lba = lba;
	d->left = count;
	// Needs the LBA bit in the device register. Testing lba against sectors first keeps the
	// subtraction from wrapping. d->lba and d->left are already overwritten when this returns
	// false.
	return (t.device & 0x40) && lba < d->sectors && count <= d->sectors - lba;
}

// Carries out SET FEATURES on the IDENTIFY words, so that a later IDENTIFY shows the new state.
// False makes exec abort the command.
bool set_features(ata_sff_model_dev *d)
{
	u8 v = d->tf.nsect;
	switch (d->tf.feature) {
	case 0x03:
		// PIO modes: neither DMA word may show a selected mode, so both high bytes are cleared.
		if (v <= 1 || (v >= 0x08 && v <= 0x0c)) {
			d->id[63] &= 0x00ff;
			d->id[88] &= 0x00ff;
		} else if (v >= 0x20 && v <= 0x22) {
			d->id[63] = (d->id[63] & 0x00ff) | 1 << (8 + (v & 7));
			d->id[88] &= 0x00ff;
		} else if (v >= 0x40 && v <= 0x45) {
			// The selected mode is a bit in the high byte: 0x45 (UDMA 5) sets bit 13, or 0x2000.
			// The MWDMA selection is dropped, as only one mode is active at a time.
			d->id[88] = (d->id[88] & 0x00ff) | 1 << (8 + (v & 7));
			d->id[63] &= 0x00ff;
		} else {
			return false;
		}
		d->xfer_mode = v;
		return true;
	case 0x02: d->id[85] |= 0x20; return true;
	case 0x82: d->id[85] &= ~0x20; return true;
	// Accepted without any change to the device's state.
	case 0x55: case 0xaa: case 0x66: case 0xcc:
		return true;
	}
	return false;
}

void pkt_sense(ata_sff_model_dev *d, u8 key, u8 asc)
{
	d->sense_key = key;
	d->asc = asc;
}

// Runs the packet in d->cdb: the answer goes to xfer (xfer_len bytes) or
// into the sense.
bool run_packet(ata_sff_model_dev *d)
{
	const u8 *c = d->cdb;
	unsigned alloc = 0;
	d->xfer_len = 0;
	memset(d->xfer, 0, 256);
	switch (c[0]) {
	case 0x00: case 0x1b: case 0x1e:
		break;
	case 0x03:
		d->xfer[0] = 0x70;
		d->xfer[2] = d->sense_key;
		d->xfer[7] = 10;
		d->xfer[12] = d->asc;
		d->xfer_len = 18;
		alloc = c[4];
		// Reporting the sense consumes it, so a second REQUEST SENSE returns key 0.
		d->sense_key = d->asc = 0;
		break;
	case 0x12:
		d->xfer[0] = 0x05;
		d->xfer[1] = 0x80;
		d->xfer[2] = d->old_inquiry ? 0x00 : 0x05;
		d->xfer[3] = d->old_inquiry ? 0x01 : 0x32;
		d->xfer[4] = 31;
		memcpy(d->xfer + 8, "ORVANE  SFF CD-ROM      1.0 ", 28);
		d->xfer_len = 36;
		alloc = c[4];
		break;
	case 0x25:
		// READ CAPACITY returns the last block number, not the count; an empty medium reports 0.
		put_be32(d->xfer, d->sectors ? (u32)(d->sectors - 1) : 0);
		put_be32(d->xfer + 4, 2048);
		d->xfer_len = 8;
		alloc = 8;
		break;
	case 0x28: {
		u32 lba = (u32)c[2] << 24 | c[3] << 16 | c[4] << 8 | c[5];
		unsigned n = c[7] << 8 | c[8];
		// The first test guards the subtraction in the second. A request past the end fails with
		// key 5, ASC 0x21.
		if (lba >= d->sectors || n > d->sectors - lba) {
			pkt_sense(d, 5, 0x21);
			return false;
		}
		// The answer is built whole in xfer, so larger reads are refused. The 4096 bytes held back
		// leave room for data added by the EXTRA_DATA fault.
		if (n * 2048u > ATA_SFF_MODEL_XFER_MAX - 4096) {
			pkt_sense(d, 5, 0x24);
			return false;
		}
		media_read(d, (u64)lba * 2048, d->xfer, n * 2048);
		d->xfer_len = alloc = n * 2048;
		break;
	}
	default:
		pkt_sense(d, 5, 0x20);
		return false;
	}
	// The answer is cut to the allocation length of the packet: an INQUIRY asking for 5 bytes gets
	// 5 of the 36.
	if (d->xfer_len > alloc)
		d->xfer_len = alloc;
	return true;
}

// Opens one DRQ block of packet data and puts its size in lbam/lbah, where the host reads how much
// to take. With 5000 bytes left and a limit of 2048, the chunks are 2048, 2048 and 904.
void pkt_chunk(ata_sff_model_dev *d)
{
	unsigned limit = d->block; // the byte-count limit the host gave
	unsigned n = d->left < limit ? d->left : limit;
	d->pos = 0;
	d->status = ST_DRDY | ST_DRQ | ((d->fault & ATA_SFF_MODEL_F_ERR_DRQ) ? ST_ERR : 0);
	u8 ireason = 0x02;
	if (d->fault & ATA_SFF_MODEL_F_IREASON_COD)
		ireason |= 0x01;
	if (d->fault & ATA_SFF_MODEL_F_IREASON_DIR)
		ireason &= ~0x02;
	d->tf.nsect = ireason;
	// This fault changes only the announced size; the chunk itself still holds n bytes.
	unsigned shown = (d->fault & ATA_SFF_MODEL_F_ZERO_BYTES) ? 0 : n;
	d->tf.lbam = shown;
	d->tf.lbah = shown >> 8;
	// data_move ends the chunk by this value, so for packets moved is a chunk size and not a
	// running total.
	d->moved = n; // this chunk's size
}

// Runs once the last packet byte is in. Bit 0 of the feature register selects DMA, and lbam/lbah
// hold the host's byte-count limit, which has to be read before pkt_chunk overwrites those
// registers.
void packet_received(ata_sff_model *m, ata_sff_model_dev *d)
{
	bool dma = d->tf.feature & 1;
	unsigned limit = d->tf.lbam | d->tf.lbah << 8;
	if (!run_packet(d)) {
		step(m, d, P_PKT_ERROR);
		return;
	}
	unsigned len = d->xfer_len;
	if ((d->fault & ATA_SFF_MODEL_F_EXTRA_DATA) && !dma) {
		unsigned extra = d->extra_bytes;
		if (len + extra > ATA_SFF_MODEL_XFER_MAX)
			extra = ATA_SFF_MODEL_XFER_MAX - len;
		memset(d->xfer + len, 0, extra);
		len += extra;
	}
	d->left = len;
	d->lba = 0; // offset in xfer
	if (!len) {
		step(m, d, P_PKT_DONE);
	} else if (dma) {
		d->dma_write = false;
		step(m, d, P_DMA_WAIT);
	} else {
		d->phase = ATA_SFF_MODEL_ATAPI_IN;
		// The limit is made even: zero becomes 0xfffe, 2049 becomes 2048, and 1 would drop to zero
		// and so becomes 2.
		d->block = limit ? limit & ~1u : 0xfffe;
		if (!d->block)
			d->block = 2;
		step(m, d, P_CHUNK);
	}
}

// Logs the command, applies the faults and starts the first step. A break out of the switch leads
// to the abort at its end, so a case that accepts its command has to return.
void exec(ata_sff_model *m, ata_sff_model_dev *d, u8 cmd)
{
	const ata_sff_model_tf &t = d->tf;
	// The log is a ring: nlog keeps counting while the oldest records are overwritten.
	ata_sff_model_cmd_rec *r = &m->log[m->nlog++ % ATA_SFF_MODEL_LOG];
	r->dev = devno(m, d);
	r->cmd = cmd;
	r->feature = t.feature;
	r->count = lba48_cmd(cmd) ? (t.hob_nsect << 8 | t.nsect) : t.nsect;
	r->lba = lba48_cmd(cmd) ? ((u64)t.hob_lbah << 40 | (u64)t.hob_lbam << 32 | (u64)t.hob_lbal << 24 |
				    t.lbah << 16 | t.lbam << 8 | t.lbal)
				 : ((u64)(t.device & 0xf) << 24 | t.lbah << 16 | t.lbam << 8 | t.lbal);
	d->commands++;
	d->cmd = cmd;
	// A new command withdraws the interrupt request of the one before it.
	d->intrq = false;
	d->error = 0;
	d->phase = ATA_SFF_MODEL_IDLE;
	if (d->fault & ATA_SFF_MODEL_F_BSY_STUCK) {
		d->hung = true;
		d->status = ST_BSY;
		return;
	}
	if ((d->fault & ATA_SFF_MODEL_F_FAIL_CMD) && cmd == d->fail_cmd) {
		fail(m, d, d->fail_error);
		return;
	}
	switch (cmd) {
	case 0xec: // IDENTIFY DEVICE
	case 0xa1: // IDENTIFY PACKET DEVICE
		// Each device type aborts the other's IDENTIFY. A packet device also puts its signature
		// back, so the host can see what it is talking to.
		if (d->atapi != (cmd == 0xa1)) {
			if (d->atapi)
				set_signature(d);
			fail(m, d, ER_ABRT);
			return;
		}
		identify(d);
		// Counted in sectors: one block of 512 bytes.
		d->left = 1;
		d->phase = ATA_SFF_MODEL_PIO_IN;
		step(m, d, P_PIO_IN);
		return;
	case 0x20: case 0x21: case 0x24: case 0x29: case 0xc4: // PIO reads
	case 0x30: case 0x31: case 0x34: case 0x39: case 0xc5: case 0xce: // PIO writes
	case 0xc8: case 0xc9: case 0x25: case 0xca: case 0xcb: case 0x35: case 0x3d: { // DMA
		if (d->atapi || (multi_cmd(cmd) && !d->multi)) {
			fail(m, d, ER_ABRT);
			return;
		}
		if (!decode_rw(d)) {
			// Without the LBA bit the request itself is wrong and gets ABRT; an address outside
			// the disk gets IDNF.
			fail(m, d, (t.device & 0x40) ? ER_IDNF : ER_ABRT);
			return;
		}
		// Running total of bytes over the whole command, which the SHORT_PIO fault compares with
		// short_bytes.
		d->moved = 0;
		bool write = cmd == 0x30 || cmd == 0x31 || cmd == 0x34 || cmd == 0x39 || cmd == 0xc5 || cmd == 0xce;
		bool dma = cmd == 0xc8 || cmd == 0xc9 || cmd == 0x25 || cmd == 0xca || cmd == 0xcb || cmd == 0x35 ||
			   cmd == 0x3d;
		if (dma) {
			d->dma_write = cmd == 0xca || cmd == 0xcb || cmd == 0x35 || cmd == 0x3d;
			// The phase stays idle until P_DMA_WAIT is applied, which keeps an early engine start
			// from moving data.
			step(m, d, P_DMA_WAIT);
		} else if (write) {
			d->phase = ATA_SFF_MODEL_PIO_OUT;
			step(m, d, P_PIO_OUT_FIRST);
		} else {
			d->phase = ATA_SFF_MODEL_PIO_IN;
			step(m, d, P_PIO_IN);
		}
		return;
	}
	case 0x40: case 0x41: case 0x42: // READ VERIFY
		if (d->atapi)
			break;
		if (!decode_rw(d)) {
			fail(m, d, ER_IDNF);
			return;
		}
		step(m, d, P_DONE_NODATA);
		return;
	case 0xef:
		if (!set_features(d))
			break;
		step(m, d, P_DONE_NODATA);
		return;
	case 0xc6: { // SET MULTIPLE MODE
		u8 n = t.nsect;
		// The block size must be a power of two no larger than the low byte of word 47, which
		// attach sets to 16: 8 is accepted, 12 and 32 are aborted, and 0 turns multiple mode off.
		if (d->atapi || (n && ((n & (n - 1)) || n > (d->id[47] & 0xff))))
			break;
		d->multi = n;
		d->id[59] = n ? 0x100 | n : 0;
		step(m, d, P_DONE_NODATA);
		return;
	}
	case 0xe7: case 0xea: case 0x91: case 0xe0: case 0xe1: case 0xe2: case 0xe3:
		// Of this group a packet device takes only 0xe0 and 0xe1.
		if (d->atapi && cmd != 0xe0 && cmd != 0xe1)
			break;
		step(m, d, P_DONE_NODATA);
		return;
	case 0xe5: // CHECK POWER MODE
		d->tf.nsect = 0xff;
		step(m, d, P_DONE_NODATA);
		return;
	case 0xf8: case 0x27: // READ NATIVE MAX ADDRESS (EXT)
		if (d->atapi || (cmd == 0x27 && !(d->id[83] & 0x400)))
			break;
		set_lba_regs(d, d->sectors - 1, cmd == 0x27);
		step(m, d, P_DONE_NODATA);
		return;
	case 0x90: // EXECUTE DEVICE DIAGNOSTIC: both devices
		// Addresses both devices whichever one is selected, and writes the results at once without
		// a BSY period. Only device 0 raises the interrupt.
		for (ata_sff_model_dev &o : m->dev) {
			if (!o.present || o.hung)
				continue;
			set_signature(&o);
			o.error = o.diag;
			o.status = o.atapi ? 0 : ST_DRDY | ST_DSC;
		}
		if (m->dev[0].present)
			raise(m, &m->dev[0]);
		return;
	case 0x08: // DEVICE RESET
		if (!d->atapi)
			break;
		step(m, d, P_RESET);
		return;
	case 0xa0: // PACKET
		if (!d->atapi)
			break;
		step(m, d, P_CDB);
		return;
	}
	fail(m, d, ER_ABRT);
}

ata_sff_model_dev *selected(ata_sff_model *m) { return &m->dev[m->sel]; }

bool any_present(const ata_sff_model *m) { return m->dev[0].present || m->dev[1].present; }

// Returns the status from before any step that this read triggers: with bsy_reads 1 the first read
// still shows BSY and the second the result. Reads of the alternate status count BSY down too.
u8 read_status(ata_sff_model *m, bool clear)
{
	ata_sff_model_dev *d = selected(m);
	if (!d->present)
		return any_present(m) ? 0 : 0xff;
	if (d->fault & ATA_SFF_MODEL_F_STATUS)
		return d->forced_status;
	u8 s = d->status;
	if (d->hung)
		s = ST_BSY;
	else if (d->busy_left && --d->busy_left == 0)
		apply(m, d, d->pending);
	if (clear)
		d->intrq = false;
	return s;
}

// Walks the descriptor table at bm_prd and moves the whole transfer in one go. It is called both
// when the host starts the engine and when the device becomes ready, and whichever comes second
// does the work.
void dma_run(ata_sff_model *m)
{
	ata_sff_model_dev *d = selected(m);
	// Set even if the device is not ready yet, since a started engine counts as active while it
	// waits.
	m->bm_status |= BM_ACTIVE;
	if (!d->present || d->phase != ATA_SFF_MODEL_DMA)
		return;
	m->dma_runs++;
	m->prd_entries = 0;
	m->prd_cross_64k = 0;
	// The engine's direction must match the command: the to-memory bit together with a device
	// write is an error, and so is its absence on a read.
	bool bad = (d->fault & ATA_SFF_MODEL_F_DMA_ERROR) || !!(m->bm_cmd & BM_TO_MEM) == d->dma_write;
	u64 left = d->atapi ? d->left : (u64)d->left * 512;
	u64 off = d->atapi ? 0 : d->lba * 512; // in xfer (ATAPI) or the medium
	u32 prd = m->bm_prd;
	bool eot = false;
	while (!bad && !eot && m->prd_entries < 256) {
		u8 *e = dma_ptr(m, prd, 8);
		if (!e) {
			bad = true;
			break;
		}
		u32 addr = get_le32(e);
		u32 w = get_le32(e + 4);
		// A byte count of zero in a descriptor means 64 KB.
		u32 cnt = (w & 0xffff) ? (w & 0xffff) : 0x10000;
		eot = w & 0x80000000u;
		// Counts buffers that cross a 64 KB boundary: address 0xff00 with 0x200 bytes gives
		// 0x10100 and is counted. The data is still moved.
		if ((addr & 0xffff) + cnt > 0x10000)
			m->prd_cross_64k++;
		m->prd_bytes[m->prd_entries++] = cnt;
		// Entries beyond the end of the command move nothing but are still walked and recorded up
		// to the end-of-table mark.
		u32 n = left < cnt ? (u32)left : cnt;
		if (n) {
			u8 *mem = dma_ptr(m, addr, n);
			if (!mem) {
				bad = true;
				break;
			}
			if (d->atapi && d->dma_write)
				memcpy(d->xfer + off, mem, n);
			else if (d->atapi)
				memcpy(mem, d->xfer + off, n);
			else if (d->dma_write)
				media_write(d, off, mem, n);
			else
				media_read(d, off, mem, n);
			off += n;
			left -= n;
		}
		prd += 8;
	}
	// The table described less memory than the command transfers.
	if (left)
		bad = true;
	if (bad)
		m->bm_status |= BM_ERROR;
	// The device finishes normally after an engine error too, so the failure shows only in the
	// bus-master status.
	step(m, d, P_DMA_DONE);
}

// A reset (SRST or COMRESET) held: every device busy, its command dropped.
void reset_assert(ata_sff_model *m)
{
	for (ata_sff_model_dev &d : m->dev) {
		d.status = ST_BSY;
		d.phase = ATA_SFF_MODEL_IDLE;
		d.intrq = false;
		d.busy_left = 0;
		d.pending = P_NONE;
	}
}

// Ends a reset with device 0 selected. A hung device recovers here unless its BSY_STUCK fault is
// still set, in which case step leaves it busy.
void reset_release(ata_sff_model *m)
{
	m->sel = 0;
	for (ata_sff_model_dev &d : m->dev) {
		if (!d.present)
			continue;
		d.hung = d.fault & ATA_SFF_MODEL_F_BSY_STUCK;
		step(m, &d, P_RESET);
	}
}

void ctl_write(ata_sff_model *m, u8 v)
{
	// Stored even with the link down, because nIEN and HOB belong to the host side and not to the
	// device.
	m->ctl = v;
	if (sata_floats(m))
		return;
	if (v & CTL_SRST) {
		// Only the change to SRST counts as a reset; writing the bit again while it is held does
		// nothing.
		if (!m->in_srst) {
			m->in_srst = true;
			m->srsts++;
			reset_assert(m);
		}
		return;
	}
	if (m->in_srst) {
		m->in_srst = false;
		reset_release(m);
	}
}

// Moves count elements through the data register; exactly one of in and out is set. The state is
// checked anew for each element because finishing a block may make the device busy. Elements the
// device is not ready for read as zeroes or are dropped.
void data_move(ata_sff_model *m, u8 *in, const u8 *out, unsigned count, unsigned width)
{
	ata_sff_model_dev *d = selected(m);
	for (unsigned i = 0; i < count; i++) {
		u8 *dst = in ? in + i * width : nullptr;
		const u8 *src = out ? out + i * width : nullptr;
		bool ok = d->present && !d->hung && !d->busy_left && (d->status & ST_DRQ);
		bool phase_in = d->phase == ATA_SFF_MODEL_PIO_IN || d->phase == ATA_SFF_MODEL_ATAPI_IN;
		bool phase_out = d->phase == ATA_SFF_MODEL_PIO_OUT || d->phase == ATA_SFF_MODEL_CDB;
		if (!ok || (in && !phase_in) || (out && !phase_out)) {
			if (dst)
				memset(dst, 0, width);
			continue;
		}
		if (d->phase == ATA_SFF_MODEL_ATAPI_IN) {
			unsigned chunk = d->moved;
			// An access past the end of the chunk is padded: 18 bytes read 4 at a time take five
			// accesses, the last carrying 2 data bytes and 2 zeroes.
			for (unsigned b = 0; b < width; b++)
				dst[b] = d->pos + b < chunk ? d->xfer[d->lba + d->pos + b] : 0;
			d->pos += width;
			if (d->pos >= chunk) {
				// Advances by the chunk and not by pos, so padding does not shift the next chunk's
				// data.
				d->lba += chunk;
				d->left -= chunk;
				d->status = ST_BSY;
				step(m, d, d->left ? P_CHUNK : P_PKT_DONE);
			}
			continue;
		}
		unsigned n = width;
		// Clips the access at the block's end, so xfer is not used beyond it.
		if (d->pos + n > d->block)
			n = d->block - d->pos;
		if (dst) {
			memcpy(dst, d->xfer + d->pos, n);
			memset(dst + n, 0, width - n);
		} else {
			memcpy(d->xfer + d->pos, src, n);
		}
		d->pos += n;
		if (d->phase == ATA_SFF_MODEL_CDB) {
			if (d->pos == d->block) {
				// The packet is copied out of xfer because run_packet builds its answer there.
				memcpy(d->cdb, d->xfer, d->block);
				d->status = ST_BSY;
				packet_received(m, d);
			}
			continue;
		}
		if ((d->fault & ATA_SFF_MODEL_F_SHORT_PIO) && d->moved + d->pos >= d->short_bytes) {
			// the device gives up the data phase early
			d->phase = ATA_SFF_MODEL_IDLE;
			d->status = ST_DRDY | ST_DSC;
			raise(m, d);
			continue;
		}
		if (d->pos < d->block)
			continue;
		unsigned secs = d->block / 512;
		d->moved += d->block;
		if (d->phase == ATA_SFF_MODEL_PIO_OUT)
			media_write(d, d->lba * 512, d->xfer, d->block);
		d->lba += secs;
		d->left -= secs;
		if (d->phase == ATA_SFF_MODEL_PIO_OUT) {
			// Each written block is followed by a step with its own interrupt: the request for the
			// next block, or the completion.
			step(m, d, d->left ? P_PIO_OUT_NEXT : P_DONE);
		} else if (d->left) {
			step(m, d, P_PIO_IN);
		} else {
			// the last block read: idle without an interrupt
			d->phase = ATA_SFF_MODEL_IDLE;
			d->status = ST_DRDY | ST_DSC;
		}
	}
}

void fill_common_id(ata_sff_model_dev *d)
{
	u16 *id = d->id;
	memset(id, 0, 512);
	ata_sff_model_id_string(id, 10, 10, "ORV0000000001");
	ata_sff_model_id_string(id, 23, 4, "1.0");
	id[49] = 0x0300; // LBA, DMA
	id[53] = 0x0006; // words 64-70 and 88 valid
	id[63] = 0x0407; // MWDMA 0-2, 2 selected
	id[64] = 0x0003; // PIO 3-4
	id[65] = id[66] = id[67] = id[68] = 120;
	id[88] = 0x203f; // UDMA 0-5, 5 selected
	id[93] = 0x6000; // 80-wire cable
}

// Sets up the transfer buffer and a zeroed medium. The medium is capped, so a disk may claim far
// more sectors than are stored. A size of zero succeeds with no medium.
bool alloc_store(ata_sff_model_dev *d, u64 bytes)
{
	// The buffer is kept when a device is attached again, so it is allocated only once.
	if (!d->xfer) {
		d->xfer = (u8 *)vmalloc(ATA_SFF_MODEL_XFER_MAX);
		if (!d->xfer)
			return false;
	}
	if (bytes > ATA_SFF_MODEL_STORE_MAX)
		bytes = ATA_SFF_MODEL_STORE_MAX;
	d->store_bytes = bytes;
	d->media = bytes ? (u8 *)vmalloc(bytes) : nullptr;
	if (bytes && !d->media)
		return false;
	if (d->media)
		memset(d->media, 0, bytes);
	return true;
}

} // namespace

extern "C" {

// Writes an IDENTIFY string, first character in the high byte of each word and spaces as padding:
// "1.0" in 4 words becomes 0x312e, 0x3020, 0x2020, 0x2020.
void ata_sff_model_id_string(u16 *id, unsigned word, unsigned words, const char *s)
{
	unsigned len = strlen(s);
	for (unsigned i = 0; i < words * 2; i++) {
		u8 c = i < len ? s[i] : ' ';
		u16 &w = id[word + i / 2];
		w = (i & 1) ? (w & 0xff00) | c : (w & 0x00ff) | c << 8;
	}
}

ata_sff_model *ata_sff_model_create(void)
{
	ata_sff_model *m = (ata_sff_model *)kzalloc(sizeof(*m), GFP_KERNEL);
	if (!m)
		return nullptr;
	for (ata_sff_model *&slot : models) {
		if (!slot) {
			slot = m;
			return m;
		}
	}
	kfree(m);
	return nullptr;
}

// Frees the medium only if attach allocated it; memory given through ata_sff_model_set_media stays
// the caller's.
static void drop_store(ata_sff_model_dev *d)
{
	if (d->media_owned)
		vfree(d->media);
	d->media = nullptr;
	d->store_bytes = 0;
	d->media_owned = false;
}

void ata_sff_model_destroy(ata_sff_model *m)
{
	if (!m)
		return;
	for (ata_sff_model *&slot : models)
		if (slot == m)
			slot = nullptr;
	for (ata_sff_model_dev &d : m->dev) {
		drop_store(&d);
		vfree(d.xfer);
	}
	kfree(m);
}

// Puts a device on the channel, replacing the medium of an earlier one. Settings such as fault and
// cdb_intr are left as they are, so they may be made beforehand. Returns -EINVAL for a device
// number above 1 and -ENOMEM when memory runs out.
static int attach(ata_sff_model *m, unsigned devno, u64 blocks, unsigned bsize, bool atapi)
{
	if (devno > 1)
		return -EINVAL;
	ata_sff_model_dev *d = &m->dev[devno];
	drop_store(d);
	if (!alloc_store(d, blocks * bsize))
		return -ENOMEM;
	d->media_owned = d->media != nullptr;
	d->present = true;
	d->atapi = atapi;
	d->sectors = blocks;
	d->sector_size = bsize;
	d->diag = 0x01;
	d->status = atapi ? 0 : ST_DRDY | ST_DSC;
	d->phase = ATA_SFF_MODEL_IDLE;
	set_signature(d);
	fill_common_id(d);
	u16 *id = d->id;
	if (atapi) {
		id[0] = 0x8580 | (d->cdb_intr ? 0x20 : 0); // ATAPI, CD-ROM, removable, 12-byte packets
		ata_sff_model_id_string(id, 27, 20, "ORVANE SFF CD-ROM");
		id[80] = 0x0070;
		return 0;
	}
	ata_sff_model_id_string(id, 27, 20, "ORVANE SFF DISK");
	// The CHS geometry stops at 16383 cylinders of 16 heads and 63 sectors. A disk of 8192 sectors
	// shows 8192 / 1008 = 8 cylinders.
	u64 chs = blocks < 16383u * 16 * 63 ? blocks : 16383u * 16 * 63;
	id[1] = chs / (16 * 63);
	id[3] = 16;
	id[6] = 63;
	id[47] = 0x8010; // READ/WRITE MULTIPLE up to 16
	id[53] = 0x0007;
	id[54] = id[1];
	id[55] = 16;
	id[56] = 63;
	id[57] = chs;
	id[58] = chs >> 16;
	// The 28-bit capacity saturates at 0x0fffffff; beyond that the real size is in words 100 to
	// 103 and word 83 announces LBA48.
	u32 lba28 = blocks < 0x0fffffff ? (u32)blocks : 0x0fffffff;
	id[60] = lba28;
	id[61] = lba28 >> 16;
	id[80] = 0x00f0; // ATA-4 to ATA-7
	id[82] = 0x4020; // write cache
	id[83] = 0x7000 | (blocks > 0x0fffffff ? 0x0400 : 0); // FLUSH CACHE (EXT), LBA48
	id[84] = 0x4000;
	id[85] = 0x4020;
	id[86] = id[83] & 0x3fff;
	id[87] = 0x4000;
	if (blocks > 0x0fffffff) {
		id[100] = blocks;
		id[101] = blocks >> 16;
		id[102] = blocks >> 32;
		id[103] = blocks >> 48;
	}
	return 0;
}

int ata_sff_model_disk(ata_sff_model *m, unsigned devno, u64 sectors)
{
	return attach(m, devno, sectors, 512, false);
}

int ata_sff_model_cdrom(ata_sff_model *m, unsigned devno, u64 blocks)
{
	return attach(m, devno, blocks, 2048, true);
}

// Lends the device a medium, which must stay valid until it is replaced or the device goes. The
// caller has to supply the full size, as store_bytes is taken from sectors without a check. The
// IDENTIFY words are not touched.
void ata_sff_model_set_media(ata_sff_model *m, unsigned devno, u8 *media, u64 sectors)
{
	ata_sff_model_dev *d = &m->dev[devno & 1];
	drop_store(d);
	d->media = media;
	d->sectors = sectors;
	d->store_bytes = sectors * (d->sector_size ? d->sector_size : 512);
}

// Wipes the device with its faults and settings. Only xfer is carried over, for the next attach or
// for destroy to free.
void ata_sff_model_remove(ata_sff_model *m, unsigned devno)
{
	ata_sff_model_dev *d = &m->dev[devno & 1];
	drop_store(d);
	u8 *xfer = d->xfer;
	memset(d, 0, sizeof(*d));
	d->xfer = xfer;
}

void *ata_sff_model_cmd_base(ata_sff_model *m) { return m->cmd_win; }
void *ata_sff_model_ctl_addr(ata_sff_model *m) { return m->ctl_win + 2; }
void *ata_sff_model_bmdma_base(ata_sff_model *m) { return m->bm_win; }

// Maps an address to its model and register number. The control window answers only at offset 2,
// and the upper half of the 16 bus-master bytes maps to a register that reads 0 and ignores
// writes.
ata_sff_model *ata_sff_model_find(const volatile void *addr, unsigned *reg)
{
	const u8 *a = (const u8 *)addr;
	for (ata_sff_model *m : models) {
		if (!m)
			continue;
		if (a >= m->cmd_win && a < m->cmd_win + 8) {
			*reg = a - m->cmd_win;
			return m;
		}
		if (a == m->ctl_win + 2) {
			*reg = ATA_SFF_MODEL_ALTSTATUS;
			return m;
		}
		if (a >= m->bm_win && a < m->bm_win + 16) {
			*reg = a < m->bm_win + 8 ? ATA_SFF_MODEL_BM_CMD + (a - m->bm_win) : ATA_SFF_MODEL_BM_OTHER;
			return m;
		}
	}
	return nullptr;
}

u32 ata_sff_model_read(ata_sff_model *m, unsigned reg)
{
	ata_sff_model_dev *d = selected(m);
	// With the link down the device-side registers read all ones; the bus-master registers belong
	// to the host and still answer.
	if (reg <= ATA_SFF_MODEL_ALTSTATUS && sata_floats(m))
		return reg == ATA_SFF_MODEL_DATA ? 0xffff : 0xff;
	switch (reg) {
	case ATA_SFF_MODEL_DATA: {
		u8 b[2];
		ata_sff_model_data_in(m, b, 1, 2);
		return b[0] | b[1] << 8;
	}
	case ATA_SFF_MODEL_STATUS:
		return read_status(m, true);
	case ATA_SFF_MODEL_ALTSTATUS:
		return read_status(m, false);
	case ATA_SFF_MODEL_BM_CMD:
		return m->bm_cmd;
	case ATA_SFF_MODEL_BM_STATUS:
		return m->bm_status | (m->simplex ? 0x80 : 0);
	case ATA_SFF_MODEL_BM_PRD:
		return m->bm_prd;
	case ATA_SFF_MODEL_BM_OTHER:
		return 0;
	}
	if (reg < ATA_SFF_MODEL_ERROR || reg > ATA_SFF_MODEL_DEVICE)
		return 0xff;
	if (!d->present)
		return any_present(m) ? 0 : 0xff;
	// With HOB set in the control register the previous value of each register pair is read, which
	// is how the upper LBA48 bytes come back.
	bool hob = m->ctl & CTL_HOB;
	const ata_sff_model_tf &t = d->tf;
	switch (reg) {
	case ATA_SFF_MODEL_ERROR: return hob ? t.hob_feature : d->error;
	case ATA_SFF_MODEL_NSECT: return hob ? t.hob_nsect : t.nsect;
	case ATA_SFF_MODEL_LBAL: return hob ? t.hob_lbal : t.lbal;
	case ATA_SFF_MODEL_LBAM: return hob ? t.hob_lbam : t.lbam;
	case ATA_SFF_MODEL_LBAH: return hob ? t.hob_lbah : t.lbah;
	default: return t.device;
	}
}

void ata_sff_model_write(ata_sff_model *m, unsigned reg, u32 val)
{
	u8 v = val;
	// The control register is left out of this test, as ctl_write does its own after storing the
	// value.
	if (reg < ATA_SFF_MODEL_ALTSTATUS && sata_floats(m))
		return;
	switch (reg) {
	case ATA_SFF_MODEL_DATA: {
		u8 b[2] = {(u8)val, (u8)(val >> 8)};
		ata_sff_model_data_out(m, b, 1, 2);
		return;
	}
	case ATA_SFF_MODEL_STATUS: {
		ata_sff_model_dev *d = selected(m);
		// a busy device (or none) ignores commands
		if (d->present && !d->hung && !(d->status & ST_BSY) && !m->in_srst)
			exec(m, d, v);
		return;
	}
	case ATA_SFF_MODEL_ALTSTATUS:
		ctl_write(m, v);
		return;
	case ATA_SFF_MODEL_BM_CMD: {
		// Only the change from stopped to started runs the engine, so the host must clear the bit
		// before the next transfer. bm_cmd is stored first because dma_run reads the direction
		// from it.
		bool start = (v & BM_START) && !(m->bm_cmd & BM_START);
		m->bm_cmd = v & (BM_START | BM_TO_MEM);
		if (!(v & BM_START))
			m->bm_status &= ~BM_ACTIVE;
		if (start)
			dma_run(m);
		return;
	}
	case ATA_SFF_MODEL_BM_STATUS:
		m->bm_status = (m->bm_status & ~(BM_ERROR | BM_INTR) & ~(v & (BM_ERROR | BM_INTR)) & ~0x60) |
			       (v & 0x60);
		return;
	case ATA_SFF_MODEL_BM_PRD:
		m->bm_prd = val;
		return;
	}
	if (reg == ATA_SFF_MODEL_DEVICE) {
		m->sel = (v >> 4) & 1;
		// Both devices see each device-register write, and bit 4 picks the one that answers.
		for (ata_sff_model_dev &d : m->dev)
			d.tf.device = v;
		return;
	}
	if (reg < ATA_SFF_MODEL_ERROR || reg > ATA_SFF_MODEL_LBAH)
		return;
	// Both devices latch the write, and the old value moves to the hob half. For LBA48 the upper
	// byte is therefore written first: 0x01 and then 0x00 to nsect is a count of 256.
	for (ata_sff_model_dev &d : m->dev) {
		ata_sff_model_tf &t = d.tf;
		u8 *cur = reg == 1 ? &t.feature : reg == 2 ? &t.nsect : reg == 3 ? &t.lbal : reg == 4 ? &t.lbam : &t.lbah;
		u8 *old = reg == 1 ? &t.hob_feature : reg == 2 ? &t.hob_nsect : reg == 3 ? &t.hob_lbal
			: reg == 4 ? &t.hob_lbam : &t.hob_lbah;
		*old = *cur;
		*cur = v;
	}
}

void ata_sff_model_data_in(ata_sff_model *m, void *buf, unsigned count, unsigned width)
{
	if (sata_floats(m)) {
		memset(buf, 0xff, (size_t)count * width);
		return;
	}
	data_move(m, (u8 *)buf, nullptr, count, width);
}

void ata_sff_model_data_out(ata_sff_model *m, const void *buf, unsigned count, unsigned width)
{
	if (sata_floats(m))
		return;
	data_move(m, nullptr, (const u8 *)buf, count, width);
}

// Takes the first slot without memory. Only the low 32 bits of bus are kept, the width of the
// engine's addresses.
int ata_sff_model_dma_region(ata_sff_model *m, u64 bus, void *mem, u32 len)
{
	for (ata_sff_model_region &r : m->regions) {
		if (!r.mem) {
			r.bus = (u32)bus;
			r.len = len;
			r.mem = (u8 *)mem;
			return 0;
		}
	}
	return -ENOSPC;
}

// Level of the interrupt line: only the selected device drives it, nIEN masks it, and a link that
// is down holds it low.
bool ata_sff_model_irq(const ata_sff_model *m)
{
	const ata_sff_model_dev *d = &m->dev[m->sel];
	// The cast is needed because the link check also updates the SATA record.
	if (sata_floats(const_cast<ata_sff_model *>(m)))
		return false;
	return d->present && d->intrq && !(m->ctl & CTL_NIEN);
}

// Looks only at commands still in the ring, so after more than ATA_SFF_MODEL_LOG commands the
// oldest no longer count.
unsigned ata_sff_model_count(const ata_sff_model *m, unsigned devno, u8 cmd)
{
	unsigned n = 0, have = m->nlog < ATA_SFF_MODEL_LOG ? m->nlog : ATA_SFF_MODEL_LOG;
	for (unsigned i = 0; i < have; i++)
		if (m->log[i].dev == devno && m->log[i].cmd == cmd)
			n++;
	return n;
}

}

// ---- SATA link ----

namespace {

constexpr u32 SERR_PHYRDY_CHG = 0x10000;

// Works out the DET field for this moment. The order sets the priority: a held COMRESET or missing
// cable gives 0, offline 4, and a device without communication or still within up_ms gives 1.
unsigned sata_det(const ata_sff_model *m)
{
	const ata_sff_model_sata &s = m->sata;
	if (s.in_comreset || !s.max_spd)
		return 0;
	if (s.offline)
		return 4;
	if (s.no_comm)
		return 1;
	// The unsigned difference stays right when jiffies wraps.
	unsigned t = jiffies_to_msecs(jiffies - s.neg_start);
	if (t < s.up_ms)
		return 1;
	t -= s.up_ms;
	// A link faster than stable_spd drops in and out for flap_ms. With a period of 20 ms, 25 ms
	// after coming up gives 25 / 20 = 1, an odd slot, so it is down. A period of 0 counts as 1 ms.
	if (t < s.flap_ms && s.neg_spd > s.stable_spd)
		return (t / (s.flap_period_ms ? s.flap_period_ms : 1)) & 1 ? 0 : 3;
	return 3;
}

// Brings the records up to the link's state now; DET.
unsigned sata_sync(ata_sff_model *m)
{
	ata_sff_model_sata &s = m->sata;
	unsigned det = sata_det(m);
	// Only a change into or out of DET 3 is latched, and only if a call sees it: a drop that
	// begins and ends between two calls leaves no trace.
	if ((det == 3) != (s.last_det == 3)) {
		s.serror |= SERR_PHYRDY_CHG;
		s.ipm = 1;
	}
	s.last_det = det;
	return det;
}

// Restarts the link's clock and picks the speed: a limit of 0 means none, limit 1 on a speed 3
// cable gives 1, and limit 3 on a speed 2 cable gives 2. The devices then come out of reset.
void sata_negotiate(ata_sff_model *m)
{
	ata_sff_model_sata &s = m->sata;
	unsigned limit = (s.scontrol >> 4) & 0xf;
	s.neg_start = jiffies;
	s.neg_spd = limit && limit < s.max_spd ? limit : s.max_spd;
	s.ipm = 1;
	reset_release(m);
}

void scontrol_write(ata_sff_model *m, u32 val)
{
	ata_sff_model_sata &s = m->sata;
	// A dropped write changes nothing and is not logged, though the caller still gets success.
	if (s.drop_writes) {
		s.drop_writes--;
		return;
	}
	s.scontrol_log[s.scontrol_writes++ % 16] = val;
	s.scontrol = val;
	switch (val & 0xf) {
	case 1:
		// Writing DET 1 again during a COMRESET does not count as another one.
		if (!s.in_comreset) {
			s.in_comreset = true;
			s.comresets++;
			reset_assert(m);
		}
		s.offline = false;
		break;
	case 4:
		s.offline = true;
		s.in_comreset = false;
		break;
	case 0:
		// Writing 0 brings the link up only after a COMRESET or offline state; otherwise it just
		// changes the other fields.
		if (s.in_comreset || s.offline) {
			s.in_comreset = s.offline = false;
			sata_negotiate(m);
		}
		break;
	}
	// Forbidding the power state the link is in (0x100 partial, 0x200 slumber) wakes it.
	if (((val & 0x100) && s.ipm == 2) || ((val & 0x200) && s.ipm == 6))
		s.ipm = 1;
}

// True while a SATA link is not up; a channel without one never floats. The call also latches link
// changes, so it is more than a plain test.
bool sata_floats(ata_sff_model *m)
{
	return m->sata.enabled && sata_sync(m) != 3;
}

} // namespace

extern "C" {

void ata_sff_model_sata_phy(ata_sff_model *m, unsigned max_spd)
{
	m->sata.enabled = true;
	// Partial and slumber start out forbidden, so ata_sff_model_sata_pm refuses both until
	// SControl allows them.
	m->sata.scontrol = 0x300;
	ata_sff_model_sata_cable(m, max_spd);
	// Cleared last, because the first link-up above may already have latched a change.
	m->sata.serror = 0;
}

// Swaps the cable, with 0 for none. The sync before records the old link's state and the one after
// records the new.
void ata_sff_model_sata_cable(ata_sff_model *m, unsigned max_spd)
{
	sata_sync(m);
	m->sata.max_spd = max_spd;
	sata_negotiate(m);
	sata_sync(m);
}

int ata_sff_model_scr_read(ata_sff_model *m, unsigned reg, u32 *val)
{
	ata_sff_model_sata &s = m->sata;
	if (!s.enabled)
		return -EINVAL;
	unsigned det = sata_sync(m);
	switch (reg) {
	case 0:
		*val = det | (det == 3 ? s.neg_spd << 4 | s.ipm << 8 : 0);
		return 0;
	case 1:
		*val = s.serror;
		return 0;
	case 2:
		*val = s.scontrol;
		return 0;
	}
	return -EINVAL;
}

// Syncing first lets a clearing write also clear a change that has just happened; syncing
// afterwards records what the write itself did to the link. Register 0 accepts writes and ignores
// them.
int ata_sff_model_scr_write(ata_sff_model *m, unsigned reg, u32 val)
{
	ata_sff_model_sata &s = m->sata;
	if (!s.enabled || reg > 2)
		return -EINVAL;
	sata_sync(m);
	if (reg == 1)
		s.serror &= ~val;
	else if (reg == 2)
		scontrol_write(m, val);
	sata_sync(m);
	return 0;
}

// Puts the link into active (1), partial (2) or slumber (6). Refused when the link is down, the
// state is unknown or SControl forbids it.
bool ata_sff_model_sata_pm(ata_sff_model *m, unsigned ipm)
{
	ata_sff_model_sata &s = m->sata;
	if (!s.enabled || sata_sync(m) != 3)
		return false;
	if (ipm != 1 && ipm != 2 && ipm != 6)
		return false;
	if ((ipm == 2 && (s.scontrol & 0x100)) || (ipm == 6 && (s.scontrol & 0x200)))
		return false;
	s.ipm = ipm;
	return true;
}

// Also true for a channel without a SATA link.
bool ata_sff_model_sata_up(ata_sff_model *m)
{
	return !sata_floats(m);
}

}
