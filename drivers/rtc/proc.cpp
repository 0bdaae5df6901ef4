// drivers/rtc/proc.cpp: /proc/driver/rtc, the text view of clock 0.
#include "rtc-core.h"
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>

extern "C" {

// Prints a clock's time, its alarm and the driver's own lines as text. A time or alarm that cannot
// be read is left out, and the result is 0 all the same. Opening the proc file passes the clock
// stored with the entry through single_open to this function.
int rtc_proc_show(struct seq_file *seq, void *)
{
	struct rtc_device *rtc = (struct rtc_device *)seq->private_data;
	const struct rtc_methods *ops = rtc->ops;
	struct rtc_time tm;
	struct rtc_wkalrm alrm;

	if (rtc_read_time(rtc, &tm) == 0)
		seq_printf(seq, "rtc_time\t: %02d:%02d:%02d\nrtc_date\t: %04d-%02d-%02d\n", tm.tm_hour, tm.tm_min,
			   tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);

	if (rtc_read_alarm(rtc, &alrm) == 0) {
		const struct rtc_time *a = &alrm.time;
		seq_printf(seq, "alrm_time\t: ");
		// rtc_read_alarm leaves -1 in fields of a disabled alarm. Cast to unsigned it becomes a
		// huge number, fails the range tests here and below, and prints as stars.
		if ((unsigned)a->tm_hour <= 24)
			seq_printf(seq, "%02d:", a->tm_hour);
		else
			seq_printf(seq, "**:");
		if ((unsigned)a->tm_min <= 59)
			seq_printf(seq, "%02d:", a->tm_min);
		else
			seq_printf(seq, "**:");
		if ((unsigned)a->tm_sec <= 59)
			seq_printf(seq, "%02d\n", a->tm_sec);
		else
			seq_printf(seq, "**\n");

		seq_printf(seq, "alrm_date\t: ");
		if ((unsigned)a->tm_year <= 200)
			seq_printf(seq, "%04d-", a->tm_year + 1900);
		else
			seq_printf(seq, "****-");
		if ((unsigned)a->tm_mon <= 11)
			seq_printf(seq, "%02d-", a->tm_mon + 1);
		else
			seq_printf(seq, "**-");
		// Days start at 1, so 0 is shown as stars too.
		if (a->tm_mday && (unsigned)a->tm_mday <= 31)
			seq_printf(seq, "%02d\n", a->tm_mday);
		else
			seq_printf(seq, "**\n");
		seq_printf(seq, "alarm_IRQ\t: %s\n", alrm.enabled ? "yes" : "no");
		seq_printf(seq, "alrm_pending\t: %s\n", alrm.pending ? "yes" : "no");
	}

	seq_printf(seq, "24hr\t\t: yes\n");
	// Fetched again, since the clock may have been unregistered during the reads above.
	ops = rtc->ops;
	if (ops && ops->proc)
		ops->proc(rtc->dev.parent, seq);
	return 0;
}

static int rtc_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, rtc_proc_show, PROC_I(inode)->entry->data);
}

static const struct file_operations rtc_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rtc_proc_open,
	.release = single_release,
};

void rtc_proc_add_device(struct rtc_device *rtc)
{
	// The path is fixed, so only one clock can own it; removal uses the same test and leaves the
	// entry alone for other clocks.
	if (rtc->id == 0)
		proc_create_data("driver/rtc", 0444, nullptr, &rtc_proc_fops, rtc);
}

void rtc_proc_del_device(struct rtc_device *rtc)
{
	if (rtc->id == 0)
		remove_proc_entry("driver/rtc", nullptr);
}
}
