/*
 * Turns a GUID into braced text with COM's own formatter.
 */
#include "GuidText.h"

#include <objbase.h>

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40];
    int length = StringFromGUID2(guid, text, 40);
    // The returned length counts the terminating null, so 39 becomes 38 characters.
    return std::wstring(text, length > 0 ? static_cast<size_t>(length - 1) : 0);
}
