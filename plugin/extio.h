// Forwards to core/extio.h for vqrhost, whose sources still name the old
// place; goes once host/ includes core/extio.h itself.
#pragma once

#include "core/extio.h"
