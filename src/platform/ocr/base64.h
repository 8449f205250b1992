// Moved to platform/base64.h; kept while files still include it here.
#pragma once

#include "platform/base64.h"
