// Reading the host's objects as the interpreter reads them, and remembering
// what does not change between key presses.
//
//     widget.instance, self["list"].l.getCurrentSelection()
//
// The host's widgets, listboxes and windows live as long as the screen, and a
// key press reads the same attributes of them every time. host_attr() reads
// such an attribute with PyObject_GetAttr and remembers where the value came
// from: the object's own __dict__ (the class has nothing under the name, and
// its instances keep their attributes in that __dict__: at a fixed offset, as
// types.SimpleNamespace and many extension types do, or where the interpreter
// puts it, as for the screen); the class, for a value the object's __dict__
// lacks or an object without __dict__ (a method, say); or a data descriptor
// on the class. While nothing has changed, the next read of the same
// attribute on the same object takes that way straight.
//
// "Nothing has changed" is told by the interpreter's public watchers: a type
// watcher on the object's class, which the interpreter calls when the class or
// one of its bases is changed, and a dict watcher on the object's __dict__,
// called before any change to it and when it is freed. Any such call moves one
// epoch on, and every remembered answer belongs to the epoch it was found in.
//
// Nothing is remembered where the watchers may not be told, or where a lookup
// runs Python code:
// - A class is remembered only while it carries a version tag (the interpreter
//   calls the watchers of a changed class only then), and only when its
//   metaclass and those of the classes on its MRO compute the MRO as type
//   does: a class whose metaclass has its own mro() loses its tag, silently,
//   whenever its MRO is computed again, and from then on none of its changes
//   is reported. The metaclass is watched too, and checked again at every
//   use, since a class's __class__ can be replaced without telling anyone.
// - A dict is read from memory only while all its keys are exact strs: any
//   other key with the same hash has its __eq__ run at every lookup.
// - Classes are held by nothing: a weak reference tells of a class's end, so
//   that a new class at its address is not taken for it. Values and __dict__s
//   are borrowed from dicts whose watcher is told of every change and of
//   their end, so none outlives what it was read from.
#include "host_calls.hpp"
#include "names.hpp"

#include <array>
#include <cstdint>

namespace sonaro {
namespace {

int type_watcher = -2;  // -2: not asked for yet; -1: none to be had
int dict_watcher = -2;
unsigned long long host_epoch = 1;

// Where global() looks: the executed module's namespace, then the builtins.
// The dict watcher bumps namespace_epoch before either changes in any way (a
// name set, replaced or deleted, the dict cleared or freed).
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

// A dict watcher's id, asked for with `callback` on first use; -1 with no
// exception set when the interpreter has none to spare.
int added_dict_watcher(int& id, PyDict_WatchCallback callback) {
    if (id == -2) {
        id = PyDict_AddWatcher(callback);
        if (id < 0) {
            PyErr_Clear();
        }
    }
    return id;
}

int watch_dicts() { return added_dict_watcher(dict_watcher, dict_changed); }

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

// Whether every key of `dict` is an exact str, so that looking a str up in it
// runs no Python code. Reads the keys only.
bool str_keys_only(PyObject* dict) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    while (PyDict_Next(dict, &position, &key, nullptr)) {
        if (!PyUnicode_CheckExact(key)) {
            return false;
        }
    }
    return true;
}

// A class's end, told by a weak reference to it: whatever was remembered of
// it is forgotten before its memory can hold another class.
PyObject* class_ended(PyObject*, PyObject*) {
    ++host_epoch;
    Py_RETURN_NONE;
}
PyMethodDef class_ended_def = {"class_ended", class_ended, METH_O, nullptr};

// A weak reference to `cls` that ends the epoch when the class goes. None is
// needed for a static type, which lives as long as the interpreter; empty,
// with no exception set, when it cannot be had.
Ref end_watch(PyTypeObject* cls, bool& ok) {
    ok = true;
    if (!PyType_HasFeature(cls, Py_TPFLAGS_HEAPTYPE)) {
        return {};
    }
    static PyObject* callback = PyCFunction_New(&class_ended_def, nullptr);  // kept for the process
    Ref weak = callback ? Ref::steal(PyWeakref_NewRef(reinterpret_cast<PyObject*>(cls), callback)) : Ref();
    if (!weak) {
        PyErr_Clear();
        ok = false;
    }
    return weak;
}

// Weak references to `type` and to its metaclass that end the epoch when
// either goes; false when they cannot be had.
bool watch_class_ends(PyTypeObject* type, Ref& type_end, Ref& meta_end) {
    bool type_ok = false;
    bool meta_ok = false;
    type_end = end_watch(type, type_ok);
    meta_end = type_ok ? end_watch(Py_TYPE(type), meta_ok) : Ref();
    return meta_ok;
}

// The namespace of a class, as a new reference, or NULL with an exception set.
Ref namespace_of(PyObject* cls) { return Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(cls))); }

// Whether a lookup of a str in the namespaces of the classes on `type`'s MRO
// runs no Python code. Static types hold str keys only and never change; the
// namespace of every other class is watched as well, so that a change made to
// it directly, past the class, is heard of too. Needs have_watchers().
bool plain_namespaces(PyTypeObject* type) {
    PyObject* mro = type->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) {
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* cls = PyTuple_GET_ITEM(mro, i);
        if (!PyType_HasFeature(reinterpret_cast<PyTypeObject*>(cls), Py_TPFLAGS_HEAPTYPE)) {
            continue;
        }
        Ref dict = namespace_of(cls);
        if (!dict || !str_keys_only(dict.get()) || PyDict_Watch(dict_watcher, dict.get()) < 0) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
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
        Ref dict = namespace_of(PyTuple_GET_ITEM(mro.get(), i));
        Ref found = dict ? Ref::borrow(PyDict_GetItemWithError(dict.get(), name)) : Ref();
        if (found || PyErr_Occurred()) {
            return found;
        }
    }
    return {};
}

// Whether classes of the metaclass `meta` get their MRO from type's own mro():
// then the interpreter keeps their version tags, and reports their changes.
bool computes_mro_as_type(PyTypeObject* meta) {
    if (meta == &PyType_Type) {
        return true;
    }
    PyObject* mro_name = names::mro.get();
    static PyObject* type_mro = nullptr;  // kept for the process, as the names are
    if (mro_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (type_mro == nullptr) {
        type_mro = Py_XNewRef(mro_lookup(&PyType_Type, mro_name).get());
    }
    if (type_mro == nullptr || !plain_namespaces(meta)) {
        PyErr_Clear();
        return false;
    }
    Ref found = mro_lookup(meta, mro_name);
    PyErr_Clear();
    return found.get() == type_mro;
}

// Watches `type`, and its metaclass when that is not type; whether the
// watchers will hear of every change that touches `type` from now on, as far
// as the classes on its MRO are concerned. Runs no Python code.
bool watch_class(PyTypeObject* type) {
    if (!have_watchers() || !plain_namespaces(type)) {
        return false;
    }
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        if (!computes_mro_as_type(Py_TYPE(PyTuple_GET_ITEM(mro, i)))) {
            return false;
        }
    }
    PyTypeObject* meta = Py_TYPE(type);
    if (meta != &PyType_Type && (PyType_Watch(type_watcher, reinterpret_cast<PyObject*>(meta)) < 0 ||
                                 PyUnstable_Type_AssignVersionTag(meta) != 1)) {
        PyErr_Clear();
        return false;
    }
    if (PyType_Watch(type_watcher, reinterpret_cast<PyObject*>(type)) < 0) {
        PyErr_Clear();
        return false;
    }
    return PyUnstable_Type_AssignVersionTag(type) == 1;
}

// Where obj.name comes from, as far as it can be remembered.
enum class Source : unsigned char {
    interpreter,  // read the interpreter's way every time
    own_dict,     // `value`, from the object's __dict__
    class_value,  // `value` on the class, bound as its descriptor binds (the object's __dict__ lacks the name)
    descriptor,   // `value` on the class is a data descriptor: what its __get__ gives
};

// What was last learnt about one name on one object.
struct Answer {
    PyObject* name = nullptr;       // interned, kept by its Name
    PyObject* holder = nullptr;     // the object asked, compared only
    PyTypeObject* type = nullptr;   // its class then, compared only: `type_end` tells of its end
    PyTypeObject* meta = nullptr;   // that class's metaclass then, likewise
    PyObject* dict = nullptr;       // the object's __dict__ the answer depends on, watched; NULL: none
    PyObject* value = nullptr;      // from `dict` or a class namespace on type's MRO, both watched
    unsigned long long epoch = 0;
    Source source = Source::interpreter;
    Ref type_end;
    Ref meta_end;
};

// 64 sets of 4 answers: a set is chosen by the name and the holder, and an
// answer may stand in any of its set's places, so that the few dozen answers
// a key press uses do not push one another out. A set's keys lie together,
// apart from the answers, so that finding one reads a single cache line.
constexpr unsigned set_bits = 6;
constexpr std::size_t set_size = 4;
struct AnswerSet {
    PyObject* names[set_size] = {};
    PyObject* holders[set_size] = {};
    unsigned next = 0;
};
// Kept for the process, as the names are.
AnswerSet* const answer_sets = new AnswerSet[std::size_t{1} << set_bits];
Answer* const answers = new Answer[set_size << set_bits];

std::size_t set_for(PyObject* name, PyObject* holder) {
    // Fibonacci hashing of both addresses: the top bits of the product depend
    // on every bit below them, the aligned low bits included.
    auto holder_bits = std::uint64_t{reinterpret_cast<std::uintptr_t>(holder)};
    std::uint64_t key = reinterpret_cast<std::uintptr_t>(name) ^ (holder_bits << 29 | holder_bits >> 35);
    return (key * 0x9E3779B97F4A7C15ULL) >> (64 - set_bits);
}

// The answer standing for `name` asked of `holder`, whose class is `type`, if any.
const Answer* standing(PyObject* name, PyObject* holder, PyTypeObject* type) {
    std::size_t index = set_for(name, holder);
    const AnswerSet& set = answer_sets[index];
    for (std::size_t i = 0; i < set_size; ++i) {
        if (set.names[i] == name && set.holders[i] == holder) {
            const Answer& answer = answers[index * set_size + i];
            bool stands = answer.epoch == host_epoch && answer.type == type && Py_TYPE(type) == answer.meta;
            return stands ? &answer : nullptr;
        }
    }
    return nullptr;
}

// The place for a new answer about `name` asked of `holder`: its own, one
// that is no longer current, else the set's places in turn.
Answer& place_for(PyObject* name, PyObject* holder) {
    std::size_t index = set_for(name, holder);
    AnswerSet& set = answer_sets[index];
    std::size_t place = set_size;
    for (std::size_t i = 0; i < set_size && place == set_size; ++i) {
        if (set.names[i] == name && set.holders[i] == holder) {
            place = i;
        }
    }
    for (std::size_t i = 0; i < set_size && place == set_size; ++i) {
        if (answers[index * set_size + i].epoch != host_epoch) {
            place = i;
        }
    }
    if (place == set_size) {
        place = set.next;
        set.next = static_cast<unsigned>((set.next + 1) % set_size);
    }
    set.names[place] = name;
    set.holders[place] = holder;
    return answers[index * set_size + place];
}

// Stores an answer found in `epoch` about `holder`, whose class `type`
// watch_class() accepted.
void keep(PyObject* name, PyObject* holder, PyTypeObject* type, Source source, PyObject* dict, PyObject* value,
          unsigned long long epoch) {
    Ref type_end;
    Ref meta_end;
    if (!watch_class_ends(type, type_end, meta_end) || epoch != host_epoch) {
        return;
    }
    place_for(name, holder) = Answer{name,  holder,   type, Py_TYPE(type), dict, value, epoch, source,
                                     std::move(type_end), std::move(meta_end)};
}

// Whether obj.name may be remembered at all: the class reads attributes the
// generic way, and its instances have no __dict__, or keep their attributes
// in it. Anything else is read the interpreter's way every time.
bool keeps_attributes_in_dict(PyTypeObject* type);
bool rememberable(PyTypeObject* type) {
    return type->tp_getattro == PyObject_GenericGetAttr &&
           (!PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) || keeps_attributes_in_dict(type));
}

// Whether the instances of `type` have no __dict__ at all.
bool without_dict(PyTypeObject* type) {
    return type->tp_dictoffset == 0 && !PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT);
}

// Whether the instances of a class whose instances have a __dict__ of the
// interpreter's making keep, once it is made, their attributes in it, so that
// its watchers hear of every store. 3.12 does for every class. From 3.13 on an
// ordinary class's attributes live in values beside the object, the class
// marked Py_TPFLAGS_INLINE_VALUES, and a __dict__, once made, shares them:
// 3.13 stores into them without telling the __dict__'s watchers, even when
// the __dict__ exists; from 3.14 on, every store to an object whose __dict__
// exists goes through it and is told. A class whose instances have no room
// for such values (a subclass of dict, as the screen is) keeps them in the
// __dict__ alone.
bool keeps_attributes_in_dict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030E0000
    (void)type;
    return true;
#elif PY_VERSION_HEX >= 0x030D0000
    return !PyType_HasFeature(type, Py_TPFLAGS_INLINE_VALUES);
#else
    (void)type;
    return true;
#endif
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

// Whether a value found on a class acts the same for as long as the class
// does not change: its own class can gain no __get__ or __set__ later.
bool fixed_kind(PyObject* value) {
    PyTypeObject* kind = Py_TYPE(value);
    return !PyType_HasFeature(kind, Py_TPFLAGS_HEAPTYPE) || PyType_HasFeature(kind, Py_TPFLAGS_IMMUTABLETYPE);
}

// The object's __dict__, watched, when it holds str keys alone; NULL otherwise.
PyObject* watched_dict(PyObject* obj) {
    PyObject* dict = own_dict(obj);
    if (dict == nullptr || !PyDict_Check(dict) || !str_keys_only(dict) || PyDict_Watch(dict_watcher, dict) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    return dict;
}

// Remembers where obj.name, just read as `value`, came from. Never fails: an
// answer that cannot be had is simply not remembered.
void learn(PyObject* obj, PyObject* name, PyObject* value) {
    PyTypeObject* type = Py_TYPE(obj);
    // An object that only the caller holds (a value the host has just made,
    // such as a size) is gone after this call: watching its __dict__ would
    // only end the epoch when it goes, at every call.
    if (Py_REFCNT(obj) <= 1) {
        return;
    }
    unsigned long long epoch = host_epoch;
    if (!watch_class(type)) {
        return;
    }
    Ref found = mro_lookup(type, name);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return;
    }
    Source source = Source::interpreter;
    Ref dict;
    if (found && fixed_kind(found.get()) && Py_TYPE(found.get())->tp_descr_set != nullptr) {
        source = Source::descriptor;  // before the object's __dict__, whatever it holds
    } else if (found && fixed_kind(found.get())) {
        // Shadowed by the object's own __dict__ where it has the name.
        if (!without_dict(type)) {
            dict = Ref::borrow(watched_dict(obj));
        }
        if (without_dict(type) || (dict && PyDict_Contains(dict.get(), name) == 0)) {
            source = Source::class_value;
        }
    } else if (!found) {
        dict = Ref::borrow(watched_dict(obj));
        if (dict && PyDict_GetItemWithError(dict.get(), name) == value) {
            source = Source::own_dict;
        }
    }
    PyErr_Clear();
    PyObject* kept = source == Source::own_dict ? value : source == Source::interpreter ? nullptr : found.get();
    keep(name, obj, type, source, source == Source::interpreter ? nullptr : dict.get(), kept, epoch);
}

// obj.name as a standing answer gives it: the value, a new reference, or
// NULL with an exception set.
Ref recalled(const Answer& answer, PyObject* obj) {
    descrgetfunc get = answer.source == Source::own_dict ? nullptr : Py_TYPE(answer.value)->tp_descr_get;
    return get ? Ref::steal(get(answer.value, obj, reinterpret_cast<PyObject*>(answer.type)))
               : Ref::borrow(answer.value);
}

// The answer standing for obj.name that still holds for this object, if any.
const Answer* standing_for(PyObject* obj, PyObject* name) {
    const Answer* answer = standing(name, obj, Py_TYPE(obj));
    if (answer == nullptr || answer->dict == nullptr || own_dict(obj) == answer->dict) {
        return answer;
    }
    return nullptr;
}

// obj.name through what is remembered of it: the remembered value, else the
// value PyObject_GetAttr reads, then learnt. Reads nothing and sets `plain`
// when obj.name is to be read the interpreter's way: its class is not
// rememberable, or the remembered answer says so.
Ref remembered_attr(PyObject* obj, PyObject* n, bool& plain) {
    plain = true;
    if (!rememberable(Py_TYPE(obj))) {
        return {};
    }
    if (const Answer* answer = standing_for(obj, n)) {
        plain = answer->source == Source::interpreter;
        return plain ? Ref() : recalled(*answer, obj);
    }
    plain = false;
    Ref value = Ref::steal(PyObject_GetAttr(obj, n));
    if (value) {
        learn(obj, n, value.get());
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
    Ref value = remembered_attr(obj, n, plain);
    return plain ? Ref::steal(PyObject_GetAttr(obj, n)) : std::move(value);
}

Ref host_call_method_vector(Name& name, PyObject* const* args, std::size_t count) {
    PyObject* obj = args[0];
    PyObject* n = name.get();
    if (n == nullptr) {
        return {};
    }
    Ref callable;
    if (const Answer* answer = rememberable(Py_TYPE(obj)) ? standing_for(obj, n) : nullptr) {
        if (answer->source == Source::class_value &&
            PyType_HasFeature(Py_TYPE(answer->value), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
            // A method on the class, such as a function: called with the object
            // in front, as PyObject_VectorcallMethod would, without a bound method.
            Ref method = Ref::borrow(answer->value);  // held for the call, which may change the class
            return Ref::steal(PyObject_Vectorcall(method.get(), args, count, nullptr));
        }
        if (answer->source != Source::interpreter) {
            callable = recalled(*answer, obj);
            if (!callable) {
                return {};
            }
        }
    } else if (rememberable(Py_TYPE(obj))) {
        bool plain = false;
        callable = remembered_attr(obj, n, plain);  // read and learnt
        if (!callable) {
            return {};
        }
    }
    if (!callable) {  // the interpreter's way: a method, say
        return Ref::steal(PyObject_VectorcallMethod(n, args, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
    return Ref::steal(
        PyObject_Vectorcall(callable.get(), args + 1, (count - 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

namespace {

// ---- The screen's own attributes ------------------------------------------------
//
// The constructor reads self.list, self.__keys and self.keymap a few times for
// every entry, with the host's row constructor run in between. All three live
// in the screen's own __dict__ and the class has nothing under their names:
// while neither the class nor that __dict__ changes, each read gives what the
// first one gave, and runs no Python code. Such an answer stands as long as:
// - the class, its metaclass and the namespaces on its MRO are unchanged,
//   which the host epoch tells;
// - the screen's __dict__ is the one it was, held exact str keys alone when
//   first read and has not changed since: told by a watcher of its own, so
//   that neither each store to it nor its end when the box closes ends what
//   is remembered of the host's widgets.
// One screen is remembered at a time, the one being built or used; what was
// found on its class serves the next box of the same class as well.

int screen_watcher = -2;  // -2: not asked for yet; -1: none to be had
unsigned long long screen_epoch = 1;

int screen_dict_changed(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    ++screen_epoch;
    return 0;
}

bool watch_screens() { return added_dict_watcher(screen_watcher, screen_dict_changed) >= 0; }

// Watches `dict` (the screen or its __dict__) with the screen watcher when all
// its keys are exact strs, so that a lookup of a str in it runs no Python
// code; whether it is watched and unchanged since the screen epoch `own`.
bool watch_screen_dict(PyObject* dict, unsigned long long own) {
    if (!str_keys_only(dict) || PyDict_Watch(screen_watcher, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    return own == screen_epoch;
}

// The names of the attributes, in the order of ScreenAttr.
constexpr std::size_t screen_attr_count = 3;
Name* const screen_attr_names[screen_attr_count] = {&names::list, &names::mangled_keys, &names::keymap};

std::size_t slot_of(ScreenAttr which) { return static_cast<std::size_t>(which); }

// What was found about the screen's class, in the host epoch `host`: the
// names it has nothing under anywhere on its MRO. Outlives the screens, so
// that the next box of the same class needs no new look at the class.
struct ScreenClass {
    PyTypeObject* type = nullptr;  // compared only: `type_end` tells of its end
    PyTypeObject* meta = nullptr;  // its metaclass then, likewise
    unsigned long long host = 0;
    Ref type_end;
    Ref meta_end;
    std::array<bool, screen_attr_count> absent{};  // by ScreenAttr
};

// One screen: its __dict__, and what was read from it in the screen epoch `own`.
struct ScreenRecord {
    PyObject* screen = nullptr;  // compared only
    PyObject* dict = nullptr;    // its __dict__, watched
    unsigned long long own = 0;
    std::array<PyObject*, screen_attr_count> values{};  // by ScreenAttr, borrowed from `dict`; NULL: not read yet
};

// Kept for the process, as the names are.
ScreenClass& screen_class = *new ScreenClass();
ScreenRecord& screen_record = *new ScreenRecord();

bool screen_class_stands(PyTypeObject* type) {
    return screen_class.type == type && screen_class.meta == Py_TYPE(type) && screen_class.host == host_epoch;
}

// Whether what is remembered of `screen` still holds.
bool screen_record_stands(PyObject* screen) {
    const ScreenRecord& record = screen_record;
    return record.screen == screen && record.own == screen_epoch && screen_class_stands(Py_TYPE(screen)) &&
           own_dict(screen) == record.dict;
}

// Whether `type`, the screen's class, has nothing under the name of `slot`
// anywhere on its MRO, in a way the watchers will report a change of. Runs no
// Python code.
bool absent_from_class(PyTypeObject* type, std::size_t slot, PyObject* name) {
    ScreenClass& known = screen_class;
    if (!screen_class_stands(type)) {
        unsigned long long host = host_epoch;
        if (!rememberable(type) || !watch_class(type)) {
            return false;
        }
        Ref type_end;
        Ref meta_end;
        if (!watch_class_ends(type, type_end, meta_end) || host != host_epoch) {
            return false;
        }
        known = ScreenClass{type, Py_TYPE(type), host, std::move(type_end), std::move(meta_end), {}};
    }
    if (known.absent[slot]) {
        return true;
    }
    Ref found = mro_lookup(type, name);
    if (found || PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    known.absent[slot] = true;
    return true;
}

// Remembers self.name, just read as `value`, when it came from the screen's
// own __dict__ as described above. Never fails.
void learn_screen_value(PyObject* screen, std::size_t slot, PyObject* name, PyObject* value) {
    unsigned long long own = screen_epoch;
    if (!watch_screens() || !absent_from_class(Py_TYPE(screen), slot, name)) {
        return;
    }
    PyObject* dict = own_dict(screen);
    if (dict == nullptr || !PyDict_CheckExact(dict)) {
        PyErr_Clear();
        return;
    }
    ScreenRecord& record = screen_record;
    if (!screen_record_stands(screen)) {
        if (!watch_screen_dict(dict, own) || !screen_class_stands(Py_TYPE(screen))) {
            return;
        }
        record = ScreenRecord{screen, dict, own, {}};
    }
    if (PyDict_GetItemWithError(dict, name) != value) {  // str keys alone: runs no Python code
        PyErr_Clear();
        return;
    }
    record.values[slot] = value;
}

// self.name read the interpreter's way, then learnt. Kept out of line, so
// that a remembered read is a short call.
[[gnu::noinline]] Ref read_screen_attr(PyObject* screen, std::size_t slot) {
    PyObject* name = screen_attr_names[slot]->get();
    if (screen == nullptr || name == nullptr) {
        return {};
    }
    Ref value = Ref::steal(PyObject_GetAttr(screen, name));
    if (value) {
        learn_screen_value(screen, slot, name, value.get());
    }
    return value;
}

}  // namespace

Ref screen_attr_of(PyObject* screen, ScreenAttr which, bool* remembered) {
    std::size_t slot = slot_of(which);
    PyObject* value = screen_record.values[slot];
    bool hit = value != nullptr && screen != nullptr && screen_record_stands(screen);
    if (remembered != nullptr) {
        *remembered = hit;
    }
    return hit ? Ref::borrow(value) : read_screen_attr(screen, slot);
}

Ref class_lookup(PyTypeObject* type, Name& name) {
    PyObject* n = name.get();
    return n ? mro_lookup(type, n) : Ref();
}

namespace {

// dict's own __getitem__, as the type dict holds it; kept for the life of the
// process, as the names are. NULL with an exception set when it cannot be had.
PyObject* dict_getitem() {
    static PyObject* method = nullptr;
    if (method == nullptr && names::dunder_getitem.get() != nullptr) {
        Ref namespace_ = Ref::steal(PyType_GetDict(&PyDict_Type));
        PyObject* name = names::dunder_getitem.get();
        method = namespace_ ? Py_XNewRef(PyDict_GetItemWithError(namespace_.get(), name)) : nullptr;
        if (method == nullptr && !PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "dict without __getitem__");
        }
    }
    return method;
}

// The last dict subclass found to leave __getitem__ to dict's own (the
// screen's class), while no class on its MRO changes.
struct DictSubscript {
    PyTypeObject* type = nullptr;  // compared only: type_end tells of its end
    PyTypeObject* meta = nullptr;  // its metaclass then, likewise
    unsigned long long epoch = 0;
    // Weak references that end the epoch when `type` or `meta` goes; owned,
    // and kept for the process once made, as the names are.
    PyObject* type_end = nullptr;
    PyObject* meta_end = nullptr;
} dict_subscript;

// Whether `type` is the class dict_subscript found, unchanged since.
bool dict_subscript_stands(PyTypeObject* type) {
    return dict_subscript.epoch == host_epoch && dict_subscript.type == type && Py_TYPE(type) == dict_subscript.meta;
}

// Whether obj[key] on the dict `obj` is known to be what dict's own
// __getitem__ does: type(obj).__getitem__ is dict's, and the class is one
// whose changes the watchers report. 1, 0 (subscript it the interpreter's
// way), or -1 with an exception set.
int subscripts_as_dict(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    if (PyDict_CheckExact(obj) || dict_subscript_stands(type)) {
        return 1;
    }
    PyObject* own = dict_getitem();
    PyObject* n = names::dunder_getitem.get();
    if (own == nullptr || n == nullptr) {
        return -1;
    }
    unsigned long long epoch = host_epoch;
    if (!watch_class(type)) {
        return 0;
    }
    Ref method = mro_lookup(type, n);
    if (method.get() != own) {
        return PyErr_Occurred() ? -1 : 0;
    }
    Ref type_end;
    Ref meta_end;
    if (watch_class_ends(type, type_end, meta_end) && epoch == host_epoch) {
        dict_subscript.type = type;
        dict_subscript.meta = Py_TYPE(type);
        dict_subscript.epoch = epoch;
        Py_XSETREF(dict_subscript.type_end, type_end.release());
        Py_XSETREF(dict_subscript.meta_end, meta_end.release());
    }
    return 1;
}

// The screen's widgets, self["list"] and the like, as last read: every key
// press reads self["list"] a few times over. The values stand while the
// screen, a dict whose keys were all exact strs, has not changed since (the
// screen watcher hears of every change and of its end) and its class still
// leaves __getitem__ to dict's own.
struct ScreenItem {
    PyObject* key = nullptr;    // interned, kept by its Name
    PyObject* value = nullptr;  // borrowed from the watched screen
};
struct ScreenItems {
    PyObject* screen = nullptr;  // compared only
    unsigned long long own = 0;  // screen_epoch when the record was made
    std::array<ScreenItem, 4> items;
};
ScreenItems& screen_items = *new ScreenItems();  // kept for the process, as the names are

// The remembered value of screen[key], borrowed, or NULL.
PyObject* remembered_item(PyObject* screen, PyObject* key) {
    const ScreenItems& record = screen_items;
    if (record.screen != screen || record.own != screen_epoch || !dict_subscript_stands(Py_TYPE(screen))) {
        return nullptr;
    }
    for (const ScreenItem& item : record.items) {
        if (item.key == key) {
            return item.value;
        }
    }
    return nullptr;
}

// Remembers screen[key], just read as `value` with dict's own lookup on a dict
// subclass whose subscript dict_subscript vouches for. Never fails.
void learn_item(PyObject* screen, PyObject* key, PyObject* value) {
    ScreenItems& record = screen_items;
    if (!dict_subscript_stands(Py_TYPE(screen)) || !watch_screens()) {
        return;
    }
    if (record.screen != screen || record.own != screen_epoch) {
        unsigned long long own = screen_epoch;
        if (!watch_screen_dict(screen, own)) {
            return;
        }
        record = ScreenItems{screen, own, {}};
    }
    for (ScreenItem& item : record.items) {
        if (item.key == key || item.key == nullptr) {
            item = {key, value};
            return;
        }
    }
}

}  // namespace

// What dict's __getitem__ does for a str key: the value, else, on a subclass,
// what type(obj).__missing__ (bound to obj) answers for the key, else KeyError.
Ref item_of(PyObject* obj, Name& key) {
    PyObject* k = key.get();
    if (obj == nullptr || k == nullptr) {
        return {};
    }
    if (PyObject* remembered = remembered_item(obj, k)) {
        return Ref::borrow(remembered);
    }
    int as_dict = PyDict_Check(obj) ? subscripts_as_dict(obj) : 0;
    if (as_dict <= 0) {
        return as_dict < 0 ? Ref() : Ref::steal(PyObject_GetItem(obj, k));
    }
    PyObject* value = PyDict_GetItemWithError(obj, k);
    if (value != nullptr) {
        if (!PyDict_CheckExact(obj)) {
            learn_item(obj, k, value);
        }
        return Ref::borrow(value);
    }
    if (PyErr_Occurred()) {
        return {};
    }
    if (!PyDict_CheckExact(obj)) {
        Ref missing = class_lookup(Py_TYPE(obj), names::dunder_missing);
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

// What global() last found under each name: the value, borrowed from the
// namespace or the builtins, stands while the epoch it was found in is the
// current one. The module looks up a fixed set of a few dozen names, so each
// name keeps its place in the table for the life of the process; should the
// table ever be full, a new name is simply looked up every time.
struct GlobalAnswer {
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    unsigned long long epoch = 0;
};
constexpr std::size_t global_count = 64;
GlobalAnswer global_answers[global_count];

// The first place `name` may stand in.
std::size_t first_global_place(PyObject* name) { return (reinterpret_cast<std::uintptr_t>(name) >> 4) % global_count; }

// The place of `name` (found, or free for it), or NULL when the table is full.
GlobalAnswer* global_entry(PyObject* name) {
    std::size_t start = first_global_place(name);
    for (std::size_t i = 0; i < global_count; ++i) {
        GlobalAnswer& answer = global_answers[(start + i) % global_count];
        if (answer.name == name || answer.name == nullptr) {
            return &answer;
        }
    }
    return nullptr;
}

// The epoch in which both dicts were last seen holding str keys alone, so
// that their lookups run no Python code and may be remembered.
unsigned long long plain_namespace_epoch = 0;

bool namespaces_rememberable() {
    if (!globals_watched) {
        return false;
    }
    if (plain_namespace_epoch != namespace_epoch && str_keys_only(module_globals.get()) &&
        str_keys_only(module_builtins.get())) {
        plain_namespace_epoch = namespace_epoch;
    }
    return plain_namespace_epoch == namespace_epoch;
}

// The value of `key` looked up in the namespaces, then remembered. Kept out
// of line, so that a remembered global is a short call.
[[gnu::noinline]] Ref look_up_global(PyObject* key) {
    if (key == nullptr) {
        return {};
    }
    GlobalAnswer* answer = global_entry(key);
    if (answer != nullptr && answer->epoch == namespace_epoch && answer->name == key) {
        return Ref::borrow(answer->value);
    }
    unsigned long long epoch = namespace_epoch;
    bool rememberable = namespaces_rememberable();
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
    if (answer != nullptr && rememberable && epoch == namespace_epoch) {
        *answer = {key, value.get(), epoch};
    }
    return value;
}

}  // namespace

Ref global(Name& name) {
    PyObject* key = name.get();
    // Most names stand in their first place.
    const GlobalAnswer& first = global_answers[first_global_place(key)];
    if (key != nullptr && first.name == key && first.epoch == namespace_epoch) {
        return Ref::borrow(first.value);
    }
    return look_up_global(key);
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
