// Interned attribute and key names, made once and kept for the life of the process.
//
// The module lives in one interpreter per process and is never unloaded, so a
// name interned on first use stays valid; `StaticName` only saves the repeated
// lookups that PyUnicode_InternFromString would do on every call.
#pragma once

#include "refs.hpp"

namespace sonaro {

class StaticName {
public:
    explicit constexpr StaticName(const char* text) noexcept : text_(text) {}
    // Borrowed reference to the interned string, or NULL with an exception set.
    PyObject* get() noexcept {
        if (object_ == nullptr) {
            object_ = PyUnicode_InternFromString(text_);
        }
        return object_;
    }
    const char* text() const noexcept { return text_; }

private:
    const char* text_;
    PyObject* object_ = nullptr;
};

}  // namespace sonaro
