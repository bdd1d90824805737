// Resource identifiers of the test module scriptresources.dll.
#pragma once
#define SCRIPT_WITH_REPLACEMENT 101
#define SCRIPT_SIZE_1023 102
#define SCRIPT_SIZE_1024 103
#define SCRIPT_WITH_NUL 104
#define SCRIPT_MISSING 999
