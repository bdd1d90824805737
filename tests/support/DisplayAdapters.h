// The adapter names of the display devices the system reports, for tests that
// run the proxy against the real display system.
#pragma once
#include <string>

// The device key of the first display device, widened through the ANSI code
// page as the proxy compares it; empty when there is no device.
std::wstring FirstAdapterName();
