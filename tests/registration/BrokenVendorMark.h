// Where the broken vendor library marks the entry points that were called.
#pragma once

inline constexpr const char* BrokenVendorMarkKey = "Software\\KelDuvexTests\\BrokenVendorCalls";
