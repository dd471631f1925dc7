"""Shared set-up for the module's tests: the stand-in host on the path, the
translation builtin, skin files served from memory, and the module itself.

Importing this module prepares the interpreter; `load_module()` imports the
built extension under its full name, as the host does.
"""

import builtins
import gc
import io
import os
import sys
import tracemalloc

HOST_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host")
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)

import hostlog  # noqa: E402  (needs the host directory on the path)

MODULE_NAME = "Plugins.Extensions.Sonaro.SonaroChoiceBox"
SKINS_DIR = "/usr/lib/enigma2/python/Plugins/Extensions/Sonaro/skins/"


def translate(text):
    """The host's `_`: records the call and marks the text as translated."""
    hostlog.record("_", text)
    return "T(" + text + ")"


builtins._ = translate


class SkinFiles:
    """Serves skin files from memory through the builtin `open`, recording each
    open and close; every other path goes to the real `open`."""

    real_open = builtins.open

    def __init__(self):
        self.files = {}

    def __call__(self, path, mode="r", *args, **kwargs):
        if isinstance(path, str) and path.startswith(SKINS_DIR):
            hostlog.record("open", path, mode)
            if path not in self.files:
                raise FileNotFoundError(2, "No such file or directory", path)
            return _RecordedFile(self.files[path])
        return SkinFiles.real_open(path, mode, *args, **kwargs)


class _RecordedFile(io.StringIO):
    def close(self):
        if not self.closed:
            hostlog.record("file.close")
        super().close()


skin_files = SkinFiles()
builtins.open = skin_files


def skin_path(resolution, folder):
    return f"{SKINS_DIR}{resolution}/{folder}/SonaroChoiceBox.xml"


def load_module():
    import importlib
    return importlib.import_module(MODULE_NAME)


def assert_nothing_kept(test, action, watched, rounds=3000):
    """Runs `action` many times and fails if any watched object gained or lost
    references, or if traced memory grew by about one small object per round."""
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
    changed = [(repr(obj)[:60], b, a) for obj, b, a in zip(watched, before, after) if a != b]
    test.assertEqual(changed, [], "reference counts changed")
    # A leaked int or tuple per round is at least 28 bytes; allow a little slack.
    test.assertLess(grown, rounds * 8, "memory kept by repeated calls")
