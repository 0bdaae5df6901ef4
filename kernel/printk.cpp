// Kernel messages and the consoles that show them. Every line is stored in
// a circular log with a "<N>" level prefix (and, when asked for, a time
// stamp); whoever holds the console lock copies new text to the consoles
// line by line, filtered by level, and the syslog interface reads it back.
#include <orvane/softlockup.h>
#include <orvane/security.h>
#include <orvane/kexec.h>
#include <asm/time.h>
#include <asm/current.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/vsprintf.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/kernel.h>
#include <orvane/string.h>
#include <orvane/ctype.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/div64.h>
#include <orvane/uaccess.h>
#include <orvane/io_buf.h>
#include <orvane/kstrtox.h>
#include <orvane/memblock.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/hardirq.h>
#include <orvane/wait.h>


// Pollers of /proc/kmsg wait here for unread text.
extern "C" {
DECLARE_WAIT_QUEUE_HEAD(klog_poll_wait);
}

namespace {
constexpr u32 LOG_BUF_LEN_DEFAULT = 1u << 16;
char static_log_buf[LOG_BUF_LEN_DEFAULT];

unsigned long ticks_now() { return jiffies; }
} // namespace

extern "C" {
char *log_buf = static_log_buf;
u32 log_buf_len = LOG_BUF_LEN_DEFAULT;
u32 log_end, log_start, con_start, logged_chars;
int console_printk[4] = {7, 4, 1, 7};
int saved_console_loglevel = -1;
int printk_time;
int ignore_loglevel;
int printk_delay_msec;
char printk_buf[1024];
int new_text_line = 1;
int printk_cpu = -1;
int printk_recursion_bug;
unsigned long recursion_reset_stamp;
DEFINE_SPINLOCK(logbuf_lock);
int klog_wake_pending;
DEFINE_RATELIMIT_WINDOW(printk_ratelimit_state, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

struct console *console_drivers;
struct console_cmdline_entry console_cmdline[MAX_CMDLINECONSOLES];
int selected_console = -1;
int preferred_console = -1;
int console_set_on_cmdline;
int console_suspend_enabled = 1;
int console_suspended;
int console_locked;
int console_may_schedule;
struct console *emergency_console;
int dump_stack_in_progress;
}
EXPORT_SYMBOL(console_printk);
EXPORT_SYMBOL(console_drivers);
EXPORT_SYMBOL(console_set_on_cmdline);
EXPORT_SYMBOL(console_suspend_enabled);
EXPORT_SYMBOL(dump_stack_in_progress);

namespace {

// Syslog readers asleep until text arrives; there is no wait-queue type
// yet, so the log keeps its own short list of sleepers under logbuf_lock.
struct klog_waiter {
	struct task_struct *task;
	struct klog_waiter *next;
};
struct klog_waiter *log_wait;

struct mutex console_mutex;
bool console_mutex_ready;

void console_mutex_setup()
{
	if (!console_mutex_ready) {
		__mutex_init(&console_mutex, "&console_mutex", nullptr);
		console_mutex_ready = true;
	}
}

int msg_level = -1; // level of the line being sent, -1 between lines

char log_char(u32 i) { return log_buf[i & (log_buf_len - 1)]; }

// The first '\n' (or, with stop_at_nul, NUL) in [p, limit), else limit.
// Whole words are tested where they lie inside the range, four characters
// at a time (a byte of a word is zero exactly when the word's zero-byte
// test says so).
template <bool stop_at_nul>
const char *find_line_end(const char *p, const char *limit)
{
	auto stops = [](char c) { return c == '\n' || (stop_at_nul && c == 0); };
	while (p != limit && ((unsigned long)p & 3)) {
		if (stops(*p))
			return p;
		p++;
	}
	for (; limit - p >= 4; p += 4) {
		u32 x;
		__builtin_memcpy(&x, p, 4);
		u32 hit = word_zero_bytes(x ^ 0x0a0a0a0au);
		if (stop_at_nul)
			hit |= word_zero_bytes(x);
		if (hit)
			break;
	}
	for (; p != limit; p++)
		if (stops(*p))
			return p;
	return limit;
}

void log_store_char(char c)
{
	log_buf[log_end & (log_buf_len - 1)] = c;
	log_end++;
	if (log_end - log_start > log_buf_len)
		log_start = log_end - log_buf_len;
	if (log_end - con_start > log_buf_len)
		con_start = log_end - log_buf_len;
	if (logged_chars < log_buf_len)
		logged_chars++;
}

// The ring's indices after n more characters, as log_store_char one by
// one would leave them.
static inline void log_advance(u32 n)
{
	log_end += n;
	if (log_end - log_start > log_buf_len)
		log_start = log_end - log_buf_len;
	if (log_end - con_start > log_buf_len)
		con_start = log_end - log_buf_len;
	logged_chars = logged_chars + n < log_buf_len ? logged_chars + n : log_buf_len;
}

// A run of characters at once, as log_store_char one by one would leave
// the ring: at most two copies and one update of the indices.
static void log_store_run(const char *s, u32 n)
{
	if (n > log_buf_len) {
		// Only the run's last log_buf_len characters survive.
		log_end += n - log_buf_len;
		s += n - log_buf_len;
		n = log_buf_len;
	}
	u32 at = log_end & (log_buf_len - 1);
	u32 first = n < log_buf_len - at ? n : log_buf_len - at;
	memcpy(log_buf + at, s, first);
	if (n > first)
		memcpy(log_buf, s + first, n - first);
	log_advance(n);
}

// Where the stored lines end (the position after each newline), in order,
// so that sending them to the consoles need not look for the newlines a
// second time. Every newline from marks_from on has its mark; a full queue
// drops its oldest mark and moves marks_from past it. Positions are
// absolute, compared by their difference.
constexpr u32 LINE_MARKS = 256;
u32 line_marks[LINE_MARKS];
u32 marks_first, marks_end; // counters: the queue is [marks_first, marks_end)
u32 marks_from;

static inline void line_mark(u32 pos)
{
	if (marks_end - marks_first == LINE_MARKS) {
		marks_from = line_marks[marks_first & (LINE_MARKS - 1)];
		marks_first++;
	}
	line_marks[marks_end & (LINE_MARKS - 1)] = pos;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	marks_end++;
}

// The text was renumbered or stored without its marks: those it has are
// forgotten, and only what comes after has them.
static inline void line_marks_forget()
{
	marks_first = marks_end;
	marks_from = log_end;
}

// A line's "<N>" prefix: three stores and one update of the indices where
// it does not cross the ring's end.
static inline void log_store_prefix(int level)
{
	u32 at = log_end & (log_buf_len - 1);
	if (log_buf_len - at < 3) {
		log_store_char('<');
		log_store_char((char)('0' + level));
		log_store_char('>');
		return;
	}
	char *b = log_buf + at;
	b[0] = '<';
	b[1] = (char)('0' + level);
	b[2] = '>';
	log_advance(3);
}

bool emergency_output() { return emergency_console && (dump_stack_in_progress || oops_in_progress); }

// The emergency console is a second record of a port that may also be a
// registered console: the same write on the same line is the same device.
static bool same_device(const struct console *a, const struct console *b)
{
	return a == b || (a->write == b->write && a->index == b->index && !strcmp(a->name, b->name));
}

void write_consoles(const char *text, unsigned len)
{
	bool emergency = emergency_output() && emergency_console->write;
	for (struct console *con = console_drivers; con; con = con->next) {
		if ((con->flags & CON_ENABLED) && con->write) {
			con->write(con, text, len);
			if (emergency && same_device(con, emergency_console))
				emergency = false;
		}
	}
	if (emergency)
		emergency_console->write(emergency_console, text, len);
}

void send_piece(u32 start, u32 end, int level)
{
	if (start == end)
		return;
	bool wanted = (level < console_loglevel || ignore_loglevel) && console_drivers;
	if (!wanted && !emergency_output())
		return;
	u32 s = start & (log_buf_len - 1), e = end & (log_buf_len - 1);
	if (s >= e) { // wraps: to the end of the buffer first
		write_consoles(log_buf + s, log_buf_len - s);
		write_consoles(log_buf, e);
	} else {
		write_consoles(log_buf + s, e - s);
	}
}

// Sends [start, end) line by line, each with its own level and without
// its prefix; a line cut short keeps its level for the next flush.
void send_range(u32 start, u32 end)
{
	BUG_ON((s32)(end - start) < 0);
	u32 cur = start, line_start = start;
	// The stored marks give the line ends where they cover the range; a
	// mark overwritten meanwhile (text stored from inside a console) sends
	// the rest by looking for them.
	u32 mark = marks_first;
	bool marked = (s32)(start - marks_from) >= 0;
	while (marked && cur != end) {
		if (msg_level < 0 && end - cur >= 3 && log_char(cur) == '<' && log_char(cur + 1) >= '0' &&
		    log_char(cur + 1) <= '7' && log_char(cur + 2) == '>') {
			msg_level = log_char(cur + 1) - '0';
			cur += 3;
			line_start = cur;
		}
		u32 m = cur;
		while (mark != marks_end) {
			m = line_marks[mark & (LINE_MARKS - 1)];
			__atomic_signal_fence(__ATOMIC_SEQ_CST);
			if (marks_end - mark > LINE_MARKS)
				break;
			if ((s32)(m - cur) > 0)
				break;
			mark++;
		}
		if (marks_end - mark > LINE_MARKS) {
			marked = false;
			break;
		}
		if (mark == marks_end || (s32)(m - end) > 0) {
			cur = end;
			break;
		}
		mark++;
		cur = m;
		send_piece(line_start, cur, msg_level < 0 ? default_message_loglevel : msg_level);
		msg_level = -1;
		line_start = cur;
	}
	if (marked) {
		send_piece(line_start, end, msg_level);
		return;
	}
	while (cur != end) {
		if (msg_level < 0 && end - cur >= 3 && log_char(cur) == '<' && log_char(cur + 1) >= '0' &&
		    log_char(cur + 1) <= '7' && log_char(cur + 2) == '>') {
			msg_level = log_char(cur + 1) - '0';
			cur += 3;
			line_start = cur;
		}
		// Contiguous runs of the ring, the wrap at most once.
		while (cur != end) {
			u32 at = cur & (log_buf_len - 1);
			u32 run = end - cur < log_buf_len - at ? end - cur : log_buf_len - at;
			const char *nl = find_line_end<false>(log_buf + at, log_buf + at + run);
			cur += (u32)(nl - (log_buf + at));
			if (nl != log_buf + at + run)
				break;
		}
		if (cur == end)
			break;
		cur++;
		send_piece(line_start, cur, msg_level < 0 ? default_message_loglevel : msg_level);
		msg_level = -1;
		line_start = cur;
	}
	send_piece(line_start, end, msg_level);
}

// A line's time stamp; out of line, so that the store of lines without one
// sets up nothing for it.
noinline int log_store_stamp()
{
	u64 t = cpu_clock(0);
	u32 ns = do_div(t, 1000000000);
	char stamp[32];
	int n = scnprintf(stamp, sizeof(stamp), "[%5lu.%06lu] ", (unsigned long)t, (unsigned long)(ns / 1000));
	log_store_run(stamp, (u32)n);
	return n;
}

bool klog_has_waiters() { return log_wait != nullptr || waitqueue_active(&klog_poll_wait); }

// Stores one part of a message: its prefix decides the level (step by
// step as the log's rules say); returns the characters it added. The text
// ends at its NUL, which lies before limit (the end of its buffer).
int log_store_text(const char *p, const char *limit)
{
	int level = default_message_loglevel;
	int added = 0;
	if (p[0] == '<' && p[1] && p[2] == '>') {
		if ((p[1] >= '0' && p[1] <= '7') || p[1] == 'd') {
			if (p[1] != 'd')
				level = p[1] - '0';
			p += 3;
			if (!new_text_line) {
				log_store_char('\n');
				line_mark(log_end);
				new_text_line = 1;
			}
		} else if (p[1] == 'c') {
			p += 3;
		}
	}
	while (*p) {
		if (new_text_line) {
			log_store_prefix(level);
			added += 3;
			new_text_line = 0;
			if (printk_time)
				added += log_store_stamp();
		}
		// The line's text up to and with its newline, in one go.
		const char *e = find_line_end<true>(p, limit);
		bool nl = *e == '\n';
		if (nl) {
			e++;
			new_text_line = 1;
		}
		log_store_run(p, (u32)(e - p));
		if (nl)
			line_mark(log_end);
		p = e;
	}
	return added;
}

} // namespace

// ---- the console lock ----

extern "C" void acquire_console_mutex(void) ACQUIRE(console_mutex)
{
	BUG_ON(in_interrupt()); // it sleeps: interrupt context may only try it
	console_mutex_setup();
	mutex_lock(&console_mutex);
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}
EXPORT_SYMBOL(acquire_console_mutex);

extern "C" int try_acquire_console_mutex(void) TRY_ACQUIRE(0, console_mutex)
{
	console_mutex_setup();
	if (!mutex_trylock(&console_mutex))
		return -1;
	if (console_suspended) {
		mutex_unlock(&console_mutex);
		return -1;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 0;
}
EXPORT_SYMBOL(try_acquire_console_mutex);

extern "C" int console_locked_state(void) { return console_locked; }

namespace {

// A waiter of the console lock left unwoken by a release that could not
// wake it; the log's tick check wakes it.
int console_wake_pending;

// A wake-up takes the run-queue lock: not while it is held (a report from
// the scheduler or the switch path) nor during an oops, whose fault may
// have left it held.
bool wakeups_blocked() { return oops_in_progress || runqueue_is_locked(); }

// Sends the text the consoles have not seen; returns with logbuf_lock
// held and interrupts off (flags), with nothing left to send. unread: the
// log has text for syslog readers.
void console_flush(unsigned long *flags, bool *unread) ACQUIRE(logbuf_lock)
{
	for (;;) {
		spin_lock_irqsave(&logbuf_lock, *flags);
		*unread = log_start != log_end;
		if (con_start == log_end)
			return;
		u32 start = con_start, end = log_end;
		con_start = log_end;
		// Marks of text already sent are done with; text before them (a
		// console replaying the log) is sent by looking for its ends.
		while (marks_first != marks_end && (s32)(line_marks[marks_first & (LINE_MARKS - 1)] - start) <= 0)
			marks_from = line_marks[marks_first++ & (LINE_MARKS - 1)];
		spin_unlock(&logbuf_lock);
		send_range(start, end);
		local_irq_restore(*flags);
	}
}

// During an oops the console lock may be held by a task that will never
// let it go (the one reporting, faulted inside it, or one asleep with it):
// the report is sent without it. Once at a time: a fault inside the flush
// leaves its text for the next one.
void console_flush_busted()
{
	static int flushing;
	if (flushing)
		return;
	flushing = 1;
	unsigned long flags;
	bool unread;
	console_flush(&flags, &unread);
	spin_unlock_irqrestore(&logbuf_lock, flags);
	flushing = 0;
}

} // namespace

extern "C" void release_console_mutex(void) RELEASE(console_mutex)
{
	if (console_suspended) {
		mutex_unlock(&console_mutex);
		return;
	}
	console_may_schedule = 0;
	unsigned long flags;
	bool unread;
	console_flush(&flags, &unread);
	console_locked = 0;
	spin_unlock_irqrestore(&logbuf_lock, flags);
	if (wakeups_blocked()) {
		if (mutex_unlock_nowake(&console_mutex))
			console_wake_pending = 1;
	} else {
		mutex_unlock(&console_mutex);
	}
	if (unread && klog_has_waiters())
		klog_request_wakeup();
}
EXPORT_SYMBOL(release_console_mutex);

extern "C" int console_oops_release(void)
	// releases the console mutex the task that oopsed held
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!console_mutex_ready || !mutex_is_locked(&console_mutex) ||
	    console_mutex.holder != (struct thread_info *)current->kernel_stack)
		return 0;
	release_console_mutex();
	return 1;
}

// ---- printk ----

namespace {
// A message's way into the log and out to the consoles. fill writes the
// message's text into printk_buf (NUL-terminated) under the log's lock
// and returns its length.
template <typename Fill>
int printk_store(Fill fill)
{
	for (int i = 0; i < printk_delay_msec; i++) {
		udelay(1000);
		touch_softlockup_watchdog();
	}

	unsigned long flags;
	local_irq_save(flags);
	if (unlikely(printk_cpu == 0)) {
		if (!oops_in_progress) {
			// A printk from inside printk (a console that prints): drop it.
			printk_recursion_bug = 1;
			local_irq_restore(flags);
			return 0;
		}
		// An oops must get out even through a lock its own fault left held.
		unsigned long now = ticks_now();
		if ((long)(now - recursion_reset_stamp) < 0 || (long)(now - recursion_reset_stamp) > 30000) {
			recursion_reset_stamp = now;
			spin_lock_init(&logbuf_lock);
			console_mutex_ready = false;
			console_mutex_setup();
		}
	}
	spin_lock(&logbuf_lock);
	printk_cpu = 0;

	int printed = 0;
	if (printk_recursion_bug) {
		// Stored as a line of its own, so the message keeps its level.
		static const char msg[] = "<2>BUG: recent printk recursion!\n";
		printk_recursion_bug = 0;
		printed += (int)sizeof(msg) - 1;
		printed += log_store_text(msg, msg + sizeof(msg));
	}
	int n = fill();
	printed += n + log_store_text(printk_buf, printk_buf + sizeof(printk_buf));

	bool locked = try_acquire_console_mutex() == 0;
	printk_cpu = -1;
	spin_unlock(&logbuf_lock);
	local_irq_restore(flags);
	if (locked)
		release_console_mutex();
	else if (oops_in_progress && !console_suspended)
		console_flush_busted();
	return printed;
}
} // namespace

extern "C" int vprintk(const char *fmt, va_list args)
{
	return printk_store([&] { return vscnprintf(printk_buf, sizeof(printk_buf), fmt, args); });
}
EXPORT_SYMBOL(vprintk);

// Text that needs no formatting, stored as printk stores the same text
// formatted: cut to what printk_buf holds. Its len bytes hold no NUL (the
// callers put their lines together themselves; a scan would cost each line).
extern "C" int printk_text(const char *text, size_t len)
{
	return printk_store([&] {
		size_t n = len < sizeof(printk_buf) - 1 ? len : sizeof(printk_buf) - 1;
		memcpy(printk_buf, text, n);
		printk_buf[n] = '\0';
		return (int)n;
	});
}
EXPORT_SYMBOL(printk_text);

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}
EXPORT_SYMBOL(printk);

extern "C" int printk_ratelimit(void) { return __ratelimit(&printk_ratelimit_state); }
EXPORT_SYMBOL(printk_ratelimit);

// One tick per millisecond.
extern "C" int printk_timed_ratelimit(unsigned long *last, unsigned int interval_ms)
{
	unsigned long now = ticks_now();
	if (*last == 0 || (long)(now - *last) < 0 || now - *last > interval_ms) {
		*last = now;
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(printk_timed_ratelimit);

extern "C" void klog_request_wakeup(void)
{
	if (klog_has_waiters())
		klog_wake_pending = 1;
}

extern "C" void klog_wake_check(void)
{
	// The tick runs outside any report, but may have interrupted a holder
	// of the run-queue lock.
	if (console_wake_pending && !runqueue_is_locked()) {
		console_wake_pending = 0;
		mutex_wake_waiter(&console_mutex);
	}
	if (!klog_wake_pending)
		return;
	klog_wake_pending = 0;
	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	for (struct klog_waiter *w = log_wait; w; w = w->next)
		wake_up_process(w->task);
	spin_unlock_irqrestore(&logbuf_lock, flags);
	wake_up_interruptible(&klog_poll_wait);
}

extern "C" int printk_pending_check(int cpu)
{
	if (cpu != 0)
		klog_wake_check();
	return klog_wake_pending;
}

extern "C" void __WARN_ON(const char *func, const char *file, int line)
{
	static DEFINE_SPINLOCK(warn_lock);
	unsigned long flags;
	spin_lock_irqsave(&warn_lock, flags);
	printk("%s/%d[CPU#%d]: BUG in %s at %s:%d\n", current->comm, current->thread_id, 0, func, file, line);
	dump_stack();
	spin_unlock_irqrestore(&warn_lock, flags);
}
EXPORT_SYMBOL(__WARN_ON);

// ---- syslog ----

namespace {

// Sleeps until unread text exists; -ERESTARTSYS when a signal comes first.
int klog_wait_for_text()
{
	struct klog_waiter self = {get_current(), nullptr};
	unsigned long flags;
	int err = 0;
	spin_lock_irqsave(&logbuf_lock, flags);
	self.next = log_wait;
	log_wait = &self;
	for (;;) {
		set_task_state(self.task, TASK_INTERRUPTIBLE);
		if (log_start != log_end)
			break;
		if (signal_pending(self.task)) {
			err = -ERESTARTSYS;
			break;
		}
		spin_unlock_irqrestore(&logbuf_lock, flags);
		schedule();
		spin_lock_irqsave(&logbuf_lock, flags);
	}
	set_task_state(self.task, TASK_RUNNING);
	for (struct klog_waiter **pp = &log_wait; *pp; pp = &(*pp)->next)
		if (*pp == &self) {
			*pp = self.next;
			break;
		}
	spin_unlock_irqrestore(&logbuf_lock, flags);
	return err;
}

int syslog_read(io_buf buf, int len)
{
	if (!buf || len < 0)
		return -EINVAL;
	if (!len)
		return 0;
	if (!iobuf_access_ok(buf, (unsigned long)len))
		return -EFAULT;
	int err = klog_wait_for_text();
	if (err)
		return err;
	int i = 0;
	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	while (log_start != log_end && i < len) {
		char c = log_char(log_start);
		log_start++;
		spin_unlock_irqrestore(&logbuf_lock, flags);
		if (put_iobuf((u8)c, buf + (size_t)i))
			return -EFAULT;
		i++;
		spin_lock_irqsave(&logbuf_lock, flags);
	}
	spin_unlock_irqrestore(&logbuf_lock, flags);
	return i;
}

int syslog_read_all(io_buf buf, int len, bool clear)
{
	if (!buf || len < 0)
		return -EINVAL;
	if (!len)
		return 0;
	if (!iobuf_access_ok(buf, (unsigned long)len))
		return -EFAULT;
	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	u32 count = min<u32>(min<u32>((u32)len, log_buf_len), logged_chars);
	if (clear)
		logged_chars = 0;
	u32 limit = log_end;
	// Newest first, so text the writer overwrites meanwhile is what we lose.
	u32 i;
	for (i = 0; i < count; i++) {
		u32 j = limit - 1 - i;
		if (log_end - j > log_buf_len)
			break; // the writer has overtaken this position
		char c = log_char(j);
		spin_unlock_irqrestore(&logbuf_lock, flags);
		if (put_iobuf((u8)c, buf + (count - 1 - i)))
			return -EFAULT;
		spin_lock_irqsave(&logbuf_lock, flags);
	}
	spin_unlock_irqrestore(&logbuf_lock, flags);
	if (i < count) {
		// Only the newest i characters made it: they belong at the start.
		u32 offset = count - i;
		for (u32 k = 0; k < i; k++) {
			char c;
			if (get_iobuf(c, buf + (offset + k)) || put_iobuf((u8)c, buf + k))
				return -EFAULT;
		}
	}
	return (int)i;
}

} // namespace

extern "C" int sys_syslog(int type, char __user *buf, int len)
{
	return do_syslog(type, io_buf::user(buf), len);
}

extern "C" int do_syslog(int type, io_buf buf, int len)
{
	int err = capability_syslog_check(type);
	if (err)
		return err;
	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		return 0;
	case SYSLOG_ACTION_READ:
		return syslog_read(buf, len);
	case SYSLOG_ACTION_READ_ALL:
		return syslog_read_all(buf, len, false);
	case SYSLOG_ACTION_READ_CLEAR:
		return syslog_read_all(buf, len, true);
	case SYSLOG_ACTION_CLEAR:
		logged_chars = 0;
		return 0;
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == -1)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		return 0;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != -1) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = -1;
		}
		return 0;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		console_loglevel = max(len, minimum_console_loglevel);
		saved_console_loglevel = -1;
		return 0;
	case SYSLOG_ACTION_SIZE_UNREAD:
		return (int)(log_end - log_start);
	case SYSLOG_ACTION_SIZE_BUFFER:
		return (int)log_buf_len;
	default:
		return -EINVAL;
	}
}

// The crash-dump note's lines; the note itself belongs to the crash code.
extern "C" void log_buf_vmcoreinfo(void)
{
	if (!&vmcoreinfo_add_line)
		return;
	vmcoreinfo_add_line("SYMBOL(%s)=%lx\n", "log_buf", (unsigned long)&log_buf);
	vmcoreinfo_add_line("SYMBOL(%s)=%lx\n", "log_end", (unsigned long)&log_end);
	vmcoreinfo_add_line("SYMBOL(%s)=%lx\n", "log_buf_len", (unsigned long)&log_buf_len);
	vmcoreinfo_add_line("SYMBOL(%s)=%lx\n", "logged_chars", (unsigned long)&logged_chars);
}

// ---- boot options of the log ----

extern "C" int log_buf_len_setup(char *str)
{
	u64 size = memparse(str, &str);
	// Above 2 GB no power of two fits the 32-bit length.
	if (size > (1ULL << 31)) {
		printk(KERN_WARNING "log_buf_len: allocation failed\n");
		return 1;
	}
	u32 want = 1;
	while (want < size)
		want <<= 1;
	if (want <= log_buf_len)
		return 1;
	u64 phys = memblock_alloc_below(want, 8, MEMBLOCK_ALLOC_ACCESSIBLE);
	char *buf = phys && memblock_virt_of ? (char *)memblock_virt_of(phys) : nullptr;
	if (!buf) {
		printk(KERN_WARNING "log_buf_len: allocation failed\n");
		return 1;
	}
	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	char *old = log_buf;
	u32 old_len = log_buf_len;
	// Keep everything either reader has still to see.
	u32 keep = max<u32>(log_end - con_start, log_end - log_start);
	u32 first = log_end - keep;
	for (u32 i = 0; i < keep; i++)
		buf[i] = old[(first + i) & (old_len - 1)];
	log_buf = buf;
	log_buf_len = want;
	log_start -= first;
	con_start -= first;
	log_end -= first;
	line_marks_forget();
	spin_unlock_irqrestore(&logbuf_lock, flags);
	printk(KERN_NOTICE "log_buf_len: %d\n", (int)log_buf_len);
	return 1;
}
__setup("log_buf_len=", log_buf_len_setup);

extern "C" int ignore_loglevel_setup(char *)
{
	ignore_loglevel = 1;
	printk(KERN_INFO "debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

extern "C" int loglevel_setup(char *str)
{
	int level;
	if (!str || !get_option(&str, &level))
		return -EINVAL;
	// Below the minimum even a panic would go unseen.
	if (level < minimum_console_loglevel) {
		printk(KERN_WARNING "loglevel=%d is below %d: using %d\n", level, minimum_console_loglevel,
		       minimum_console_loglevel);
		level = minimum_console_loglevel;
	}
	console_loglevel = level;
	return 0;
}
early_param("loglevel", loglevel_setup);

extern "C" int quiet_kernel(char *)
{
	console_loglevel = 4;
	return 0;
}
early_param("quiet", quiet_kernel);

// "printk.time" is a parameter of the log: a bare name or one of the
// boolean spellings after "=".
extern "C" int printk_time_setup(char *str)
{
	if (!str || !*str) {
		printk_time = 1;
		return 1;
	}
	if (*str != '=')
		return 0;
	switch (str[1]) {
	case '\0':
	case '1':
	case 'y':
	case 'Y':
		printk_time = 1;
		return 1;
	case '0':
	case 'n':
	case 'N':
		printk_time = 0;
		return 1;
	default:
		return 0;
	}
}
__setup("printk.time", printk_time_setup);

// ---- consoles ----

extern "C" int console_add_preferred(const char *name, int idx, char *options)
{
	int i;
	for (i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++)
		if (!strcmp(console_cmdline[i].name, name) && console_cmdline[i].index == idx) {
			selected_console = i;
			return 0;
		}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	selected_console = i;
	struct console_cmdline_entry *c = &console_cmdline[i];
	strlcpy(c->name, name, sizeof(c->name));
	c->options = options;
	c->index = idx;
	return 0;
}

extern "C" int console_cmdline_rename(const char *name, int idx, const char *name_new, int idx_new,
				      char *options)
{
	for (int i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		struct console_cmdline_entry *c = &console_cmdline[i];
		if (!strcmp(c->name, name) && c->index == idx) {
			strlcpy(c->name, name_new, sizeof(c->name));
			c->name[sizeof(c->name) - 1] = 0;
			c->options = options;
			c->index = idx_new;
			return i;
		}
	}
	return -1;
}

extern "C" int console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].name) + 4]; // "ttyS" and 7 more, or 11
	if (isdigit((unsigned char)str[0])) {
		strcpy(buf, "ttyS");
		strlcpy(buf + 4, str, sizeof(buf) - 4);
	} else {
		strlcpy(buf, str, sizeof(buf));
	}
	char *options = strchr(str, ',');
	if (options)
		*(options++) = 0;
	char *s = buf;
	while (*s && !isdigit((unsigned char)*s) && *s != ',')
		s++;
	int idx = 0;
	for (char *d = s; isdigit((unsigned char)*d); d++)
		idx = idx * 10 + (*d - '0');
	*s = 0;
	console_add_preferred(buf, idx, options);
	console_set_on_cmdline = 1;
	return 1;
}
__setup("console=", console_setup);

extern "C" int console_suspend_disable(char *)
{
	console_suspend_enabled = 0;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

extern "C" void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	printk("Suspending console(s) (use no_console_suspend to debug)\n");
	acquire_console_mutex();
	console_suspended = 1;
	mutex_unlock(&console_mutex);
}

extern "C" void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	console_mutex_setup();
	mutex_lock(&console_mutex);
	console_suspended = 0;
	release_console_mutex();
}

extern "C" void console_start(struct console *con)
{
	acquire_console_mutex();
	con->flags |= CON_ENABLED;
	release_console_mutex();
}
EXPORT_SYMBOL(console_start);

extern "C" void console_stop(struct console *con)
{
	acquire_console_mutex();
	con->flags &= ~CON_ENABLED;
	release_console_mutex();
}
EXPORT_SYMBOL(console_stop);

extern "C" struct tty_driver *console_tty_driver(int *index)
{
	struct tty_driver *driver = nullptr;
	acquire_console_mutex();
	for (struct console *c = console_drivers; c; c = c->next) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	release_console_mutex();
	return driver;
}

extern "C" void console_unblank_all(void)
{
	console_mutex_setup();
	if (oops_in_progress) {
		if (!mutex_trylock(&console_mutex))
			return;
	} else {
		acquire_console_mutex();
	}
	console_locked = 1;
	console_may_schedule = 0;
	for (struct console *c = console_drivers; c; c = c->next)
		if ((c->flags & CON_ENABLED) && c->unblank)
			c->unblank();
	release_console_mutex();
}

extern "C" int register_console(struct console *newcon)
{
	struct console *bootconsole = nullptr;
	if (console_drivers && (newcon->flags & CON_BOOT)) {
		for (struct console *c = console_drivers; c; c = c->next)
			if (!(c->flags & CON_BOOT)) {
				printk(KERN_INFO "Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
				return 1;
			}
	}
	if (console_drivers && (console_drivers->flags & CON_BOOT))
		bootconsole = console_drivers;
	if (preferred_console < 0 || bootconsole || !console_drivers)
		preferred_console = selected_console;

	if (newcon->early_setup)
		newcon->early_setup();

	if (preferred_console < 0) {
		if (newcon->index < 0)
			newcon->index = 0;
		if (!newcon->setup || newcon->setup(newcon, nullptr) == 0) {
			newcon->flags |= CON_ENABLED;
			if (newcon->device) {
				newcon->flags |= CON_CONSDEV;
				preferred_console = 0;
			}
		}
	}

	for (int i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		struct console_cmdline_entry *c = &console_cmdline[i];
		if (strcmp(c->name, newcon->name))
			continue;
		if (newcon->index >= 0 && newcon->index != c->index)
			continue;
		if (newcon->index < 0)
			newcon->index = (s16)c->index;
		if (newcon->setup && newcon->setup(newcon, c->options) != 0)
			break;
		newcon->flags |= CON_ENABLED;
		newcon->index = (s16)c->index;
		if (i == selected_console) {
			newcon->flags |= CON_CONSDEV;
			preferred_console = selected_console;
		}
		break;
	}

	if (!(newcon->flags & CON_ENABLED))
		return 1;

	bool handover = bootconsole && (newcon->flags & CON_CONSDEV) && !(newcon->flags & CON_BOOT);
	if (handover)
		newcon->flags &= ~CON_PRINTBUFFER; // the boot console showed the early text

	acquire_console_mutex();
	if ((newcon->flags & CON_CONSDEV) || !console_drivers) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CON_CONSDEV;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}
	if (newcon->flags & CON_PRINTBUFFER) {
		unsigned long flags;
		spin_lock_irqsave(&logbuf_lock, flags);
		con_start = log_start;
		spin_unlock_irqrestore(&logbuf_lock, flags);
	}
	release_console_mutex();

	if (handover) {
		// The boot console goes first: it writes the same port as the real
		// one, which would show the line twice.
		for (struct console *c = console_drivers; c;) {
			struct console *next = c->next;
			if (c->flags & CON_BOOT)
				unregister_console(c);
			c = next;
		}
		printk(KERN_INFO "console [%s%d] enabled, bootconsole disabled\n", newcon->name, newcon->index);
	} else {
		printk(KERN_INFO "%sconsole [%s%d] enabled\n", (newcon->flags & CON_BOOT) ? "boot" : "",
		       newcon->name, newcon->index);
	}
	return 0;
}
EXPORT_SYMBOL(register_console);

extern "C" int unregister_console(struct console *con)
{
	int res = 1;
	acquire_console_mutex();
	for (struct console **pp = &console_drivers; *pp; pp = &(*pp)->next) {
		if (*pp == con) {
			*pp = con->next;
			con->next = nullptr;
			res = 0;
			break;
		}
	}
	if (!res && (con->flags & CON_CONSDEV) && console_drivers)
		console_drivers->flags |= CON_CONSDEV;
	release_console_mutex();
	return res;
}
EXPORT_SYMBOL(unregister_console);

extern "C" int boot_consoles_off(void)
{
	// With no real console enabled the boot console is all there is.
	bool real = false;
	for (struct console *c = console_drivers; c; c = c->next)
		if (!(c->flags & CON_BOOT) && (c->flags & CON_ENABLED))
			real = true;
	if (!real) {
		for (struct console *c = console_drivers; c; c = c->next)
			printk(KERN_WARNING "No real console enabled: boot console %s%d stays\n", c->name, c->index);
		return 0;
	}
	for (struct console *c = console_drivers; c;) {
		struct console *next = c->next;
		if (c->flags & CON_BOOT) {
			printk(KERN_INFO "turn off boot console %s%d\n", c->name, c->index);
			unregister_console(c);
		}
		c = next;
	}
	return 0;
}
late_initcall(boot_consoles_off);
