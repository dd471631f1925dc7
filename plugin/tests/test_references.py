"""Building boxes by the thousand, and failing to build them in every way, keeps no
reference to the caller's or the host's objects and no memory."""

import builtins
import unittest

import support
import hostlog
from Components.ActionMap import NumberActionMap
from Components.config import config
from Components.Label import Label
from Screens.Screen import Screen
from Tools import Directories
from Plugins.Extensions.Sonaro.SonaroChoiceList import ChoiceEntryComponent, ChoiceList

module = support.load_module()
ChoiceBox = module.ChoiceBox

ROUNDS = 2000
support.skin_files.files[support.skin_path("hd", "Kelo_HD")] = "<screen/>"


class Session:
    pass


SESSION = Session()
ENTRIES = [(f"entry {i}", object()) for i in range(20)]
KEYS = [f"key {i}" for i in range(5)] + [7]
PROMPT = "a prompt of its own"
SELECTION = 123456789


def watched_objects():
    """The caller's entries and keys, and the host objects every box uses."""
    return ([SESSION, ENTRIES, KEYS, PROMPT, SELECTION, config.plugins.Sonaro.ActSkin.value,
             Screen, Label, ChoiceList, ChoiceEntryComponent, NumberActionMap, Directories.fileExists,
             builtins._, module, ChoiceBox]
            + ENTRIES + [entry[1] for entry in ENTRIES] + KEYS
            + [vars(ChoiceBox)[name] for name in ("__init__", "go", "goKey")])


def expect_error(action):
    """Runs `action`, which must raise; drops the exception and its traceback."""
    def run():
        try:
            action()
        except Exception:
            return
        raise AssertionError("no exception raised")
    return run


class NothingKeptTest(unittest.TestCase):

    def assert_nothing_kept(self, action):
        support.assert_nothing_kept(self, action, watched_objects(), ROUNDS)

    def test_built_boxes_keep_nothing_once_dropped(self):
        for label, build in [
            ("default keys", lambda: ChoiceBox(SESSION, ENTRIES, None, SELECTION, PROMPT)),
            ("caller's keys", lambda: ChoiceBox(SESSION, ENTRIES, KEYS, SELECTION, PROMPT)),
            ("by keyword", lambda: ChoiceBox(text=PROMPT, keys=KEYS, selection=SELECTION, list=ENTRIES,
                                             session=SESSION)),
            ("empty prompt", lambda: ChoiceBox(SESSION, ENTRIES)),
        ]:
            with self.subTest(label):
                self.assert_nothing_kept(build)

    def test_failed_construction_keeps_nothing(self):
        missing_fallback = support.skin_path("fhd", "Kelo_FHD")
        self.assertNotIn(missing_fallback, support.skin_files.files)

        def with_width(width, action):
            def run():
                kept, module.screenwidth = module.screenwidth, width
                try:
                    action()
                finally:
                    module.screenwidth = kept
            return run

        def without_global(name, action):
            def run():
                kept = vars(module)[name]
                delattr(module, name)
                try:
                    action()
                finally:
                    setattr(module, name, kept)
            return run

        def with_active_skin(value, action):
            def run():
                kept, config.plugins.Sonaro.ActSkin.value = config.plugins.Sonaro.ActSkin.value, value
                try:
                    action()
                finally:
                    config.plugins.Sonaro.ActSkin.value = kept
            return run

        def failing_row(key="", text=None):
            raise LookupError(text)

        def with_global(name, value, action):
            def run():
                kept = vars(module)[name]
                setattr(module, name, value)
                try:
                    action()
                finally:
                    setattr(module, name, kept)
            return run

        build = lambda: ChoiceBox(SESSION, ENTRIES, KEYS, SELECTION, PROMPT)  # noqa: E731
        for label, action in [
            ("entries left at None", lambda: ChoiceBox(SESSION, None, KEYS, SELECTION, PROMPT)),
            ("keys as a tuple", lambda: ChoiceBox(SESSION, ENTRIES, tuple(KEYS), SELECTION, PROMPT)),
            ("active skin not a string", with_active_skin(SELECTION, build)),
            ("fallback skin file missing", with_width(1920, build)),
            ("a host name missing", without_global("ChoiceList", build)),
            ("a host call raising", with_global("ChoiceEntryComponent", failing_row, build)),
            ("wrong arguments", lambda: ChoiceBox(SESSION, ENTRIES, KEYS, SELECTION, PROMPT, 1)),
            ("unexpected keyword", lambda: ChoiceBox(SESSION, ENTRIES, keyz=KEYS)),
            ("a method called wrongly", lambda: ChoiceBox.goKey(SESSION, PROMPT, key=KEYS)),
        ]:
            with self.subTest(label):
                self.assert_nothing_kept(expect_error(action))


if __name__ == "__main__":
    unittest.main()
