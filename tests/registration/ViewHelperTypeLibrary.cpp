// The expected description of IViewHelper in a type library, method by method.
#include "tests/registration/ViewHelperTypeLibrary.h"

#include <gtest/gtest.h>
#include <oleauto.h>
#include <wrl/client.h>
#include <string>
#include <vector>

#include "tests/support/HResultAssertions.h"
#include "KelDuvex.h"
#include "platform/UniqueBstr.h"

using Microsoft::WRL::ComPtr;

namespace {
// Compares the type information a library gives for IID_IViewHelper with a table written out by
// hand. ExpectViewHelperInterface finds the interface, checks its attributes and help text, has
// its base interface traced to the standard OLE library, and then walks the methods in table
// order. The position of a row in kMethods is therefore also the index and member ID it is checked
// against. Differences are reported as GoogleTest failures, and a failed ASSERT leaves just the
// function it stands in.
constexpr USHORT In = PARAMFLAG_FIN;
constexpr USHORT InOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
constexpr GUID LIBID_StdOle = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct Parameter {
    const wchar_t* name;
    USHORT direction;
    VARTYPE type;  // of the parameter, or of what a pointer points to
};

struct Method {
    const wchar_t* name;
    std::vector<Parameter> parameters;
};

const Method kMethods[] = {
    {L"GetConnectedIDs",
     {{L"wszAdaptorName", In, VT_LPWSTR},
      {L"pulCount", InOut, VT_UI4},
      {L"pulID", InOut, VT_UI4},
      {L"ulFlags", In, VT_UI4}}},
    {L"GetActiveTopology",
     {{L"wszAdaptorName", In, VT_LPWSTR},
      {L"ulSourceID", In, VT_UI4},
      {L"pulCount", InOut, VT_UI4},
      {L"pulTargetID", InOut, VT_UI4}}},
    {L"SetActiveTopology",
     {{L"wszAdaptorName", In, VT_LPWSTR},
      {L"ulSourceID", In, VT_UI4},
      {L"ulCount", In, VT_UI4},
      {L"pulTargetID", In, VT_UI4}}},
    {L"Commit", {}},
    {L"SetConfiguration", {{L"pIStream", In, VT_USERDEFINED}, {L"pulStatus", InOut, VT_UI4}}},
    {L"GetProceedOnNewConfiguration", {}},
};

// Looks through one pointer level: ULONG* arrives as VT_PTR to VT_UI4 and gives VT_UI4, while
// VT_LPWSTR has no VT_PTR around it and comes back as it is.
VARTYPE PointeeType(const TYPEDESC& type) {
    return type.vt == VT_PTR ? type.lptdesc->vt : type.vt;
}

void ExpectMethod(ITypeInfo* info, UINT index, const Method& expected) {
    SCOPED_TRACE(testing::Message() << "method " << index);
    FUNCDESC* function = nullptr;
    ASSERT_HRESULT_EQ(info->GetFuncDesc(index, &function), S_OK);
    EXPECT_EQ(function->memid, static_cast<MEMBERID>(0x60010000 + index));
    EXPECT_EQ(function->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT);
    ASSERT_EQ(function->cParams, static_cast<SHORT>(expected.parameters.size()));

    BSTR fetched[8] = {};
    UINT count = 0;
    HRESULT namesResult = info->GetNames(function->memid, fetched, 8, &count);
    UniqueBstr names[8];
    for (UINT i = 0; i < count && i < 8; ++i) names[i].Reset(fetched[i]);
    ASSERT_HRESULT_EQ(namesResult, S_OK);
    ASSERT_EQ(count, expected.parameters.size() + 1);
    EXPECT_STREQ(names[0].Get(), expected.name);
    for (size_t i = 0; i < expected.parameters.size(); ++i) {
        const Parameter& parameter = expected.parameters[i];
        const ELEMDESC& element = function->lprgelemdescParam[i];
        EXPECT_STREQ(names[i + 1].Get(), parameter.name);
        EXPECT_EQ(element.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT), parameter.direction)
            << "parameter " << i;
        EXPECT_EQ(PointeeType(element.tdesc), parameter.type) << "parameter " << i;
    }
    info->ReleaseFuncDesc(function);
}

void ExpectDerivesFromStdOleIUnknown(ITypeInfo* info) {
    HREFTYPE reference = 0;
    ASSERT_HRESULT_EQ(info->GetRefTypeOfImplType(0, &reference), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_HRESULT_EQ(info->GetRefTypeInfo(reference, &base), S_OK);
    UniqueBstr name;
    ASSERT_HRESULT_EQ(base->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name.Get(), L"IUnknown");

    ComPtr<ITypeLib> container;
    UINT index = 0;
    ASSERT_HRESULT_EQ(base->GetContainingTypeLib(&container, &index), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_HRESULT_EQ(container->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_StdOle));
    EXPECT_EQ(attributes->wMajorVerNum, 2);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    container->ReleaseTLibAttr(attributes);
}
}  // namespace

void ExpectViewHelperInterface(ITypeLib* library) {
    ComPtr<ITypeInfo> info;
    ASSERT_HRESULT_EQ(library->GetTypeInfoOfGuid(IID_IViewHelper, &info), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_HRESULT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    // Nonextensible only: neither dual nor automation-compatible.
    EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FNONEXTENSIBLE);
    EXPECT_EQ(attributes->cImplTypes, 1);
    WORD functionCount = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);

    UniqueBstr help;
    ASSERT_HRESULT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, help.Put(), nullptr, nullptr), S_OK);
    EXPECT_STREQ(help.Get(), L"IViewHelper Interface");

    ExpectDerivesFromStdOleIUnknown(info.Get());
    ASSERT_EQ(functionCount, std::size(kMethods));
    for (UINT i = 0; i < functionCount; ++i) ExpectMethod(info.Get(), i, kMethods[i]);
}
