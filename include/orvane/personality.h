// include/orvane/personality.h: execution domains of tasks.
#pragma once

// Turns address randomisation off for the task.
#define ADDR_NO_RANDOMIZE 0x0040000u
// Readable mappings are executable too.
#define READ_IMPLIES_EXEC 0x0400000u
