/*
 * Serves block reads from an ISO 9660 image held in memory, and makes such images in two ways:
 * descriptors and directory records laid down byte by byte, or a run of xorriso. An image is kept
 * either flat or as a map of its non-zero sectors, and the read path uses the map whenever the
 * flat buffer is empty. The remaining helpers go through the kernel's own file calls to read data,
 * list directories and fetch inodes by path.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "iso_fixture.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/namei.h>
#include <orvane/dirent.h>
#include <orvane/timer.h>
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/isofs/isofs.h"
#include "../../fs/nls/nls_table.h"

namespace {

// A sector absent from the map reads as zeros. Each pass stops at a sector boundary: offset 2000
// with length 100 takes 48 bytes from sector 0, then 52 from sector 1.
void sparse_copy(const SparseImage &sparse, char *k, u64 off, unsigned len)
{
	while (len) {
		u64 sector = off / 2048;
		unsigned in = (unsigned)(off % 2048);
		unsigned n = std::min(len, 2048 - in);
		auto it = sparse.sectors.find(sector);
		if (it == sparse.sectors.end())
			memset(k, 0, n);
		else
			memcpy(k, it->second.data() + in, n);
		k += n;
		off += n;
		len -= n;
	}
}

} // namespace

// The return value is 0 even for a refused request; the error travels through bio_endio, which
// must run exactly once per bio, hence the return straight after the -EIO.
int IsoVolume::transfer(struct bio *bio)
{
	u64 off = bio->bi_sector * 512;
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
		bool in_sparse = image.empty();
		if ((bio->bi_rw & WRITE) || off + bv->bv_len > disk_bytes()) {
			bio_endio(bio, -EIO);
			return 0;
		}
		char *k = (char *)kmap(bv->bv_page) + bv->bv_offset;
		if (in_sparse)
			sparse_copy(sparse, k, off, bv->bv_len);
		else
			memcpy(k, &image[off], bv->bv_len);
		kunmap(bv->bv_page);
		off += bv->bv_len;
	}
	bio_endio(bio, 0);
	return 0;
}

// Stores the value little-endian, then big-endian: 0x01020304 becomes 04 03 02 01 01 02 03 04.
void IsoImage::both32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++) {
		p[i] = (uint8_t)(v >> (8 * i));
		p[7 - i] = (uint8_t)(v >> (8 * i));
	}
}

void IsoImage::both16(uint8_t *p, uint16_t v)
{
	p[0] = p[3] = (uint8_t)v;
	p[1] = p[2] = (uint8_t)(v >> 8);
}

// The name is padded so that the su bytes start at an even offset, and the total is rounded up to
// even: a 1-byte name with 5 su bytes gives 34 + 5, so 40. The total must fit the single length
// byte. Callers advance by the returned length.
unsigned IsoImage::record(uint8_t *p, uint32_t extent, uint32_t size, uint8_t flags, const std::string &name,
			  const std::string &su)
{
	unsigned n = (unsigned)name.size();
	unsigned len = 33 + n + ((n & 1) ? 0 : 1) + (unsigned)su.size();
	len += len & 1;
	memset(p, 0, len);
	p[0] = (uint8_t)len;
	both32(p + 2, extent);
	both32(p + 10, size);
	const uint8_t date[7] = {120, 6, 15, 12, 30, 0, 0};
	memcpy(p + 18, date, 7);
	p[25] = flags;
	both16(p + 28, 1);
	p[32] = (uint8_t)n;
	memcpy(p + 33, name.data(), n);
	memcpy(p + 33 + n + ((n & 1) ? 0 : 1), su.data(), su.size());
	return len;
}

// Fills the gap exactly, so it must be even and at least 34 bytes, the smallest record with a
// name.
void IsoImage::fill(uint8_t *p, unsigned from, unsigned to)
{
	while (from < to) {
		unsigned r = to - from;
		// Never leaves a remainder too small for a record: with 260 bytes left, 254 would strand
		// 6, so this takes 226 and then 34.
		unsigned len = r <= 254 ? r : (r - 254 >= 34 ? 254 : r - 34);
		from += record(p + from, 0, 0, 4, "F", std::string(len - 34, 'f'));
	}
}

void IsoImage::descriptor(unsigned s, int type, uint32_t root, uint32_t root_size, uint32_t zones)
{
	uint8_t *d = sector(s);
	memset(d, 0, 2048);
	d[0] = (uint8_t)type;
	memcpy(d + 1, "CD001", 5);
	d[6] = 1;
	// With zones 0 the count comes from the image's present size, so blocks appended later are not
	// included.
	both32(d + 80, zones ? zones : (uint32_t)(img.size() / bs));
	if (type == 2) {
		d[88] = 0x25;
		d[89] = 0x2f;
		d[90] = 0x45;
	}
	both16(d + 120, 1);
	both16(d + 124, 1);
	both16(d + 128, (uint16_t)bs);
	record(d + 156, root, root_size, 2, std::string(1, '\0'));
}

void IsoImage::terminator(unsigned s)
{
	uint8_t *d = sector(s);
	memset(d, 0, 2048);
	d[0] = 255;
	memcpy(d + 1, "CD001", 5);
	d[6] = 1;
}

// Returns the offset for the directory's next record, 68, as both entries have 1-byte names.
unsigned IsoImage::dots(unsigned dir, uint32_t size, unsigned parent, uint32_t parent_size)
{
	uint8_t *p = block(dir);
	unsigned off = record(p, dir, size, 2, std::string(1, '\0'));
	off += record(p + off, parent, parent_size, 2, std::string(1, '\1'));
	return off;
}

void IsoVolume::register_types()
{
	ASSERT_EQ(init_nls_iso8859_1(), 0);
	ASSERT_EQ(init_iso9660_fs(), 0);
}

void IsoVolume::host_write(const std::string &path, const std::string &data)
{
	std::ofstream f(path, std::ios::binary);
	f.write(data.data(), (std::streamsize)data.size());
}

bool IsoVolume::xorriso(const std::string &src, const std::string &options)
{
	std::string path = dir + "/image.iso";
	std::string out;
	std::string cmd = "rm -f '" + path + "'; xorriso -report_about SORRY -outdev '" + path + "' " + options +
			  " -map '" + src + "' /";
	if (run(cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	std::ifstream f(path, std::ios::binary);
	image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	// Whole device sectors, as a disc reader presents them.
	image.resize((image.size() + 2047) / 2048 * 2048);
	return !image.empty();
}

// Streams the image through a pipe so that all-zero sectors are never stored. Messages go to a
// separate file, since stdout carries the image itself.
bool IsoVolume::xorriso_sparse(const std::string &src, const std::string &options)
{
	std::string cmd = "xorriso -report_about SORRY -outdev stdio:/dev/stdout " + options + " -map '" + src +
			  "' / 2>'" + dir + "/out'";
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return false;
	// Emptying the flat image is what makes transfer() read from the sparse map.
	image.clear();
	sparse = SparseImage();
	std::vector<uint8_t> buf(1 << 20);
	static const uint8_t zero[2048] = {};
	size_t have = 0;
	for (;;) {
		size_t n = fread(buf.data() + have, 1, buf.size() - have, p);
		have += n;
		// Short reads pile up until the buffer is full or the stream ends. A final 5000 bytes
		// become three sectors, the last holding 904 bytes and zero padding, and add 6144 to the
		// size.
		if (have == buf.size() || (n == 0 && have)) {
			size_t whole = have / 2048 * 2048;
			if (n == 0)
				whole = have; // the tail, padded below
			for (size_t i = 0; i < whole; i += 2048) {
				size_t len = std::min<size_t>(2048, whole - i);
				if (memcmp(buf.data() + i, zero, len) != 0) {
					std::vector<uint8_t> sec(2048, 0);
					memcpy(sec.data(), buf.data() + i, len);
					sparse.sectors[(sparse.size + i) / 2048] = std::move(sec);
				}
			}
			sparse.size += (whole + 2047) / 2048 * 2048;
			memmove(buf.data(), buf.data() + whole, have - whole);
			have -= whole;
		}
		if (n == 0)
			break;
	}
	int st = pclose(p);
	if (st != 0) {
		std::string out;
		run("cat '" + dir + "/out'", &out);
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	return sparse.size > 0;
}

// An empty result can mean an error or end of file; only err tells them apart. A short read is
// returned as it is.
std::string IsoVolume::pread(const std::string &path, loff_t pos, size_t len, long *err)
{
	std::string out(len, '\0');
	struct file *f = filp_open(path.c_str(), O_RDONLY | O_LARGEFILE, 0);
	if (IS_ERR(f)) {
		if (err)
			*err = PTR_ERR(f);
		return "";
	}
	struct iovec iov = {out.data(), len};
	ssize_t n = kernel_readv(f, &iov, 1, &pos);
	filp_close(f, nullptr);
	if (err)
		*err = n < 0 ? n : 0;
	out.resize(n < 0 ? 0 : (size_t)n);
	return out;
}

std::map<std::string, u64> IsoVolume::list_dir(const std::string &path, int *err)
{
	std::map<std::string, u64> names;
	struct file *f = filp_open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f)) {
		if (err)
			*err = (int)PTR_ERR(f);
		return names;
	}
	auto fill = [](void *state, const char *name, int len, loff_t, u64 ino, unsigned int) -> int {
		(*(std::map<std::string, u64> *)state)[std::string(name, (size_t)len)] = ino;
		return 0;
	};
	int r = 0;
	// One readdir call may return only part of the directory, so this repeats until neither the
	// names nor the position change. The cap ends the loop if the position keeps moving.
	for (int rounds = 0; rounds < 1000; rounds++) {
		size_t before = names.size();
		loff_t pos = f->f_pos;
		r = vfs_readdir(f, fill, &names);
		if (r < 0 || (names.size() == before && f->f_pos == pos))
			break;
	}
	filp_close(f, nullptr);
	if (err)
		*err = r;
	return names;
}

struct inode *IsoVolume::stat_inode(const std::string &path, int *err)
{
	struct path p;
	int r = kern_path(path.c_str(), WALK_FOLLOW, &p);
	if (err)
		*err = r;
	if (r)
		return nullptr;
	// Takes its own reference before path_put drops the path's, so the inode stays valid for the
	// caller, who must release it with iput.
	struct inode *inode = igrab(p.dentry->d_inode);
	path_put(&p);
	return inode;
}
