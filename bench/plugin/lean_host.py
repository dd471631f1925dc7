"""A lean host for timing the choice box.

Every call that the timed paths make on the host (geometry values, the desktop,
the widgets' move and resize, the listbox and its content, close) is answered by
a C-level callable of the interpreter, as the set-top box answers it from native
code: such a call costs the same whichever implementation makes it, and nearly
nothing, so the figures show each implementation's own cost. What the real host
does in Python (the Screen base, labels, action maps, the list module's
constructors) is lean Python here too; the skin file is served from memory.

The host comes in two shapes. By default the widgets keep their callables in
their instances' dicts; after `methods_on_class(True)` the widgets, listboxes,
windows and the desktop made from then on have them on their classes, as a
real host's objects have their methods (each still answers from C): the
widgets are classes whose instances keep their other attributes in a __dict__,
while the native objects (listbox, list content, windows, desktop) have no
__dict__, as objects of the host's native types have none.

`install(module_dir)` registers the host's modules and the radio plugin's
package (whose search path gets `module_dir`, where the built module lies).
"""

import builtins
import io
import itertools
import sys
import types

SKINS_DIR = "/usr/lib/enigma2/python/Plugins/Extensions/Sonaro/skins/"
SKIN_TEXT = '<screen name="SonaroChoiceBox" position="center,center" size="520,400"/>'
SEPARATOR = "--"

# A C-level call of one argument that ignores it: move, resize, moveSelection, close.
sink = callable


def returning(value):
    """A C-level call of no arguments that returns `value`."""
    return itertools.repeat(value).__next__


# A C-level value of two numbers, as ePoint and eSize are native values.
ePoint = eSize = slice

# Whether objects made now get their callables on the class (see methods_on_class).
_on_class = False

_desktop_size = types.SimpleNamespace(width=returning(1280), height=returning(720))
_desktop = types.SimpleNamespace(size=returning(_desktop_size))


class _NativeDesktopSize:
    __slots__ = ()
    width = returning(1280)
    height = returning(720)


class _NativeDesktop:
    __slots__ = ()
    size = returning(_NativeDesktopSize())


_desktops = [_desktop]
getDesktop = _desktops.__getitem__


class _NativeWindow:
    # A C-level callable on the class is no descriptor: w.move(p) calls sink(p).
    __slots__ = ()
    move = resize = sink


def window():
    return _NativeWindow() if _on_class else types.SimpleNamespace(move=sink, resize=sink)


def methods_on_class(on):
    """Whether the widgets, windows and desktop made from now on have their
    callables on their classes (True) or in their instances' dicts (False)."""
    global _on_class
    _on_class = on
    _desktops[0] = _NativeDesktop() if on else _desktop


class Screen(dict):
    close = sink

    def __init__(self, session):
        self.session = session
        self.instance = window()


class NumberActionMap:
    def __init__(self, contexts, actions, prio=0):
        self.actions = actions


class _Label:
    def __init__(self, text=""):
        self.text = text
        self.instance = window()
        self.getSize = returning((300, 40))


class _NativeLabel:
    getSize = returning((300, 40))

    def __init__(self, text=""):
        self.text = text
        self.instance = window()


def Label(text=""):
    return (_NativeLabel if _on_class else _Label)(text)


def ChoiceEntryComponent(key="", text=None):
    return (text, key)


def _path_down(rows, start):
    """The indices the cursor passes when it moves down from `start` past separators."""
    path, index = [], start
    while True:
        index = min(index + 1, len(rows) - 1)
        path.append(index)
        if rows[index][0][0] != SEPARATOR or index == len(rows) - 1:
            return path


class _ChoiceList:
    """The list widget. Its listbox replays, in C, the cursor's way down from the
    starting selection past separators, over and over: the movement figure's path."""

    def __init__(self, list=None, selection=0):
        self.list = list
        self.getItemHeight = returning(30)
        path = _path_down(list, selection) if list else [selection]
        self.l = types.SimpleNamespace(
            getCurrentSelection=itertools.cycle([list[i] if list else None for i in path]).__next__,
            getCurrentSelectionIndex=itertools.cycle(path[:-1] or path).__next__)
        self.instance = types.SimpleNamespace(
            moveSelection=sink, moveUp=0, moveDown=1, pageUp=2, pageDown=3, move=sink, resize=sink)


class _NativeContent(itertools.cycle):
    """The rows on the cursor's way, replayed by cycle's own __next__, which binds
    as a method. The index is one no walk stops at, so the walk down the figure's
    separators ends on its last row and makes the same calls as the other shape's."""
    __slots__ = ()
    getCurrentSelection = itertools.cycle.__next__
    getCurrentSelectionIndex = returning(-1)


class _NativeListbox:
    __slots__ = ()
    moveSelection = move = resize = sink
    moveUp, moveDown, pageUp, pageDown = 0, 1, 2, 3


class _NativeChoiceList:
    getItemHeight = returning(30)

    def __init__(self, list=None, selection=0):
        self.list = list
        path = _path_down(list, selection) if list else [selection]
        self.l = _NativeContent([list[i] if list else None for i in path])
        self.instance = _NativeListbox()


def ChoiceList(list=None, selection=0):
    return (_NativeChoiceList if _on_class else _ChoiceList)(list=list, selection=selection)


def _open_skin(path, mode="r", *args, real_open=builtins.open, **kwargs):
    if isinstance(path, str) and path.startswith(SKINS_DIR):
        return io.StringIO(SKIN_TEXT)
    return real_open(path, mode, *args, **kwargs)


open_skin = _open_skin
fileExists = set().__contains__  # no active-skin file: the fallback is read
translate = str                  # the text unchanged


def _module(name, **names):
    module = types.ModuleType(name)
    module.__dict__.update(names)
    sys.modules[name] = module
    return module


def install(module_dir):
    config = types.SimpleNamespace(plugins=types.SimpleNamespace(
        Sonaro=types.SimpleNamespace(ActSkin=types.SimpleNamespace(value="Default"))))
    for package in ("Components", "Screens", "Tools", "Plugins", "Plugins.Extensions"):
        _module(package).__path__ = []
    _module("enigma", ePoint=ePoint, eSize=eSize, getDesktop=getDesktop)
    _module("Components.ActionMap", NumberActionMap=NumberActionMap)
    _module("Components.config", config=config)
    _module("Components.Label", Label=Label)
    _module("Screens.Screen", Screen=Screen)
    _module("Tools.Directories", fileExists=fileExists)
    sonaro = _module("Plugins.Extensions.Sonaro")
    sonaro.__path__ = [module_dir]
    _module("Plugins.Extensions.Sonaro.SonaroChoiceList",
            ChoiceEntryComponent=ChoiceEntryComponent, ChoiceList=ChoiceList)
    builtins._ = translate
    builtins.open = open_skin
