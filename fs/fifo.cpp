// Named pipes: the first open of a FIFO inode attaches a pipe, and an open
// for one direction waits until the other side has come.
#include <orvane/pipe.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/wait.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

void fifo_wake_partner(struct inode *inode)
{
	wake_up_interruptible(&inode->i_pipe->wait);
}

// Sleeps until *counter moves away from seen; false when a signal came first.
static bool fifo_wait_for(struct pipe *pipe, const unsigned int *counter)
{
	unsigned int seen = *counter;
	while (*counter == seen) {
		if (signal_pending(current))
			return false;
		pipe_wait(pipe);
	}
	return true;
}

int fifo_inode_open(struct inode *inode, struct file *file)
{
	mutex_lock(&inode->i_mutex);
	struct pipe *pipe = inode->i_pipe;
	int ret = 0;
	if (!pipe) {
		pipe = pipe_info_alloc(inode);
		if (!pipe) {
			mutex_unlock(&inode->i_mutex);
			return -ENOMEM;
		}
		inode->i_pipe = pipe;
	}
	file->f_version = 0;
	file->f_mode &= FM_READ | FM_WRITE;

	switch (file->f_mode) {
	case FM_READ:
		file->f_op = &pipe_read_fops;
		pipe->reader_counter++;
		if (!pipe->readers++)
			fifo_wake_partner(inode);
		if (!pipe->writers) {
			if (file->f_flags & O_NONBLOCK) {
				// No hang-up on poll until a writer has come and gone.
				file->f_version = pipe->writer_counter;
			} else if (!fifo_wait_for(pipe, &pipe->writer_counter)) {
				if (!--pipe->readers)
					wake_up_interruptible(&pipe->wait);
				ret = -ERESTARTSYS;
			}
		}
		break;
	case FM_WRITE:
		if ((file->f_flags & O_NONBLOCK) && !pipe->readers) {
			ret = -ENXIO;
			break;
		}
		file->f_op = &pipe_write_fops;
		pipe->writer_counter++;
		if (!pipe->writers++)
			fifo_wake_partner(inode);
		if (!pipe->readers && !fifo_wait_for(pipe, &pipe->reader_counter)) {
			if (!--pipe->writers)
				wake_up_interruptible(&pipe->wait);
			ret = -ERESTARTSYS;
		}
		break;
	case FM_READ | FM_WRITE:
		file->f_op = &pipe_rdwr_fops;
		pipe->readers++;
		pipe->writers++;
		pipe->reader_counter++;
		pipe->writer_counter++;
		if (pipe->readers == 1 || pipe->writers == 1)
			fifo_wake_partner(inode);
		break;
	default:
		ret = -EINVAL;
		break;
	}
	if (ret && !pipe->readers && !pipe->writers)
		pipe_info_free_inode(inode);
	mutex_unlock(&inode->i_mutex);
	return ret;
}
EXPORT_SYMBOL(fifo_inode_open);

constinit const struct file_operations fifo_open_fops = {
	.owner = nullptr,
	.open = fifo_inode_open,
};
EXPORT_SYMBOL(fifo_open_fops);

}
