"""Building a box: the skin it reads, its labels, rows, key table, list widget and
action maps, each step in order, with host names looked up when they are used."""

import builtins
import types
import unittest

import support
import hostlog
from Components.config import config
from Screens.Screen import Screen
from Tools import Directories

module = support.load_module()
ChoiceBox = module.ChoiceBox

HD_DEFAULT = support.skin_path("hd", "Default")
HD_FALLBACK = support.skin_path("hd", "Kelo_HD")
CONTEXTS = ["WizardActions", "InputActions", "ColorActions"]
MAIN_ACTIONS = [
    ("ok", "go"), ("1", "keyNumberGlobal"), ("2", "keyNumberGlobal"), ("3", "keyNumberGlobal"),
    ("4", "keyNumberGlobal"), ("5", "keyNumberGlobal"), ("6", "keyNumberGlobal"),
    ("7", "keyNumberGlobal"), ("8", "keyNumberGlobal"), ("9", "keyNumberGlobal"),
    ("0", "keyNumberGlobal"), ("red", "keyRed"), ("green", "keyGreen"), ("yellow", "keyYellow"),
    ("blue", "keyBlue"), ("text", "keyText"), ("up", "up"), ("down", "down"), ("left", "left"),
    ("right", "right"),
]
DEFAULT_KEYS = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "red", "green", "yellow", "blue", "text"]


def entries(count):
    return [(f"entry {i}", i) for i in range(count)]


class RecordedBox(ChoiceBox):
    """Records each attribute the constructor sets, in the call log."""

    def __setattr__(self, name, value):
        hostlog.record("setattr", name)
        super().__setattr__(name, value)


class HostTestCase(unittest.TestCase):
    """Puts the shared stand-in host back after each test."""

    def setUp(self):
        saved_files = dict(support.skin_files.files)
        saved_existing = set(Directories.existing_files)
        saved_skin = config.plugins.Sonaro.ActSkin.value
        saved_width = module.screenwidth

        def restore():
            support.skin_files.files.clear()
            support.skin_files.files.update(saved_files)
            Directories.existing_files.clear()
            Directories.existing_files.update(saved_existing)
            config.plugins.Sonaro.ActSkin.value = saved_skin
            module.screenwidth = saved_width
        self.addCleanup(restore)
        support.skin_files.files[HD_FALLBACK] = "<fallback/>"
        hostlog.clear()

    def replace_global(self, name, value):
        """Binds `name` in the module's namespace for this test only."""
        missing = object()
        kept = vars(module).get(name, missing)
        setattr(module, name, value)
        self.addCleanup(lambda: setattr(module, name, kept) if kept is not missing else delattr(module, name))

    def remove_global(self, name):
        kept = vars(module)[name]
        delattr(module, name)
        self.addCleanup(setattr, module, name, kept)


class StepOrderTest(HostTestCase):

    def test_steps_run_in_order_and_the_constructor_returns_none(self):
        box = Screen.__new__(RecordedBox)
        first, second = ("Apple",), ("Pear",)
        self.assertIsNone(ChoiceBox.__init__(box, "session", [first, second], None, 0, "Pick"))
        calls = [call if call[0] != "NumberActionMap" else call[:2] + (list(call[2]), call[3])
                 for call in hostlog.calls]
        self.assertEqual(calls, [
            ("Screen.__init__", box, "session"),
            ("setattr", "session"), ("setattr", "instance"), ("setattr", "closed_with"),
            ("setattr", "skinName"),
            ("fileExists", HD_DEFAULT),
            ("open", HD_FALLBACK, "r"),
            ("setattr", "skin"),
            ("file.close",),
            ("_", "Pick"),
            ("Label", "T(Pick)"),
            ("setitem", "text", box["text"]),
            ("Label", ""),
            ("setitem", "background", box["background"]),
            ("setattr", "list"),
            ("setattr", "_ChoiceBox__keys"),
            ("setattr", "keymap"),
            ("ChoiceEntryComponent", "1", first),
            ("ChoiceEntryComponent", "2", second),
            ("ChoiceList", box.list, 0),
            ("setitem", "list", box["list"]),
            ("NumberActionMap", CONTEXTS, [action for action, _ in MAIN_ACTIONS], -1),
            ("setitem", "actions", box["actions"]),
            ("NumberActionMap", CONTEXTS, ["back"], -1),
            ("setitem", "cancelaction", box["cancelaction"]),
        ])
        self.assertEqual(box.skinName, "SonaroChoiceBox")
        self.assertEqual(box.skin, "<fallback/>")
        self.assertEqual(box["background"].text, "")


class SkinTest(HostTestCase):

    def test_skin_file_follows_resolution_and_active_skin(self):
        cases = [
            # (screenwidth, active skin, preferred exists, file read)
            (1280, "Default", True, support.skin_path("hd", "Default")),
            (1280, "Default", False, support.skin_path("hd", "Kelo_HD")),
            (1281, "Blue", True, support.skin_path("fhd", "Blue")),
            (1920, "Blue", False, support.skin_path("fhd", "Kelo_FHD")),
            (720, "Kelo_HD", False, support.skin_path("hd", "Kelo_HD")),
        ]
        for width, active, exists, expected in cases:
            with self.subTest(width=width, active=active, exists=exists):
                module.screenwidth = width
                config.plugins.Sonaro.ActSkin.value = active
                preferred = support.skin_path("fhd" if width > 1280 else "hd", active)
                Directories.existing_files.clear()
                if exists:
                    Directories.existing_files.add(preferred)
                support.skin_files.files[expected] = f"<skin {expected}/>"
                hostlog.clear()
                box = ChoiceBox("session", [])
                self.assertEqual(hostlog.named("fileExists"), [("fileExists", preferred)])
                self.assertEqual(hostlog.named("open"), [("open", expected, "r")])
                self.assertEqual(box.skin, f"<skin {expected}/>")

    def test_skin_path_is_the_sum_of_its_parts(self):
        class Marked(str):
            """Takes over the `+` that adds it, as a str subclass may."""

            def __radd__(self, other):
                return other + "<" + str.__str__(self) + ">"

        cases = [
            # (what it checks, active skin)
            ("latin-1 characters", "Bl\u00e4u"),
            ("characters beyond latin-1", "\u9752"),
            ("characters beyond the basic plane", "\U0001f600"),
            ("an empty name", ""),
            ("a str subclass's own + is used", Marked("Own")),
        ]
        for what, active in cases:
            with self.subTest(what):
                config.plugins.Sonaro.ActSkin.value = active
                expected = support.SKINS_DIR + "hd" + "/" + active + "/" + "SonaroChoiceBox" + ".xml"
                Directories.existing_files.clear()
                Directories.existing_files.add(expected)
                support.skin_files.files[expected] = "<skin/>"
                hostlog.clear()
                ChoiceBox("session", [])
                self.assertEqual(hostlog.named("fileExists"), [("fileExists", expected)])
                self.assertIs(type(hostlog.named("fileExists")[0][1]), str)

    def test_active_skin_is_read_anew_for_each_box(self):
        for active in ["One", "Two"]:
            with self.subTest(active=active):
                config.plugins.Sonaro.ActSkin.value = active
                hostlog.clear()
                ChoiceBox("session", [])
                self.assertEqual(hostlog.named("fileExists"),
                                 [("fileExists", support.skin_path("hd", active))])

    def test_missing_fallback_raises_the_open_error(self):
        del support.skin_files.files[HD_FALLBACK]
        with self.assertRaises(FileNotFoundError) as caught:
            ChoiceBox("session", [])
        self.assertEqual(caught.exception.filename, HD_FALLBACK)
        self.assertEqual(hostlog.named("Label"), [])

    def test_file_is_closed_when_reading_or_storing_the_skin_fails(self):
        class Unstorable(ChoiceBox):
            @property
            def skin(self):
                return None

            @skin.setter
            def skin(self, text):
                raise ValueError("no skin here")

        failing = OSError("read failed")
        self.replace_global("open", lambda path, mode: FakeFile(read_error=failing))
        for label, build, expected in [
            ("read fails", lambda: ChoiceBox("session", []), failing),
            ("assignment fails", lambda: Unstorable("session", []), None),
        ]:
            with self.subTest(label):
                hostlog.clear()
                with self.assertRaises(Exception) as caught:
                    build()
                if expected is not None:
                    self.assertIs(caught.exception, expected)
                exits = hostlog.named("exit")
                self.assertEqual(len(exits), 1)
                self.assertIs(exits[0][2], caught.exception)
                self.assertIs(exits[0][1], type(caught.exception))
                self.assertIsNotNone(exits[0][3])  # the traceback so far

    def test_with_block_follows_the_context_manager(self):
        for label, file, skin, exit_with in [
            ("enter gives the file to read", FakeFile(), "<fake/>", None),
            ("enter gives another object", FakeFile(target=FakeFile(text="<target/>")), "<target/>", None),
            ("exit suppresses a failed read", FakeFile(read_error=OSError("x"), suppress=True), None, OSError),
        ]:
            with self.subTest(label):
                self.replace_global("open", lambda path, mode: file)
                hostlog.clear()
                box = ChoiceBox("session", [])
                self.assertEqual(getattr(box, "skin", None), skin)
                self.assertEqual([call[0] for call in hostlog.calls if call[0] in ("enter", "exit")],
                                 ["enter", "exit"])
                self.assertIs(hostlog.named("exit")[0][1], exit_with)

    def test_special_methods_are_called_on_the_manager_however_the_class_holds_them(self):
        class Recorder:
            """A callable object without __get__: found on the class, called as it is."""

            def __init__(self, name, result=None):
                self.name, self.result = name, result

            def __call__(self, *args):
                hostlog.record(self.name, *args)
                return self.result

        file = FakeFile()
        cases = [
            # (what it checks, __enter__, __exit__, what each is called with)
            ("functions get the manager", FakeFile.__enter__, FakeFile.__exit__,
             [("enter",), ("exit", None, None, None)]),
            ("static methods get no manager", staticmethod(lambda: hostlog.record("enter") or file),
             staticmethod(lambda *args: hostlog.record("exit", *args)), [("enter",), ("exit", None, None, None)]),
            ("class methods get the class", classmethod(lambda cls: hostlog.record("enter", cls.__name__) or file),
             classmethod(lambda cls, *args: hostlog.record("exit", cls.__name__, *args)),
             [("enter", "Manager"), ("exit", "Manager", None, None, None)]),
            ("callable objects get no manager", Recorder("enter", file), Recorder("exit"),
             [("enter",), ("exit", None, None, None)]),
        ]
        for what, enter, exit_, calls in cases:
            with self.subTest(what):
                manager_class = type("Manager", (FakeFile,), {"__enter__": enter, "__exit__": exit_})
                self.replace_global("open", lambda path, mode: manager_class())
                hostlog.clear()
                box = ChoiceBox("session", [])
                self.assertEqual(box.skin, "<fake/>")
                self.assertEqual([call for call in hostlog.calls if call[0] in ("enter", "exit")], calls)

    def test_an_error_raised_by_exit_carries_the_read_error_as_its_context(self):
        read_error, exit_error = OSError("read failed"), KeyError("exit failed")
        self.replace_global("open", lambda path, mode: FakeFile(read_error=read_error, exit_error=exit_error))
        with self.assertRaises(KeyError) as caught:
            ChoiceBox("session", [])
        self.assertIs(caught.exception, exit_error)
        self.assertIs(caught.exception.__context__, read_error)

    def test_open_without_context_manager_protocol_raises_type_error(self):
        self.replace_global("open", lambda path, mode: "not a file")
        with self.assertRaisesRegex(TypeError, r"^'str' object does not support the context manager protocol$"):
            ChoiceBox("session", [])


class FakeFile:
    """A file for `with`: records enter and exit; read() may fail; exit may suppress or fail."""

    def __init__(self, text="<fake/>", read_error=None, suppress=False, target=None, exit_error=None):
        self.text, self.read_error, self.suppress, self.target = text, read_error, suppress, target
        self.exit_error = exit_error

    def __enter__(self):
        hostlog.record("enter")
        return self.target or self

    def __exit__(self, kind, value, traceback):
        hostlog.record("exit", kind, value, traceback)
        if self.exit_error:
            raise self.exit_error
        return self.suppress

    def read(self):
        if self.read_error:
            raise self.read_error
        return self.text


class LabelTest(HostTestCase):

    def test_prompt_goes_through_translation_unless_empty(self):
        for text, translated, shown in [
            ("", [], ""),
            ("Pick one", [("_", "Pick one")], "T(Pick one)"),
            (" ", [("_", " ")], "T( )"),
        ]:
            with self.subTest(text=text):
                hostlog.clear()
                box = ChoiceBox("session", [], text=text)
                self.assertEqual(hostlog.named("_"), translated)
                self.assertEqual(box["text"].text, shown)

    def test_translation_is_found_in_module_globals_first_then_builtins(self):
        self.replace_global("_", lambda text: "G(" + text + ")")
        self.assertEqual(ChoiceBox("session", [], text="x")["text"].text, "G(x)")

    def test_missing_translation_raises_name_error_only_for_a_prompt(self):
        kept = builtins._
        del builtins._
        self.addCleanup(setattr, builtins, "_", kept)
        self.assertEqual(ChoiceBox("session", [])["text"].text, "")
        with self.assertRaisesRegex(NameError, r"^name '_' is not defined$"):
            ChoiceBox("session", [], text="x")


class RowsAndKeysTest(HostTestCase):

    def test_key_names_rows_and_keymap(self):
        cases = [
            # (entries, keys, row keys, keymap as {name: entry position}, key table)
            (0, None, [], {}, DEFAULT_KEYS),
            (10, None, DEFAULT_KEYS[:10], {k: i for i, k in enumerate(DEFAULT_KEYS[:10])}, DEFAULT_KEYS),
            (12, None, DEFAULT_KEYS[:12], {k: i for i, k in enumerate(DEFAULT_KEYS[:12])},
             DEFAULT_KEYS + ["", ""]),
            (20, None, DEFAULT_KEYS + [""] * 5, {k: i for i, k in enumerate(DEFAULT_KEYS)},
             DEFAULT_KEYS + [""] * 10),
            (3, [], ["", "", ""], {}, ["", "", ""]),
            (2, ["red", "red"], ["red", "red"], {"red": 1}, ["red", "red"]),
            (1, [5], ["5"], {5: 0}, [5]),
            (3, ["a"], ["a", "", ""], {"a": 0}, ["a", "", ""]),
            (2, ["a", "b", "c"], ["a", "b"], {"a": 0, "b": 1}, ["a", "b", "c"]),
        ]
        for count, keys, row_keys, keymap, table in cases:
            with self.subTest(entries=count, keys=keys):
                given = entries(count)
                caller_keys = None if keys is None else list(keys)
                hostlog.clear()
                box = ChoiceBox("session", given, caller_keys)
                self.assertEqual([row[1] for row in box.list], row_keys)
                self.assertEqual([row[0] for row in box.list], given)
                self.assertEqual(box.keymap, {k: given[i] for k, i in keymap.items()})
                for name, position in keymap.items():
                    self.assertIs(box.keymap[name], given[position])
                self.assertEqual(box._ChoiceBox__keys, table)
                self.assertEqual(caller_keys, keys)
                self.assertIsNot(box._ChoiceBox__keys, caller_keys)

    def test_rows_go_to_the_list_widget_in_the_same_list_object(self):
        for label, given, selection in [
            ("list of entries", entries(3), 1),
            ("tuple of entries", tuple(entries(2)), 0),
            ("selection past the end", entries(2), 99),
            ("selection of any type", entries(1), "middle"),
        ]:
            with self.subTest(label):
                hostlog.clear()
                box = ChoiceBox("session", given, selection=selection)
                (_, rows, passed), = hostlog.named("ChoiceList")
                self.assertIs(rows, box.list)
                self.assertIs(box["list"].list, box.list)
                self.assertIs(passed, selection)
                self.assertEqual(len(box.list), len(given))

    def test_entries_are_iterated_and_indexed(self):
        class Entries(list):
            def __iter__(self):
                hostlog.record("iter")
                return super().__iter__()

            def __getitem__(self, index):
                hostlog.record("getitem", index)
                return super().__getitem__(index)

        ChoiceBox("session", Entries(entries(2)), ["a", ""])
        self.assertEqual([c for c in hostlog.calls if c[0] in ("iter", "getitem", "ChoiceEntryComponent")],
                         [("iter",), ("ChoiceEntryComponent", "a", ("entry 0", 0)), ("getitem", 0),
                          ("ChoiceEntryComponent", "", ("entry 1", 1))])


    def test_the_rows_keys_and_keymap_are_reached_through_the_screen(self):
        # The loop body reads self.__keys, self.list and self.keymap at each use,
        # so a subclass that wraps what is stored there gets the rows and keys.
        class Recording(dict):
            def __setitem__(self, key, value):
                hostlog.record("keymap[]", key)
                super().__setitem__(key, value)

        class WrappingSetattr(ChoiceBox):
            def __setattr__(self, name, value):
                super().__setattr__(name, Recording(value) if name == "keymap" else value)

        class WrappingProperty(ChoiceBox):
            keymap = property(lambda self: self.wrapped, lambda self, value: setattr(self, "wrapped", Recording(value)))

        given = entries(2)
        for cls in [WrappingSetattr, WrappingProperty]:
            with self.subTest(cls.__name__):
                hostlog.clear()
                box = cls("session", given)
                self.assertIsInstance(box.keymap, Recording)
                self.assertEqual(box.keymap, {"1": given[0], "2": given[1]})
                self.assertEqual(hostlog.named("keymap[]"), [("keymap[]", "1"), ("keymap[]", "2")])
                box.keyNumberGlobal(2)
                self.assertEqual(box.closed_with, [(given[1],)])

    def test_each_row_reads_the_screen_in_the_order_of_the_loop_body(self):
        read = []

        class Observing(ChoiceBox):
            def __getattribute__(self, name):
                if name in ("list", "keymap", "_ChoiceBox__keys"):
                    read.append(name)
                return super().__getattribute__(name)

        Observing("session", entries(2), ["a", ""])
        keys, rows, keymap = "_ChoiceBox__keys", "list", "keymap"
        self.assertEqual(read, [keys, rows, keys, keymap, keys,  # str(key), append, != "", keymap[key] = entry
                                keys, rows, keys,                # a blank key ends at != ""
                                rows])                            # ChoiceList(list=self.list, ...)


    def test_each_row_sees_what_the_host_changed_on_the_screen_before_it(self):
        # The host's row constructor, and a key's own methods, run between the
        # loop body's reads of the screen: whatever they change there is what
        # the next read gets, as each read is made anew.
        given = entries(3)
        screen = []  # the box being built, then its first __dict__ when replaced
        asked = []

        class Key(str):
            """A key that renames its row's key when asked `!=`."""

            def __ne__(self, other):
                screen[0]._ChoiceBox__keys[int(self[1:])] = "renamed"
                return True

        class Counting(list):
            def __getitem__(self, index):
                hostlog.record("key names[]", index)
                return super().__getitem__(index)

        class Colliding:
            """Has the hash of "keymap" and is placed before it in the screen's
            __dict__: once equal, plain Python reads its value instead."""
            equal = False

            def __hash__(self):
                return hash("keymap")

            def __eq__(self, other):
                asked.append(other)
                return self.equal

        def rename_all(box):
            names = box._ChoiceBox__keys
            names[:] = [name + "!" for name in names]
            return box.__dict__["keymap"]

        def replace_dict(box):
            screen.append(box.__dict__)
            box.__dict__ = dict(box.__dict__, keymap={}, _ChoiceBox__keys=["x", "y", "z"])

        def collide(box):
            box.__dict__ = {Colliding(): {}, **box.__dict__}
            asked.clear()
            Colliding.equal = True

        cases = [
            # (what, keys, change made while the first row is built, row keys,
            #  box.keymap afterwards, reads of the key names' items, collision asks)
            ("key names rebound", ["a", "b", "c"],
             lambda box: setattr(box, "_ChoiceBox__keys", ["x", "y", "z"]),
             ["a", "y", "z"], {"x": 0, "y": 1, "z": 2}, 0, 0),
            ("key names changed in place", ["a", "b", "c"],
             lambda box: box._ChoiceBox__keys.__setitem__(slice(0, 2), ["x", ""]),
             ["a", "", "c"], {"x": 0, "c": 2}, 0, 0),
            ("key names rebound to a list that records its reads", ["a", "b", "c"],
             lambda box: setattr(box, "_ChoiceBox__keys", Counting(["x", "y", "z"])),
             ["a", "y", "z"], {"x": 0, "y": 1, "z": 2}, 2 + 3 + 3, 0),
            ("__dict__ replaced, the first one still held", ["a", "b", "c"], replace_dict,
             ["a", "y", "z"], {"x": 0, "y": 1, "z": 2}, 0, 0),
            ("__dict__ replaced, the first one freed with its key names", ["a", "b", "c"],
             lambda box: setattr(box, "__dict__", dict(box.__dict__, keymap={}, _ChoiceBox__keys=["x", "y", "z"])),
             ["a", "y", "z"], {"x": 0, "y": 1, "z": 2}, 0, 0),
            ("a key that renames itself when compared", [Key("k0"), Key("k1"), Key("k2")], None,
             ["k0", "k1", "k2"], {"renamed": 2}, 0, 0),
            ("keymap becomes a property that renames every key", ["a", "b", "c"],
             lambda box: setattr(type(box), "keymap", property(rename_all)),
             ["a", "b!", "c!!"], {"a!": 0, "b!!": 1, "c!!!": 2}, 0, 0),
            ("a key equal to keymap placed first in the __dict__", ["a", "b", "c"], collide,
             ["a", "b", "c"], {"a": 0, "b": 1, "c": 2}, 0, 3),
        ]
        component = module.ChoiceEntryComponent
        for what, keys, change, row_keys, keymap, name_reads, asks in cases:
            with self.subTest(what):
                class Box(ChoiceBox):
                    def __init__(self, *args):
                        screen[:] = [self]
                        super().__init__(*args)

                def first_row_changes(key="", text=None, change=change):
                    if change is not None and text is given[0]:
                        change(screen[0])
                    return component(key=key, text=text)

                self.replace_global("ChoiceEntryComponent", first_row_changes)
                hostlog.clear()
                Colliding.equal = False
                asked.clear()
                box = Box("session", given, list(keys))
                self.assertEqual([row[1] for row in box.list], row_keys)
                self.assertEqual(len(hostlog.named("key names[]")), name_reads)
                self.assertEqual(len(asked), asks)
                self.assertEqual(box.keymap, {name: given[position] for name, position in keymap.items()})
                if change is replace_dict:
                    self.assertEqual(screen[1]["keymap"], {})

class ActionMapTest(HostTestCase):

    def test_action_maps_bind_the_screen_methods_with_contexts_and_priority(self):
        box = ChoiceBox("session", entries(2))
        for key, actions in [("actions", MAIN_ACTIONS), ("cancelaction", [("back", "cancel")])]:
            with self.subTest(map=key):
                action_map = box[key]
                self.assertEqual(action_map.contexts, CONTEXTS)
                self.assertEqual(action_map.prio, -1)
                self.assertEqual(list(action_map.actions), [action for action, _ in actions])
                for action, method in actions:
                    handler = action_map.actions[action]
                    self.assertIs(handler.__self__, box)
                    self.assertIs(handler.__func__, getattr(ChoiceBox, method))
        self.assertIsNot(box["actions"].contexts, box["cancelaction"].contexts)
        self.assertEqual(list(box), ["text", "background", "list", "actions", "cancelaction"])

    def test_a_subclass_override_is_what_the_maps_hold(self):
        class Box(ChoiceBox):
            def go(self):
                pass

            def cancel(self):
                pass

        box = Box("session", [])
        self.assertIs(box["actions"].actions["ok"].__func__, Box.go)
        self.assertIs(box["cancelaction"].actions["back"].__func__, Box.cancel)
        self.assertIs(box["actions"].actions["red"].__func__, ChoiceBox.keyRed)


class FailureTest(HostTestCase):

    def test_wrong_arguments_raise_the_interpreter_errors(self):
        for label, build, error, message in [
            ("entries left at None", lambda: ChoiceBox("session"),
             TypeError, "object of type 'NoneType' has no len()"),
            ("keys as a tuple", lambda: ChoiceBox("session", entries(2), ("a", "b")),
             TypeError, 'can only concatenate tuple (not "list") to tuple'),
            ("keys without a length", lambda: ChoiceBox("session", entries(2), 7),
             TypeError, "object of type 'int' has no len()"),
            ("an entry list that cannot be iterated", lambda: ChoiceBox("session", NoIteration()),
             TypeError, "'NoIteration' object is not iterable"),
        ]:
            with self.subTest(label):
                with self.assertRaises(error) as caught:
                    build()
                self.assertEqual(str(caught.exception), message)

    def test_active_skin_that_is_not_a_string_raises_type_error(self):
        config.plugins.Sonaro.ActSkin.value = 5
        with self.assertRaisesRegex(TypeError, r'^can only concatenate str \(not "int"\) to str$'):
            ChoiceBox("session", [])
        self.assertEqual(hostlog.named("fileExists"), [])

    def test_each_host_name_is_looked_up_when_used(self):
        for name, made_before in [
            ("Screen", []), ("screenwidth", ["Screen.__init__"]), ("config", ["Screen.__init__"]),
            ("fileExists", ["Screen.__init__"]), ("Label", ["Screen.__init__", "open"]),
            ("ChoiceEntryComponent", ["Screen.__init__", "open", "Label"]),
            ("ChoiceList", ["Screen.__init__", "open", "Label", "ChoiceEntryComponent"]),
            ("NumberActionMap", ["Screen.__init__", "open", "Label", "ChoiceEntryComponent", "ChoiceList"]),
        ]:
            with self.subTest(name=name):
                kept = vars(module)[name]
                delattr(module, name)
                try:
                    hostlog.clear()
                    with self.assertRaises(NameError) as caught:
                        ChoiceBox("session", entries(1))
                finally:
                    setattr(module, name, kept)
                self.assertEqual(str(caught.exception), f"name '{name}' is not defined")
                steps = ["Screen.__init__", "open", "Label", "ChoiceEntryComponent", "ChoiceList",
                         "NumberActionMap"]
                self.assertEqual([c for c in dict.fromkeys(call[0] for call in hostlog.calls) if c in steps],
                                 made_before)

    def test_a_host_exception_reaches_the_caller_unchanged(self):
        raised = LookupError("host failure")

        def failing(*args, **kwargs):
            raise raised
        for name in ["Screen", "fileExists", "_", "Label", "ChoiceEntryComponent", "ChoiceList",
                     "NumberActionMap"]:
            with self.subTest(name=name):
                kept = vars(module).get(name)
                setattr(module, name, types.SimpleNamespace(__init__=failing) if name == "Screen" else failing)
                try:
                    with self.assertRaises(LookupError) as caught:
                        ChoiceBox("session", entries(1), text="x")
                finally:
                    setattr(module, name, kept) if kept is not None else delattr(module, name)
                self.assertIs(caught.exception, raised)


class NoIteration:
    def __len__(self):
        return 1


if __name__ == "__main__":
    unittest.main()
