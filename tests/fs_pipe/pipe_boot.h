// Boots the VFS and pipefs once for the whole program.
#pragma once

void pipe_vfs_boot();
