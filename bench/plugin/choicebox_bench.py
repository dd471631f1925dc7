"""Per-call cost of the choice box: the extension module beside the same class
written in plain Python, both against the same lean host, and the host calls
alone (the same host calls made directly) as the baseline of both. Every figure
is taken twice: with the host's widgets keeping their callables in their
instances' dicts, and with them on their classes, as a native host's objects
have their methods.

    SONARO_MODULE_DIR=<dir of the built module> python3.12 choicebox_bench.py   (or python3.13)

Every figure is measured in several interpreters, one after the other, each
with its own hash seed (SONARO_BENCH_SEEDS of them, 0, 1, ...; 5 unless set):
the seed lays out every dict and string table differently, and one layout
alone can move a figure by a tenth either way. Each column shows the median
over the interpreters, the own ratio too (the median of their own ratios).

Both implementations run against lean_host, which answers the timed host calls
from C, as the box's native host does. A figure's own cost is its time minus
the host calls' time: what the implementation adds around the host. The replayed host calls carry a little
interpreter dispatch of their own, so both own costs are slightly understated,
by the same amount.
"""

import gc
import json
import os
import statistics
import subprocess
import sys
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import lean_host  # noqa: E402

lean_host.install(os.environ["SONARO_MODULE_DIR"])

import importlib  # noqa: E402

import choicebox_python  # noqa: E402

module = importlib.import_module("Plugins.Extensions.Sonaro.SonaroChoiceBox")

# Many short samples, the three variants taken in turn, the best sample of each:
# other work on the machine then slows some samples but not the best ones.
ROUNDS = int(os.environ.get("SONARO_BENCH_ROUNDS", "40"))
SEEDS = int(os.environ.get("SONARO_BENCH_SEEDS", "5"))
SAMPLE_SECONDS = 0.005
SESSION = object()
ENTRIES = [("entry %d" % n, n) for n in range(1, 16)]
SEPARATED = [("A",), ("--",), ("--",), ("--",), ("B",)]


def best_per_call(variants):
    """Best time of one call of each variant, in microseconds, sampled in turn."""
    timers = [timeit.Timer(variant) for variant in variants]
    numbers = [max(1, int(SAMPLE_SECONDS / (timer.timeit(100) / 100))) for timer in timers]
    best = [float("inf")] * len(timers)
    for _ in range(ROUNDS):
        for i, (timer, number) in enumerate(zip(timers, numbers)):
            # timeit turns the collector off: clear the last sample's cyclic garbage
            # first, so that no variant is timed on a heap swollen by another.
            gc.collect()
            best[i] = min(best[i], timer.timeit(number) / number)
    return [seconds * 1e6 for seconds in best]


# -- what each implementation is timed on --------------------------------------

def construction(cls):
    def run():
        cls(SESSION, ENTRIES, None, 0, "Choose")
    return run


def key_press(cls):
    press = cls(SESSION, ENTRIES, None, 0, "Choose").keyNumberGlobal
    return lambda: press(1)


def down_across_separators(cls):
    # The lean listbox replays the way down from A past the run to B.
    return cls(SESSION, SEPARATED, None, 0, "").down


def auto_resize(cls):
    return cls(SESSION, ENTRIES, None, 0, "Choose").autoResize


# -- the same host calls, made directly ----------------------------------------

def construction_host():
    Screen, Label = lean_host.Screen, lean_host.Label
    screen = Screen(SESSION)
    init, exists, open_, _ = Screen.__init__, lean_host.fileExists, lean_host.open_skin, lean_host.translate
    component, ChoiceList, ActionMap = lean_host.ChoiceEntryComponent, lean_host.ChoiceList, lean_host.NumberActionMap
    path = lean_host.SKINS_DIR + "hd/Kelo_HD/SonaroChoiceBox.xml"
    contexts = ["WizardActions", "InputActions", "ColorActions"]
    keys = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "red", "green", "yellow", "blue", "text"]
    pairs = list(zip(keys, ENTRIES))
    actions, back = dict.fromkeys(range(20)), {"back": None}

    def run():
        init(screen, SESSION)
        exists(path)
        with open_(path, "r") as f:
            f.read()
        screen["text"] = Label(_("Choose"))
        screen["background"] = Label()
        rows = []
        for key, entry in pairs:
            rows.append(component(key=key, text=entry))
        screen["list"] = ChoiceList(list=rows, selection=0)
        screen["actions"] = ActionMap(contexts, actions, -1)
        screen["cancelaction"] = ActionMap(contexts, back, -1)
    return run


def key_press_host():
    close, entry = lean_host.Screen.close, ENTRIES[0]
    return lambda: close(entry)


def down_across_separators_host():
    widget = lean_host.ChoiceList(list=[(entry, "") for entry in SEPARATED], selection=0)
    move, direction = widget.instance.moveSelection, widget.instance.moveDown
    selection, index = widget.l.getCurrentSelection, widget.l.getCurrentSelectionIndex

    def run():
        move(direction)
        selection()
        index()
        move(direction)
        selection()
        index()
        move(direction)
        selection()
        index()
        move(direction)
        selection()
    return run


def auto_resize_host():
    getDesktop, ePoint, eSize = lean_host.getDesktop, lean_host.ePoint, lean_host.eSize
    desktop = getDesktop(0)
    size = desktop.size()
    desktop_size, width, height = desktop.size, size.width, size.height
    widget = lean_host.ChoiceList(list=[], selection=0)
    label = lean_host.Label("Choose")
    item_height, get_size = widget.getItemHeight, label.getSize
    label_move, label_resize = label.instance.move, label.instance.resize
    list_move, list_resize = widget.instance.move, widget.instance.resize
    window = lean_host.window()
    window_move, window_resize = window.move, window.resize

    def run():
        getDesktop(0)
        desktop_size()
        width()
        getDesktop(0)
        desktop_size()
        height()
        item_height()
        get_size()
        label_resize(eSize(520, 70))
        label_move(ePoint(10, 10))
        list_move(ePoint(0, 70))
        list_resize(eSize(520, 450))
        window_resize(eSize(520, 520))
        window_move(ePoint(380, 100))
    return run


FIGURES = [
    ("construction, 15 entries", construction, construction_host),
    ("key press activating an entry", key_press, key_press_host),
    ("down across 3 separators", down_across_separators, down_across_separators_host),
    ("autoResize with a prompt", auto_resize, auto_resize_host),
]


def measure():
    """Every figure in this interpreter: (name, host alone, module, Python) per figure."""
    rows = []
    for shape, on_class in (("", False), (", methods on class", True)):
        lean_host.methods_on_class(on_class)
        for name, make, make_host in FIGURES:
            host, native, python = best_per_call(
                [make_host(), make(module.ChoiceBox), make(choicebox_python.ChoiceBox)])
            rows.append((name + shape, host, native, python))
    return rows


def main():
    runs = []
    for seed in range(SEEDS):
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure"],
                              env=dict(os.environ, PYTHONHASHSEED=str(seed)),
                              stdout=subprocess.PIPE, check=True, text=True)
        runs.append(json.loads(done.stdout))
    print("Python %s: per call, microseconds, best of %d interleaved samples, median over %d hash seeds;"
          " own = time - host calls alone" % (sys.version.split()[0], ROUNDS, SEEDS))
    header = ("%-50s %10s %18s %18s %12s"
              % ("figure", "host alone", "module (own)", "Python (own)", "own ratio"))
    print(header)
    print("-" * len(header))
    worst = 0.0
    for figure, (name, _, _, _) in enumerate(runs[0]):
        samples = [run[figure][1:] for run in runs]
        host, native, python = (statistics.median(column) for column in zip(*samples))
        ratio = statistics.median((n - h) / (p - h) for h, n, p in samples)
        worst = max(worst, ratio)
        print("%-50s %10.3f %9.3f (%6.3f) %9.3f (%6.3f) %12.2f"
              % (name, host, native, native - host, python, python - host, ratio))
    print("worst own ratio %.2f: never slower than plain Python (<= 1.0) %s; half its cost (<= 0.5) %s"
          % (worst, "met" if worst <= 1.0 else "NOT met", "met" if worst <= 0.5 else "not met"))


if __name__ == "__main__":
    if sys.argv[1:] == ["--measure"]:
        print(json.dumps(measure()))
    else:
        main()
