// include/orvane/eventpoll.h: epoll, as far as the life of open files
// meets it.
#pragma once

extern "C" {
struct file;

// Removes every epoll watch of a file at its final release.
void epoll_file_release_watches(struct file *file);
}
