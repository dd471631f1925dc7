"""The ChoiceBox class and its methods: what they are, how they bind, and how a
call's arguments are checked, compared with the plain Python class they stand for."""

import copy
import functools
import inspect
import pickle
import types
import unittest

import support
import hostlog
from Screens.Screen import Screen, ScreenMeta

module = support.load_module()
ChoiceBox = module.ChoiceBox

# The parameters of each method, in the order the class defines them.
SIGNATURES = {
    "__init__": "self, session, list=None, keys=None, selection=0, text=''",
    "autoResize": "self", "left": "self", "right": "self", "up": "self", "down": "self",
    "keyNumberGlobal": "self, number", "go": "self", "goEntry": "self, entry", "goKey": "self, key",
    "keyRed": "self", "keyGreen": "self", "keyYellow": "self", "keyBlue": "self", "keyText": "self",
    "cancel": "self",
}


def plain_function(name):
    """A Python function with the method's parameters and qualified name."""
    namespace = {}
    exec(f"def {name}({SIGNATURES[name]}): pass", namespace)
    function = namespace[name]
    function.__qualname__ = "ChoiceBox." + name
    return function


def error_of(call):
    try:
        call()
    except TypeError as error:
        return str(error)
    return None


class ClassTest(unittest.TestCase):

    def test_class_is_a_screen_made_by_its_metaclass_with_the_methods_in_order(self):
        self.assertIs(type(ChoiceBox), ScreenMeta)
        self.assertEqual(ChoiceBox.__bases__, (Screen,))
        self.assertEqual(ChoiceBox.__name__, "ChoiceBox")
        self.assertEqual(ChoiceBox.__qualname__, "ChoiceBox")
        self.assertEqual(ChoiceBox.__module__, "Plugins.Extensions.Sonaro.SonaroChoiceBox")
        self.assertIsNone(ChoiceBox.__doc__)
        self.assertEqual([name for name in vars(ChoiceBox) if not name.startswith("__") or name == "__init__"],
                         list(SIGNATURES))

    def test_each_method_describes_itself_like_a_python_function(self):
        for name in SIGNATURES:
            with self.subTest(method=name):
                function = vars(ChoiceBox)[name]
                self.assertEqual(function.__name__, name)
                self.assertEqual(function.__qualname__, "ChoiceBox." + name)
                self.assertEqual(function.__module__, "Plugins.Extensions.Sonaro.SonaroChoiceBox")
                self.assertIsNone(function.__doc__)
                self.assertEqual(function.__defaults__, plain_function(name).__defaults__)
                self.assertEqual(inspect.signature(function), inspect.signature(plain_function(name)))
                self.assertTrue(callable(function))
                self.assertTrue(repr(function).startswith(f"<function ChoiceBox.{name} at "))

    def test_init_defaults_are_none_none_zero_and_the_empty_string(self):
        self.assertEqual(ChoiceBox.__init__.__defaults__, (None, None, 0, ""))
        self.assertEqual(str(inspect.signature(ChoiceBox)), "(session, list=None, keys=None, selection=0, text='')")

    def test_methods_bind_like_functions(self):
        box = Screen.__new__(ChoiceBox)
        for name in SIGNATURES:
            with self.subTest(method=name):
                function = vars(ChoiceBox)[name]
                self.assertIs(getattr(ChoiceBox, name), function)
                self.assertIs(function.__get__(None, ChoiceBox), function)
                bound = getattr(box, name)
                self.assertIsInstance(bound, types.MethodType)
                self.assertIs(bound.__self__, box)
                self.assertIs(bound.__func__, function)
                self.assertEqual(str(inspect.signature(bound)),
                                 str(inspect.signature(plain_function(name).__get__(box))))

    def test_methods_pickle_by_reference_like_functions(self):
        for name in ["__init__", "goKey"]:
            with self.subTest(method=name):
                function = vars(ChoiceBox)[name]
                self.assertIs(pickle.loads(pickle.dumps(function)), function)
                self.assertIs(copy.deepcopy(function), function)

    def test_definitions_cannot_be_changed_through_the_function(self):
        for attribute, value in [("__defaults__", (1, 2, 3, 4)), ("__name__", "x"), ("__qualname__", "x")]:
            with self.subTest(attribute=attribute):
                with self.assertRaises(AttributeError):
                    setattr(ChoiceBox.__init__, attribute, value)
        with self.assertRaises(TypeError):
            type(ChoiceBox.go)()


class ArgumentCheckTest(unittest.TestCase):
    """Wrong calls raise the TypeError, word for word, of a Python function with the
    same parameters and qualified name. None of them reaches a method's body."""

    CALLS = [
        # (method, positional arguments, keyword arguments)
        ("goKey", (), {}),                                       # missing self and key
        ("goKey", ("box",), {}),                                 # missing key
        ("goKey", ("box", "red", "extra"), {}),                  # one too many
        ("goKey", ("box",), {"kee": "red"}),                     # unexpected keyword
        ("goKey", ("box", "red"), {"key": "red"}),               # key twice
        ("goKey", ("box",), {"self": "box", "key": "red"}),      # self twice
        ("goKey", ("box", "red", "x"), {"key": "red"}),          # twice wins over too many
        ("go", (), {}),                                          # only self, missing
        ("go", ("box", 1), {}),                                  # takes 1
        ("go", (), {"this": 1}),                                 # unexpected before missing
        ("keyNumberGlobal", ("box", 1, 2, 3), {}),               # three too many
        ("goEntry", (), {"entry": 1}),                           # missing self only
        ("__init__", (), {}),                                    # missing self and session
        ("__init__", (), {"list": []}),                          # missing with a default given
        ("__init__", ("box",), {"list": []}),                    # missing session
        ("__init__", ("box", "s", [], None, 0, "", "x"), {}),    # 7 given, from 2 to 6
        ("__init__", ("box", "s"), {"session": "t"}),            # session twice
        ("__init__", ("box", "s"), {"txt": ""}),                 # unexpected keyword
        ("__init__", ("box", "s", [], None, 0, ""), {"text": ""}),  # text twice
    ]

    def test_wrong_calls_raise_the_same_type_error_as_a_python_function(self):
        for name, args, kwargs in self.CALLS:
            with self.subTest(method=name, args=args, kwargs=kwargs):
                expected = error_of(lambda: plain_function(name)(*args, **kwargs))
                self.assertIsNotNone(expected)
                self.assertEqual(error_of(lambda: vars(ChoiceBox)[name](*args, **kwargs)), expected)

    def test_wrong_calls_through_a_bound_method_raise_the_same_type_error(self):
        box = Screen.__new__(ChoiceBox)
        for name, args, kwargs in self.CALLS:
            if not args or "self" in kwargs:
                continue
            with self.subTest(method=name, args=args, kwargs=kwargs):
                expected = error_of(lambda: plain_function(name).__get__(box)(*args[1:], **kwargs))
                self.assertEqual(error_of(lambda: getattr(box, name)(*args[1:], **kwargs)), expected)

    def test_a_keyword_that_is_an_equal_string_of_another_object_binds(self):
        class Name(str):
            pass
        box = Screen.__new__(ChoiceBox)
        box.keymap = {}
        self.assertIsNone(ChoiceBox.goKey(**{Name("self"): box, Name("key"): "red"}))


class BindingTest(unittest.TestCase):
    """Right calls: every way of passing the arguments binds the same values."""

    def setUp(self):
        support.skin_files.files[support.skin_path("hd", "Kelo_HD")] = "<screen/>"
        hostlog.clear()

    def built_with(self, *args, **kwargs):
        hostlog.clear()
        box = ChoiceBox(*args, **kwargs)
        component, = hostlog.named("ChoiceList")
        return [hostlog.named("Screen.__init__")[0][2], component[1], component[2],
                box._ChoiceBox__keys, hostlog.named("_")]

    def test_positional_and_keyword_arguments_in_any_order_bind_alike(self):
        entries = [("a",), ("b",)]
        expected = self.built_with("session", entries, ["x", "y"], 1, "Prompt")
        for args, kwargs in [
            (("session",), dict(keys=["x", "y"], list=entries, text="Prompt", selection=1)),
            ((), dict(text="Prompt", selection=1, keys=["x", "y"], list=entries, session="session")),
            (("session", entries), dict(selection=1, keys=["x", "y"], text="Prompt")),
            (("session", entries, ["x", "y"], 1), dict(text="Prompt")),
        ]:
            with self.subTest(args=args, kwargs=kwargs):
                self.assertEqual(self.built_with(*args, **kwargs), expected)

    def test_call_paths_of_the_interpreter_bind_alike(self):
        entries = [("a",)]
        expected = self.built_with("session", entries, None, 0, "")
        for label, build in [
            ("class call with a keyword dict", lambda: ChoiceBox("session", **{"list": entries})),
            ("partial", lambda: functools.partial(ChoiceBox, "session")(entries)),
            ("explicit __init__", lambda: ChoiceBox.__init__(Screen.__new__(ChoiceBox), "session", entries)),
        ]:
            with self.subTest(label):
                hostlog.clear()
                build()
                component, = hostlog.named("ChoiceList")
                self.assertEqual(hostlog.named("Screen.__init__")[0][2], expected[0])
                self.assertEqual([component[1], component[2]], expected[1:3])

    def test_only_a_session_passes_the_check_and_construction_stops_at_the_missing_entries(self):
        with self.assertRaisesRegex(TypeError, r"^object of type 'NoneType' has no len\(\)$"):
            ChoiceBox("session")
        self.assertEqual(hostlog.named("Label"), [("Label", ""), ("Label", "")])

    def test_a_python_subclass_overrides_and_reaches_the_methods(self):
        class Box(ChoiceBox):
            def __init__(self, session, entries):
                super().__init__(session, entries, text="Sub")
                self.made_by = "Box"

            def goKey(self, key):
                return ("own", ChoiceBox.goKey.__qualname__)

        box = Box("session", [("a",)])
        self.assertEqual(box.made_by, "Box")
        self.assertEqual(box.goKey("red"), ("own", "ChoiceBox.goKey"))
        self.assertIs(box["actions"].actions["ok"].__func__, ChoiceBox.go)

    def test_runaway_recursion_through_the_methods_raises_recursion_error(self):
        class Box(ChoiceBox):
            def goEntry(self, entry):
                return ChoiceBox.goKey(self, "1")

        box = Screen.__new__(Box)
        box.keymap = {"1": ("a",)}
        with self.assertRaises(RecursionError):
            box.goKey("1")


if __name__ == "__main__":
    unittest.main()
