/*
 * Lists each ChoiceBox method as a MethodSpec: its name, parameter names, C++ body and an optional
 * factory for its defaults. choicebox_methods hands the table out as a read-only span.
 */
#include "method_table.hpp"

#include <array>

namespace sonaro {
namespace {

// Only the last four of these six names have defaults, from init_defaults.
constexpr const char* init_parameters[] = {"self", "session", "list", "keys", "selection", "text"};
constexpr const char* self_only[] = {"self"};
constexpr const char* self_number[] = {"self", "number"};
constexpr const char* self_entry[] = {"self", "entry"};
constexpr const char* self_key[] = {"self", "key"};

// The defaults of `__init__`'s last four parameters: list, keys, selection, text.
Ref init_defaults() { return Ref::steal(Py_BuildValue("(OOis)", Py_None, Py_None, 0, "")); }

// N is deduced from the array's length, so the parameter count stored can never differ from the
// names listed.
template <std::size_t N>
MethodSpec method(const char* name, const char* const (&parameters)[N], MethodBody body,
                  Ref (*make_defaults)() = nullptr) {
    return MethodSpec{name, parameters, static_cast<Py_ssize_t>(N), body, make_defaults};
}

// Kept in the order the class defines its methods.
const std::array methods = {
    method("__init__", init_parameters, choicebox_init, init_defaults),
    method("autoResize", self_only, choicebox_autoResize),
    method("left", self_only, choicebox_left),
    method("right", self_only, choicebox_right),
    method("up", self_only, choicebox_up),
    method("down", self_only, choicebox_down),
    method("keyNumberGlobal", self_number, choicebox_keyNumberGlobal),
    method("go", self_only, choicebox_go),
    method("goEntry", self_entry, choicebox_goEntry),
    method("goKey", self_key, choicebox_goKey),
    method("keyRed", self_only, choicebox_keyRed),
    method("keyGreen", self_only, choicebox_keyGreen),
    method("keyYellow", self_only, choicebox_keyYellow),
    method("keyBlue", self_only, choicebox_keyBlue),
    method("keyText", self_only, choicebox_keyText),
    method("cancel", self_only, choicebox_cancel),
};

}  // namespace

// The span stays valid for the whole process, because the array it views has static storage.
std::span<const MethodSpec> choicebox_methods() { return methods; }

}  // namespace sonaro
