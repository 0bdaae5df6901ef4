/*
 * Refuses to create pipes: both constructors return an error pointer holding -ENFILE, and freeing
 * does nothing.
 */
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

struct file *pipe_write_end_create(int) { return (struct file *)ERR_PTR(-ENFILE); }
struct file *pipe_read_end_file(struct file *, int) { return (struct file *)ERR_PTR(-ENFILE); }
void pipe_write_end_free(struct file *) {}

}
