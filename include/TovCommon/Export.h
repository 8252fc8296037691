// Symbol visibility of the library: everything is hidden unless marked TOVCOMMON_API.
#pragma once

#define TOVCOMMON_API __attribute__((visibility("default")))
