/*
 * Pairs each successful CoInitializeEx, S_FALSE included, with one CoUninitialize on leaving the
 * scope.
 */
#include "ComApartment.h"

#include <objbase.h>

ComApartment::ComApartment() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

ComApartment::~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
}
