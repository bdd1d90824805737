// The calling thread in COM's multithreaded apartment for a scope.
#pragma once
#include <windows.h>

class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // What CoInitializeEx answered; the apartment is left only if it succeeded.
    HRESULT hr;
};
