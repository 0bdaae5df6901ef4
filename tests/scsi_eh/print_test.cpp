// Results, commands and sense printed numerically in the fixed layout.
#include "eh_fixture.h"
#include <cstring>
#include <string>

using namespace eht;

namespace {


// Drives the print functions and searches the fake printk log for the exact text expected. Every
// print call follows a clear of the log, because text left by an earlier case could satisfy a
// later search. The searches look for substrings, so log level and device prefixes can be checked
// apart from the message body. Tests that need a command build an env, hang a unit and a failed
// command on it, and finish with env_fini.
std::string log_now() { return std::string(fake_printk_log); }

TEST(scsi_print, lookups_answer_none)
{
	// Key 3 and ASC 0x11 are ordinary standard codes, so null here is the answer for known values
	// too, and callers must be ready to print numbers.
	EXPECT_EQ(scsi_sense_key_string(3), nullptr);
	EXPECT_EQ(scsi_extd_sense_format(0x11, 0), nullptr);
}

TEST(scsi_print, extd_sense_forms)
{
	// Values from 0x80 up get the vendor mark. An ASC in that range is marked in front of ASC; an
	// ASCQ in that range is marked on its own when the ASC is below 0x80. The last row sits on the
	// boundary for both and must still show one mark.
	struct { u8 asc, ascq; const char *want; } cases[] = {
		{0x81, 0x05, "<<vendor>> ASC=0x81 ASCQ=0x5\n"},
		{0x04, 0x90, "ASC=0x4 <<vendor>> ASCQ=0x90\n"},
		{0x29, 0x00, "ASC=0x29 ASCQ=0x0\n"},
		{0x80, 0x80, "<<vendor>> ASC=0x80 ASCQ=0x80\n"},
	};
	for (const auto &c : cases) {
		fake_printk_clear();
		scsi_show_extd_sense(c.asc, c.ascq);
		std::string got = log_now();
		EXPECT_NE(got.find(c.want), std::string::npos) << got;
		// One form only.
		EXPECT_EQ(got.find("vendor"), got.rfind("vendor")) << got;
	}
}

TEST(scsi_print, sense_header_markers)
{
	// Bit 0 of the response code selects deferred and bit 1 descriptor, so 0x73 shows both. The
	// newline inside each wanted string matters: with it, the 0x70 row fails if a descriptor
	// marker follows.
	struct { u8 rc; const char *want; } cases[] = {
		{0x70, "Sense Key : 0x6 [current] \n"},
		{0x71, "Sense Key : 0x6 [deferred] \n"},
		{0x72, "Sense Key : 0x6 [current] [descriptor]\n"},
		{0x73, "Sense Key : 0x6 [deferred] [descriptor]\n"},
	};
	for (const auto &c : cases) {
		struct scsi_sense_info si = {};
		si.response_code = c.rc;
		si.sense_key = 6;
		fake_printk_clear();
		scsi_show_sense_hdr(&si);
		EXPECT_NE(log_now().find(c.want), std::string::npos) << log_now();
	}
}

TEST(scsi_print, result_and_status)
{
	fake_printk_clear();
	// Status 2 goes in as well, but the expected line holds just the host byte 0x03 and the driver
	// byte 0x06.
	scsi_show_result(scsi_make_result(2, 0, HOST_TIME_OUT, DRV_TIMEOUT));
	EXPECT_NE(log_now().find("Result: hostbyte=0x03 driverbyte=0x06\n"), std::string::npos) << log_now();
	fake_printk_clear();
	scsi_print_status(0x28);
	EXPECT_NE(log_now().find("<6>0x28"), std::string::npos) << log_now();

	env e;
	env_init(&e);
	// The numbers 0, 1, 2 given to add_unit come back as the last three parts of the prefix
	// 0:0:1:2.
	failed *f = add_failed(&e, add_unit(&e, 0, 1, 2), 0x28, scsi_make_result(0, 0, HOST_NO_CONNECT, 0));
	fake_printk_clear();
	scsi_print_result(&f->cmd);
	EXPECT_NE(log_now().find("<6>sd 0:0:1:2: "), std::string::npos) << log_now();
	EXPECT_NE(log_now().find("Result: hostbyte=0x01 driverbyte=0x00\n"), std::string::npos) << log_now();
	env_fini(&e);
}

TEST(scsi_print, commands)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	failed *f = add_failed(&e, u, 0x9e, 0);
	f->cdb[1] = 0x10;
	f->cmd.cdb_length = 16;
	fake_printk_clear();
	scsi_print_command(&f->cmd);
	// Opcode 0x9e carries a service action in byte 1, so 0x10 appears twice: decoded as sa and
	// again as the second byte of the dump.
	std::string want = "cdb[0]=0x9e, sa=0x10:";
	for (int k = 0; k < 16; k++)
		want += k == 0 ? " 9e" : k == 1 ? " 10" : " 00";
	want += "\n";
	EXPECT_NE(log_now().find("<6>sd 0:0:0:0: CDB: "), std::string::npos) << log_now();
	EXPECT_NE(log_now().find(want), std::string::npos) << log_now();

	// Variable length: byte 7 + 8 matches the command's length.
	u8 var[32] = {0x7f, 0, 0, 0, 0, 0, 0, 0x18, 0x00, 0x09};
	// Byte 7 is 0x18, so 24 + 8 = 32, and bytes 8 and 9 hold the service action 0x0009.
	f->cmd.cdb = var;
	f->cmd.cdb_length = 32;
	fake_printk_clear();
	scsi_print_command(&f->cmd);
	EXPECT_NE(log_now().find("cdb[0]=0x7f, sa=0x9:"), std::string::npos) << log_now();
	EXPECT_EQ(log_now().find("in_cdb_len"), std::string::npos) << log_now();
	// The CDB still says 32 while the command now says 16, and on such a mismatch both lengths are
	// printed.
	f->cmd.cdb_length = 16;
	fake_printk_clear();
	scsi_print_command(&f->cmd);
	EXPECT_NE(log_now().find("cdb[0]=0x7f, sa=0x9, in_cdb_len=32, ext_len=16:"), std::string::npos) << log_now();
	// The CDB's own length is now 1 + 8 = 9, one byte short of covering the service action in
	// bytes 8 and 9, so no sa is printed.
	var[7] = 1;
	fake_printk_clear();
	scsi_print_command(&f->cmd);
	EXPECT_NE(log_now().find("short opcode=0x7f command, len=9 ext_len=16:"), std::string::npos) << log_now();

	// Group 6: ten bytes.
	u8 vendor[10] = {0xc5, 1, 2, 3, 4, 5};
	fake_printk_clear();
	// No length is passed here, so it has to follow from the opcode: 0xc5 >> 5 is group 6, and the
	// four bytes not initialised above print as 00.
	__scsi_print_command(vendor);
	EXPECT_NE(log_now().find("cdb[0]=0xc5 (vendor) c5 01 02 03 04 05 00 00 00 00\n"), std::string::npos) << log_now();
	u8 rd10[10] = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 8, 0};
	fake_printk_clear();
	// 0x28 >> 5 is group 1, also ten bytes but without the vendor mark.
	__scsi_print_command(rd10);
	EXPECT_NE(log_now().find("cdb[0]=0x28 28 00 00 00 10 00 00 00 08 00\n"), std::string::npos) << log_now();
	env_fini(&e);
}

TEST(scsi_print, raw_sense)
{
	// Not sense data: 16 bytes on a line, then the zeroed header.
	u8 zero[20] = {};
	fake_printk_clear();
	__scsi_print_sense("sd", zero, sizeof(zero));
	std::string got = log_now();
	std::string line16, line4;
	for (int k = 0; k < 16; k++)
		line16 += "00 ";
	for (int k = 0; k < 4; k++)
		line4 += "00 ";
	EXPECT_NE(got.find("Unrecognized sense data (in hex):"), std::string::npos) << got;
	// The eight leading spaces tie the match to the start of a line; without them the four-byte
	// search would be met inside the sixteen-byte line.
	EXPECT_NE(got.find("        " + line16 + "\n"), std::string::npos) << got;
	EXPECT_NE(got.find("        " + line4 + "\n"), std::string::npos) << got;
	EXPECT_NE(got.find("Sense Key : 0x0 [current] \n"), std::string::npos) << got;
	EXPECT_NE(got.find("<6>sd: "), std::string::npos) << got;

	// Fixed format: the information field and the three markers in order.
	u8 fixed[18] = {0xf0, 0, 0xe3, 0, 0, 0x12, 0x34, 10, 0, 0, 0, 0, 0x14, 0x01};
	fake_printk_clear();
	__scsi_print_sense("st0", fixed, sizeof(fixed));
	got = log_now();
	// 0xf0 is code 0x70 with the valid bit, and bytes 3 to 6 give 0x1234. Byte 2, 0xe3, holds the
	// three markers in its top bits and key 3 in its low nibble.
	EXPECT_NE(got.find("Info fld=0x1234, FMK, EOM, ILI\n"), std::string::npos) << got;
	EXPECT_NE(got.find("Sense Key : 0x3 [current] \n"), std::string::npos) << got;
	EXPECT_NE(got.find("ASC=0x14 ASCQ=0x1\n"), std::string::npos) << got;
	EXPECT_EQ(got.find("Unrecognized"), std::string::npos) << got;

	// Descriptor format: its bytes in hex, no further than the buffer.
	u8 desc[12] = {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 40, 0x00, 0x0a, 0x80, 0x00};
	fake_printk_clear();
	__scsi_print_sense("sd", desc, sizeof(desc));
	got = log_now();
	EXPECT_NE(got.find("Descriptor sense data with sense descriptors (in hex):"), std::string::npos) << got;
	// Byte 7 claims 40 more bytes, yet the newline must come right after the twelfth, where the
	// buffer ends.
	EXPECT_NE(got.find("72 05 24 00 00 00 00 28 00 0a 80 00 \n"), std::string::npos) << got;
	EXPECT_NE(got.find("[current] [descriptor]\n"), std::string::npos) << got;
}

TEST(scsi_print, command_sense)
{
	env e;
	env_init(&e);
	failed *f = add_failed(&e, add_unit(&e, 0, 0, 0), 0x28, SAM_STAT_CHECK_CONDITION,
			       fixed_sense(MEDIUM_ERROR, 0x11, 0x00));
	fake_printk_clear();
	// The name is dropped in favour of the device's own prefix.
	scsi_print_sense("ignored", &f->cmd);
	std::string got = log_now();
	EXPECT_EQ(got.find("ignored"), std::string::npos) << got;
	EXPECT_NE(got.find("<6>sd 0:0:0:0: "), std::string::npos) << got;
	EXPECT_NE(got.find("Sense Key : 0x3 [current] \n"), std::string::npos) << got;
	EXPECT_NE(got.find("ASC=0x11 ASCQ=0x0\n"), std::string::npos) << got;

	struct scsi_sense_info si = {0x70, 0x06, 0x29, 0x02, 0, 0, 0, 10};
	fake_printk_clear();
	// Unlike scsi_print_sense, this call keeps the name and puts it after the device prefix.
	scsi_cmd_print_sense_hdr(&f->cmd, "sd", &si);
	got = log_now();
	EXPECT_NE(got.find("<6>sd 0:0:0:0: sd: "), std::string::npos) << got;
	EXPECT_NE(got.find("ASC=0x29 ASCQ=0x2\n"), std::string::npos) << got;
	fake_printk_clear();
	// With no command there is no device to name, so the caller's string is the whole prefix.
	scsi_print_sense_hdr("sr0", &si);
	got = log_now();
	EXPECT_NE(got.find("<6>sr0: "), std::string::npos) << got;
	EXPECT_NE(got.find("Sense Key : 0x6 [current] \n"), std::string::npos) << got;
	env_fini(&e);
}

} // namespace
