// Forwards to core/status.h for vqrhost, whose sources still name the old
// place; goes once host/ includes core/status.h itself.
#pragma once

#include "core/status.h"
