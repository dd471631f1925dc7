"""Opens a ChoiceBox in the stand-in host and drives it with keys, printing what
each key did: where the cursor went, what the opener received, which callback
ran, and the window geometry that autoResize chose.

Run through tools/choicebox-demo, which finds the built module."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "plugin", "tests"))

import support  # noqa: E402  (the stand-in host, `_` and skin files from memory)
import hostlog  # noqa: E402
import enigma  # noqa: E402

module = support.load_module()
support.skin_files.files[support.skin_path("hd", "Kelo_HD")] = '<screen name="SonaroChoiceBox"/>'


ran = []  # the callbacks that ran during the current key press


def refresh(arg):
    ran.append("refresh(%r)" % (arg,))


def rename(arg):
    ran.append("rename(%r)" % (arg,))


STATIONS = [
    ("Radio One", "one"),
    ("--",),
    ("Jazz Lounge", "jazz"),
    ("News 24", "news"),
    ("--",),
    ("--",),
    ("Classic FM", "classic"),
    ("Refresh the list", "CALLFUNC", refresh),
    ("Rename Jazz Lounge", "CALLFUNC", rename, "Jazz Lounge"),
]
KEYS = ["1", "", "2", "3", "", "", "4", "red", "green"]


def open_box(text, again=False):
    box = module.ChoiceBox(object(), STATIONS, KEYS, 0, text)
    if again:
        print("Opened the same ChoiceBox again")
        return box
    skin = hostlog.named("open")[-1][1]
    print("Opened a ChoiceBox with %d entries" % len(STATIONS))
    print("    prompt %r (as the stand-in's _ translates it)" % box["text"].text)
    print("    skin   %s" % skin)
    for (entry, key) in box.list:
        print("    %-6s %s" % (key or "", entry[0]))
    return box


def show_geometry(box):
    hostlog.clear()
    box.autoResize()
    print("autoResize on a %dx%d desktop:" % (enigma.desktop.width, enigma.desktop.height))
    for name, widget in (("prompt", box["text"].instance), ("list", box["list"].instance),
                         ("window", box.instance)):
        if widget.position is None:
            print("    %-7s untouched" % name)
        else:
            print("    %-7s at %s, %d x %d" % (name, widget.position, *widget.size))


def press(box, action):
    hostlog.clear()
    ran.clear()
    closed_before = len(box.closed_with)
    action_map = box["cancelaction"] if action == "back" else box["actions"]
    action_map.fire(action)
    moves = len(hostlog.named("moveSelection"))
    line = "key %-6s" % action
    if len(box.closed_with) > closed_before:
        print("%s -> screen closed; the opener receives %r" % (line, box.closed_with[-1][0]))
    elif ran:
        print("%s -> callback %s ran; the screen stays open" % (line, ", ".join(ran)))
    elif moves:
        row = box["list"].l.index
        passed = "" if moves == 1 else ", past %d separator%s" % (moves - 1, "" if moves == 2 else "s")
        print("%s -> cursor on %r (row %d) after %d move%s%s"
              % (line, box.list[row][0][0], row, moves, "" if moves == 1 else "s", passed))
    else:
        print("%s -> no entry bound to this key: nothing happens" % line)


def main():
    print("SonaroChoiceBox from %s\n" % os.path.dirname(module.__file__))
    box = open_box("Play which station?")
    show_geometry(box)
    for action in ["down", "down", "down", "up", "right", "left", "9", "red", "green"]:
        press(box, action)
    press(box, "down")
    press(box, "ok")
    print()
    press(open_box("Play which station?", again=True), "3")
    print()
    press(open_box("Play which station?", again=True), "back")


if __name__ == "__main__":
    main()
