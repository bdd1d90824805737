// What a stage of a script run gives back: an HRESULT, or the engine's
// out-of-memory condition. The condition is a kind of its own rather than an
// HRESULT that a stage could take for a syntax or registry error: it ends the
// run at once, no undo pass starts for it, and only the engine's entry points
// turn it into E_OUTOFMEMORY.
#pragma once
#include <windows.h>

class [[nodiscard]] ScriptResult {
public:
    // Explicit, so that a plain E_OUTOFMEMORY and OutOfMemory() never read
    // alike where a stage answers.
    constexpr explicit ScriptResult(HRESULT result) : hr(result) {}

    static constexpr ScriptResult OutOfMemory() {
        ScriptResult condition(E_OUTOFMEMORY);
        condition.outOfMemory = true;
        return condition;
    }

    constexpr bool Failed() const { return outOfMemory || FAILED(hr); }
    constexpr bool IsOutOfMemory() const { return outOfMemory; }
    // What an entry point of the engine returns: E_OUTOFMEMORY for the condition.
    constexpr HRESULT ToHResult() const { return hr; }

private:
    HRESULT hr;
    bool outOfMemory = false;
};
