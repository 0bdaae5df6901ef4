// include/orvane/abi/pci.h: the control requests of the /proc/bus/pci
// device files.
#pragma once
#include <orvane/abi/types.h>

#define PCIIOC_CONTROLLER 0x50434900u       // answers the domain of the device's bus
#define PCIIOC_MMAP_IS_IO 0x50434901u       // later maps are of I/O space
#define PCIIOC_MMAP_IS_MEM 0x50434902u      // later maps are of memory space
#define PCIIOC_WRITE_COMBINE 0x50434903u    // argument non-zero: write-combined maps
