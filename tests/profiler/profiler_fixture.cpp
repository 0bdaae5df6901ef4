/*
 * Runs the profiler over a mounted control filesystem with a scripted sample source behind it. The
 * source's callbacks count their calls in src and return the errors a test puts there, so tests
 * see what the profiler asked for. SetUp boots once per process, then clears src and mounts afresh
 * for each test. The file helpers pass text through the user memory at u, as real system calls
 * would, so u must be mapped first.
 */
#include "profiler_fixture.h"
#include "fake_profiler_arch.h"
#include <orvane/rwsem.h>
#include <orvane/err.h>
#include <orvane/sched.h>

test_source src;

static int ts_setup(void)
{
	src.setups++;
	return src.setup_err;
}
static void ts_shutdown(void) { src.shutdowns++; }
static int ts_start(void)
{
	src.starts++;
	return src.start_err;
}
static void ts_stop(void) { src.stops++; }
static void ts_backtrace(struct trap_frame *const, unsigned int depth)
{
	// The chain ends at the requested depth or at the end of the script, whichever comes first.
	for (unsigned int i = 0; i < depth && i < src.chain.size(); i++)
		profiler_add_trace(src.chain[i]);
}
static const struct file_operations ts_file_fops = {};
static int ts_create_files(struct superblock *sb, struct dentry *root)
{
	src.files++;
	return profilefs_add_file(sb, root, "source_file", &ts_file_fops);
}

struct profiler_ops test_source_ops = {
	.create_files = ts_create_files,
	.setup = ts_setup,
	.shutdown = ts_shutdown,
	.start = ts_start,
	.stop = ts_stop,
	.backtrace = ts_backtrace,
	.cpu_type = "test/source",
};

void Profiler::SetUp()
{
	VfsTree::SetUp();
	static bool booted;
	if (!booted) {
		booted = true;
		// The result and operations must be in place before profiler_boot_init, which is called
		// only once per process.
		fake_profiler_arch_result = 0;
		fake_profiler_arch_ops = test_source_ops;
		ASSERT_EQ(profiler_boot_init(), 0);
	}
	src = {};
	// Settings that outlive a test's buffer.
	profiler_backtrace_depth = 0;
	profiler_enhanced_backtrace = 0;
	mnt = vfs_kern_mount(get_fs_type("oprofilefs"), 0, "oprofilefs", nullptr);
	ASSERT_FALSE(IS_ERR(mnt));
	u = (char *)host_user_map(8 * HOST_USER_PAGE);
}

void Profiler::TearDown()
{
	// The open buffer goes before the mount it belongs to. A test that closed it already is fine,
	// as close_buffer nulls the pointer.
	close_buffer();
	if (mnt)
		mntput(mnt);
	host_user_unmap();
	VfsTree::TearDown();
}

struct file *Profiler::open_file(const char *name, int flags)
{
	struct lookup_data ld;
	if (vfs_path_lookup(mnt->mnt_root, mnt, name, 0, &ld))
		return nullptr;
	struct file *f = dentry_open(ld.position.dentry, ld.position.mnt, flags | O_LARGEFILE, current->cred);
	return IS_ERR(f) ? nullptr : f;
}

ssize_t Profiler::write_file(const char *name, const char *text, loff_t pos, size_t len)
{
	struct file *f = open_file(name, O_WRONLY);
	if (!f)
		return -ENOENT;
	if (len == (size_t)-1)
		len = strlen(text);
	memcpy(u, text, len);
	ssize_t r = vfs_write(f, u, len, &pos);
	fput(f);
	return r;
}

std::string Profiler::read_file(const char *name)
{
	struct file *f = open_file(name, O_RDONLY);
	if (!f)
		return "no file";
	loff_t pos = 0;
	ssize_t r = vfs_read(f, u, 64, &pos);
	fput(f);
	if (r < 0)
		return "error " + std::to_string(r);
	return std::string(u, (size_t)r);
}

int Profiler::open_buffer()
{
	cred_scope admin(true);
	struct lookup_data ld;
	if (vfs_path_lookup(mnt->mnt_root, mnt, "buffer", 0, &ld))
		return -ENOENT;
	// Opened here rather than through open_file, which turns each error into null, because tests
	// check the exact code.
	struct file *f = dentry_open(ld.position.dentry, ld.position.mnt, O_RDONLY | O_LARGEFILE, current->cred);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	buffer = f;
	return 0;
}

void Profiler::close_buffer()
{
	if (buffer)
		fput(buffer);
	buffer = nullptr;
}

std::vector<unsigned long> Profiler::words()
{
	std::vector<unsigned long> w;
	mutex_lock(&buffer_mutex);
	for (unsigned long i = 0; i < buffer_pos; i++)
		w.push_back(event_buffer[i]);
	// Taking the words empties the buffer but leaves buffer_ready as it was.
	buffer_pos = 0;
	mutex_unlock(&buffer_mutex);
	return w;
}

struct trap_frame frame_at(unsigned long pc, bool user)
{
	struct trap_frame f {};
	f.nip = (u32)pc;
	f.msr = user ? 0x4000u : 0;
	return f;
}

fake_space::fake_space()
{
	init_anon_rwsem(&mm.mmap_sem);
	// Never the last user: the sync's mmput must not tear it down.
	atomic_set(&mm.mm_user_count, 1000);
	atomic_set(&mm.mm_refs, 1000);
}

// Areas are linked in call order, so add them by rising address, at most eight. pgoff counts
// pages: with 2, an address 0x10 past start is file offset 0x2010.
void fake_space::map(unsigned long start, unsigned long end, struct file *file, unsigned long pgoff, u32 flags)
{
	struct vm_area_struct *v = &vmas[n++];
	v->vm_mm = &mm;
	v->vm_start = start;
	v->vm_end = end;
	v->vm_file = file;
	v->vm_pgoff = pgoff;
	v->vm_flags = flags;
	if (n > 1) {
		vmas[n - 2].vm_next = v;
		v->vm_prev = &vmas[n - 2];
	} else {
		mm.mmap = v;
	}
}
