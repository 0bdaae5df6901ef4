// drivers/ata/libata-ident.cpp: classifying, identifying, checking and
// configuring devices from their IDENTIFY data, with the quirk table.
#include <orvane/libata.h>
#include <orvane/ata.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/scsi/scsi_host.h>
#include "libata.h"

extern "C" {

// Where the firmware-update warning sends the user.
static constexpr const char ata_info_pages[] = "the notes in docs/ata.md";

// Searched from the top by ata_dev_quirk_lookup, and the first matching row alone decides: flags
// of later rows are not added, so a narrow row must stand above a broader one to take effect. A
// null revision accepts any firmware, and the row with a null model ends the search.
static constinit const struct ata_quirk_ent ata_quirk_tbl[] = {
	// Drives whose DMA is broken.
	{ "WDC AC11000H", nullptr, ATA_DEVQUIRK_NODMA },
	{ "WDC AC22100H", nullptr, ATA_DEVQUIRK_NODMA },
	{ "WDC AC32500H", nullptr, ATA_DEVQUIRK_NODMA },
	{ "WDC AC33100H", nullptr, ATA_DEVQUIRK_NODMA },
	{ "WDC AC31600H", nullptr, ATA_DEVQUIRK_NODMA },
	{ "WDC AC32100H", "24.09P07", ATA_DEVQUIRK_NODMA },
	{ "WDC AC23200L", "21.10N21", ATA_DEVQUIRK_NODMA },
	{ "Compaq CRD-8241B", nullptr, ATA_DEVQUIRK_NODMA },
	{ "CRD-8400B", nullptr, ATA_DEVQUIRK_NODMA },
	{ "CRD-8480B", nullptr, ATA_DEVQUIRK_NODMA },
	{ "CRD-8482B", nullptr, ATA_DEVQUIRK_NODMA },
	{ "CRD-84", nullptr, ATA_DEVQUIRK_NODMA },
	{ "SanDisk SDP3B", nullptr, ATA_DEVQUIRK_NODMA },
	{ "SanDisk SDP3B-64", nullptr, ATA_DEVQUIRK_NODMA },
	{ "SANYO CD-ROM CRD", nullptr, ATA_DEVQUIRK_NODMA },
	{ "HITACHI CDR-8", nullptr, ATA_DEVQUIRK_NODMA },
	{ "HITACHI CDR-8335", nullptr, ATA_DEVQUIRK_NODMA },
	{ "HITACHI CDR-8435", nullptr, ATA_DEVQUIRK_NODMA },
	{ "Toshiba CD-ROM XM-6202B", nullptr, ATA_DEVQUIRK_NODMA },
	{ "TOSHIBA CD-ROM XM-1702BC", nullptr, ATA_DEVQUIRK_NODMA },
	{ "CD-532E-A", nullptr, ATA_DEVQUIRK_NODMA },
	{ "E-IDE CD-ROM CR-840", nullptr, ATA_DEVQUIRK_NODMA },
	{ "CD-ROM Drive/F5A", nullptr, ATA_DEVQUIRK_NODMA },
	{ "WPI CDD-820", nullptr, ATA_DEVQUIRK_NODMA },
	{ "SAMSUNG CD-ROM SC-148C", nullptr, ATA_DEVQUIRK_NODMA },
	{ "SAMSUNG CD-ROM SC", nullptr, ATA_DEVQUIRK_NODMA },
	{ "ATAPI CD-ROM DRIVE 40X MAXIMUM", nullptr, ATA_DEVQUIRK_NODMA },
	{ "_NEC DV5800A", nullptr, ATA_DEVQUIRK_NODMA },
	{ "SAMSUNG CD-ROM SN-124", "N001", ATA_DEVQUIRK_NODMA },
	{ "Seagate STT20000A", nullptr, ATA_DEVQUIRK_NODMA },
	// Not a disk at all.
	{ "Config  Disk", nullptr, ATA_DEVQUIRK_DISABLE },
	// Long commands hang it.
	{ "TORiSAN DVD-ROM DRD-N216", nullptr, ATA_DEVQUIRK_MAX_SEC_128 },
	{ "QUANTUM DAT    DAT72-000", nullptr, ATA_DEVQUIRK_ATAPI_MOD16_DMA },
	// NCQ broken in firmware.
	{ "WDC WD740ADFD-00", nullptr, ATA_DEVQUIRK_NONCQ },
	{ "WDC WD740ADFD-00NLR1", nullptr, ATA_DEVQUIRK_NONCQ },
	{ "FUJITSU MHT2060BH", nullptr, ATA_DEVQUIRK_NONCQ },
	{ "Maxtor *", "BANC*", ATA_DEVQUIRK_NONCQ },
	{ "Maxtor 7V300F0", "VA111630", ATA_DEVQUIRK_NONCQ },
	{ "ST380817AS", "3.42", ATA_DEVQUIRK_NONCQ },
	{ "ST3160023AS", "3.42", ATA_DEVQUIRK_NONCQ },
	{ "OCZ CORE_SSD", "02.10104", ATA_DEVQUIRK_NONCQ },
	// Firmware that loses NCQ commands; a newer one fixes it.
#define ATA_QUIRK_FW(model)                                                     \
	{ model, "SD15", ATA_DEVQUIRK_NONCQ | ATA_DEVQUIRK_FIRMWARE_WARN },     \
	{ model, "SD16", ATA_DEVQUIRK_NONCQ | ATA_DEVQUIRK_FIRMWARE_WARN },     \
	{ model, "SD17", ATA_DEVQUIRK_NONCQ | ATA_DEVQUIRK_FIRMWARE_WARN },     \
	{ model, "SD18", ATA_DEVQUIRK_NONCQ | ATA_DEVQUIRK_FIRMWARE_WARN },     \
	{ model, "SD19", ATA_DEVQUIRK_NONCQ | ATA_DEVQUIRK_FIRMWARE_WARN }
	ATA_QUIRK_FW("ST31500341AS"),
	ATA_QUIRK_FW("ST31000333AS"),
	ATA_QUIRK_FW("ST3640623AS"),
	ATA_QUIRK_FW("ST3640323AS"),
	ATA_QUIRK_FW("ST3320813AS"),
	ATA_QUIRK_FW("ST3320613AS"),
#undef ATA_QUIRK_FW
	{ "HTS541060G9SA00", "MB3OC60D", ATA_DEVQUIRK_NONCQ },
	{ "HTS541080G9SA00", "MB4OC60D", ATA_DEVQUIRK_NONCQ },
	{ "HTS541010G9SA00", "MBZOC60D", ATA_DEVQUIRK_NONCQ },
	{ "C300-CTFDDAC128MAG", "0001", ATA_DEVQUIRK_NONCQ },
	// Reading the native maximum misbehaves.
	{ "HDS724040KLSA80", "KFAOA20N", ATA_DEVQUIRK_BROKEN_HPA },
	{ "WDC WD3200JD-00KLB0", "WD-WCAMR1130137", ATA_DEVQUIRK_BROKEN_HPA },
	{ "WDC WD2500JD-00HBB0", "WD-WMAL71490727", ATA_DEVQUIRK_BROKEN_HPA },
	{ "MAXTOR 6L080L4", "A93.0500", ATA_DEVQUIRK_BROKEN_HPA },
	{ "OCZ-VERTEX", "1.30", ATA_DEVQUIRK_BROKEN_HPA },
	{ "ST340823A", nullptr, ATA_DEVQUIRK_HPA_SIZE },
	{ "ST320413A", nullptr, ATA_DEVQUIRK_HPA_SIZE },
	{ "ST310211A", nullptr, ATA_DEVQUIRK_HPA_SIZE },
	// Cable detection bits set differently.
	{ "QUANTUM FIREBALLlct10 05", "A03.0900", ATA_DEVQUIRK_IVB },
	{ "TSSTcorp CDDVDW SH-S202H", "SB00", ATA_DEVQUIRK_IVB },
	{ "TSSTcorp CDDVDW SH-S202H", "SB01", ATA_DEVQUIRK_IVB },
	{ "TSSTcorp CDDVDW SH-S202J", "SB00", ATA_DEVQUIRK_IVB },
	{ "TSSTcorp CDDVDW SH-S202J", "SB01", ATA_DEVQUIRK_IVB },
	{ "TSSTcorp CDDVDW SH-S202N", "SB00", ATA_DEVQUIRK_IVB },
	{ "TSSTcorp CDDVDW SH-S202N", "SB01", ATA_DEVQUIRK_IVB },
	{ "MTRON MSP-SATA*", nullptr, ATA_DEVQUIRK_BRIDGE_OK },
	{ "WD My Book", nullptr, ATA_DEVQUIRK_1_5_GBPS },
	{ "PIONEER DVD-RW  DVRTD08", "1.00", ATA_DEVQUIRK_NOSETXFER },
	{ nullptr, nullptr, 0 },
};
// The count includes the closing row, so adding or removing a row means changing it here.
static_assert(sizeof(ata_quirk_tbl) / sizeof(ata_quirk_tbl[0]) == 94);

// Bit 13 counts only when the word itself passes the validity check.
static bool ata_id_has_flush_ext(const u16 *id)
{
	return ata_id_word_valid(id[ATA_ID_COMMAND_SET_2]) && (id[ATA_ID_COMMAND_SET_2] & (1u << 13));
}

// The current geometry is used only if the drive flags it as valid, no factor is zero and the head
// count is within the 16 that a taskfile can address.
static bool ata_id_current_chs_valid(const u16 *id)
{
	return (id[ATA_ID_FIELD_VALID] & 1) && id[ATA_ID_CUR_CYLS] && id[ATA_ID_CUR_HEADS] &&
	       id[ATA_ID_CUR_HEADS] <= 16 && id[ATA_ID_CUR_SECTORS];
}

// Takes the widest capacity field the drive supports: the 64-bit one with LBA48, the 32-bit one
// with plain LBA, otherwise a product of geometry. The cast makes that product 64 bits wide; 16383
// cylinders, 16 heads and 63 sectors give 16514064.
u64 ata_id_n_sectors(const u16 *id)
{
	if (ata_id_has_lba(id)) {
		if (ata_id_has_lba48(id))
			return ata_id_u64(id, ATA_ID_LBA_CAPACITY_2);
		return ata_id_u32(id, ATA_ID_LBA_CAPACITY);
	}
	if (ata_id_current_chs_valid(id))
		return (u64)id[ATA_ID_CUR_CYLS] * id[ATA_ID_CUR_HEADS] * id[ATA_ID_CUR_SECTORS];
	return (u64)id[ATA_ID_CYLS] * id[ATA_ID_HEADS] * id[ATA_ID_SECTORS];
}

// Each word holds two characters, high byte first: 0x5744 becomes "WD". No terminator is written.
void ata_id_string(const u16 *id, unsigned char *s, unsigned int ofs, unsigned int len)
{
	// Words are copied whole, so an odd length would never count down to zero.
	BUG_ON(len & 1);
	for (; len; len -= 2, ofs++) {
		*s++ = id[ofs] >> 8;
		*s++ = id[ofs] & 0xFF;
	}
}

// The length includes the terminator and must therefore be odd, such as ATA_ID_PROD_LEN + 1.
void ata_id_c_string(const u16 *id, unsigned char *s, unsigned int ofs, unsigned int len)
{
	unsigned char *p;

	ata_id_string(id, s, ofs, len - 1);
	// Drives need not pad with spaces nor end with a NUL.
	p = s + strnlen((const char *)s, len - 1);
	// A field of nothing but spaces ends up as an empty string.
	while (p > s && p[-1] == ' ')
		p--;
	*p = '\0';
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, while 6 & 5 is 4.
// Zero is excluded explicitly.
static bool ata_pow2(unsigned int v) { return v && !(v & (v - 1)); }

// Needs both the link flag, which ata_port_probe_legacy raises just around ata_dev_configure, and
// the port's message class.
static bool ata_print_info(const struct ata_dev *dev)
{
	return (dev->link->eh_state.i.flags & ATA_EHIF_PRINTINFO) &&
	       (dev->link->ap->msg_classes & ATA_MSGCLASS_DRV);
}

static bool ata_msg(const struct ata_dev *dev, unsigned int cls)
{
	return dev->link->ap->msg_classes & cls;
}

// Reads the signature a device leaves in its registers after reset. A pair not listed gives the
// unknown class, not a guess.
unsigned int ata_dev_classify(const struct ata_taskfile *tf)
{
	if (tf->lba_mid == 0x00 && tf->lba_high == 0x00)
		return ATA_CLASS_ATA;
	if (tf->lba_mid == 0x14 && tf->lba_high == 0xEB)
		return ATA_CLASS_ATAPI;
	if (tf->lba_mid == 0x69 && tf->lba_high == 0x96)
		return ATA_CLASS_PMP;
	if (tf->lba_mid == 0x3C && tf->lba_high == 0xC3)
		return ATA_CLASS_SEMB;
	return ATA_CLASS_UNKNOWN;
}

// Converts in place and must run exactly once per read; on a big-endian machine a second pass
// would swap the words back.
void ata_id_words_to_cpu(u16 *buf, unsigned int buf_words)
{
	for (unsigned int i = 0; i < buf_words; i++)
		buf[i] = le16_to_cpu(buf[i]);
}

// Returns 1 on a match. Only a star at the very end is a wildcard: "Maxtor *" compares the first
// seven characters. A star elsewhere is an ordinary character.
int ata_model_pattern_match(const char *patt, const char *name)
{
	const char *star = strchr(patt, '*');
	size_t len;

	if (star && star[1] == '\0') {
		len = star - patt;
	} else {
		// The comparison runs over the length of the name, so a name longer than the pattern fails
		// at the pattern's terminator, while one that is a leading part of the pattern matches.
		len = strlen(name);
		// Comparing zero characters would match any pattern, so an empty name is settled here.
		if (!len)
			return !*patt;
	}
	return strncmp(patt, name, len) == 0;
}

// Works on dev->id, which must already hold IDENTIFY data in CPU byte order. Both strings are
// trimmed first, so table entries carry no trailing spaces.
unsigned int ata_dev_quirk_lookup(const struct ata_dev *dev)
{
	char model[ATA_ID_PROD_LEN + 1], rev[ATA_ID_FW_REV_LEN + 1];

	ata_id_c_string(dev->id, (unsigned char *)model, ATA_ID_PROD, sizeof(model));
	ata_id_c_string(dev->id, (unsigned char *)rev, ATA_ID_FW_REV, sizeof(rev));

	for (const struct ata_quirk_ent *ent = ata_quirk_tbl; ent->model; ent++)
		if (ata_model_pattern_match(ent->model, model) &&
		    (!ent->rev || ata_model_pattern_match(ent->rev, rev)))
			return ent->quirks;
	return 0;
}

// The default for drivers without an id_read hook. The taskfile comes back with the result
// registers, where ata_dev_read_id looks for the abort bit.
unsigned int ata_do_dev_read_id(struct ata_dev *dev, struct ata_taskfile *tf, u16 *id)
{
	return ata_internal_cmd(dev, tf, nullptr, ATA_DMA_FROM_DEVICE, id, ATA_ID_WORDS * sizeof(u16), 0);
}

// Geometry for drives that cannot address by LBA; a refusal means the drive
// keeps its own, which serves as well.
static unsigned int ata_dev_init_params(struct ata_dev *dev, u16 heads, u16 sectors)
{
	struct ata_taskfile tf;
	unsigned int err_mask;

	// The sector count goes into an 8-bit register and the head count, less one, into four bits:
	// 16 heads are sent as 0x0F.
	if (sectors < 1 || sectors > 255 || heads < 1 || heads > 16)
		return ATA_EMASK_INVALID;

	ata_taskfile_init(dev, &tf);
	tf.command = ATA_CMD_INIT_DEV_PARAMS;
	tf.flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	tf.protocol = ATA_PROTO_NODATA;
	tf.count = sectors;
	tf.device |= (heads - 1) & 0x0F;

	err_mask = ata_internal_cmd(dev, &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 0);
	if (err_mask == ATA_EMASK_DEV && (tf.feature & ATA_ERR_ABRT))
		err_mask = 0;
	return err_mask;
}

// Data without 0xA5 in the low byte of the last word carries no checksum and is accepted.
// Otherwise the 8-bit sum wraps: if the other bytes add up to 0x30, a checksum byte of 0xD0 brings
// the total to 0x100, which is 0.
static bool ata_id_checksum_ok(const u16 *id)
{
	u8 sum = 0;

	if ((id[ATA_ID_WORDS - 1] & 0xFF) != 0xA5)
		return true;
	for (unsigned int i = 0; i < ATA_ID_WORDS; i++)
		sum += (id[i] & 0xFF) + (id[i] >> 8);
	return sum == 0;
}

// Reads IDENTIFY data into id and corrects the class through p_class, which stays untouched on an
// error return. -ENOENT means no usable device, -EIO a failed or damaged transfer, -EINVAL data
// that contradicts the class. The jumps back to retry are bounded: switching the command, spinning
// up and setting the geometry can each happen only once.
int ata_dev_read_id(struct ata_dev *dev, unsigned int *p_class, unsigned int flags, u16 *id)
{
	struct ata_port *ap = dev->link->ap;
	unsigned int class_ = *p_class;
	struct ata_taskfile tf;
	unsigned int err_mask = 0;
	const char *reason;
	// Remembered here because the switch below turns this class into plain ATA.
	bool is_semb = class_ == ATA_CLASS_SEMB;
	bool may_fallback = true, tried_spinup = false;
	int rc;

	if (ata_msg(dev, ATA_MSGCLASS_CTL))
		ata_dev_printk(dev, KERN_DEBUG, "%s: ENTER\n", "ata_dev_read_id");

retry:
	// Rebuilt on each pass, since the previous command left its results in the taskfile.
	ata_taskfile_init(dev, &tf);
	switch (class_) {
	case ATA_CLASS_SEMB:
		class_ = ATA_CLASS_ATA;
		[[fallthrough]];
	case ATA_CLASS_ATA:
		tf.command = ATA_CMD_ID_ATA;
		break;
	case ATA_CLASS_ATAPI:
		tf.command = ATA_CMD_ID_ATAPI;
		break;
	default:
		rc = -ENODEV;
		reason = "unsupported class";
		goto err_out;
	}
	tf.protocol = ATA_PROTO_PIO;
	tf.flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE | ATA_TFF_POLLING;

	if (ap->ops->id_read)
		err_mask = ap->ops->id_read(dev, &tf, id);
	else
		err_mask = ata_do_dev_read_id(dev, &tf, id);

	if (err_mask) {
		if (err_mask & ATA_EMASK_NODEV_HINT) {
			ata_dev_printk(dev, KERN_DEBUG, "NODEV after polling detection\n");
			return -ENOENT;
		}
		if (is_semb) {
			// Reported as success with an unsupported class, so the caller skips the device
			// instead of retrying it.
			ata_dev_printk(dev, KERN_INFO, "IDENTIFY failed on device w/ SEMB sig, disabled\n");
			*p_class = ATA_CLASS_SEMB_UNSUP;
			return 0;
		}
		// A drive that aborts one IDENTIFY may answer the other kind.
		if (err_mask == ATA_EMASK_DEV && (tf.feature & ATA_ERR_ABRT)) {
			if (may_fallback) {
				may_fallback = false;
				class_ = class_ == ATA_CLASS_ATA ? ATA_CLASS_ATAPI : ATA_CLASS_ATA;
				goto retry;
			}
			ata_dev_printk(dev, KERN_DEBUG, "both IDENTIFYs aborted, assuming NODEV\n");
			return -ENOENT;
		}
		rc = -EIO;
		reason = "I/O error";
		goto err_out;
	}
	// One command has worked, so an abort on a later re-read no longer switches to the other kind.
	may_fallback = false;

	// The checks below read the words in CPU order, so the conversion comes first.
	ata_id_words_to_cpu(id, ATA_ID_WORDS);

	// Data that carries the integrity signature must sum to zero; a bad sum
	// means the transfer was damaged, and capacity or modes read from it
	// would be wrong.
	if (!ata_id_checksum_ok(id)) {
		rc = -EIO;
		reason = "IDENTIFY checksum mismatch";
		goto err_out;
	}

	// Preset for both type checks: an ATA class must identify as ATA or CompactFlash, and a packet
	// device must not identify as ATA.
	rc = -EINVAL;
	reason = "device reports invalid type";
	if (class_ == ATA_CLASS_ATA) {
		if (!ata_id_is_ata(id) && !ata_id_is_cfa(id))
			goto err_out;
		if ((ap->host->flags & ATA_HOSTF_IGNORE_ATA) && ata_id_is_ata(id)) {
			ata_dev_printk(dev, KERN_DEBUG, "host indicates ignore ATA devices, ignored\n");
			return -ENOENT;
		}
	} else if (ata_id_is_ata(id)) {
		goto err_out;
	}

	// Drives that power up in standby answer IDENTIFY before spinning up.
	if (!tried_spinup && (id[2] == 0x37C8 || id[2] == 0x738C)) {
		tried_spinup = true;
		err_mask = ata_dev_setfeature(dev, ATA_SETFEAT_SPINUP, 0);
		// With 0x738C a failed spin-up is tolerated, because the data already read is complete.
		if (err_mask && id[2] != 0x738C) {
			rc = -EIO;
			reason = "SPINUP failed";
			goto err_out;
		}
		// 0x37C8: what we read was incomplete.
		if (id[2] == 0x37C8)
			goto retry;
	}

	// Drives older than ATA-4 or without LBA need their geometry set after a reset. Words 3 and 6
	// are the default heads and sectors per track.
	if ((flags & ATA_IDREAD_AFTER_RESET) && class_ == ATA_CLASS_ATA &&
	    (ata_id_major_version(id) < 4 || !ata_id_has_lba(id))) {
		err_mask = ata_dev_init_params(dev, id[3], id[6]);
		if (err_mask) {
			rc = -EIO;
			reason = "INIT_DEV_PARAMS failed";
			goto err_out;
		}
		// The geometry changed what IDENTIFY reports.
		flags &= ~ATA_IDREAD_AFTER_RESET;
		goto retry;
	}

	*p_class = class_;
	return 0;

err_out:
	if (ata_msg(dev, ATA_MSGCLASS_WARN))
		ata_dev_printk(dev, KERN_WARNING, "failed to IDENTIFY (%s, err_mask=0x%x)\n", reason, err_mask);
	return rc;
}

// Returns 1 if class, model and serial number all agree. The firmware revision is not compared, so
// a change in it alone does not make a new device.
int ata_dev_is_same(struct ata_dev *dev, unsigned int new_class, const u16 *new_id)
{
	unsigned char model[2][ATA_ID_PROD_LEN + 1];
	unsigned char serial[2][ATA_ID_SERNO_LEN + 1];

	if (dev->class_ != new_class) {
		ata_dev_printk(dev, KERN_INFO, "class mismatch %d != %d\n", dev->class_, new_class);
		return 0;
	}

	ata_id_c_string(dev->id, model[0], ATA_ID_PROD, sizeof(model[0]));
	ata_id_c_string(new_id, model[1], ATA_ID_PROD, sizeof(model[1]));
	ata_id_c_string(dev->id, serial[0], ATA_ID_SERNO, sizeof(serial[0]));
	ata_id_c_string(new_id, serial[1], ATA_ID_SERNO, sizeof(serial[1]));

	if (strcmp((char *)model[0], (char *)model[1])) {
		ata_dev_printk(dev, KERN_INFO, "model number mismatch '%s' != '%s'\n", model[0], model[1]);
		return 0;
	}
	if (strcmp((char *)serial[0], (char *)serial[1])) {
		ata_dev_printk(dev, KERN_INFO, "serial number mismatch '%s' != '%s'\n", serial[0], serial[1]);
		return 0;
	}
	return 1;
}

// Reads into the port's shared sector buffer and copies to dev->id only once the device has proved
// to be the same, so a failure leaves the old data in place. The buffer must not be in use for
// anything else on this port meanwhile.
int ata_dev_id_reread(struct ata_dev *dev, unsigned int readid_flags)
{
	unsigned int class_ = dev->class_;
	u16 *id = (u16 *)dev->link->ap->sector_buf;
	int rc;

	rc = ata_dev_read_id(dev, &class_, readid_flags, id);
	if (rc)
		return rc;
	if (!ata_dev_is_same(dev, class_, id))
		return -ENODEV;
	memcpy(dev->id, id, sizeof(dev->id));
	return 0;
}

// Confirms after a reset that the same device with the same capacity is still there, and
// configures it again. -ENODEV means it must be treated as another device.
int ata_dev_recheck(struct ata_dev *dev, unsigned int new_class, unsigned int readid_flags)
{
	// Saved up front because ata_dev_configure overwrites both sizes.
	u64 n_sectors = dev->n_sectors;
	u64 n_native = dev->native_sectors;
	int rc;

	if (!ata_dev_enabled(dev)) {
		rc = -ENODEV;
		goto fail;
	}
	if (new_class == ATA_CLASS_PMP) {
		ata_dev_printk(dev, KERN_INFO, "class mismatch %u != %u\n", dev->class_, new_class);
		rc = -ENODEV;
		goto fail;
	}

	rc = ata_dev_id_reread(dev, readid_flags);
	if (rc)
		goto fail;
	rc = ata_dev_configure(dev);
	if (rc)
		goto fail;

	// Capacity is compared only for disks whose earlier size was known.
	if (dev->class_ != ATA_CLASS_ATA || !n_sectors || dev->n_sectors == n_sectors)
		return 0;

	ata_dev_printk(dev, KERN_WARNING, "n_sectors mismatch %llu != %llu\n",
		       (unsigned long long)n_sectors, (unsigned long long)dev->n_sectors);

	// An unlock that took effect only now: keep the size the upper layers know.
	if (dev->native_sectors == n_native && dev->n_sectors > n_sectors && dev->n_sectors == n_native) {
		ata_dev_printk(dev, KERN_WARNING,
			       "new n_sectors matches native, probably late HPA unlock, continuing\n");
		dev->n_sectors = n_sectors;
		return 0;
	}

	// Puts the old sizes back, so that another check compares against the same values instead of
	// accepting the new ones.
	dev->n_sectors = n_sectors;
	dev->native_sectors = n_native;
	rc = -ENODEV;
fail:
	ata_dev_printk(dev, KERN_ERR, "revalidation failed (errno=%d)\n", rc);
	return rc;
}

// Gives the size in sectors, not an address. -EACCES means the drive refused the command, -EIO any
// other failure; ata_hpa_resize treats the two differently.
static int ata_read_native_max_address(struct ata_dev *dev, u64 *max_sectors)
{
	bool lba48 = ata_id_has_lba48(dev->id);
	struct ata_taskfile tf;
	unsigned int err_mask;

	ata_taskfile_init(dev, &tf);
	if (lba48) {
		tf.command = ATA_CMD_READ_NATIVE_MAX_EXT;
		tf.flags |= ATA_TFF_LBA48;
	} else {
		tf.command = ATA_CMD_READ_NATIVE_MAX;
	}
	tf.flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	tf.protocol = ATA_PROTO_NODATA;
	tf.device |= ATA_DEVREG_LBA;

	err_mask = ata_internal_cmd(dev, &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 0);
	if (err_mask) {
		ata_dev_printk(dev, KERN_WARNING, "failed to read native max address (err_mask=0x%x)\n", err_mask);
		if (err_mask == ATA_EMASK_DEV && (tf.feature & ATA_ERR_ABRT))
			return -EACCES;
		return -EIO;
	}

	*max_sectors = (lba48 ? ata_taskfile_lba48(&tf) : ata_taskfile_lba28(&tf)) + 1;
	// The drive normally returns its last address, so 999 becomes 1000 sectors. Drives with this
	// quirk return the count itself, and the added one is taken off again.
	if (dev->horkage & ATA_DEVQUIRK_HPA_SIZE)
		(*max_sectors)--;
	return 0;
}

// Takes a size, which must not be zero, and sends the last address. Returns -EACCES when the drive
// refuses, as the read above does, but also when it reports the address as not found.
static int ata_set_max_sectors(struct ata_dev *dev, u64 new_sectors)
{
	bool lba48 = ata_id_has_lba48(dev->id);
	struct ata_taskfile tf;
	unsigned int err_mask;
	u64 addr = new_sectors - 1;

	ata_taskfile_init(dev, &tf);
	tf.flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	if (lba48) {
		tf.command = ATA_CMD_SET_MAX_EXT;
		tf.flags |= ATA_TFF_LBA48;
		// LBA48 carries address bits 24 to 47 in the second set of registers.
		tf.lba_low_hi = addr >> 24;
		tf.lba_mid_hi = addr >> 32;
		tf.lba_high_hi = addr >> 40;
	} else {
		tf.command = ATA_CMD_SET_MAX;
		// LBA28 has only four bits left for the top, in the device register: address 0x2345678 is
		// sent as 0x78, 0x56, 0x34 and 0x2.
		tf.device |= (addr >> 24) & 0x0F;
	}
	tf.protocol = ATA_PROTO_NODATA;
	tf.device |= ATA_DEVREG_LBA;
	tf.lba_low = addr;
	tf.lba_mid = addr >> 8;
	tf.lba_high = addr >> 16;

	err_mask = ata_internal_cmd(dev, &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 0);
	if (err_mask) {
		ata_dev_printk(dev, KERN_WARNING, "failed to set max address (err_mask=0x%x)\n", err_mask);
		if (err_mask == ATA_EMASK_DEV && (tf.feature & (ATA_ERR_ABRT | ATA_ERR_IDNF)))
			return -EACCES;
		return -EIO;
	}
	return 0;
}

// Compares the visible capacity with the native one and, if ata_ignore_hpa is set, raises the
// visible one to match. Drives without the feature or with the broken-HPA quirk are left alone and
// count as success.
static int ata_hpa_resize(struct ata_dev *dev)
{
	bool print_info = ata_print_info(dev);
	bool unlock_hpa = ata_ignore_hpa;
	u64 sectors = ata_id_n_sectors(dev->id);
	u64 native_sectors;
	int rc;

	if (dev->class_ != ATA_CLASS_ATA || !ata_id_has_lba(dev->id) || !ata_id_hpa_enabled(dev->id) ||
	    (dev->horkage & ATA_DEVQUIRK_BROKEN_HPA))
		return 0;

	rc = ata_read_native_max_address(dev, &native_sectors);
	if (rc) {
		// Only a refusal lets configuration go on without the native size.
		if (rc == -EACCES || !unlock_hpa) {
			ata_dev_printk(dev, KERN_WARNING, "HPA support seems broken, skipping HPA handling\n");
			dev->horkage |= ATA_DEVQUIRK_BROKEN_HPA;
			if (rc == -EACCES)
				rc = 0;
		}
		return rc;
	}
	dev->native_sectors = native_sectors;

	// Nothing to unlock, or unlocking is not wanted: any difference is only reported.
	if (native_sectors <= sectors || !unlock_hpa) {
		if (!print_info || native_sectors == sectors)
			return 0;
		if (native_sectors > sectors)
			ata_dev_printk(dev, KERN_INFO, "HPA detected: current %llu, native %llu\n",
				       (unsigned long long)sectors, (unsigned long long)native_sectors);
		else
			ata_dev_printk(dev, KERN_WARNING, "native sectors (%llu) is smaller than sectors (%llu)\n",
				       (unsigned long long)native_sectors, (unsigned long long)sectors);
		return 0;
	}

	rc = ata_set_max_sectors(dev, native_sectors);
	if (rc == -EACCES) {
		ata_dev_printk(dev, KERN_WARNING, "device aborted resize (%llu -> %llu), skipping HPA handling\n",
			       (unsigned long long)sectors, (unsigned long long)native_sectors);
		dev->horkage |= ATA_DEVQUIRK_BROKEN_HPA;
		return 0;
	}
	if (rc)
		return rc;

	// The capacity in dev->id is out of date after the resize, and ata_dev_configure computes the
	// disk size from it.
	rc = ata_dev_id_reread(dev, 0);
	if (rc) {
		ata_dev_printk(dev, KERN_ERR, "failed to re-read IDENTIFY data after HPA resizing\n");
		return rc;
	}
	if (print_info)
		ata_dev_printk(dev, KERN_INFO, "HPA unlocked: %llu -> %llu, native %llu\n",
			       (unsigned long long)sectors, (unsigned long long)ata_id_n_sectors(dev->id),
			       (unsigned long long)native_sectors);
	return 0;
}

// Decides whether command queuing is used and writes a description that ata_dev_config_ata prints.
// Fails only when enabling auto-activate goes wrong by something other than a plain device error.
static int ata_dev_config_ncq(struct ata_dev *dev, char *desc, size_t desc_sz)
{
	struct ata_port *ap = dev->link->ap;
	const u16 *id = dev->id;
	// The drive stores its depth less one in five bits, so 31 means 32 commands.
	int hdepth = 0, ddepth = (id[ATA_ID_QUEUE_DEPTH] & 0x1F) + 1;
	const char *aa_desc = "";

	if (!ata_id_has_ncq(id)) {
		desc[0] = '\0';
		return 0;
	}
	if (dev->horkage & ATA_DEVQUIRK_NONCQ) {
		snprintf(desc, desc_sz, "NCQ (not used)");
		return 0;
	}
	if (ap->flags & ATA_PCAP_NCQ) {
		// The port offers at most one slot less than the total, and a smaller limit of the SCSI
		// host wins.
		hdepth = ap->scsi_host ? min(ap->scsi_host->can_queue, ATA_QUEUE_SLOTS - 1) : ATA_QUEUE_SLOTS - 1;
		dev->flags |= ATA_DEVF_NCQ;
	}

	if (!(dev->horkage & ATA_DEVQUIRK_BROKEN_FPDMA_AA) && (ap->flags & ATA_PCAP_FPDMA_AA) &&
	    ata_id_has_fpdma_aa(id)) {
		unsigned int err_mask = ata_dev_setfeature(dev, ATA_SETFEAT_SATA_ENABLE, ATA_SATAFEAT_FPDMA_AA);

		if (err_mask) {
			ata_dev_printk(dev, KERN_ERR, "failed to enable AA(error_mask=0x%x)\n", err_mask);
			// A plain device error just means going on without the feature. Anything else sets the
			// quirk before failing, so that the next attempt does not send this command again.
			if (err_mask != ATA_EMASK_DEV) {
				dev->horkage |= ATA_DEVQUIRK_BROKEN_FPDMA_AA;
				return -EIO;
			}
		} else {
			aa_desc = ", AA";
		}
	}

	// A drive depth of 16 on a port with 31 prints "depth 16"; a depth of 32 prints "depth 31/32",
	// port first.
	if (hdepth >= ddepth)
		snprintf(desc, desc_sz, "NCQ (depth %d)%s", ddepth, aa_desc);
	else
		snprintf(desc, desc_sz, "NCQ (depth %d/%d)%s", hdepth, ddepth, aa_desc);
	return 0;
}

// Behind a PATA-to-SATA bridge the bridge, not the drive, sets the limits.
static bool ata_dev_behind_bridge(const struct ata_dev *dev)
{
	// A SATA cable with a drive that does not identify as SATA gives the bridge away, so the
	// port's cable type must be known by now.
	return dev->link->ap->cable == ATA_CABLE_SATA && !ata_id_is_sata(dev->id);
}

// Sets the addressing flags or the geometry of a disk and prints its summary. The caller fills in
// n_sectors and multi_count beforehand, since both are used here.
static void ata_dev_config_ata(struct ata_dev *dev, bool print_info, const char *modelbuf,
			       const char *fwrevbuf, const char *mode_name, const char *ncq_desc)
{
	const u16 *id = dev->id;
	char revbuf[8];

	if (ata_id_is_cfa(id))
		snprintf(revbuf, sizeof(revbuf), "CFA");
	else
		snprintf(revbuf, sizeof(revbuf), "ATA-%d", ata_id_major_version(id));

	if (ata_id_has_lba(id)) {
		const char *lba_desc = "LBA";

		dev->flags |= ATA_DEVF_LBA;
		if (ata_id_has_lba48(id)) {
			dev->flags |= ATA_DEVF_LBA48;
			lba_desc = "LBA48";
			// The extended flush is chosen only for disks with 2^28 sectors or more, beyond what
			// 28-bit addresses reach.
			if (dev->n_sectors >= (1ULL << 28) && ata_id_has_flush_ext(id))
				dev->flags |= ATA_DEVF_FLUSH_EXT;
		}
		if (print_info) {
			ata_dev_printk(dev, KERN_INFO, "%s: %s, %s, max %s\n", revbuf, modelbuf, fwrevbuf, mode_name);
			ata_dev_printk(dev, KERN_INFO, "%Lu sectors, multi %u: %s %s\n",
				       (unsigned long long)dev->n_sectors, dev->multi_count, lba_desc, ncq_desc);
		}
	} else {
		// The default geometry is taken first and replaced by the current one where that is valid,
		// the same preference as in ata_id_n_sectors.
		dev->cylinders = id[ATA_ID_CYLS];
		dev->heads = id[ATA_ID_HEADS];
		dev->sectors = id[ATA_ID_SECTORS];
		if (ata_id_current_chs_valid(id)) {
			dev->cylinders = id[ATA_ID_CUR_CYLS];
			dev->heads = id[ATA_ID_CUR_HEADS];
			dev->sectors = id[ATA_ID_CUR_SECTORS];
		}
		if (print_info) {
			ata_dev_printk(dev, KERN_INFO, "%s: %s, %s, max %s\n", revbuf, modelbuf, fwrevbuf, mode_name);
			ata_dev_printk(dev, KERN_INFO, "%Lu sectors, multi %u, CHS %u/%u/%u\n",
				       (unsigned long long)dev->n_sectors, dev->multi_count, dev->cylinders,
				       dev->heads, dev->sectors);
		}
	}
	dev->cdb_len = 16;
}

static int ata_dev_config_atapi(struct ata_dev *dev, bool print_info, const char *modelbuf,
				const char *fwrevbuf, const char *mode_name)
{
	struct ata_port *ap = dev->link->ap;
	const u16 *id = dev->id;
	const char *cdb_intr_string = "", *atapi_an_string = "", *dma_dir_string = "";

	// The low two bits give the packet size: 0 for 12 bytes, 1 for 16. Any other value fails the
	// device, since no packet could be sent to it correctly.
	switch (id[ATA_ID_CONFIG] & 0x03) {
	case 0:
		dev->cdb_len = 12;
		break;
	case 1:
		dev->cdb_len = 16;
		break;
	default:
		if (ata_msg(dev, ATA_MSGCLASS_WARN))
			ata_dev_printk(dev, KERN_WARNING, "unsupported CDB len\n");
		if (ata_msg(dev, ATA_MSGCLASS_PROBE))
			ata_dev_printk(dev, KERN_DEBUG, "%s: EXIT, err\n", "ata_dev_configure");
		return -EINVAL;
	}

	// Asynchronous notification is optional, so a failure is logged and setup continues.
	if (ata_atapi_an && (ap->flags & ATA_PCAP_AN) && ata_id_has_an(id)) {
		unsigned int err_mask = ata_dev_setfeature(dev, ATA_SETFEAT_SATA_ENABLE, ATA_SATAFEAT_AN);

		if (err_mask) {
			ata_dev_printk(dev, KERN_ERR, "failed to enable ATAPI AN (err_mask=0x%x)\n", err_mask);
		} else {
			dev->flags |= ATA_DEVF_AN;
			atapi_an_string = ", ATAPI AN";
		}
	}

	// The value 1 in bits 5 and 6 means the device raises an interrupt when it is ready for the
	// command packet.
	if (((id[ATA_ID_CONFIG] >> 5) & 0x03) == 0x01) {
		dev->flags |= ATA_DEVF_CDB_INTR;
		cdb_intr_string = ", CDB intr";
	}

	// The word is consulted only from major version 7 on, unless the module setting forces the
	// flag.
	if (ata_atapi_dmadir || (ata_id_major_version(id) >= 7 && (id[ATA_ID_DMADIR] & 0x8000))) {
		dev->flags |= ATA_DEVF_DMADIR;
		dma_dir_string = ", DMADIR";
	}

	if (print_info)
		ata_dev_printk(dev, KERN_INFO, "ATAPI: %s, %s, max %s%s%s%s\n", modelbuf, fwrevbuf, mode_name,
			       cdb_intr_string, atapi_an_string, dma_dir_string);
	return 0;
}

// Turns IDENTIFY data into the settings of the device; it runs on first probe and again from
// ata_dev_recheck. Returning 0 does not mean the device is usable, since quirks or missing ATAPI
// support may have disabled it. The order matters: quirks steer the later steps, and the transfer
// limits are narrowed one after the other.
int ata_dev_configure(struct ata_dev *dev)
{
	struct ata_port *ap = dev->link->ap;
	// Points into the device, so it shows the new data after ata_hpa_resize has re-read it.
	const u16 *id = dev->id;
	bool print_info = ata_print_info(dev);
	char modelbuf[ATA_ID_PROD_LEN + 1], fwrevbuf[ATA_ID_FW_REV_LEN + 1];
	// The longest text, "NCQ (depth 31/32), AA", takes 21 characters and a terminator.
	char ncq_desc[24];
	unsigned int table_quirks, xfer_mask;
	int rc;

	if (!ata_dev_enabled(dev)) {
		if (ata_msg(dev, ATA_MSGCLASS_INFO))
			ata_dev_printk(dev, KERN_INFO, "%s: ENTER/EXIT -- nodev\n", "ata_dev_configure");
		return 0;
	}
	if (ata_msg(dev, ATA_MSGCLASS_PROBE))
		ata_dev_printk(dev, KERN_DEBUG, "%s: ENTER\n", "ata_dev_configure");

	table_quirks = ata_dev_quirk_lookup(dev);
	// Added to what is already set, so quirks found at run time, such as broken HPA, survive a new
	// configuration. The table's own result is kept apart because two checks below go by it alone.
	dev->horkage |= table_quirks;
	ata_force_horkage(dev);

	if (dev->horkage & ATA_DEVQUIRK_DISABLE) {
		ata_dev_printk(dev, KERN_INFO, "unsupported device, disabling\n");
		ata_dev_disable(dev);
		return 0;
	}

	if (dev->class_ == ATA_CLASS_ATAPI && (!ata_atapi_enabled || (ap->flags & ATA_PCAP_NO_ATAPI))) {
		ata_dev_printk(dev, KERN_WARNING, "WARNING: ATAPI is %s, device ignored.\n",
			       ata_atapi_enabled ? "not supported with this driver" : "disabled");
		ata_dev_disable(dev);
		return 0;
	}

	if ((dev->horkage & ATA_DEVQUIRK_1_5_GBPS) && (ap->flags & ATA_PCAP_SATA) && ap->ops->scr_read) {
		struct ata_link *plink = ata_dev_phys_link(dev);

		// A limit of 1 allows only the lowest speed. If the link already runs faster, -EAGAIN asks
		// the caller to bring it up again under the new limit.
		if (plink->speed_limit > 1)
			plink->speed_limit = 1;
		if (plink->link_speed > 1) {
			ata_dev_printk(dev, KERN_INFO, "applying link speed limit horkage to %s\n", "1.5 Gbps");
			return -EAGAIN;
		}
	}

	// Comes before the fields are cleared and filled, because it may replace the IDENTIFY data
	// they are derived from.
	rc = ata_hpa_resize(dev);
	if (rc)
		return rc;

	if (ata_msg(dev, ATA_MSGCLASS_PROBE))
		ata_dev_printk(dev, KERN_DEBUG,
			       "%s: cfg 49:%04x 82:%04x 83:%04x 84:%04x 85:%04x 86:%04x 87:%04x 88:%04x\n",
			       "ata_dev_configure", id[49], id[82], id[83], id[84], id[85], id[86], id[87], id[88]);

	// Starts from nothing, so that no value of an earlier configuration outlives a change in the
	// device.
	dev->flags &= ~ATA_DEVF_CFG_MASK;
	dev->max_sectors = 0;
	dev->cdb_len = 0;
	dev->n_sectors = 0;
	dev->cylinders = 0;
	dev->heads = 0;
	dev->sectors = 0;
	dev->multi_count = 0;

	xfer_mask = ata_id_xfermask(id);
	ata_id_c_string(id, (unsigned char *)modelbuf, ATA_ID_PROD, sizeof(modelbuf));
	ata_id_c_string(id, (unsigned char *)fwrevbuf, ATA_ID_FW_REV, sizeof(fwrevbuf));

	if (dev->class_ == ATA_CLASS_ATA) {
		dev->n_sectors = ata_id_n_sectors(id);
		// Words 100-103 are the drive's word; no 48-bit address reaches past 2^48.
		if (dev->n_sectors > (1ULL << 48)) {
			ata_dev_printk(dev, KERN_ERR, "impossible capacity %llu sectors\n",
				       (unsigned long long)dev->n_sectors);
			dev->n_sectors = 0;
			return -EINVAL;
		}

		// The marker 0x80 and bit 8 say that the two words are valid. Words 0x8010 and 0x0110 give
		// a maximum and a current setting of 16, so multi_count becomes 16; a setting above the
		// maximum or not a power of two leaves it 0.
		if ((id[ATA_ID_MAX_MULTSECT] >> 8) == 0x80 && (id[ATA_ID_MULTSECT] & 0x100)) {
			unsigned int max = id[ATA_ID_MAX_MULTSECT] & 0xFF;
			unsigned int cur = id[ATA_ID_MULTSECT] & 0xFF;

			if (ata_pow2(max) && ata_pow2(cur) && cur <= max)
				dev->multi_count = cur;
		}

		rc = ata_dev_config_ncq(dev, ncq_desc, sizeof(ncq_desc));
		if (rc)
			return rc;
		ata_dev_config_ata(dev, print_info, modelbuf, fwrevbuf, ata_mode_string(xfer_mask), ncq_desc);
	} else if (dev->class_ == ATA_CLASS_ATAPI) {
		rc = ata_dev_config_atapi(dev, print_info, modelbuf, fwrevbuf, ata_mode_string(xfer_mask));
		if (rc)
			return rc;
	}

	// Depends on the LBA48 flag that ata_dev_config_ata has just set; packet devices get the
	// smaller limit.
	dev->max_sectors = (dev->flags & ATA_DEVF_LBA48) ? ATA_MAX_SECTORS_LBA48 : ATA_MAX_SECTORS;

	if (!(dev->horkage & ATA_DEVQUIRK_IPM)) {
		if (ata_id_has_hipm(id))
			dev->flags |= ATA_DEVF_HIPM;
		if (ata_id_has_dipm(id))
			dev->flags |= ATA_DEVF_DIPM;
	}

	if (!(table_quirks & ATA_DEVQUIRK_BRIDGE_OK) && ata_dev_behind_bridge(dev)) {
		if (print_info)
			ata_dev_printk(dev, KERN_INFO, "applying bridge limits\n");
		// The mask 0x3F keeps UDMA modes 0 to 5.
		dev->udma_mask &= 0x3F;
		dev->max_sectors = ATA_MAX_SECTORS;
	}

	// Device type 1 is a tape. This comes after the bridge limit and replaces it with the large
	// one.
	if (dev->class_ == ATA_CLASS_ATAPI && ((id[ATA_ID_CONFIG] >> 8) & 0x1F) == 1) {
		dev->max_sectors = ATA_MAX_SECTORS_LBA48;
		dev->horkage |= ATA_DEVQUIRK_STUCK_ERR;
	}

	// Placed after the other assignments to max_sectors, so none of them can raise the limit above
	// 128 again.
	if (dev->horkage & ATA_DEVQUIRK_MAX_SEC_128)
		dev->max_sectors = min(dev->max_sectors, 128u);

	// Only a table entry changes the policy of the whole port; the quirk set from elsewhere just
	// keeps the two power flags above off.
	if (table_quirks & ATA_DEVQUIRK_IPM) {
		dev->horkage |= ATA_DEVQUIRK_IPM;
		ap->pm_policy = ATA_LPM_MAX_PERFORMANCE;
	}

	// The driver's hook comes after the settings above are final, so it can adjust them without
	// being overwritten here.
	if (ap->ops->dev_tune)
		ap->ops->dev_tune(dev);

	if (print_info && (dev->horkage & ATA_DEVQUIRK_DIAGNOSTIC)) {
		ata_dev_printk(dev, KERN_WARNING, "Drive reports diagnostics failure. This may indicate a drive\n");
		ata_dev_printk(dev, KERN_WARNING, "fault or invalid emulation. Contact drive vendor for information.\n");
	}
	if (print_info && (dev->horkage & ATA_DEVQUIRK_FIRMWARE_WARN)) {
		ata_dev_printk(dev, KERN_WARNING, "WARNING: device requires firmware update to be fully functional.\n");
		ata_dev_printk(dev, KERN_WARNING, "         contact the vendor or visit %s.\n", ata_info_pages);
	}
	return 0;
}

}
