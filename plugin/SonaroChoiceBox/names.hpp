// Interned attribute and key names, made once and kept for the life of the process.
//
// The module lives in one interpreter per process and is never unloaded, so a
// name interned on first use stays valid; `StaticName` only saves the repeated
// lookups that PyUnicode_InternFromString would do on every call.
//
// A name also remembers what the last few classes it was looked up on hold
// under it, as the interpreter's inline caches do: each answer is kept with the
// class's version tag, which the interpreter renews whenever the class or one
// of its bases changes, so a stale answer is never used. In the same way it
// remembers what the last few dicts it was looked up in hold under it, each
// answer kept with the dict's version, which is unique across all dicts and
// changes with every change to the dict (the interpreter's own global-name
// caches worked this way).
#pragma once

#include <array>
#include <cstdint>

#include "refs.hpp"

#if PY_VERSION_HEX >= 0x030E0000
#error "dict versions (ma_version_tag) are gone in 3.14: the dict answers need dict watchers there"
#endif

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

    // What `type` has under this name along its MRO (_PyType_Lookup), borrowed,
    // or NULL; never an exception. get() must have succeeded.
    PyObject* class_attribute(PyTypeObject* type) noexcept {
        for (const ClassAnswer& answer : answers_) {
            if (answer.type == type && answer.version == type->tp_version_tag &&
                (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) {
                return answer.found;
            }
        }
        PyObject* found = _PyType_Lookup(type, object_);
        // The lookup tags the class; without a tag (tags run out) nothing is kept.
        if (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) {
            answers_[next_] = {type, type->tp_version_tag, found};
            next_ = (next_ + 1) % answers_.size();
        }
        return found;
    }

    // dict[name] for a dict (or dict subclass) read as a plain dict, borrowed:
    // NULL when absent, or NULL with an exception set. get() must have succeeded.
    PyObject* dict_entry(PyObject* dict) noexcept {
        std::uint64_t version = dict_version(dict);
        for (const DictAnswer& answer : dict_answers_) {
            if (answer.dict == dict && answer.version == version) {
                return answer.found;
            }
        }
        // A key's __eq__ may change the dict during the lookup: the version read
        // before it then no longer matches, and the answer is never used.
        PyObject* found = PyDict_GetItemWithError(dict, object_);
        if (found != nullptr || !PyErr_Occurred()) {
            dict_answers_[next_dict_] = {dict, version, found};
            next_dict_ = (next_dict_ + 1) % dict_answers_.size();
        }
        return found;
    }

private:
    static std::uint64_t dict_version(PyObject* dict) noexcept {
        // Deprecated in 3.12 for the dict watchers, but still kept up to date there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
    }

    // While the version stands, `found` is still held by the dict.
    struct DictAnswer {
        PyObject* dict = nullptr;
        std::uint64_t version = 0;
        PyObject* found = nullptr;
    };
    // While the tag stands, `found` is still held by a dict on the class's MRO.
    struct ClassAnswer {
        PyTypeObject* type = nullptr;
        unsigned int version = 0;
        PyObject* found = nullptr;
    };
    const char* text_;
    PyObject* object_ = nullptr;
    std::array<ClassAnswer, 4> answers_{};
    std::size_t next_ = 0;
    std::array<DictAnswer, 4> dict_answers_{};
    std::size_t next_dict_ = 0;
};

}  // namespace sonaro
