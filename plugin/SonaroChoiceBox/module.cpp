// The extension module Plugins.Extensions.Sonaro.SonaroChoiceBox.
//
// It behaves like this Python module:
//
//     from enigma import ePoint, eSize, getDesktop
//     from Components.ActionMap import NumberActionMap
//     from Components.config import config
//     from Components.Label import Label
//     from Screens.Screen import Screen
//     from Tools.Directories import fileExists
//     from .SonaroChoiceList import ChoiceEntryComponent, ChoiceList
//
//     screenwidth = getDesktop(0).size().width()
//
//     class ChoiceBox(Screen):
//         def __init__(self, session, list=None, keys=None, selection=0, text=""): ...  # construction.cpp
//         def autoResize(self): ...                                                     # autosize.cpp
//         def left(self): ...                                                           # movement.cpp
//         def right(self): ...
//         def up(self): ...
//         def down(self): ...
//         def keyNumberGlobal(self, number): ...                                        # activation.cpp
//         def go(self): ...
//         def goEntry(self, entry): ...
//         def goKey(self, key): ...
//         def keyRed(self): ...
//         def keyGreen(self): ...
//         def keyYellow(self): ...
//         def keyBlue(self): ...
//         def keyText(self): ...
//         def cancel(self): ...
//
// with these load rules: one interpreter per process; the module body runs once,
// and a later import (even after removal from sys.modules) gets the same module
// object; a failed body leaves nothing behind, so the next import starts afresh.
//
// The file reads top-down: the load state, the host's names, the class and its
// methods, then the create and exec steps, the slots and the entry point.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "host_calls.hpp"
#include "names.hpp"
#include "method_function.hpp"
#include "screen_methods.hpp"

namespace sonaro {
namespace {

// ---- Load state, one per process --------------------------------------------
// Never destroyed: static destructors run after the interpreter is gone.

std::int64_t loading_interpreter = -1;
Ref& created_module = *new Ref();
PyObject* executed_module = nullptr;  // borrowed from created_module
bool entered_in_sys_modules = false;

// dict[key] as a new reference: found, absent (empty, no exception) or an error.
Ref dict_entry(PyObject* dict, PyObject* key) {
    return dict ? Ref::borrow(PyDict_GetItemWithError(dict, key)) : Ref();
}

// ---- from <module> import <names> --------------------------------------------

struct FromImport {
    const char* module;
    int level;  // 0: absolute; 1: the module's own package
    std::initializer_list<const char*> names;
};

const FromImport host_imports[] = {
    {"enigma", 0, {"ePoint", "eSize", "getDesktop"}},
    {"Components.ActionMap", 0, {"NumberActionMap"}},
    {"Components.config", 0, {"config"}},
    {"Components.Label", 0, {"Label"}},
    {"Screens.Screen", 0, {"Screen"}},
    {"Tools.Directories", 0, {"fileExists"}},
    {"SonaroChoiceList", 1, {"ChoiceEntryComponent", "ChoiceList"}},
};

// `name` from `from_module`: its attribute, else an already loaded submodule
// of that name, else ImportError "cannot import name <name>".
Ref import_from(PyObject* from_module, PyObject* name) {
    Ref value = Ref::steal(PyObject_GetAttr(from_module, name));
    if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return value;
    }
    PyErr_Clear();
    Ref package = Ref::steal(PyObject_GetAttrString(from_module, "__name__"));
    if (!package || !PyUnicode_Check(package.get())) {
        PyErr_Clear();  // a nameless module has no submodules to offer
    } else {
        Ref submodule = Ref::steal(PyUnicode_FromFormat("%U.%U", package.get(), name));
        if (!submodule) {
            return {};
        }
        value = Ref::steal(PyImport_GetModule(submodule.get()));
    }
    if (!value && !PyErr_Occurred()) {
        PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    }
    return value;
}

int run_import(const FromImport& spec, PyObject* module) {
    PyObject* globals = PyModule_GetDict(module);
    Ref module_name = Ref::steal(PyUnicode_FromString(spec.module));
    Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(spec.names.size())));
    if (!module_name || !fromlist) {
        return -1;
    }
    Py_ssize_t i = 0;
    for (const char* name : spec.names) {
        PyObject* interned = PyUnicode_InternFromString(name);
        if (interned == nullptr) {
            return -1;
        }
        PyTuple_SET_ITEM(fromlist.get(), i++, interned);
    }
    Ref imported = Ref::steal(
        PyImport_ImportModuleLevelObject(module_name.get(), globals, nullptr, fromlist.get(), spec.level));
    if (!imported) {
        return -1;
    }
    for (i = 0; i < PyTuple_GET_SIZE(fromlist.get()); ++i) {
        PyObject* name = PyTuple_GET_ITEM(fromlist.get(), i);
        Ref value = import_from(imported.get(), name);
        if (!value || PyDict_SetItem(globals, name, value.get()) < 0) {
            return -1;
        }
    }
    return 0;
}

int import_host_names(PyObject* module) {
    for (const FromImport& spec : host_imports) {
        if (run_import(spec, module) < 0) {
            return -1;
        }
    }
    return 0;
}

// ---- The class ChoiceBox(Screen) ---------------------------------------------

// The methods, in the order the class defines them: the name, the body, and
// the parameters as the Python function that binds their arguments has them.
struct MethodSpec {
    const char* name;
    MethodBody body;
    const char* parameters;  // as in the `def` line
    const char* bound;       // the parameter names, handed back by the binder
};

const MethodSpec choicebox_methods[] = {
    {"__init__", choicebox_init, R"(self, session, list=None, keys=None, selection=0, text="")",
     "self, session, list, keys, selection, text"},
    {"autoResize", choicebox_autoResize, "self", "self"},
    {"left", choicebox_left, "self", "self"},
    {"right", choicebox_right, "self", "self"},
    {"up", choicebox_up, "self", "self"},
    {"down", choicebox_down, "self", "self"},
    {"keyNumberGlobal", choicebox_keyNumberGlobal, "self, number", "self, number"},
    {"go", choicebox_go, "self", "self"},
    {"goEntry", choicebox_goEntry, "self, entry", "self, entry"},
    {"goKey", choicebox_goKey, "self, key", "self, key"},
    {"keyRed", choicebox_keyRed, "self", "self"},
    {"keyGreen", choicebox_keyGreen, "self", "self"},
    {"keyYellow", choicebox_keyYellow, "self", "self"},
    {"keyBlue", choicebox_keyBlue, "self", "self"},
    {"keyText", choicebox_keyText, "self", "self"},
    {"cancel", choicebox_cancel, "self", "self"},
};

// The binders, made by the interpreter from their source: a class ChoiceBox
// whose methods have the parameters of ours and return what was bound to them,
//
//     class ChoiceBox:
//         def goKey(self, key):
//             return self, key,
//
// defined in a namespace named like the module, so that their qualified names
// and module are those of our methods.
Ref make_binders() {
    Ref source = Ref::steal(PyUnicode_FromString("class ChoiceBox:\n"));
    for (const MethodSpec& spec : choicebox_methods) {
        Ref line = source ? Ref::steal(PyUnicode_FromFormat("    def %s(%s):\n        return %s,\n", spec.name,
                                                            spec.parameters, spec.bound))
                          : Ref();
        source = line ? Ref::steal(PyUnicode_Concat(source.get(), line.get())) : Ref();
    }
    const char* text = source ? PyUnicode_AsUTF8(source.get()) : nullptr;
    Ref code = text ? Ref::steal(Py_CompileString(text, "<ChoiceBox arguments>", Py_file_input)) : Ref();
    Ref namespace_ = code ? Ref::steal(PyDict_New()) : Ref();
    if (!namespace_ || PyDict_SetItem(namespace_.get(), names::dunder_name.get(), names::full_module_name.get()) < 0) {
        return {};
    }
    Ref done = Ref::steal(PyEval_EvalCode(code.get(), namespace_.get(), namespace_.get()));
    return done ? dict_entry(namespace_.get(), names::ChoiceBox.get()) : Ref();
}

// metaclass.__prepare__(name, bases) when it has one, else a new dict.
Ref prepare_namespace(PyObject* metaclass, PyObject* name, PyObject* bases) {
    Ref prepare = Ref::steal(PyObject_GetAttr(metaclass, names::dunder_prepare.get()));
    if (!prepare) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return {};
        }
        PyErr_Clear();
    }
    Ref namespace_ = prepare ? Ref::steal(PyObject_CallFunctionObjArgs(prepare.get(), name, bases, nullptr))
                             : Ref::steal(PyDict_New());
    if (namespace_ && !PyMapping_Check(namespace_.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s",
                     reinterpret_cast<PyTypeObject*>(metaclass)->tp_name, Py_TYPE(namespace_.get())->tp_name);
        return {};
    }
    return namespace_;
}

// What the class body stores: __module__, __qualname__, then each method.
int fill_namespace(PyObject* namespace_) {
    Ref binders = make_binders();
    if (!binders || PyObject_SetItem(namespace_, names::dunder_module.get(), names::full_module_name.get()) < 0 ||
        PyObject_SetItem(namespace_, names::dunder_qualname.get(), names::ChoiceBox.get()) < 0) {
        return -1;
    }
    for (const MethodSpec& spec : choicebox_methods) {
        Ref name = Ref::steal(PyUnicode_InternFromString(spec.name));
        Ref binder = name ? Ref::steal(PyObject_GetAttr(binders.get(), name.get())) : Ref();
        Ref function = binder ? new_method_function(name.get(), spec.body, binder.get()) : Ref();
        if (!function || PyObject_SetItem(namespace_, name.get(), function.get()) < 0) {
            return -1;
        }
    }
    return 0;
}

// As the interpreter runs `class ChoiceBox(Screen): ...`: the metaclass is the
// type of Screen, the only base, its __prepare__(name, bases) gives
// the namespace, the body fills it in order, and metaclass(name, bases,
// namespace) makes the class.
Ref create_choicebox_class(PyObject* screen) {
    if (names::ChoiceBox.get() == nullptr || names::dunder_module.get() == nullptr ||
        names::dunder_qualname.get() == nullptr || names::dunder_name.get() == nullptr ||
        names::dunder_prepare.get() == nullptr || ready_method_function_type() < 0) {
        return {};
    }
    Ref bases = Ref::steal(PyTuple_Pack(1, screen));
    if (!bases) {
        return {};
    }
    PyObject* metaclass = reinterpret_cast<PyObject*>(Py_TYPE(screen));
    Ref namespace_ = prepare_namespace(metaclass, names::ChoiceBox.get(), bases.get());
    if (!namespace_ || fill_namespace(namespace_.get()) < 0) {
        return {};
    }
    return Ref::steal(
        PyObject_CallFunctionObjArgs(metaclass, names::ChoiceBox.get(), bases.get(), namespace_.get(), nullptr));
}

// ---- Create step --------------------------------------------------------------

// Copies spec.<from> into the module namespace as <to>; a spec without the
// attribute is no error, and `allow_none` says whether None is copied.
int copy_from_spec(PyObject* spec, PyObject* namespace_, const char* from, const char* to, bool allow_none) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return -1;
        }
        PyErr_Clear();
        return 0;
    }
    if (!allow_none && value.get() == Py_None) {
        return 0;
    }
    return PyDict_SetItemString(namespace_, to, value.get());
}

Ref new_module(PyObject* spec) {
    Ref name = attr(spec, names::name);
    Ref module = name ? Ref::steal(PyModule_NewObject(name.get())) : Ref();
    PyObject* namespace_ = module ? PyModule_GetDict(module.get()) : nullptr;
    if (namespace_ == nullptr || copy_from_spec(spec, namespace_, "loader", "__loader__", true) < 0 ||
        copy_from_spec(spec, namespace_, "origin", "__file__", true) < 0 ||
        copy_from_spec(spec, namespace_, "parent", "__package__", true) < 0 ||
        copy_from_spec(spec, namespace_, "submodule_search_locations", "__path__", false) < 0) {
        return {};
    }
    return module;
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    if (loading_interpreter == -1) {
        loading_interpreter = interpreter;
    } else if (loading_interpreter != interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (!created_module) {
        created_module = new_module(spec);
    }
    return Py_XNewRef(created_module.get());
}

// ---- Exec step: the module body ----------------------------------------------

// sys.modules[full name] = module, unless the name is taken already.
int enter_in_sys_modules(PyObject* module) {
    PyObject* modules = PyImport_GetModuleDict();
    int present = PyDict_Contains(modules, names::full_module_name.get());
    if (present != 0) {
        return present < 0 ? -1 : 0;
    }
    entered_in_sys_modules = true;
    return PyDict_SetItem(modules, names::full_module_name.get(), module);
}

// The module body: builtins, sys.modules, the imports, screenwidth, ChoiceBox.
int run_body(PyObject* module) {
    PyObject* namespace_ = PyModule_GetDict(module);
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins || PyDict_SetItem(namespace_, names::dunder_builtins.get(), builtins.get()) < 0) {
        return -1;
    }
    bind_globals(namespace_, PyModule_GetDict(builtins.get()));
    if (enter_in_sys_modules(module) < 0 || import_host_names(module) < 0) {
        return -1;
    }
    Ref width = desktop_dimension(DesktopDimension::width);
    if (!width || PyDict_SetItem(namespace_, names::screenwidth.get(), width.get()) < 0) {
        return -1;
    }
    Ref screen = global(names::Screen);
    Ref choicebox = screen ? create_choicebox_class(screen.get()) : Ref();
    return choicebox ? PyDict_SetItem(namespace_, names::ChoiceBox.get(), choicebox.get()) : -1;
}

// A failed body leaves nothing behind: the next import starts from the create step.
void forget_module(PyObject* module) {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (entered_in_sys_modules) {
        PyObject* modules = PyImport_GetModuleDict();
        if (PyDict_GetItemWithError(modules, names::full_module_name.get()) == module) {
            PyDict_DelItem(modules, names::full_module_name.get());
        }
        PyErr_Clear();
        entered_in_sys_modules = false;
    }
    unbind_globals();
    executed_module = nullptr;
    created_module = Ref();
    PyErr_SetRaisedException(raised.release());
}

int exec_module(PyObject* module) {
    if (executed_module != nullptr) {
        if (executed_module == module) {
            return 0;
        }
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'SonaroChoiceBox' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    if (names::full_module_name.get() == nullptr) {
        return -1;
    }
    if (created_module.get() != module) {
        created_module = Ref::borrow(module);  // executed without our create step
    }
    executed_module = module;
    int result = -1;
    try {
        result = run_body(module);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception while loading SonaroChoiceBox");
    }
    if (result < 0) {
        forget_module(module);
    }
    return result;
}

// ---- Slots and definition -----------------------------------------------------

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "SonaroChoiceBox",  // m_name
    nullptr,            // m_doc
    0,                  // m_size
    nullptr,            // m_methods
    module_slots,
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

}  // namespace
}  // namespace sonaro

PyMODINIT_FUNC PyInit_SonaroChoiceBox() { return PyModuleDef_Init(&sonaro::module_def); }
