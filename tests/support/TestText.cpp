/*
 * Passes strings through the platform's ANSI conversions, narrowing GUID text the same way as any
 * other.
 */
#include "tests/support/TestText.h"

#include "hostplatform/TextStrings.h"

std::wstring Widen(const std::string& text) {
    return WidenAcpString(text);
}

std::string Narrow(const std::wstring& text) {
    return NarrowAcpString(text);
}

std::string GuidText(REFGUID guid) {
    return NarrowAcpString(GuidString(guid));
}
