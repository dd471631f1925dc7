// As the constructor reads in Python:
//
//     actRes = "HD"
//     if screenwidth > 1280:
//         actRes = "FHD"
//     skinFile = SKINS + actRes.lower() + "/" + config.plugins.Sonaro.ActSkin.value + "/" + self.skinName + ".xml"
//     if not fileExists(skinFile):
//         skinFile = SKINS + actRes.lower() + "/Kelo_" + actRes + "/" + self.skinName + ".xml"
//     with open(skinFile, "r") as f:
//         self.skin = f.read()
//
// The fallback is opened without a test: a missing fallback is open's error.
#include "skin_loading.hpp"

#include "host_calls.hpp"
#include "host_names.hpp"
#include "with_statement.hpp"

namespace sonaro {
namespace {

StaticName screenwidth_name("screenwidth");
StaticName hd("HD");
StaticName fhd("FHD");
StaticName lower_name("lower");
StaticName skins_dir("/usr/lib/enigma2/python/Plugins/Extensions/Sonaro/skins/");
StaticName slash("/");
StaticName kelo_prefix("/Kelo_");
StaticName xml_suffix(".xml");
StaticName config_name("config");
StaticName plugins_name("plugins");
StaticName sonaro_name("Sonaro");
StaticName act_skin_name("ActSkin");
StaticName value_name("value");
StaticName file_exists_name("fileExists");
StaticName open_name("open");
StaticName read_mode("r");
StaticName read_name("read");
StaticName skin_attr("skin");
StaticName skin_name_attr("skinName");

Ref global(StaticName& name) { return lookup_global(name); }

// a + b, the interpreter's `+` (str concatenation, or its TypeError).
Ref add(const Ref& a, PyObject* b) { return a && b ? Ref::steal(PyNumber_Add(a.get(), b)) : Ref(); }
Ref add(const Ref& a, const Ref& b) { return add(a, b.get()); }

// Steps 3 to 5: the skin file for this resolution and the active skin, or the
// resolution's fallback when fileExists says the first is missing.
Ref skin_file(PyObject* self) {
    static PyObject* limit = nullptr;  // 1280, kept for the life of the process
    if (limit == nullptr) {
        limit = PyLong_FromLong(1280);
    }
    Ref width = global(screenwidth_name);
    if (!width || !limit) {
        return {};
    }
    int wide = PyObject_RichCompareBool(width.get(), limit, Py_GT);
    if (wide < 0) {
        return {};
    }
    Ref resolution = Ref::borrow(wide ? fhd.get() : hd.get());
    Ref folder = call_method(resolution, lower_name);
    Ref active = attr(attr(attr(attr(global(config_name), plugins_name), sonaro_name), act_skin_name), value_name);
    Ref path = add(add(add(add(add(add(Ref::borrow(skins_dir.get()), folder), slash.get()), active), slash.get()),
                       attr(self, skin_name_attr)),
                   xml_suffix.get());
    Ref exists = call(global(file_exists_name), path.get());
    int found = exists ? PyObject_IsTrue(exists.get()) : -1;
    if (found != 0) {
        return found > 0 ? std::move(path) : Ref();
    }
    folder = call_method(resolution, lower_name);
    return add(add(add(add(add(add(Ref::borrow(skins_dir.get()), folder), kelo_prefix.get()), resolution),
                       slash.get()),
                   attr(self, skin_name_attr)),
               xml_suffix.get());
}

// Step 6: self.skin = the whole text of the file, read inside `with open(...)`.
int read_skin(PyObject* self, PyObject* path) {
    Ref file = call(global(open_name), path, read_mode.get());
    if (!file) {
        return -1;
    }
    return with_statement(file.get(), [self](PyObject* f) {
        Ref text = call_method(f, read_name);
        PyObject* name = skin_attr.get();
        return text && name ? PyObject_SetAttr(self, name, text.get()) : -1;
    });
}

}  // namespace

int load_skin(PyObject* self) {
    Ref path = skin_file(self);
    return path ? read_skin(self, path.get()) : -1;
}

}  // namespace sonaro
