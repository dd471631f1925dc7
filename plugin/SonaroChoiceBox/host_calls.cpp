// Reading the host's objects as the interpreter reads them, and remembering
// what does not change between key presses.
//
//     widget.instance, self["list"].l.getCurrentSelection()
//
// The host's widgets, listboxes and windows live as long as the screen, and a
// key press reads the same attributes of them every time. host_attr() reads
// such an attribute with PyObject_GetAttr and remembers where the value came
// from when that is simply the object's own __dict__ (the class has nothing
// under the name, and its instances keep their attributes in that __dict__:
// at a fixed offset, as types.SimpleNamespace and many extension types do, or
// where the interpreter puts it, as for the screen). While nothing has
// changed, the next read of the same attribute on the same object is that
// remembered value.
//
// "Nothing has changed" is told by the interpreter's public watchers: a type
// watcher on the object's class, which the interpreter calls when the class or
// one of its bases is changed, and a dict watcher on the object's __dict__,
// called before any change to it and when it is freed. Any such call moves one
// epoch on, and every remembered answer belongs to the epoch it was found in.
// A class is remembered only while it carries a version tag (the interpreter
// calls the watchers of a changed class only then), and the object's current
// __dict__ must be the one the value came from.
#include "host_calls.hpp"

namespace sonaro {
namespace {

int type_watcher = -2;  // -2: not asked for yet; -1: none to be had
int dict_watcher = -2;
unsigned long long host_epoch = 1;

// Where global() looks: the executed module's namespace, then the builtins.
// The dict watcher bumps namespace_epoch before either changes in any way (a
// name set, replaced or deleted, the dict cleared or freed): a name's last
// answer, borrowed from one of the dicts, stands while the epoch it was found
// in is still the current one.
Ref& module_globals = *new Ref();
Ref& module_builtins = *new Ref();
bool globals_watched = false;  // false: every lookup goes to the dicts
unsigned long long namespace_epoch = 1;

int type_changed(PyTypeObject*) {
    ++host_epoch;
    return 0;
}

// One watcher for every dict the module watches: the module's namespace and
// the builtins for global(), the host objects' __dict__s for host_attr().
int dict_changed(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
    if (dict == module_globals.get() || dict == module_builtins.get()) {
        ++namespace_epoch;
    }
    ++host_epoch;  // a host object's __dict__ may be one of those two as well
    return 0;
}

// The dict watcher's id, asked for on first use; -1 with no exception set when
// the interpreter has none to spare.
int watch_dicts() {
    if (dict_watcher == -2) {
        dict_watcher = PyDict_AddWatcher(dict_changed);
        if (dict_watcher < 0) {
            PyErr_Clear();
        }
    }
    return dict_watcher;
}

bool have_watchers() {
    if (type_watcher == -2) {
        type_watcher = PyType_AddWatcher(type_changed);
    }
    if (type_watcher < 0 || watch_dicts() < 0) {
        PyErr_Clear();  // nothing is remembered: every read goes to the object
        return false;
    }
    return true;
}

// Whether the instances of a class whose instances have a __dict__ of the
// interpreter's making keep, once it is made, their attributes in it, so that
// its watchers hear of every store. 3.12 does for every class. 3.13 keeps an
// ordinary class's attributes in values beside the object, the class marked
// Py_TPFLAGS_INLINE_VALUES, and stores them there without telling; a class
// whose instances have no room for such values (a subclass of dict, as the
// screen is) keeps them in the __dict__ alone.
bool keeps_attributes_in_dict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
    return !PyType_HasFeature(type, Py_TPFLAGS_INLINE_VALUES);
#else
    (void)type;
    return true;
#endif
}

// Whether obj.name may be remembered at all: the class reads attributes the
// generic way and keeps its instances' __dict__ at a fixed offset. Anything
// else is read the interpreter's way every time.
bool rememberable(PyTypeObject* type) {
    return type->tp_getattro == PyObject_GenericGetAttr &&
           (type->tp_dictoffset > 0 ||
            (PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) && keeps_attributes_in_dict(type)));
}

// What the first class on the MRO of `type` that has `name` in its namespace
// holds under it: found, absent (empty, no exception), or an error.
Ref mro_lookup(PyTypeObject* type, PyObject* name) {
    Ref mro = Ref::borrow(type->tp_mro);
    if (!mro || !PyTuple_Check(mro.get())) {
        PyErr_SetString(PyExc_SystemError, "class without an MRO");
        return {};
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.get(), i))));
        Ref found = dict ? Ref::borrow(PyDict_GetItemWithError(dict.get(), name)) : Ref();
        if (found || PyErr_Occurred()) {
            return found;
        }
    }
    return {};
}

// Whether a class on the MRO of `type` has `name`: 1, 0, or -1 with an exception set.
int class_has(PyTypeObject* type, PyObject* name) {
    Ref found = mro_lookup(type, name);
    return found ? 1 : PyErr_Occurred() ? -1 : 0;
}

// Watches `type`; whether the watcher will hear of its next change.
bool watch_class(PyTypeObject* type) {
    if (!have_watchers() || PyType_Watch(type_watcher, reinterpret_cast<PyObject*>(type)) < 0) {
        PyErr_Clear();
        return false;
    }
    return PyUnstable_Type_AssignVersionTag(type) == 1;
}

// Stores an answer in `slot`, holding its class.
void keep(Name::Answer& slot, PyTypeObject* type, PyObject* dict, PyObject* value, unsigned long long epoch) {
    PyObject* replaced = slot.type;
    slot = {Py_NewRef(reinterpret_cast<PyObject*>(type)), dict, value, epoch};
    Py_XDECREF(replaced);
}

// The __dict__ of an object whose class keeps it at a fixed offset in its
// instances (tp_dictoffset > 0), or of an instance that keeps its attributes
// in the __dict__ the interpreter makes for it; borrowed. NULL for none or any
// other class.
PyObject* own_dict(PyObject* obj) {
    Py_ssize_t offset = Py_TYPE(obj)->tp_dictoffset;
    if (offset > 0) {
        return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
    }
    if (!PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_MANAGED_DICT) || !keeps_attributes_in_dict(Py_TYPE(obj))) {
        return nullptr;
    }
    Ref dict = Ref::steal(PyObject_GenericGetDict(obj, nullptr));  // the object keeps it
    if (!dict) {
        PyErr_Clear();
    }
    return dict.get();
}

// The answer standing for obj.name, if any.
const Name::Answer* recall(PyObject* obj, Name& name) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    for (const Name::Answer& answer : name.answers) {
        if (answer.epoch != host_epoch || answer.type != type) {
            continue;
        }
        if (answer.value == nullptr || own_dict(obj) == answer.dict) {
            return &answer;
        }
    }
    return nullptr;
}

// Remembers where obj.name, just read as `value`, came from. Never fails: an
// answer that cannot be had is simply not remembered.
void learn(PyObject* obj, Name& name, PyObject* value) {
    PyTypeObject* type = Py_TYPE(obj);
    // An object that only the caller holds (a value just returned by the host)
    // is gone after this call; remembering it would only cost a change of epoch.
    if (Py_REFCNT(obj) <= 1 || !watch_class(type)) {
        return;
    }
    unsigned long long epoch = host_epoch;
    int in_class = class_has(type, name.get());
    // Without a plain __dict__ of its own, the object is read the interpreter's
    // way every time, and the answer says just that.
    Ref dict = in_class == 0 ? Ref::borrow(own_dict(obj)) : Ref();
    bool remembered = dict && PyDict_Check(dict.get());
    if (remembered && (PyDict_Watch(dict_watcher, dict.get()) < 0 ||
                       PyDict_GetItemWithError(dict.get(), name.get()) != value)) {
        in_class = -1;
    }
    if (in_class < 0 || epoch != host_epoch) {
        PyErr_Clear();
        return;
    }
    Name::Answer& slot = name.answers[name.next_answer];
    name.next_answer = (name.next_answer + 1) % std::size(name.answers);
    keep(slot, type, remembered ? dict.get() : nullptr, remembered ? value : nullptr, epoch);
}

// obj.name through what is remembered of it: the remembered value, else the
// value PyObject_GetAttr reads, then learnt. Reads nothing and sets `plain`
// when obj.name is to be read the interpreter's way: its class is not
// rememberable, or the remembered answer says so.
Ref remembered_attr(PyObject* obj, PyObject* n, Name& name, bool& plain) {
    plain = true;
    if (!rememberable(Py_TYPE(obj))) {
        return {};
    }
    const Name::Answer* answer = recall(obj, name);
    if (answer != nullptr) {
        plain = answer->value == nullptr;
        return Ref::borrow(answer->value);
    }
    plain = false;
    Ref value = Ref::steal(PyObject_GetAttr(obj, n));
    if (value) {
        learn(obj, name, value.get());
    }
    return value;
}

}  // namespace

Ref host_attr_of(PyObject* obj, Name& name) {
    PyObject* n = name.get();
    if (obj == nullptr || n == nullptr) {
        return {};
    }
    bool plain = false;
    Ref value = remembered_attr(obj, n, name, plain);
    return plain ? Ref::steal(PyObject_GetAttr(obj, n)) : std::move(value);
}

Ref host_call_method_vector(Name& name, PyObject* const* args, std::size_t count) {
    PyObject* obj = args[0];
    PyObject* n = name.get();
    if (n == nullptr) {
        return {};
    }
    bool plain = false;
    Ref callable = remembered_attr(obj, n, name, plain);
    if (plain) {  // the interpreter's way: a method, say
        return Ref::steal(PyObject_VectorcallMethod(n, args, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
    if (!callable) {
        return {};
    }
    return Ref::steal(
        PyObject_Vectorcall(callable.get(), args + 1, (count - 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

Ref class_lookup(PyTypeObject* type, Name& name) {
    PyObject* n = name.get();
    if (n == nullptr) {
        return {};
    }
    Name::Answer& answer = name.class_answer;
    if (answer.epoch == host_epoch && answer.type == reinterpret_cast<PyObject*>(type)) {
        return Ref::borrow(answer.value);
    }
    bool watched = watch_class(type);
    unsigned long long epoch = host_epoch;
    Ref found = mro_lookup(type, n);
    if (watched && !PyErr_Occurred() && epoch == host_epoch) {
        keep(answer, type, nullptr, found.get(), epoch);
    }
    return found;
}

namespace {

Name getitem_name("__getitem__");
Name missing_name("__missing__");

// dict's own __getitem__, as the type dict holds it; kept for the life of the
// process, as the names are. NULL with an exception set when it cannot be had.
PyObject* dict_getitem() {
    static PyObject* method = nullptr;
    if (method == nullptr && getitem_name.get() != nullptr) {
        Ref namespace_ = Ref::steal(PyType_GetDict(&PyDict_Type));
        method = namespace_ ? Py_XNewRef(PyDict_GetItemWithError(namespace_.get(), getitem_name.get())) : nullptr;
        if (method == nullptr && !PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "dict without __getitem__");
        }
    }
    return method;
}

// Whether obj[key] on the dict `obj` is what dict's own __getitem__ does, that
// is, whether type(obj).__getitem__ is dict's: 1, 0, or -1 with an exception set.
int subscripts_as_dict(PyObject* obj) {
    if (PyDict_CheckExact(obj)) {
        return 1;
    }
    PyObject* own = dict_getitem();
    if (own == nullptr) {
        return -1;
    }
    Ref method = class_lookup(Py_TYPE(obj), getitem_name);
    return method ? method.get() == own : PyErr_Occurred() ? -1 : 0;
}

}  // namespace

// What dict's __getitem__ does for a str key: the value, else, on a subclass,
// what type(obj).__missing__ (bound to obj) answers for the key, else KeyError.
Ref item_of(PyObject* obj, Name& key) {
    PyObject* k = key.get();
    if (obj == nullptr || k == nullptr) {
        return {};
    }
    int as_dict = PyDict_Check(obj) ? subscripts_as_dict(obj) : 0;
    if (as_dict <= 0) {
        return as_dict < 0 ? Ref() : Ref::steal(PyObject_GetItem(obj, k));
    }
    PyObject* value = PyDict_GetItemWithError(obj, k);
    if (value != nullptr || PyErr_Occurred()) {
        return Ref::borrow(value);
    }
    if (!PyDict_CheckExact(obj)) {
        Ref missing = class_lookup(Py_TYPE(obj), missing_name);
        if (missing) {
            descrgetfunc bind = Py_TYPE(missing.get())->tp_descr_get;
            if (bind != nullptr) {
                missing = Ref::steal(bind(missing.get(), obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
            }
            return missing ? Ref::steal(PyObject_CallOneArg(missing.get(), k)) : Ref();
        }
        if (PyErr_Occurred()) {
            return {};
        }
    }
    Ref args = Ref::steal(PyTuple_Pack(1, k));
    if (args) {
        PyErr_SetObject(PyExc_KeyError, args.get());
    }
    return {};
}

namespace {

// dict[key] as a new reference: found, absent (empty, no exception) or an error.
Ref dict_entry(PyObject* dict, PyObject* key) {
    return dict ? Ref::borrow(PyDict_GetItemWithError(dict, key)) : Ref();
}

}  // namespace

Ref global(Name& name) {
    if (name.global_epoch == namespace_epoch) {
        return Ref::borrow(name.global_value);
    }
    PyObject* key = name.get();
    if (key == nullptr) {
        return {};
    }
    unsigned long long epoch = namespace_epoch;
    Ref value = dict_entry(module_globals.get(), key);
    if (!value && !PyErr_Occurred()) {
        value = dict_entry(module_builtins.get(), key);
    }
    if (!value) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
        }
        return value;
    }
    // A key's __eq__ run by the lookups may have changed the dicts: the epoch
    // then moved on, and the answer is not kept.
    if (globals_watched && epoch == namespace_epoch) {
        name.global_value = value.get();
        name.global_epoch = namespace_epoch;
    }
    return value;
}

void bind_globals(PyObject* globals, PyObject* builtins) {
    ++namespace_epoch;
    module_globals = Ref::borrow(globals);
    module_builtins = Ref::borrow(builtins);
    int watcher = watch_dicts();
    globals_watched = watcher >= 0 && PyDict_Watch(watcher, globals) == 0 && PyDict_Watch(watcher, builtins) == 0;
    if (!globals_watched) {
        PyErr_Clear();  // no watcher to spare: the names are simply looked up each time
    }
}

void unbind_globals() {
    ++namespace_epoch;
    module_globals = Ref();
    module_builtins = Ref();
}

}  // namespace sonaro
