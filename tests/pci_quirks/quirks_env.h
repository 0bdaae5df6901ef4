// quirks_env.h: the fixup tests' devices over the configuration-space
// model.
#pragma once
#include <vector>
#include <string>
#include "pci_model.h"
