// The findings on a vendor row: its helper class, the library COM loads for
// it, and how that library serves.
#include "tools/viewhelper-probe/VendorFindings.h"

#include "tools/viewhelper-probe/HResultText.h"

namespace FindingChecks {
// Fixes the severity at Error and the scope at Vendor, and ties the finding to the vendor's row,
// so callers supply only the id, the texts and the remedy. They set the evidence through the
// returned reference at once, before another finding is added.
Finding& VendorFindings::AddVendor(const VendorDiagnosis& vendor, const char* id, std::wstring message,
                                   std::vector<std::wstring> commands, std::wstring step) {
    Finding& finding = Add(id, Severity::Error, FindingScope::Vendor, std::move(message), std::move(commands),
                           std::move(step));
    AffectRow(finding, vendor.row);
    return finding;
}

// Runs the checks from the most basic fault to the least: registration, the library file, the
// threading model, then the class object. The later ones depend on the earlier ones adding
// nothing, so one cause is not reported again through its effects.
void VendorFindings::CheckVendor(const VendorDiagnosis& vendor) {
    // The count on entry, since findings may already hold entries from elsewhere: with 3 on entry,
    // a size still at 3 means this row has added nothing so far.
    size_t before = findings.size();
    const ClassRegistration& helper = vendor.helperClass;
    // With the registration unreadable, nothing can be concluded from the other fields of helper,
    // so every further check on this row is skipped, the system copy's included.
    if (helper.readError) {
        CheckUnreadable(helper, FindingScope::Vendor, vendor.row);
        return;
    }
    // Past this test helper.server has a value, and CheckVendorLibrary and
    // CheckVendorThreadingModel dereference it without testing again.
    if (!helper.registered || !helper.server) {
        CheckVendorUnregistered(vendor);
    } else {
        CheckVendorLibrary(vendor);
        if (findings.size() == before) CheckVendorThreadingModel(vendor);
    }
    // Runs whatever was found above, but before the class object check, so a finding added here
    // also keeps that check from running.
    CheckTreatAs(helper, FindingScope::Vendor, vendor.row);
    if (findings.size() == before) CheckVendorServes(vendor);
    // Stays last and unconditional: its warning can stand beside an error, and if it came before
    // CheckVendorServes it would raise the count and suppress that check.
    CheckSystemCopy(vendor);
}

void VendorFindings::CheckVendorUnregistered(const VendorDiagnosis& vendor) {
    const ClassRegistration& helper = vendor.helperClass;
    const FileFacts& library = vendor.systemLibrary;
    std::vector<std::wstring> commands;
    // regsvr32 is offered only for a system directory copy that exists, opens and is a whole
    // 64-bit image. For a 32-bit copy the commands stay empty and the package step is the only
    // remedy.
    if (library.exists && !library.openError && library.image.whole && library.image.bits == 64) {
        commands.push_back(Regsvr32(library.path));
    }
    std::wstring key = ClassKey(helper);
    // The evidence names the first level that is absent. No class key gives "is missing"; a key
    // with registered false gives "has no InprocServer32 key"; registered true with no server
    // gives "has no default value".
    AddVendor(vendor, "vendor.classNotRegistered",
              L"the class of " + vendor.library + L" is not registered, so keltmpxx.dll cannot create its helper",
              commands, VendorPackageStep(vendor, library.path))
        .evidence = {!helper.keyPresent  ? key + L" is missing"
                     : helper.registered ? key + L"\\InprocServer32 has no default value"
                                         : key + L" has no InprocServer32 key",
                     FileEvidence(L"system directory:", library)};
}

// The file COM loads for the helper class, wherever the vendor put it.
void VendorFindings::CheckVendorLibrary(const VendorDiagnosis& vendor) {
    const FileFacts& library = *vendor.helperClass.server;
    std::wstring step = VendorPackageStep(vendor, library.path);
    std::vector<std::wstring> evidence = {FileEvidence(ClassKey(vendor.helperClass) + L"\\InprocServer32 =", library)};
    // The first matching branch wins, and each one relies on those before it: the image is judged
    // only once the file exists and opens. A 32-bit library that also lacks exports therefore
    // yields only vendor.libraryNot64Bit.
    if (!library.exists) {
        AddVendor(vendor, "vendor.libraryMissing",
                  L"the file the class of " + vendor.library +
                      L" is registered to is not there, so COM cannot "
                      L"load the helper",
                  {}, step)
            .evidence = evidence;
    } else if (library.openError) {
        AddVendor(vendor, "vendor.libraryUnreadable",
                  L"the file the class of " + vendor.library + L" is registered to cannot be opened (" +
                      SystemAnswer(*library.openError) + L"), so the loader cannot load it either",
                  {},
                  L"end or reconfigure whatever holds or guards " + library.path + L" (" +
                      SystemAnswer(*library.openError) + L"); if it stays so, " + step)
            .evidence = evidence;
    } else if (vendor.imageKind != ImageKind::Image64 || !library.image.whole) {
        AddVendor(vendor, "vendor.libraryNot64Bit",
                  vendor.library + L" is not a whole 64-bit image (" + ImageProblem(library) +
                      L"), so keltmpxx.dll cannot load it",
                  {}, step)
            .evidence = evidence;
    } else if (!vendor.missingExports.empty()) {
        std::wstring missing;
        // Puts the separator before every name but the first, so A and B become "A, B".
        for (const std::wstring& name : vendor.missingExports) missing += (missing.empty() ? L"" : L", ") + name;
        evidence.push_back(L"missing exports: " + missing);
        AddVendor(vendor, "vendor.exportsMissing",
                  vendor.library +
                      L" lacks exports a vendor helper library must have, so it cannot serve or "
                      L"register its class",
                  {}, step)
            .evidence = evidence;
    }
}

// regsvr32 keltmpxx.dll registers the system directory's copy for the
// row, and so points the class back at it: a copy there that differs
// from the one COM loads is what the next registration would choose.
void VendorFindings::CheckSystemCopy(const VendorDiagnosis& vendor) {
    const std::optional<FileFacts>& served = vendor.helperClass.server;
    const FileFacts& system = vendor.systemLibrary;
    if (!served || !served->exists || !system.exists || SameFile(*served, system)) return;
    // Two separate files are no problem while systemCopySame is set, since registering either
    // would serve the same library.
    if (vendor.systemCopySame) return;
    // Calls Add directly because AddVendor would make this an Error, while the class is still
    // served by the file COM loads now.
    Add("vendor.systemCopyDiffers", Severity::Warning, FindingScope::Vendor,
        L"the system directory holds another " + vendor.library +
            L" than the one COM loads for the class: "
            L"`regsvr32 keltmpxx.dll` registers the system directory's copy and so points the class back at it",
        {},
        L"none for hosts today; before registering keltmpxx.dll again, remove the stale " + system.path +
            L" the way it came (the package that put it there), or " + VendorPackageStep(vendor, served->path))
        .evidence = {FileEvidence(ClassKey(vendor.helperClass) + L"\\InprocServer32 =", *served),
                     FileEvidence(L"system directory:", system)};
    // Add does not attach the row, so it is done here; back() is the finding just added only while
    // no other is added in between.
    AffectRow(findings.back(), vendor.row);
}

// The proxy object lives in whatever apartment its host has; a helper
// that cannot live there too is created elsewhere and cannot be handed
// back, since IViewHelper has no proxy to marshal it.
void VendorFindings::CheckVendorThreadingModel(const VendorDiagnosis& vendor) {
    const ClassRegistration& helper = vendor.helperClass;
    const std::optional<RegistryValue>& value = helper.threadingModelValue;
    // Both the type and the text must match: "Both" stored as REG_EXPAND_SZ is still reported, and
    // so are "Apartment", "Free" and a missing value.
    if (value && value->type == REG_SZ && SameText(value->text, L"Both")) return;
    std::wstring label = ClassKey(helper) + L"\\InprocServer32 ThreadingModel";
    AddVendor(vendor, "vendor.threadingModel",
              L"the class of " + vendor.library +
                  L" is not registered for both apartment kinds: keltmpxx.dll, which is, cannot get its helper in "
                  L"the caller's apartment (E_NOINTERFACE)",
              {Regsvr32(helper.server->path)})
        .evidence = {value ? ValueEvidence(label, *value) : label + L" is missing"};
}

// Nothing in the registry or the files is wrong, yet the library gives no
// class object when asked as keltmpxx.dll asks it.
void VendorFindings::CheckVendorServes(const VendorDiagnosis& vendor) {
    // An empty classObjectHr means there is no answer to judge, and a crash is not reported here
    // as a failure code. Only a failing HRESULT with a known server goes on.
    if (!vendor.classObjectHr || SUCCEEDED(*vendor.classObjectHr) || !vendor.helperClass.server ||
        vendor.classObjectCrashed) {
        return;
    }
    HRESULT hr = *vendor.classObjectHr;
    std::wstring answer = hr == CLASS_E_CLASSNOTAVAILABLE ? L"CLASS_E_CLASSNOTAVAILABLE" : HResultHex(hr);
    // Separates a library that answers but does not know the class, a sign of the wrong file, from
    // one that fails with another code. The choice sets both the id and the message, and only the
    // second message adds the system's text for the code.
    bool noClass = hr == CLASS_E_CLASSNOTAVAILABLE;
    AddVendor(vendor, noClass ? "vendor.servesNoClass" : "vendor.classObjectFails",
              noClass ? vendor.library +
                            L" has the exports of a helper library but gives no class object for its helper "
                            L"class (" +
                            answer + L"): it is not the vendor's helper library"
                      : vendor.library + L" fails when asked for its helper class's class object (" + answer + L" " +
                            SystemAnswer(hr) + L"): the vendor's library cannot start its helper",
              {}, VendorPackageStep(vendor, vendor.helperClass.server->path))
        .evidence = {FileEvidence(ClassKey(vendor.helperClass) + L"\\InprocServer32 =", *vendor.helperClass.server),
                     L"CoGetClassObject(" + vendor.helperClass.clsid + L") = " + answer};
}
}  // namespace FindingChecks
