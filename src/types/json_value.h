// The whole JSON document type of Json values. "types/value.h" only declares
// it; include this header where a document is built, read or compared.
#pragma once

#include <nlohmann/json.hpp>

#include "types/value.h"
