// drivers/scsi/constants.cpp: failed commands, results and sense data
// printed in one layout, all numeric. Text printed without a level prefix
// continues the line the prefixed text began.
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/byteorder.h>
#include <orvane/device.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/string.h>
#include "scsi_error_priv.h"

extern "C" {

const char *scsi_sense_key_string(u8 key)
{
	(void)key;
	return nullptr;
}

const char *scsi_extd_sense_format(u8 asc, u8 ascq)
{
	(void)asc;
	(void)ascq;
	return nullptr;
}

}

namespace {

struct gendisk *cmd_disk(struct scsi_cmd *cmd)
{
	return cmd->request ? cmd->request->rq_disk : nullptr;
}

// "<6>drv dev: [disk] " or "<6>drv dev: ", then an optional name.
void cmd_prefix(struct scsi_cmd *cmd, const char *name)
{
	struct device *dev = &cmd->device->bus_device;
	struct gendisk *disk = cmd_disk(cmd);
	if (disk)
		printk("<6>%s %s: [%s] ", dev_driver_string(dev), dev_name(dev), disk->disk_name);
	else
		printk("<6>%s %s: ", dev_driver_string(dev), dev_name(dev));
	if (name)
		printk("%s: ", name);
}

void print_opcode(const u8 *cdb, int cdb_len)
{
	u8 op = cdb[0];
	if (op == 0x7f) {
		int len = cdb[7] + 8;
		if (cdb[7] < 2) {
			printk("short opcode=0x%x command, len=%d ext_len=%d", op, len, cdb_len);
			return;
		}
		printk("cdb[0]=0x%x, sa=0x%x", op, get_unaligned_be16(cdb + 8));
		if (len != cdb_len)
			printk(", in_cdb_len=%d, ext_len=%d", len, cdb_len);
		return;
	}
	switch (op) {
	case 0x9e:
	case 0x9f:
	case 0xa3:
	case 0xa4:
	case 0xa9:
	case 0xab:
		printk("cdb[0]=0x%x, sa=0x%x", op, cdb[1] & 0x1f);
		return;
	default:
		if (op >= 0xc0)
			printk("cdb[0]=0x%x (vendor)", op);
		else
			printk("cdb[0]=0x%x", op);
	}
}

void hex_dump(const u8 *p, int n)
{
	for (int i = 0; i < n; i++) {
		if (i % 16 == 0)
			printk("\n<6>        ");
		printk("%02x ", p[i]);
	}
}

// Normalises; prints the raw bytes when they are not sense data.
void decode_sense_hdr(const u8 *sense, int len, struct scsi_sense_info *si)
{
	memset(si, 0, sizeof(*si));
	if (scsi_normalize_sense(sense, len, si))
		return;
	printk("Unrecognized sense data (in hex):");
	hex_dump(sense, len < 32 ? len : 32);
	printk("\n");
}

void decode_sense_extra(const u8 *sense, int len, const struct scsi_sense_info *si)
{
	if (si->response_code >= 0x72) {
		if (!si->additional_length)
			return;
		int n = si->additional_length + 8;
		if (n > len)
			n = len;
		printk("Descriptor sense data with sense descriptors (in hex):");
		hex_dump(sense, n);
		printk("\n");
		return;
	}
	char line[80];
	int at = 0;
	line[0] = '\0';
	if (len > 6 && (sense[0] & 0x80))
		at += snprintf(line + at, sizeof(line) - at, "Info fld=0x%x", get_unaligned_be32(sense + 3));
	static constexpr struct { u8 bit; const char *text; } marks[] = {
		{0x80, "FMK"}, {0x40, "EOM"}, {0x20, "ILI"},
	};
	if (len > 2) {
		for (const auto &m : marks) {
			if (!(sense[2] & m.bit))
				continue;
			if (at)
				at += snprintf(line + at, sizeof(line) - at, ", ");
			at += snprintf(line + at, sizeof(line) - at, "%s", m.text);
		}
	}
	if (at)
		printk("%s\n", line);
}

} // namespace

extern "C" {

void scsi_show_result(int result)
{
	printk("Result: hostbyte=0x%02x driverbyte=0x%02x\n", (result >> 16) & 0xff, (result >> 24) & 0xff);
}

void scsi_print_result(struct scsi_cmd *cmd)
{
	cmd_prefix(cmd, nullptr);
	scsi_show_result(cmd->result);
}

void scsi_print_status(u8 status)
{
	printk("<6>0x%0x", status);
}

void scsi_print_command(struct scsi_cmd *cmd)
{
	if (!cmd->cdb)
		return;
	struct device *dev = &cmd->device->bus_device;
	struct gendisk *disk = cmd_disk(cmd);
	if (disk)
		printk("<6>%s %s: [%s] CDB: ", dev_driver_string(dev), dev_name(dev), disk->disk_name);
	else
		printk("<6>%s %s: CDB: ", dev_driver_string(dev), dev_name(dev));
	print_opcode(cmd->cdb, cmd->cdb_length);
	printk(":");
	for (int k = 0; k < cmd->cdb_length; k++)
		printk(" %02x", cmd->cdb[k]);
	printk("\n");
}

void __scsi_print_command(const u8 *cdb)
{
	print_opcode(cdb, 0);
	int len = (int)scsi_cdb_size(cdb);
	for (int k = 0; k < len; k++)
		printk(" %02x", cdb[k]);
	printk("\n");
}

void scsi_show_sense_hdr(const struct scsi_sense_info *si)
{
	printk("Sense Key : 0x%x ", si->sense_key);
	if (si->response_code >= 0x70 && (si->response_code & 1))
		printk("[deferred] ");
	else
		printk("[current] ");
	if (si->response_code > 0x71)
		printk("[descriptor]");
	printk("\n");
}

void scsi_show_extd_sense(u8 asc, u8 ascq)
{
	if (asc >= 0x80)
		printk("<<vendor>> ASC=0x%x ASCQ=0x%x", asc, ascq);
	else if (ascq >= 0x80)
		printk("ASC=0x%x <<vendor>> ASCQ=0x%x", asc, ascq);
	else
		printk("ASC=0x%x ASCQ=0x%x", asc, ascq);
	printk("\n");
}

void scsi_print_sense_hdr(const char *name, const struct scsi_sense_info *si)
{
	printk("<6>%s: ", name);
	scsi_show_sense_hdr(si);
	printk("<6>%s: ", name);
	scsi_show_extd_sense(si->asc, si->ascq);
}

void scsi_cmd_print_sense_hdr(struct scsi_cmd *cmd, const char *name, const struct scsi_sense_info *si)
{
	cmd_prefix(cmd, name);
	scsi_show_sense_hdr(si);
	cmd_prefix(cmd, name);
	scsi_show_extd_sense(si->asc, si->ascq);
}

void scsi_print_sense(const char *name, struct scsi_cmd *cmd)
{
	(void)name;
	struct scsi_sense_info si;
	cmd_prefix(cmd, nullptr);
	decode_sense_hdr(cmd->sense, SCSI_SENSE_BUFFERSIZE, &si);
	scsi_show_sense_hdr(&si);
	decode_sense_extra(cmd->sense, SCSI_SENSE_BUFFERSIZE, &si);
	cmd_prefix(cmd, nullptr);
	scsi_show_extd_sense(si.asc, si.ascq);
}

void __scsi_print_sense(const char *name, const u8 *sense, int len)
{
	struct scsi_sense_info si;
	printk("<6>%s: ", name);
	decode_sense_hdr(sense, len, &si);
	scsi_show_sense_hdr(&si);
	decode_sense_extra(sense, len, &si);
	printk("<6>%s: ", name);
	scsi_show_extd_sense(si.asc, si.ascq);
}

}
