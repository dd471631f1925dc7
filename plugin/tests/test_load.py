"""Loading the module: the names it binds, screenwidth, the class it creates and
the load rules (once per process and interpreter, afresh after a failure)."""

import builtins
import ctypes
import sys
import unittest

import support
import enigma
from Components.ActionMap import NumberActionMap
from Components.config import config
from Components.Label import Label
from Screens.Screen import Screen
from Tools.Directories import fileExists
from Plugins.Extensions.Sonaro.SonaroChoiceList import ChoiceEntryComponent, ChoiceList
from subprocess_runs import run_snippet

module = support.load_module()

METHODS = ["__init__", "autoResize", "left", "right", "up", "down", "keyNumberGlobal", "go",
           "goEntry", "goKey", "keyRed", "keyGreen", "keyYellow", "keyBlue", "keyText", "cancel"]


class LoadedModuleTest(unittest.TestCase):

    def test_each_host_name_is_bound_to_the_host_object(self):
        for name, expected in [
            ("ePoint", enigma.ePoint), ("eSize", enigma.eSize), ("getDesktop", enigma.getDesktop),
            ("NumberActionMap", NumberActionMap), ("config", config), ("Label", Label),
            ("Screen", Screen), ("fileExists", fileExists),
            ("ChoiceEntryComponent", ChoiceEntryComponent), ("ChoiceList", ChoiceList),
        ]:
            with self.subTest(name=name):
                self.assertIs(getattr(module, name), expected)

    def test_namespace_holds_the_host_names_screenwidth_and_the_class_only(self):
        public = {name for name in vars(module) if not name.startswith("__")}
        self.assertEqual(public, {"ePoint", "eSize", "getDesktop", "NumberActionMap", "config",
                                  "Label", "Screen", "fileExists", "ChoiceEntryComponent",
                                  "ChoiceList", "screenwidth", "ChoiceBox"})
        self.assertIsNone(module.__doc__)
        self.assertIs(module.__builtins__, builtins)
        self.assertEqual(module.__name__, support.MODULE_NAME)
        self.assertEqual(module.__package__, "Plugins.Extensions.Sonaro")

    def test_a_new_import_after_removal_gives_the_same_module_class_and_screenwidth(self):
        width = module.screenwidth
        enigma.desktop.width = 1920  # a resolution change after the load
        try:
            del sys.modules[support.MODULE_NAME]
            again = support.load_module()
        finally:
            enigma.desktop.width = 1280
        self.assertIs(again, module)
        self.assertIs(again.ChoiceBox, module.ChoiceBox)
        self.assertEqual(again.screenwidth, width)
        self.assertIs(sys.modules[support.MODULE_NAME], module)

    def test_executing_the_module_on_a_second_module_object_fails(self):
        api = ctypes.pythonapi
        api.PyModule_GetDef.restype = ctypes.c_void_p
        api.PyModule_GetDef.argtypes = [ctypes.py_object]
        api.PyModule_ExecDef.restype = ctypes.c_int
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        other = type(sys)("SonaroChoiceBox")
        with self.assertRaises(RuntimeError) as caught:
            api.PyModule_ExecDef(other, api.PyModule_GetDef(module))
        self.assertEqual(str(caught.exception), "Module 'SonaroChoiceBox' has already been imported. "
                                                "Re-initialisation is not supported.")
        self.assertNotIn("ChoiceBox", vars(other))

    def test_only_the_entry_point_is_exported(self):
        library = ctypes.CDLL(module.__file__)
        self.assertTrue(hasattr(library, "PyInit_SonaroChoiceBox"))
        for internal in ["_ZN6sonaro6globalERNS_4NameE", "_ZN6sonaro14choicebox_initEPKP7_object"]:
            with self.subTest(symbol=internal):
                self.assertFalse(hasattr(library, internal))


class FirstLoadTest(unittest.TestCase):
    """Each case starts a fresh interpreter, where the module was never loaded."""

    def test_the_seven_imports_run_in_order(self):
        imported = run_snippet(self, """
            HOST = {"enigma", "Components.ActionMap", "Components.config", "Components.Label",
                    "Screens.Screen", "Tools.Directories", "Plugins.Extensions.Sonaro.SonaroChoiceList"}
            seen = []
            class Recorder:
                @staticmethod
                def find_spec(name, path=None, target=None):
                    if name in HOST:
                        seen.append(name)
            sys.meta_path.insert(0, Recorder)
            import Plugins.Extensions.Sonaro
            support.load_module()
            print(json.dumps(seen))
        """)
        self.assertEqual(imported, ["enigma", "Components.ActionMap", "Components.config",
                                    "Components.Label", "Screens.Screen", "Tools.Directories",
                                    "Plugins.Extensions.Sonaro.SonaroChoiceList"])

    def test_each_name_is_taken_from_its_module_in_order(self):
        taken = run_snippet(self, """
            import enigma, Components.ActionMap, Components.config, Components.Label
            import Screens.Screen, Tools.Directories, Plugins.Extensions.Sonaro.SonaroChoiceList
            NAMES = {"ePoint", "eSize", "getDesktop", "NumberActionMap", "config", "Label",
                     "Screen", "fileExists", "ChoiceEntryComponent", "ChoiceList"}
            taken = []
            class RecordingModule(types.ModuleType):
                def __getattribute__(self, name):
                    if name in NAMES:
                        taken.append([types.ModuleType.__getattribute__(self, "__name__"), name])
                    return types.ModuleType.__getattribute__(self, name)
            for name in ["enigma", "Components.ActionMap", "Components.config", "Components.Label",
                         "Screens.Screen", "Tools.Directories",
                         "Plugins.Extensions.Sonaro.SonaroChoiceList"]:
                sys.modules[name].__class__ = RecordingModule
            support.load_module()
            print(json.dumps(taken))
        """)
        self.assertEqual(taken, [
            ["enigma", "ePoint"], ["enigma", "eSize"], ["enigma", "getDesktop"],
            ["Components.ActionMap", "NumberActionMap"], ["Components.config", "config"],
            ["Components.Label", "Label"], ["Screens.Screen", "Screen"],
            ["Tools.Directories", "fileExists"],
            ["Plugins.Extensions.Sonaro.SonaroChoiceList", "ChoiceEntryComponent"],
            ["Plugins.Extensions.Sonaro.SonaroChoiceList", "ChoiceList"],
        ])

    def test_a_missing_name_falls_back_to_a_loaded_submodule_of_that_name(self):
        same = run_snippet(self, """
            import Components.config
            del Components.config.config
            submodule = types.ModuleType("Components.config.config")
            sys.modules["Components.config.config"] = submodule
            module = support.load_module()
            print(json.dumps(module.config is submodule))
        """)
        self.assertTrue(same)

    def test_the_body_reads_the_desktop_width_then_creates_the_class_by_the_screen_metaclass(self):
        log = run_snippet(self, """
            import enigma, Screens.Screen
            enigma.desktop.width = 1920
            hostlog.clear()
            support.load_module()
            print(json.dumps([[call[0]] + [repr(arg) for arg in call[1:]] for call in hostlog.calls]
                             + [support.load_module().screenwidth]))
        """)
        namespace = ["__module__", "__qualname__"] + METHODS
        self.assertEqual(log, [
            ["getDesktop", "0"], ["desktop.size"],
            ["ScreenMeta.__prepare__", "'ChoiceBox'", "(<class 'Screens.Screen.Screen'>,)"],
            ["ScreenMeta.__new__", "'ChoiceBox'", "(<class 'Screens.Screen.Screen'>,)", repr(namespace)],
            1920,
        ])

    def test_a_failed_load_leaves_nothing_behind_and_a_later_import_runs_afresh(self):
        sibling = "Plugins.Extensions.Sonaro.SonaroChoiceList"
        try:
            1 // 0
        except ZeroDivisionError as error:
            division_by_zero = str(error)  # its wording changes between versions
        cases = [
            # (what breaks the load, how it is mended, the importer's exception)
            (f"sys.modules['{sibling}'] = None", f"del sys.modules['{sibling}']",
             ["ModuleNotFoundError", f"import of {sibling} halted; None in sys.modules"]),
            ("sys.modules['enigma'] = None", "del sys.modules['enigma']",
             ["ModuleNotFoundError", "import of enigma halted; None in sys.modules"]),
            ("sys.modules['Tools.Directories'] = None", "del sys.modules['Tools.Directories']",
             ["ModuleNotFoundError", "import of Tools.Directories halted; None in sys.modules"]),
            ("import enigma; kept = enigma.eSize; del enigma.eSize", "enigma.eSize = kept",
             ["ImportError", "cannot import name eSize"]),
            (f"import {sibling} as s; kept = s.ChoiceList; del s.ChoiceList", "s.ChoiceList = kept",
             ["ImportError", "cannot import name ChoiceList"]),
            ("import enigma; kept = enigma.getDesktop\n"
             "def broken(n): raise OSError('no desktop')\n"
             "enigma.getDesktop = broken", "enigma.getDesktop = kept", ["OSError", "no desktop"]),
            ("import enigma; kept = enigma._DesktopSize.width; enigma._DesktopSize.width = 5",
             "enigma._DesktopSize.width = kept", ["TypeError", "'int' object is not callable"]),
            ("from Screens.Screen import ScreenMeta; kept = ScreenMeta.__dict__['__prepare__']\n"
             "ScreenMeta.__prepare__ = classmethod(lambda *args: 1 // 0)",
             "ScreenMeta.__prepare__ = kept", ["ZeroDivisionError", division_by_zero]),
        ]
        for breaks, mends, expected in cases:
            with self.subTest(breaks=breaks):
                outcome = run_snippet(self, f"""
{breaks}
failure = try_load()
left_behind = FULL_NAME in sys.modules
{mends}
hostlog.clear()
retry = try_load()
module = sys.modules[FULL_NAME]
print(json.dumps([failure, left_behind, retry, hostlog.named("getDesktop"),
                  type(module.ChoiceBox).__name__]))
""")
                self.assertEqual(outcome, [expected, False, None, [["getDesktop", 0]], "ScreenMeta"])

    def test_an_exception_from_the_host_reaches_the_importer_unchanged(self):
        same = run_snippet(self, """
            import enigma
            raised = LookupError("desktop 0")
            def broken(number):
                raise raised
            enigma.getDesktop = broken
            try:
                support.load_module()
            except LookupError as error:
                print(json.dumps(error is raised))
        """)
        self.assertTrue(same)

    def test_a_module_loaded_under_another_name_keeps_its_full_name(self):
        outcome = run_snippet(self, """
            make_alias_package(with_sibling=True)
            import Alias.SonaroChoiceBox as alias
            print(json.dumps([alias.__name__, alias.ChoiceBox.__module__, alias.ChoiceBox.go.__module__,
                              sys.modules[FULL_NAME] is alias, support.load_module() is alias]))
        """)
        self.assertEqual(outcome, ["Alias.SonaroChoiceBox", support.MODULE_NAME, support.MODULE_NAME,
                                   True, True])

    def test_a_failed_load_under_another_name_removes_the_full_name_entry_it_made(self):
        outcome = run_snippet(self, """
            make_alias_package(with_sibling=False)
            try:
                import Alias.SonaroChoiceBox
            except ImportError as error:
                failure = describe(error)
            print(json.dumps([failure, FULL_NAME in sys.modules, "Alias.SonaroChoiceBox" in sys.modules,
                              try_load()]))
        """)
        self.assertEqual(outcome, [["ModuleNotFoundError", "No module named 'Alias.SonaroChoiceList'"],
                                   False, False, None])

    def test_a_second_interpreter_cannot_load_the_module(self):
        outcome = run_snippet(self, """
            import os, tempfile
            try:  # the low-level module's name and its create() changed in 3.13
                import _interpreters as interpreters
                shared_setup = {"config": "legacy"}
            except ImportError:
                import _xxsubinterpreters as interpreters
                shared_setup = {"isolated": False}
            support.load_module()
            result = os.path.join(tempfile.mkdtemp(), "result")
            interpreter = interpreters.create(**shared_setup)
            interpreters.run_string(interpreter, "\\n".join([
                "import sys",
                f"sys.path.insert(0, {support.HOST_DIR!r})",
                "try:",
                "    import Plugins.Extensions.Sonaro.SonaroChoiceBox",
                "    outcome = 'loaded'",
                "except ImportError as error:",
                "    outcome = str(error)",
                f"with open({result!r}, 'w') as out:",
                "    out.write(outcome)",
            ]))
            interpreters.destroy(interpreter)
            with open(result) as written:
                print(json.dumps([written.read(), hasattr(support.load_module(), "ChoiceBox")]))
        """)
        self.assertEqual(outcome, ["Interpreter change detected - this module can only be loaded "
                                   "into one interpreter per process.", True])


if __name__ == "__main__":
    unittest.main()
