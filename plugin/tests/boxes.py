"""Opening a ChoiceBox in the stand-in host for the behaviour tests, and a check
that driving one over and over keeps no reference and no memory behind."""

import gc
import sys
import tracemalloc

import support
import hostlog
import enigma
from Components.Label import Label
from Plugins.Extensions.Sonaro.SonaroChoiceList import ChoiceList

module = support.load_module()
ChoiceBox = module.ChoiceBox

# With the stand-in's 1280-wide desktop and no active-skin file, the box reads
# the HD fallback skin.
support.skin_files.files[support.skin_path("hd", "Kelo_HD")] = "<screen name=\"SonaroChoiceBox\"/>"


class Session:
    pass


def open_box(entries, text="", selection=0, keys=None, cls=None):
    """A box built by the module's own constructor, with the call log cleared."""
    box = (cls or ChoiceBox)(Session(), entries, keys, selection, text)
    hostlog.clear()
    return box


def cursor(box):
    return box["list"].l.index


def reset_host():
    """Puts back what tests change on the shared stand-in objects."""
    enigma.desktop.width, enigma.desktop.height = 1280, 720
    Label.default_reported_size = (300, 40)
    ChoiceList.item_height = 30
    hostlog.clear()


def assert_nothing_kept(test, action, watched, rounds=3000):
    """Runs `action` many times and fails if any watched object gained references
    or if traced memory grew by about one object per round."""
    for _ in range(100):  # caches and interned names settle first
        action()
        hostlog.clear()
    gc.collect()
    before = [sys.getrefcount(obj) for obj in watched]
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            action()
            hostlog.clear()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    after = [sys.getrefcount(obj) for obj in watched]
    test.assertEqual(before, after, "references kept on watched objects")
    # A leaked int or tuple per round is at least 28 bytes; allow a little slack.
    test.assertLess(grown, rounds * 8, "memory kept by repeated calls")
