"""Opening a ChoiceBox in the stand-in host for the behaviour tests, and a check
that driving one over and over keeps no reference and no memory behind."""


import support
from support import assert_nothing_kept  # noqa: F401  (the behaviour tests use it from here)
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
