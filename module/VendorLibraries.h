// The vendor helper libraries of the VendorTable, held loaded for the length of
// one registration entry point so that their own entry points can be called.
#pragma once

// Loads each row's library unless the row still holds it, and resolves the four
// entry points. A library that is not installed is passed over; one that lacks
// an entry point makes the whole load fail, and what is loaded stays loaded.
bool LoadVendorLibraries();

// Frees every row's library and forgets its entry points; `registered` stays.
void UnloadVendorLibraries();
