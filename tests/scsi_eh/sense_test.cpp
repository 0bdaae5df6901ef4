// Sense data read from untrusted buffers: both formats, short and
// malformed buffers, descriptor search bounds and the information field.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <orvane/scsi/scsi_eh.h>

namespace {

struct norm_case {
	const char *what;
	std::vector<u8> buf;
	int valid;
	u8 rc, key, asc, ascq, addl;
};

const norm_case norm_cases[] = {
	{"empty", {}, 0, 0, 0, 0, 0, 0},
	{"no 0x70 bits", {0x05, 0, 0x06, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x29, 0}, 0, 0, 0, 0, 0, 0},
	{"fixed 8 bytes: key only", {0x70, 0, 0x06, 0, 0, 0, 0, 0x0a}, 1, 0x70, 6, 0, 0, 0},
	{"fixed 14 bytes", {0xf0, 0, 0x03, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11, 0x04}, 1, 0x70, 3, 0x11, 0x04, 0},
	{"fixed 13 bytes: no ascq", {0x70, 0, 0x03, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11}, 1, 0x70, 3, 0x11, 0, 0},
	// The device's own length cuts what is read even in a longer buffer.
	{"fixed, additional length 4", {0x70, 0, 0x02, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0x04, 0x01}, 1, 0x70, 2, 0, 0, 0},
	{"fixed 2 bytes", {0x71, 0}, 1, 0x71, 0, 0, 0, 0},
	{"descriptor 4 bytes", {0x72, 0x0b, 0x47, 0x03}, 1, 0x72, 0xb, 0x47, 3, 0},
	{"descriptor 8 bytes", {0x73, 0x16, 0x29, 0x01, 0, 0, 0, 0x0c}, 1, 0x73, 6, 0x29, 1, 0x0c},
	{"descriptor 1 byte", {0x72}, 1, 0x72, 0, 0, 0, 0},
	{"0x7f reads as descriptor", {0x7f, 0x02, 0x05}, 1, 0x7f, 2, 5, 0, 0},
};

TEST(scsi_sense, normalize_table)
{
	for (const auto &c : norm_cases) {
		scsi_sense_info s;
		memset(&s, 0xaa, sizeof(s));
		int v = scsi_normalize_sense(c.buf.empty() ? nullptr : c.buf.data(), (int)c.buf.size(), &s);
		EXPECT_EQ(v, c.valid) << c.what;
		if (!v)
			continue;
		EXPECT_EQ(s.response_code, c.rc) << c.what;
		EXPECT_EQ(s.sense_key, c.key) << c.what;
		EXPECT_EQ(s.asc, c.asc) << c.what;
		EXPECT_EQ(s.ascq, c.ascq) << c.what;
		EXPECT_EQ(s.additional_length, c.addl) << c.what;
	}
	u8 b[4] = {0x70, 0, 6, 0};
	scsi_sense_info s;
	EXPECT_EQ(scsi_normalize_sense(b, 0, &s), 0);
	EXPECT_EQ(scsi_normalize_sense(b, -3, &s), 0);
}

TEST(scsi_sense, build_then_normalize)
{
	for (int desc = 0; desc < 2; desc++) {
		u8 b[SCSI_SENSE_BUFFERSIZE] = {};
		scsi_build_sense_buffer(desc, b, 0x05, 0x24, 0x00);
		scsi_sense_info s;
		ASSERT_EQ(scsi_normalize_sense(b, sizeof(b), &s), 1);
		EXPECT_EQ(s.response_code, desc ? 0x72 : 0x70);
		EXPECT_EQ(s.sense_key, 5);
		EXPECT_EQ(s.asc, 0x24);
		EXPECT_EQ(s.ascq, 0);
	}
	// Other bytes are the caller's.
	u8 b[18];
	memset(b, 0x5a, sizeof(b));
	scsi_build_sense_buffer(0, b, 6, 0x29, 2);
	EXPECT_EQ(b[1], 0x5a);
	EXPECT_EQ(b[7], 0x0a);
	EXPECT_EQ(b[17], 0x5a);
}

TEST(scsi_sense, desc_find_bounds)
{
	// Two descriptors: type 2 (2 bytes of data), then type 0 info.
	u8 b[32] = {0x72, 6, 0x29, 0, 0, 0, 0, 16,
		    0x02, 0x02, 0xaa, 0xbb,
		    0x00, 0x0a, 0x80, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
	EXPECT_EQ(scsi_sense_desc_find(b, 32, 2), b + 8);
	EXPECT_EQ(scsi_sense_desc_find(b, 32, 0), b + 12);
	EXPECT_EQ(scsi_sense_desc_find(b, 32, 5), nullptr);
	// The buffer length caps the walk below the device's length.
	EXPECT_EQ(scsi_sense_desc_find(b, 12, 0), nullptr);
	EXPECT_EQ(scsi_sense_desc_find(b, 13, 0), b + 12);
	EXPECT_EQ(scsi_sense_desc_find(b, 7, 2), nullptr);
	u8 f[32];
	memcpy(f, b, 32);
	f[0] = 0x70;
	EXPECT_EQ(scsi_sense_desc_find(f, 32, 2), nullptr);
	f[0] = 0x72;
	f[7] = 0;
	EXPECT_EQ(scsi_sense_desc_find(f, 32, 2), nullptr);

	// A last descriptor with one byte left is looked at and ends the scan.
	u8 t[16] = {0x72, 0, 0, 0, 0, 0, 0, 4, 0x01, 0x01, 0xee, 0x09, 0x00, 0x0a};
	EXPECT_EQ(scsi_sense_desc_find(t, 16, 0x09), t + 11);
	EXPECT_EQ(scsi_sense_desc_find(t, 16, 0x00), nullptr);
	// A length byte pointing far past the buffer ends the walk too.
	u8 h[12] = {0x72, 0, 0, 0, 0, 0, 0, 0xff, 0x07, 0xff, 0, 0};
	EXPECT_EQ(scsi_sense_desc_find(h, 12, 0), nullptr);
}

TEST(scsi_sense, information_field)
{
	u64 v = 0;
	u8 f[18] = {0xf0, 0, 0x03, 0x80, 0, 0, 0, 0x0a};
	ASSERT_EQ(scsi_get_sense_info_fld(f, 18, &v), 1);
	EXPECT_EQ(v, 0x80000000ull);
	f[0] = 0x70; // valid bit clear
	EXPECT_EQ(scsi_get_sense_info_fld(f, 18, &v), 0);
	f[0] = 0xf0;
	EXPECT_EQ(scsi_get_sense_info_fld(f, 6, &v), 0);
	u8 low[8] = {0x8f, 0, 0, 1, 2, 3, 4, 0};
	EXPECT_EQ(scsi_get_sense_info_fld(low, 8, &v), 0);

	u8 d[20] = {0x72, 3, 0x11, 0, 0, 0, 0, 12,
		    0x00, 0x0a, 0x80, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
	v = 0;
	ASSERT_EQ(scsi_get_sense_info_fld(d, 20, &v), 1);
	EXPECT_EQ(v, 0x0102030405060708ull);
	// A type-0 descriptor of another length is not the information field.
	d[9] = 0x08;
	EXPECT_EQ(scsi_get_sense_info_fld(d, 20, &v), 0);
	d[9] = 0x0a;
	// Cut off before the value's last byte: not read.
	EXPECT_EQ(scsi_get_sense_info_fld(d, 19, &v), 0);
}

} // namespace
