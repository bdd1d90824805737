// The class table: a row for each class the DLL serves, with how to register
// it, how to make its class object and how to make an instance. The rows live
// in ClassTable.cpp; the exports and registration walk them.
#pragma once
#include <windows.h>

#include <atomic>

#include "module/ClassFactory.h"

struct ModuleFileName;

struct ClassTableEntry {
    const CLSID* classId;
    HRESULT (*registryUpdater)(const ModuleFileName& path, BOOL doRegister);
    HRESULT (*classObjectCreator)(InstanceCreator creator, REFIID riid, void** ppv);
    InstanceCreator instanceCreator;
    // Written under ModuleState::classObjectLock, read without it.
    std::atomic<IUnknown*> cachedClassObject;
};

// Ends with a row whose classId is null.
extern ClassTableEntry ClassTable[];
