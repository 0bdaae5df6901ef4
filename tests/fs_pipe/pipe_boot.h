// Boots the VFS and pipefs once for the whole program; closes descriptors.
#pragma once

void pipe_vfs_boot();
// Takes descriptor fd out of the task's table and closes its file.
void close_fd(int fd);
