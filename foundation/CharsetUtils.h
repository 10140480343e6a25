#pragma once
// The unit stands in platform/, below the foundation, since the layers there use it
// too; the foundation's units and their callers keep reaching it by this name.

#include "platform/CharsetUtils.h"
