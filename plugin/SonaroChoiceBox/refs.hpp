// Owned references to Python objects, and the interned names the module uses.
//
// `Ref` owns one strong reference: it releases it when it goes out of scope,
// can be moved but not copied, and hands the reference over with release().
// A plain `PyObject*` is always borrowed. Every function that returns a new
// reference returns a Ref, so the compiler shows who owns what.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace sonaro {

class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference (or NULL, which signals a pending exception).
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* object) noexcept { return Ref(Py_XNewRef(object)); }

    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        Py_XSETREF(object_, std::exchange(other.object_, nullptr));
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference to the caller, who now owns it.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// An attribute, key or text constant: a str interned on first use and kept for
// the life of the process. The module lives in one interpreter per process and
// is never unloaded, so the string stays valid; interning once saves making it
// again on every call, and lets the interpreter's lookups compare by identity.
class Name {
public:
    explicit constexpr Name(const char* text) noexcept : text_(text) {}
    // Borrowed reference to the interned string, or NULL with an exception set.
    PyObject* get() noexcept {
        if (object_ == nullptr) {
            object_ = PyUnicode_InternFromString(text_);
        }
        return object_;
    }

private:
    const char* text_;
    PyObject* object_ = nullptr;
};

}  // namespace sonaro
